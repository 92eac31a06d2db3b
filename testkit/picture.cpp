/*
 * Loads window pictures from PNG files and measures the dark pixels in them. take_picture() saves
 * the window, reads the file back through read_picture() and sets the client offset that at() adds
 * to the coordinates; ink() and ink_width() see pixels only through at().
 */
#include <testkit/picture.h>

#include <png.h>

#include <win/picture.h>
#include <win/window.h>

namespace testkit {

win::COLORREF WindowPicture::at(int x, int y) const {
  x += dx;
  y += dy;
  if (x < 0 || y < 0 || x >= width || y >= height) return win::CLR_INVALID;
  const uint8_t* px = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return win::RGB(px[0], px[1], px[2]);
}

bool WindowPicture::dark(win::COLORREF c) {
  // Ruling out CLR_INVALID lets ink ranges reach past the picture and count nothing there.
  return c != win::CLR_INVALID && win::GetRValue(c) + win::GetGValue(c) + win::GetBValue(c) < 3 * 96;
}

int WindowPicture::ink(int l, int t, int r, int b) const {
  int n = 0;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) n += dark(at(x, y));
  return n;
}

int WindowPicture::ink_width(int l, int t, int r, int b) const {
  int first = -1, last = -1;
  for (int x = l; x < r; ++x)
    for (int y = t; y < b; ++y)
      if (dark(at(x, y))) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  // Gaps count too: ink in columns 4 and 9 alone gives 6.
  return first < 0 ? 0 : last - first + 1;
}

bool read_picture(const std::string& path, WindowPicture& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Set before the size is computed, so that libpng delivers the three packed bytes a pixel that
  // at() indexes.
  img.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.dx = out.dy = 0;
  return true;
}

bool take_picture(win::HWND hwnd, const std::string& path, WindowPicture& out) {
  if (!win::save_window_png(hwnd, path.c_str()) || !read_picture(path, out)) return false;
  win::RECT wr{};
  win::GetWindowRect(hwnd, &wr);
  win::POINT origin{0, 0};
  win::ClientToScreen(hwnd, &origin);
  // Must follow read_picture(), which zeroes both: a window at x 100 with its client area at 104
  // gives dx 4.
  out.dx = origin.x - wr.left;
  out.dy = origin.y - wr.top;
  return true;
}

}  // namespace testkit
