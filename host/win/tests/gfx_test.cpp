// The raster layer: the image files.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <testkit/env.h>
#include <vector>

#include "gfx.h"

namespace gfx = win::gfx;

// ---------------------------------------------------------------- PNG

namespace {

// Each pixel's colour depends on its own x and y, so a shifted row, swapped axes or swapped
// channels change the result. For (2, 1) red is 2*37+1 = 75, green 91+5 = 96 and blue 26+200 =
// 226, giving 0x4B60E2. The masks wrap larger values into one byte, so the top byte stays zero, as
// the 0x00RRGGBB comparisons need.
gfx::Pixels pattern(int w, int h) {
  gfx::Pixels p;
  p.resize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.at(x, y) = (static_cast<uint32_t>(x * 37 + y) & 0xFF) << 16 |
                   (static_cast<uint32_t>(y * 91 + 5) & 0xFF) << 8 |
                   (static_cast<uint32_t>(x * y * 13 + 200) & 0xFF);
  return p;
}

// A PNG written by libpng's simple interface in the given format.
bool write_simple_png(const std::string& path, int w, int h, uint32_t format,
                      const std::vector<uint8_t>& data) {
  // libpng's simplified interface needs the version set and the other fields zeroed before the
  // call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = format;
  // A row stride of 0 tells libpng that the rows lie back to back, so data must hold w * h *
  // channels bytes. There is no colour map here, so colour-mapped formats cannot go through this
  // helper.
  return png_image_write_to_file(&img, path.c_str(), 0, data.data(), 0, nullptr) != 0;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncation matters because tests write files of different lengths to the same path; without it
  // the tail of a longer one would survive.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A one-colour 1-bit grey PNG of w x h written a row at a time: a file of a
// few kB that claims a large picture.
bool write_blank_gray1_png(const std::string& path, png_uint_32 w, png_uint_32 h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // Pixels are packed eight to a byte and rounded up: a width of 8193 takes (8193 + 7) / 8 = 1025
  // bytes. This one row serves for every line, so memory use does not grow with the height. It is
  // built before setjmp, so a jump back does not skip its destructor.
  std::vector<png_byte> row((w + 7) / 8, 0);
  // libpng reports an error by jumping back here with a nonzero value. The body is then skipped,
  // ok stays false and the cleanup below still runs.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    // The strongest compression turns the identical zero rows into very little data, which keeps
    // the file small.
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, w, h, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    ok = true;
  }
  // Either struct may be missing if its creation failed, hence the null arguments. The result of
  // fclose counts too, since buffered data may only reach the disk there.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return std::fclose(f) == 0 && ok;
}

// Counts the direct entries of dir, subdirectories included, without descending into them.
size_t files_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

}  // namespace

TEST(GfxPng, RoundTrip) {
  testkit::TempDir dir;
  // The sizes cover a single pixel, odd sides, a wide strip and a larger picture. All share one
  // path, so from the second round on write_png replaces an existing file.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{64, 3}, std::pair{300, 200}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const gfx::Pixels src = pattern(w, h);
    const std::string path = dir.file("pic.png");
    ASSERT_TRUE(gfx::write_png(path, src));
    gfx::Pixels back;
    ASSERT_TRUE(gfx::read_png(path, back));
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.px, src.px);
  }
  // Overwriting leaves just the one file.
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(GfxPng, WriteFailuresLeaveNoFile) {
  testkit::TempDir dir;
  // The parent directory does not exist, and write_png must not create it: the count below expects
  // an empty directory.
  EXPECT_FALSE(gfx::write_png(dir.file("missing/pic.png"), pattern(4, 4)));
  gfx::Pixels empty;
  EXPECT_FALSE(gfx::write_png(dir.file("empty.png"), empty));
  // Dropping one value leaves 15 pixels for a 4 x 4 picture, so the buffer no longer matches the
  // stated sides.
  gfx::Pixels inconsistent = pattern(4, 4);
  inconsistent.px.pop_back();
  EXPECT_FALSE(gfx::write_png(dir.file("bad.png"), inconsistent));
  EXPECT_EQ(files_in(dir.path()), 0u);
  // The path names a directory: the write fails, nothing is left, the
  // directory stays.
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_FALSE(gfx::write_png(dir.file("sub"), pattern(4, 4)));
  // The one entry is the subdirectory itself; a leftover temporary file would make it two.
  EXPECT_EQ(files_in(dir.path()), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
}

TEST(GfxPng, ReadsOtherFormatsAsRgb) {
  testkit::TempDir dir;
  const std::string path = dir.file("x.png");
  gfx::Pixels out;
  // RGBA: alpha dropped.
  ASSERT_TRUE(write_simple_png(path, 2, 1, PNG_FORMAT_RGBA, {10, 20, 30, 0, 40, 50, 60, 255}));
  ASSERT_TRUE(gfx::read_png(path, out));
  // The first pixel has alpha 0 and still comes back as 10, 20, 30 = 0x0A141E, so colours are
  // neither blended with a background nor scaled by alpha.
  EXPECT_EQ(out.px, (std::vector<uint32_t>{0x0A141E, 0x28323C}));
  // Grey.
  ASSERT_TRUE(write_simple_png(path, 3, 1, PNG_FORMAT_GRAY, {0, 128, 255}));
  ASSERT_TRUE(gfx::read_png(path, out));
  // One grey value fills all three channels: 128 becomes 0x808080.
  EXPECT_EQ(out.px, (std::vector<uint32_t>{0x000000, 0x808080, 0xFFFFFF}));
  // Palette (colour-mapped).
  {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 3;
    img.height = 1;
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = 2;
    // The map holds RGB triples: entry 0 is red and entry 1 is blue. The indexes 1, 0, 1 therefore
    // read back as blue, red, blue.
    const uint8_t idx[] = {1, 0, 1};
    const uint8_t map[] = {255, 0, 0, 0, 0, 255};
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, idx, 0, map));
  }
  ASSERT_TRUE(gfx::read_png(path, out));
  EXPECT_EQ(out.px, (std::vector<uint32_t>{0x0000FF, 0xFF0000, 0x0000FF}));
}

TEST(GfxPng, RefusesBadFiles) {
  testkit::TempDir dir;
  // out starts as a copy of keep and goes through every failing read below, so the comparison at
  // the end shows that none of them changed it.
  const gfx::Pixels keep = pattern(2, 2);
  gfx::Pixels out = keep;
  EXPECT_FALSE(gfx::read_png(dir.file("none.png"), out));
  put_file(dir.file("text.png"), {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(gfx::read_png(dir.file("text.png"), out));
  put_file(dir.file("empty.png"), {});
  EXPECT_FALSE(gfx::read_png(dir.file("empty.png"), out));
  EXPECT_FALSE(gfx::read_png(dir.path().string(), out));

  ASSERT_TRUE(gfx::write_png(dir.file("good.png"), pattern(40, 30)));
  const std::vector<uint8_t> good = file_bytes(dir.file("good.png"));
  // The cuts fall at PNG boundaries and inside chunks: 8 keeps only the signature, 20 ends inside
  // the header chunk and 33 just after it. The closing IEND chunk is 12 bytes, so size - 13
  // removes it and the last byte of the chunk before it.
  for (size_t cut : {size_t{8}, size_t{20}, size_t{33}, size_t{60}, good.size() - 13}) {
    SCOPED_TRACE(cut);
    put_file(dir.file("cut.png"), std::vector<uint8_t>(good.begin(), good.begin() + cut));
    EXPECT_FALSE(gfx::read_png(dir.file("cut.png"), out));
  }
  std::vector<uint8_t> damaged = good;
  damaged[good.size() / 2] ^= 0x55;  // inside the compressed data: CRC fails
  put_file(dir.file("damaged.png"), damaged);
  EXPECT_FALSE(gfx::read_png(dir.file("damaged.png"), out));
  EXPECT_EQ(out.px, keep.px);
  EXPECT_EQ(out.width, 2);
}

TEST(GfxPng, RefusesPicturesOverTheSizeLimit) {
  testkit::TempDir dir;
  gfx::Pixels out;
  // The pair brackets the side limit: 16385 is refused here, 16384 is accepted below. A height of
  // 1 keeps the total far under the pixel limit, so only the side can be the reason.
  ASSERT_TRUE(write_simple_png(dir.file("wide.png"), 16385, 1, PNG_FORMAT_GRAY,
                               std::vector<uint8_t>(16385, 7)));
  EXPECT_FALSE(gfx::read_png(dir.file("wide.png"), out));
  ASSERT_TRUE(write_simple_png(dir.file("edge.png"), 16384, 1, PNG_FORMAT_GRAY,
                               std::vector<uint8_t>(16384, 7)));
  ASSERT_TRUE(gfx::read_png(dir.file("edge.png"), out));
  EXPECT_EQ(out.width, 16384);
  // The last column is checked to show that the whole row was decoded; grey 7 expands to 0x070707.
  EXPECT_EQ(out.at(16383, 0), 0x070707u);
}

// Sides within the limit, but more than 64 Mi pixels in all: a file of a few
// kB must not get a gigabyte allocated for it.
TEST(GfxPng, SmallFileClaimingALargePictureIsRefused) {
  testkit::TempDir dir;
  // The limit is 67,108,864 pixels, which is 16384 x 4096 or 8192 x 8192. The second case is one
  // row over it and the third one column over, so both sit just past the boundary.
  struct Case {
    png_uint_32 width, height;
  } cases[] = {{16384, 16384}, {16384, 4097}, {8193, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string path = dir.file("claim.png");
    ASSERT_TRUE(write_blank_gray1_png(path, c.width, c.height));
    // Confirms that the fixture really is a small file, under 1 MiB, so the refusal concerns the
    // claimed picture and not the file's own size.
    ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
    gfx::Pixels out = pattern(2, 2);
    EXPECT_FALSE(gfx::read_png(path, out));
    EXPECT_EQ(out.width, 2);
  }
  // The same kind of file within the pixel limit is read.
  const std::string path = dir.file("fits.png");
  ASSERT_TRUE(write_blank_gray1_png(path, 2048, 1024));
  gfx::Pixels out;
  ASSERT_TRUE(gfx::read_png(path, out));
  EXPECT_EQ(out.width, 2048);
  EXPECT_EQ(out.height, 1024);
  // A zero bit in a 1-bit grey picture is black, so the last pixel reads as 0.
  EXPECT_EQ(out.at(2047, 1023), 0u);
}

// ---------------------------------------------------------------- BMP

namespace {

// Stores the low byte first, as bitmap files need, and drops bits above 16. The vector must
// already reach at + 1.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// bmp_bytes copies these values into the header as they stand, without matching them against each
// other. The number of stored rows comes from rows, not from height, so a test must keep the two
// in step.
struct Bmp {
  int32_t width;
  int32_t height;  // negative: top-down
  uint16_t bpp;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<std::vector<uint8_t>> rows;  // as stored in the file, unpadded
  uint32_t info_size = 40;
  uint32_t clr_used = 0;
};

// The bytes of a bitmap file: header, info header, palette, padded rows.
std::vector<uint8_t> bmp_bytes(const Bmp& b) {
  const size_t pal_at = 14 + b.info_size;
  const size_t data_at = pal_at + 4 * b.palette.size();
  // Rows are padded to a multiple of 32 bits. Ten pixels at 1 bpp give (10 + 31) / 32 * 4 = 4
  // bytes; three at 24 bpp give (72 + 31) / 32 * 4 = 12. The width must not be negative here, as
  // the cast would make it huge.
  const size_t stride = (static_cast<size_t>(b.width) * b.bpp + 31) / 32 * 4;
  // The zero fill supplies the row padding, the fourth byte of each palette entry and the header
  // fields not set below, among them the compression field at offset 30, where 0 means
  // uncompressed.
  std::vector<uint8_t> out(data_at + stride * b.rows.size(), 0);
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<uint32_t>(out.size()));
  put32(out, 10, static_cast<uint32_t>(data_at));
  put32(out, 14, b.info_size);
  put32(out, 18, static_cast<uint32_t>(b.width));
  // A negative height is stored in two's complement: -2 becomes 0xFFFFFFFE.
  put32(out, 22, static_cast<uint32_t>(b.height));
  put16(out, 26, 1);
  put16(out, 28, b.bpp);
  put32(out, 34, static_cast<uint32_t>(stride * b.rows.size()));
  put32(out, 46, b.clr_used);
  for (size_t i = 0; i < b.palette.size(); ++i) {
    // Palette entries are stored blue first: 0x123456 becomes 56 34 12 00.
    out[pal_at + 4 * i] = static_cast<uint8_t>(b.palette[i]);
    out[pal_at + 4 * i + 1] = static_cast<uint8_t>(b.palette[i] >> 8);
    out[pal_at + 4 * i + 2] = static_cast<uint8_t>(b.palette[i] >> 16);
  }
  for (size_t r = 0; r < b.rows.size(); ++r) {
    // A row longer than the stride would spill into the next one, or past the buffer for the last.
    EXPECT_LE(b.rows[r].size(), stride);
    std::copy(b.rows[r].begin(), b.rows[r].end(), out.begin() + static_cast<long>(data_at + r * stride));
  }
  return out;
}

// The bytes of Y all differ, so a swap of any two channels shows, which black and white would
// hide.
constexpr uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, K = 0x000000, W = 0xFFFFFF,
                   Y = 0x123456;

}  // namespace

TEST(GfxBmp, ReadsEveryDepthAndOrder) {
  struct Case {
    const char* name;
    Bmp bmp;
    std::vector<uint32_t> want;  // rows top first
  };
  // In the first case the second stored row is the upper line: its bits 00000000 11 give eight K
  // and two W, which open the expected list. In the 4 bpp case the high half of a byte is the left
  // pixel, so 0x12 0x30 means indexes 1, 2, 3 = R, G, B and the last half byte is unused.
  const std::vector<Case> cases = {
      // 1 bpp, 10 wide: two bytes of bits, padded to 4; bottom-up.
      {"1bpp bottom-up",
       {10, 2, 1, {K, W}, {{0b10110000, 0b01000000}, {0b00000000, 0b11000000}}},
       {K, K, K, K, K, K, K, K, W, W, W, K, W, W, K, K, K, K, K, W}},
      {"4bpp top-down",
       {3, -2, 4, {K, R, G, B}, {{0x12, 0x30}, {0x32, 0x10}}, 40, 4},
       {R, G, B, B, G, R}},
      {"8bpp, short palette",
       {2, 2, 8, {Y, R, W}, {{0, 1}, {2, 2}}, 40, 3},
       {W, W, Y, R}},
      // 24 bpp, 3 wide: 9 bytes a row padded to 12.
      {"24bpp row padding",
       {3, 2, 24, {}, {{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, {0x56, 0x34, 0x12, 0, 0, 0, 0xFF, 0xFF, 0xFF}}},
       {Y, K, W, B, G, R}},
      {"24bpp top-down",
       {1, -3, 24, {}, {{0, 0, 0xFF}, {0, 0xFF, 0}, {0xFF, 0, 0}}},
       {R, G, B}},
      {"32bpp, unused byte ignored",
       {2, 1, 32, {}, {{0x56, 0x34, 0x12, 0xEE, 0xFF, 0xFF, 0xFF, 0x00}}},
       {Y, W}},
      {"V5 header",
       {2, -1, 24, {}, {{0, 0, 0xFF, 0xFF, 0, 0}}, 124},
       {R, B}},
      {"V4 header, 8bpp",
       {1, 1, 8, {G, B}, {{1}}, 108, 2},
       {B}},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("t.bmp");
    put_file(path, bmp_bytes(c.bmp));
    gfx::Pixels out;
    ASSERT_TRUE(gfx::read_bmp(path, out));
    EXPECT_EQ(out.width, c.bmp.width);
    EXPECT_EQ(out.height, std::abs(c.bmp.height));
    EXPECT_EQ(out.px, c.want);
  }
}

// A 1-bit bitmap within the side limit but over 64 Mi pixels: its file is
// an eighth of a byte a pixel, its picture would be four bytes a pixel.
TEST(GfxBmp, PictureOverThePixelLimitIsRefused) {
  testkit::TempDir dir;
  struct Case {
    int32_t width, height;
  } cases[] = {{16384, -4097}, {8193, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const size_t rows = static_cast<size_t>(std::abs(c.height));
    // The rows are filled in to their full length, so the file is complete and truncation cannot
    // be the cause of the refusal.
    Bmp bmp{c.width, c.height, 1, {K, W},
            std::vector<std::vector<uint8_t>>(rows, std::vector<uint8_t>(static_cast<size_t>(c.width + 7) / 8))};
    put_file(dir.file("big.bmp"), bmp_bytes(bmp));
    gfx::Pixels out;
    EXPECT_FALSE(gfx::read_bmp(dir.file("big.bmp"), out));
    EXPECT_EQ(out.width, 0);
  }
}

TEST(GfxBmp, RefusesMalformedFiles) {
  // The file is 14 + 40 + 12 + 2 * 4 = 74 bytes: the palette covers 54 to 65 and each 3-byte row
  // is padded to 4.
  const Bmp base{3, 2, 8, {R, G, B}, {{0, 1, 2}, {2, 1, 0}}, 40, 3};
  const std::vector<uint8_t> good = bmp_bytes(base);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Changes one header field in a fresh copy of the valid file, so each patched case differs from
  // it in that field alone.
  auto patched = [&](size_t at, uint32_t v, int size = 4) {
    std::vector<uint8_t> b = good;
    if (size == 2)
      put16(b, at, v);
    else
      put32(b, at, v);
    return b;
  };
  // Keeps the first n bytes, with n at most good.size(). Cutting a single byte removes only
  // padding of the last row, and even that must be refused.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  Bmp big_index = base;
  big_index.rows[1][2] = 3;  // palette has three entries
  // The set bit asks for palette entry 1, but the only entry is 0.
  Bmp one_bit = {8, 1, 1, {K}, {{0b00010000}}, 40, 1};
  Bmp wide = {16385, 1, 8, {K}, {std::vector<uint8_t>(16385, 0)}};
  // The height is negative, so this also checks that the side limit applies to its magnitude.
  Bmp tall = {1, -16385, 8, {K}, std::vector<std::vector<uint8_t>>(16385, std::vector<uint8_t>{0})};
  // The patched offsets are 10 for the pixel data, 14 for the header size, 18 and 22 for the
  // sides, 26 planes, 28 depth, 30 compression and 46 the palette count. The height 0x80000000 is
  // the lowest 32-bit value, whose negation does not fit in 32 bits.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"wrong magic", patched(0, 'M' | ('B' << 8), 2)},
      {"truncated header", cut(30)},
      {"truncated palette", cut(14 + 40 + 6)},
      {"truncated pixels", cut(good.size() - 1)},
      {"offset past the end", patched(10, static_cast<uint32_t>(good.size()))},
      {"offset huge", patched(10, 0xFFFFFFF0u)},
      {"offset inside the palette", patched(10, 14 + 40 + 4)},
      {"old core header", patched(14, 12)},
      {"header larger than the file", patched(14, 4000)},
      {"header size overflows", patched(14, 0xFFFFFFFFu)},
      {"zero width", patched(18, 0)},
      {"negative width", patched(18, static_cast<uint32_t>(-3))},
      {"zero height", patched(22, 0)},
      {"lowest height", patched(22, 0x80000000u)},
      {"huge dimensions", patched(18, 0x7FFFFFFF)},
      {"width over the limit", bmp_bytes(wide)},
      {"height over the limit", bmp_bytes(tall)},
      {"two planes", patched(26, 2, 2)},
      {"16 bpp", patched(28, 16, 2)},
      {"RLE8", patched(30, 1)},
      {"bit fields", patched(30, 3)},
      {"palette count over 256", patched(46, 257)},
      {"palette count huge", patched(46, 0x40000000)},
      {"palette index out of range", bmp_bytes(big_index)},
      {"1bpp index past a one-colour palette", bmp_bytes(one_bit)},
  };
  testkit::TempDir dir;
  const std::string path = dir.file("bad.bmp");
  put_file(path, good);
  gfx::Pixels out;
  ASSERT_TRUE(gfx::read_bmp(path, out)) << "the base fixture must be valid";
  // out now holds the valid picture, so comparing against this copy after each case shows that a
  // refused file leaves the earlier pixels alone.
  const std::vector<uint32_t> before = out.px;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(path, c.bytes);
    EXPECT_FALSE(gfx::read_bmp(path, out));
    EXPECT_EQ(out.px, before);
  }
  EXPECT_FALSE(gfx::read_bmp(dir.file("missing.bmp"), out));
  EXPECT_FALSE(gfx::read_bmp(dir.path().string(), out));
}
