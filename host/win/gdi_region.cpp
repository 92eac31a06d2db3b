// Regions and clipping. A region is kept as disjoint rectangles in bands of
// equal top and bottom, sorted by y then x, with equal neighbouring bands
// merged: the same area always gives the same list.
#include <algorithm>
#include <cstdint>

#include "gdi_impl.h"

namespace win {
namespace gdi {
namespace {
using Span = std::pair<LONG, LONG>;  // [left, right)

// Callers pass two neighbouring cuts from the sorted edge list, so no rectangle starts or ends
// inside the strip: each one either spans y0 to y1 or misses it. The spans come out left to right
// because the region is sorted by x within a band.
std::vector<Span> spans_in(const Region& r, LONG y0, LONG y1) {
  std::vector<Span> out;
  for (const RECT& x : r)
    if (x.top <= y0 && x.bottom >= y1) out.emplace_back(x.left, x.right);
  return out;
}

bool covers(const std::vector<Span>& s, LONG x) {
  for (auto& [l, r] : s)
    if (l <= x && x < r) return true;
  return false;
}

// Decides one cell of the grid from whether each operand covers it. An unlisted mode keeps the
// area of a.
bool keep(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND:
      return a && b;
    case RGN_OR:
      return a || b;
    case RGN_XOR:
      return a != b;
    case RGN_DIFF:
      return a && !b;
    default:
      return a;
  }
}
}  // namespace

bool empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Rectangles that do not meet give a result with left >= right or top >= bottom, so test it with
// empty() before use.
RECT intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

RECT normalized(int left, int top, int right, int bottom) {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right),
          std::max(top, bottom)};
}

LONG clamp_long(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

RECT clamp_rect(const Box& b) {
  return {clamp_long(b.left), clamp_long(b.top), clamp_long(b.right), clamp_long(b.bottom)};
}

Box box_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The sums are made in 64 bits, so an offset near the LONG limits does not wrap before clamp_rect
// cuts it back.
Box offset_box(const Box& b, int64_t dx, int64_t dy) {
  return {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
}

Region rgn_rect(const RECT& r) {
  if (empty(r)) return {};
  return {r};
}

// Cuts the plane at every top and bottom of both operands, then cuts each strip at every left and
// right. Inside such a cell coverage cannot change, so one test decides it. Strips and cells are
// visited in ascending order, which gives the sorted output without a final sort.
Region rgn_combine(const Region& a, const Region& b, int mode) {
  if (mode == RGN_COPY) return a;
  std::vector<LONG> ys;
  for (const Region* r : {&a, &b})
    for (const RECT& x : *r) {
      ys.push_back(x.top);
      ys.push_back(x.bottom);
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  Region out;
  std::vector<Span> prev;
  size_t prev_first = 0;
  LONG prev_bottom = 0;
  // Written as i + 1 < size because size() - 1 would wrap when both regions are empty and there
  // are no cuts.
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG y0 = ys[i], y1 = ys[i + 1];
    auto sa = spans_in(a, y0, y1), sb = spans_in(b, y0, y1);
    std::vector<LONG> xs;
    for (auto* s : {&sa, &sb})
      for (auto& [l, r] : *s) {
        xs.push_back(l);
        xs.push_back(r);
      }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<Span> band;
    for (size_t j = 0; j + 1 < xs.size(); ++j) {
      // The left edge speaks for the whole cell up to xs[j + 1], since no span begins or ends
      // between them.
      if (!keep(mode, covers(sa, xs[j]), covers(sb, xs[j]))) continue;
      // Touching cells are joined to keep the list canonical. For [0,10) and [5,15) the cuts are
      // 0, 5, 10, 15: RGN_OR joins three cells into [0,15), while RGN_XOR drops the middle one and
      // leaves [0,5) and [10,15).
      if (!band.empty() && band.back().second == xs[j])
        band.back().second = xs[j + 1];
      else
        band.emplace_back(xs[j], xs[j + 1]);
    }
    if (band.empty()) continue;
    // Equal spans are not enough: a skipped empty strip leaves prev_bottom behind y0, so bands on
    // either side of a gap stay apart. Without a gap, [0,10) over rows 0 to 5 and again over 5 to
    // 10 becomes one rectangle of rows 0 to 10.
    if (band == prev && prev_bottom == y0) {
      for (size_t k = prev_first; k < out.size(); ++k) out[k].bottom = y1;
    } else {
      prev_first = out.size();
      for (auto& [l, r] : band) out.push_back({l, y0, r, y1});
      prev = band;
    }
    prev_bottom = y1;
  }
  return out;
}

// Edges pushed past the 32-bit range stop at its end: a rectangle only
// shrinks there, far from any picture.
Region rgn_offset(const Region& r, int dx, int dy) {
  Region out;
  out.reserve(r.size());
  for (const RECT& x : r) {
    RECT moved = clamp_rect(offset_box(box_of(x), dx, dy));
    // A rectangle pushed wholly past the range collapses and is dropped: left 2147483600 and right
    // 2147483640 moved by 100 both stop at 2147483647.
    if (!empty(moved)) out.push_back(moved);
  }
  return out;
}

// An empty region gives the all-zero rectangle.
RECT rgn_box(const Region& r) {
  if (r.empty()) return {};
  RECT b = r.front();
  for (const RECT& x : r) {
    b.left = std::min(b.left, x.left);
    b.top = std::min(b.top, x.top);
    b.right = std::max(b.right, x.right);
    b.bottom = std::max(b.bottom, x.bottom);
  }
  return b;
}

int rgn_kind(const Region& r) {
  return r.empty() ? NULLREGION : r.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool rgn_contains(const Region& r, int x, int y) {
  for (const RECT& b : r)
    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return true;
  return false;
}

namespace {
RegionObject* region_of(HRGN h) { return get<RegionObject>(h, Kind::region); }

// The clip the DC has, or what it can reach when it has none.
Region clip_or_reach(DC& dc) { return dc.st.clip ? *dc.st.clip : rgn_rect(surface_rect(dc)); }

// The returned kind is that of reach_of after the change, not of the region just stored. An empty
// region is still a clip, unlike having none.
int set_clip(DC& dc, Region r) {
  dc.st.clip = std::move(r);
  return rgn_kind(reach_of(dc));
}
}  // namespace
}  // namespace gdi

using namespace gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_unique<RegionObject>();
  r->rgn = rgn_rect(normalized(left, top, right, bottom));
  std::lock_guard lk(gdi::mutex());
  return add(std::move(r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  std::lock_guard lk(gdi::mutex());
  RegionObject* r = region_of(rgn);
  if (!r) return FALSE;
  r->rgn = rgn_rect(normalized(left, top, right, bottom));
  return TRUE;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  std::lock_guard lk(gdi::mutex());
  RegionObject* d = region_of(dst);
  RegionObject* ra = region_of(a);
  // RGN_COPY does not use b, so ra stands in for it and the null check below cannot fail on an
  // absent b.
  RegionObject* rb = mode == RGN_COPY ? ra : region_of(b);
  if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // dst may be the same region as a or b: the result is built as a separate list before it is
  // assigned.
  d->rgn = rgn_combine(ra->rgn, rb->rgn, mode);
  return rgn_kind(d->rgn);
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
  std::lock_guard lk(gdi::mutex());
  RegionObject* r = region_of(rgn);
  if (!r) return ERROR;
  r->rgn = rgn_offset(r->rgn, dx, dy);
  return rgn_kind(r->rgn);
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
  std::lock_guard lk(gdi::mutex());
  RegionObject* r = region_of(rgn);
  return r && rgn_contains(r->rgn, x, y);
}

BOOL RectInRegion(HRGN rgn, const RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard lk(gdi::mutex());
  RegionObject* r = region_of(rgn);
  if (!r) return FALSE;
  RECT q = normalized(rect->left, rect->top, rect->right, rect->bottom);
  // Edges are half-open, so a rectangle that only touches the region does not count.
  for (const RECT& b : r->rgn)
    if (!empty(intersect(b, q))) return TRUE;
  return FALSE;
}

int GetRgnBox(HRGN rgn, RECT* out) {
  std::lock_guard lk(gdi::mutex());
  RegionObject* r = region_of(rgn);
  if (!r || !out) return ERROR;
  *out = rgn_box(r->rgn);
  return rgn_kind(r->rgn);
}

BOOL EqualRgn(HRGN a, HRGN b) {
  std::lock_guard lk(gdi::mutex());
  RegionObject* ra = region_of(a);
  RegionObject* rb = region_of(b);
  if (!ra || !rb) return ERROR;
  auto same = [](const RECT& x, const RECT& y) {
    return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
  };
  // Comparing the lists is enough because equal areas have equal lists. The four-iterator form
  // also handles lists of different lengths.
  return std::equal(ra->rgn.begin(), ra->rgn.end(), rb->rgn.begin(), rb->rgn.end(), same);
}

int SelectClipRgn(HDC hdc, HRGN rgn) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc) return ERROR;
  // A null handle removes the clip altogether, whereas a handle to an empty region sets a clip
  // that lets nothing through.
  if (!rgn) {
    dc->st.clip.reset();
    return rgn_kind(reach_of(*dc));
  }
  RegionObject* r = region_of(rgn);
  if (!r) return ERROR;
  // The DC gets its own copy, so later changes to the region object do not move the clip.
  return set_clip(*dc, r->rgn);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc) return ERROR;
  // Without a clip the subtraction starts from the surface rectangle, and the DC has an explicit
  // clip from then on.
  return set_clip(*dc, rgn_combine(clip_or_reach(*dc),
                                   rgn_rect(normalized(left, top, right, bottom)), RGN_DIFF));
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc) return ERROR;
  return set_clip(*dc, rgn_combine(clip_or_reach(*dc),
                                   rgn_rect(normalized(left, top, right, bottom)), RGN_AND));
}

int OffsetClipRgn(HDC hdc, int dx, int dy) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc) return ERROR;
  // With no clip set there is nothing to move, and the call only reports the current kind.
  if (dc->st.clip) dc->st.clip = rgn_offset(*dc->st.clip, dx, dy);
  return rgn_kind(reach_of(*dc));
}

int GetClipBox(HDC hdc, RECT* out) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc || !out) return ERROR;
  Region r = reach_of(*dc);
  *out = rgn_box(r);
  return rgn_kind(r);
}

int GetClipRgn(HDC hdc, HRGN rgn) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  RegionObject* r = region_of(rgn);
  if (!dc || !r) return -1;
  // Returns 0 for no clip and leaves the caller's region as it was; 1 means it was overwritten,
  // possibly with an empty clip.
  if (!dc->st.clip) return 0;
  r->rgn = *dc->st.clip;
  return 1;
}

}  // namespace win
