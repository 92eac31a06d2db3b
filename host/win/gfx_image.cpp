// Image files: PNG through libpng, Windows bitmaps parsed here.
//
// Every file is untrusted. Pictures wider or taller than kMaxSide, or with
// more than kMaxPixels pixels, are refused before anything is allocated for
// them, and nothing is written to `out` unless the whole file was read.
//
// PNG reading converts what libpng can convert: palette and grey pictures to
// RGB, 16-bit samples to 8 bits, interlaced pictures; an alpha channel is
// dropped (the picture keeps its colour values).
// BMP reading takes BI_RGB pictures of 1, 4, 8, 24 and 32 bits per pixel with
// a BITMAPINFOHEADER or a larger (V4/V5) header; a palette index beyond the
// palette makes the file malformed. The unused byte of 32-bit pixels is
// ignored.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gfx.h"

namespace win::gfx {

namespace {

constexpr int kMaxSide = 16384;
// 64 Mi pixels: 256 MB as 32-bit pixels. A small file can claim a picture
// of kMaxSide x kMaxSide (a 1-bit BMP of 32 MB, a PNG of one colour in a
// few kB); it is refused before its gigabyte is allocated.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

bool too_many_pixels(uint64_t width, uint64_t height) { return width * height > kMaxPixels; }

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors here; control returns to the setjmp of the caller.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warn(png_structp, png_const_charp) {}

// Writes the rows of `pixels`; `row` is scratch space of 3 * width bytes.
// Holds no object with a destructor, so the longjmp of an error skips nothing.
bool png_write_all(png_structp png, png_infop info, FILE* f, const Pixels& pixels, uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width),
               static_cast<png_uint_32>(pixels.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int yy = 0; yy < pixels.height; ++yy) {
    const uint32_t* src = &pixels.px[static_cast<size_t>(yy) * pixels.width];
    for (int xx = 0; xx < pixels.width; ++xx) {
      row[3 * xx] = static_cast<uint8_t>(src[xx] >> 16);
      row[3 * xx + 1] = static_cast<uint8_t>(src[xx] >> 8);
      row[3 * xx + 2] = static_cast<uint8_t>(src[xx]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  size_t rowbytes = 0;       // after the conversions
  size_t file_rowbytes = 0;  // as stored in the file
};

// Reads the header and sets the conversions to 8-bit RGB.
bool png_read_header(png_structp png, png_infop info, FILE* f, PngHeader& hdr) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  int depth = 0;
  int color = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &hdr.width, &hdr.height, &depth, &color, &interlace, nullptr, nullptr);
  hdr.file_rowbytes = png_get_rowbytes(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 3) return false;
  hdr.rowbytes = png_get_rowbytes(png, info);
  return true;
}

bool png_read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// The whole file in memory, or false when it cannot be read or is larger
// than `limit` bytes.
bool slurp(const std::string& path, size_t limit, std::vector<uint8_t>& data) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) return false;
  data.resize(static_cast<size_t>(st.st_size));
  if (!data.empty() && std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return false;
  return true;
}

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

}  // namespace

bool write_png(const std::string& path, const Pixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0 || pixels.width > (1 << 24) ||
      pixels.px.size() != static_cast<size_t>(pixels.width) * pixels.height)
    return false;
  // Written beside the target and renamed over it, so a failure leaves
  // neither a partial file nor a damaged earlier one.
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  fchmod(fd, 0644);
  File f(fdopen(fd, "wb"));
  if (!f) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info != nullptr) {
    std::vector<uint8_t> row(static_cast<size_t>(pixels.width) * 3);
    ok = png_write_all(png, info, f.get(), pixels, row.data());
  }
  png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
  if (std::fflush(f.get()) != 0 || std::ferror(f.get())) ok = false;
  if (ok && fsync(fileno(f.get())) != 0) ok = false;
  if (std::fclose(f.release()) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool read_png(const std::string& path, Pixels& out) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  png_byte sig[8];
  if (std::fread(sig, 1, 8, f.get()) != 8 || png_sig_cmp(sig, 0, 8) != 0) return false;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  Pixels pic;
  if (info != nullptr) {
    PngHeader hdr;
    ok = png_read_header(png, info, f.get(), hdr);
    // Deflate packs at most about 1032 bytes into one: a header that claims
    // more than the file can hold is refused before anything is allocated.
    const uint64_t raw = (static_cast<uint64_t>(hdr.file_rowbytes) + 1) * hdr.height;
    if (ok && (hdr.width == 0 || hdr.height == 0 || hdr.width > kMaxSide ||
               hdr.height > kMaxSide || too_many_pixels(hdr.width, hdr.height) ||
               hdr.rowbytes < static_cast<size_t>(hdr.width) * 3 ||
               raw > static_cast<uint64_t>(st.st_size) * 1100 + 4096))
      ok = false;
    if (ok) {
      std::vector<uint8_t> buf(hdr.rowbytes * hdr.height);
      std::vector<png_bytep> rows(hdr.height);
      for (png_uint_32 r = 0; r < hdr.height; ++r) rows[r] = buf.data() + r * hdr.rowbytes;
      ok = png_read_rows(png, info, rows.data());
      if (ok) {
        pic.resize(static_cast<int>(hdr.width), static_cast<int>(hdr.height), 0);
        for (png_uint_32 r = 0; r < hdr.height; ++r) {
          const uint8_t* s = rows[r];
          uint32_t* d = &pic.px[static_cast<size_t>(r) * hdr.width];
          for (png_uint_32 c = 0; c < hdr.width; ++c, s += 3)
            d[c] = (static_cast<uint32_t>(s[0]) << 16) | (static_cast<uint32_t>(s[1]) << 8) | s[2];
        }
      }
    }
  }
  png_destroy_read_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr,
                          nullptr);
  if (ok) out = std::move(pic);
  return ok;
}

bool read_bmp(const std::string& path, Pixels& out) {
  constexpr size_t kFileHeader = 14;
  constexpr size_t kInfoHeader = 40;
  // The largest picture at 32 bits per pixel plus generous headers.
  constexpr size_t kMaxFile = static_cast<size_t>(kMaxPixels) * 4 + (1 << 20);
  std::vector<uint8_t> data;
  if (!slurp(path, kMaxFile, data)) return false;
  const size_t n = data.size();
  const uint8_t* p = data.data();
  if (n < kFileHeader + kInfoHeader || p[0] != 'B' || p[1] != 'M') return false;
  const uint64_t off_bits = le32(p + 10);
  const uint64_t info_size = le32(p + 14);
  if (info_size < kInfoHeader || kFileHeader + info_size > n) return false;
  const uint8_t* ih = p + kFileHeader;
  const int32_t width = static_cast<int32_t>(le32(ih + 4));
  const int32_t raw_height = static_cast<int32_t>(le32(ih + 8));
  const uint32_t planes = le16(ih + 12);
  const uint32_t bpp = le16(ih + 14);
  const uint32_t compression = le32(ih + 16);
  const uint64_t clr_used = le32(ih + 32);
  if (planes != 1 || compression != 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  if (width <= 0 || width > kMaxSide || raw_height == 0 || raw_height < -kMaxSide ||
      raw_height > kMaxSide)
    return false;
  const bool top_down = raw_height < 0;
  const int height = top_down ? -raw_height : raw_height;
  if (too_many_pixels(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return false;

  // Palette: right after the header, BGRx entries.
  uint64_t colors = 0;
  if (bpp <= 8) {
    const uint64_t full = 1ULL << bpp;
    if (clr_used > full) return false;
    colors = clr_used != 0 ? clr_used : full;
  }
  const uint64_t palette_at = kFileHeader + info_size;
  const uint64_t palette_end = palette_at + colors * 4;
  if (palette_end > n || off_bits < palette_end) return false;
  std::vector<uint32_t> palette(static_cast<size_t>(colors));
  for (size_t i = 0; i < palette.size(); ++i) {
    const uint8_t* e = p + palette_at + 4 * i;
    palette[i] = (static_cast<uint32_t>(e[2]) << 16) | (static_cast<uint32_t>(e[1]) << 8) | e[0];
  }

  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  if (off_bits > n || stride * static_cast<uint64_t>(height) > n - off_bits) return false;

  Pixels pic;
  pic.resize(width, height, 0);
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = p + off_bits + stride * static_cast<uint64_t>(r);
    const int dy = top_down ? r : height - 1 - r;
    uint32_t* d = &pic.px[static_cast<size_t>(dy) * width];
    for (int c = 0; c < width; ++c) {
      uint32_t v = 0;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = static_cast<uint64_t>(c) * bpp;
          const unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
          const uint32_t index = (row[bit / 8] >> shift) & ((1u << bpp) - 1);
          if (index >= palette.size()) return false;
          v = palette[index];
          break;
        }
        case 24: {
          const uint8_t* s = row + 3 * static_cast<size_t>(c);
          v = (static_cast<uint32_t>(s[2]) << 16) | (static_cast<uint32_t>(s[1]) << 8) | s[0];
          break;
        }
        default: {
          const uint8_t* s = row + 4 * static_cast<size_t>(c);
          v = (static_cast<uint32_t>(s[2]) << 16) | (static_cast<uint32_t>(s[1]) << 8) | s[0];
          break;
        }
      }
      d[c] = v;
    }
  }
  out = std::move(pic);
  return true;
}

}  // namespace win::gfx
