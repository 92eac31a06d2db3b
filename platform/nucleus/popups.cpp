// Areas of a screen saved under a pop-up and put back (pshpop), and
// bitmaps drawn with a transparent colour (TransBlt).
//
// Both work through a memory context every screen shares: GBL.popup_dc for
// saved areas, the third of GBL.dcs for transparent bitmaps. Each is made on
// first use when the shell has not made it, and each is used under a lock
// of its own, since selecting a bitmap into a shared context and copying
// through it is several calls.
#include <atomic>
#include <cstring>
#include <mutex>
#include <nucleus/drawing.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/gdi.h>

namespace nucleus {
namespace {

constexpr char kTag[8] = "bitmap";
constexpr int kCopyTries = 10;

std::mutex popup_lock;  // GBL.popup_dc
std::mutex trans_lock;  // GBL.dcs[2]

// A shared memory context, made like `like` when it does not exist yet.
win::HDC shared_dc(win::HDC& slot, win::HDC like) {
  if (!slot) slot = win::CreateCompatibleDC(like);
  return slot;
}

// A bitmap selected into a context for a scope.
class Selected {
 public:
  Selected(win::HDC dc, win::HGDIOBJ object) : dc_(dc), previous_(win::SelectObject(dc, object)) {}
  ~Selected() {
    if (previous_) win::SelectObject(dc_, previous_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
  bool ok() const { return previous_ != nullptr; }

 private:
  win::HDC dc_;
  win::HGDIOBJ previous_;
};

// A screen copy may fail while the window is busy: try again, 1 ms apart.
void copy_with_retries(win::HDC dst, int x, int y, int w, int h, win::HDC src, int sx, int sy) {
  for (int i = 0; i < kCopyTries; ++i) {
    if (win::BitBlt(dst, x, y, w, h, src, sx, sy, win::SRCCOPY)) return;
    pause_ms(1);
  }
}

// The record a save left, or null when there is nothing to restore.
SAVED_AREA* saved_record(uint32_t flags, void* area, MMD** module) {
  *module = nullptr;
  SAVED_AREA* rec = nullptr;
  if (flags & POP_RESTORE_AREA) {
    rec = static_cast<SAVED_AREA*>(area);
    if (!rec || !(rec->flags & MMDF_SAVED_AREA)) return nullptr;
  } else {
    MMD* m = static_cast<MMD*>(area);
    if (!m || !m->data || !(m->flags & MMDF_SAVED_AREA)) return nullptr;
    *module = m;
    rec = reinterpret_cast<SAVED_AREA*>(m->data);
  }
  if (!rec->bitmap || std::memcmp(rec->tag, kTag, sizeof kTag) != 0) return nullptr;
  return rec;
}

void exclude_area(win::HDC dc, const PWS* p) {
  if (!p->excluded_area_on) return;
  const int32_t* e = p->excluded_area;  // x, y, width, height
  win::ExcludeClipRect(dc, e[0], e[1], e[0] + e[2], e[1] + e[3]);
}

void* save(uint32_t flags, void* area, int32_t y, int32_t x, int32_t width, int32_t height) {
  PWS* p = current_pws();
  GBL* g = gbl();
  if (!p || !g || !p->draw_dc || width <= 0 || height <= 0) return nullptr;
  win::HBITMAP bitmap = win::CreateCompatibleBitmap(p->draw_dc, width, height);
  if (!bitmap) return nullptr;
  {
    std::lock_guard lock(popup_lock);
    win::HDC dc = shared_dc(g->popup_dc, p->draw_dc);
    Selected in(dc, bitmap);
    if (in.ok()) copy_with_retries(dc, 0, 0, width, height, p->draw_dc, x, y);
  }

  void* result;
  SAVED_AREA* rec;
  if (flags & ~(POP_RESTORE_MODULE | POP_RESTORE_AREA)) {
    rec = static_cast<SAVED_AREA*>(area);
    if (rec) rec->flags = MMDF_SAVED_AREA;
    result = rec;
  } else {
    MMD* m = getmod(sizeof(SAVED_AREA));
    rec = m ? reinterpret_cast<SAVED_AREA*>(m->data) : nullptr;
    if (m) m->flags |= MMDF_SAVED_AREA;
    result = m;
  }
  if (!rec) {
    win::DeleteObject(bitmap);
    return nullptr;
  }
  rec->bitmap = bitmap;
  rec->x = x;
  rec->y = y;
  rec->width = width;
  rec->height = height;
  std::memcpy(rec->tag, kTag, sizeof kTag);
  return result;
}

int restore(uint32_t flags, void* area) {
  MMD* module = nullptr;
  SAVED_AREA* rec = saved_record(flags, area, &module);
  if (!rec) return 0;
  PWS* p = current_pws();
  GBL* g = gbl();
  if (p && !(flags & (POP_KEEP_WINDOW_CLIP | POP_NO_COPY)) && p->window_dc) {
    win::SelectClipRgn(p->window_dc, nullptr);
    zan::clear_bits(p->flags[4], F4_CLIPPED, std::memory_order_relaxed);
    exclude_area(p->window_dc, p);
  }
  if (p && g && !(flags & POP_NO_COPY) && p->draw_dc) {
    win::SelectClipRgn(p->draw_dc, nullptr);
    exclude_area(p->draw_dc, p);
    std::lock_guard lock(popup_lock);
    win::HDC dc = shared_dc(g->popup_dc, p->draw_dc);
    Selected in(dc, rec->bitmap);
    if (in.ok()) {
      copy_with_retries(p->draw_dc, rec->x, rec->y, rec->width, rec->height, dc, 0, 0);
      // The back buffer keeps what the window shows.
      if (p->window_dc == p->draw_dc && p->mem_dc)
        win::BitBlt(p->mem_dc, rec->x, rec->y, rec->width, rec->height, dc, 0, 0, win::SRCCOPY);
    }
  }
  if (!(flags & POP_KEEP)) {
    win::DeleteObject(rec->bitmap);
    rec->bitmap = nullptr;  // a second restore finds nothing
    if (module) {
      module->flags &= ~MMDF_SAVED_AREA;
      if ((flags & 3) == POP_RESTORE_MODULE) fremod(module);
    } else {
      rec->flags &= ~MMDF_SAVED_AREA;
    }
  }
  return 1;
}

}  // namespace

void* pshpop(uint32_t flags, void* area, int32_t y, int32_t x, int32_t width, int32_t height) {
  zan::Trace trace(zan::TraceId::PSHPOP);
  if ((flags & 3) == 0) return save(flags, area, y, x, width, height);
  trace.at(2);
  return reinterpret_cast<void*>(static_cast<intptr_t>(restore(flags, area)));
}

int32_t TransBlt(win::HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, const void* pixels,
                 uint32_t colour) {
  zan::Trace trace(zan::TraceId::TRANSBLT);
  GBL* g = gbl();
  if (!g || !dc || !pixels || width <= 0 || height <= 0) return 0;
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom row first, as the pixels come
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = win::BI_RGB;

  std::lock_guard lock(trans_lock);
  win::HDC work = shared_dc(g->dcs[2], dc);
  void* bits = nullptr;
  win::HBITMAP dib = win::CreateDIBSection(work, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) return 0;
  {
    Selected in(work, dib);
    trace.at(2);
    copy_with_retries(work, 0, 0, width, height, dc, x, y);
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    auto* back = static_cast<uint8_t*>(bits);
    const auto* src = static_cast<const uint8_t*>(pixels);
    PWS* p = current_pws();
    if (p && width > 4 && height > 4) {
      const uint8_t* k = back + 4 * stride + 4 * 3;
      p->trans_colour = win::RGB(k[2], k[1], k[0]);
    }
    const uint8_t blue = static_cast<uint8_t>(colour >> 16), green = static_cast<uint8_t>(colour >> 8),
                  red = static_cast<uint8_t>(colour);
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) {
        const size_t at = row * stride + col * 3;  // bytes blue, green, red
        if (src[at] == blue && src[at + 1] == green && src[at + 2] == red) continue;
        std::memcpy(back + at, src + at, 3);
      }
    }
    trace.at(3);
    copy_with_retries(dc, x, y, width, height, work, 0, 0);
  }
  win::DeleteObject(dib);
  return 1;
}

}  // namespace nucleus
