// The presenter's X thread: one X window showing the frame, its input sent
// back to host/win.
//
// The X window is titled with the frame's caption. Under a window manager
// (which takes the X window in, reparenting it) the manager draws the title
// bar and the border: the X window then shows the frame without its own
// caption and border (the crop), from its menu bar down, and its size is the
// frame's less the crop. Without one it shows the whole frame.
#include <present/present.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <win/dialogs.h>
#include <win/input.h>
#include <win/menu.h>
#include <win/message.h>
#include <win/picture.h>
#include <win/system.h>
#include <win/window.h>
#include "input.h"

namespace present {
namespace {

constexpr int kWheelDelta = 120;
constexpr int kWaitMs = 100;
constexpr size_t kNotesMax = 4096;  // beyond, the whole frame is drawn again  // the X thread looks at the frame at least this often

// What the X window leaves out of the frame on each side (all 0 without a
// window manager).
struct Crop {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return left + right; }
  int height() const { return top + bottom; }
};

// The frame's caption and border, all but its menu bar.
Crop decorations(win::HWND frame) {
  Crop c;
  win::RECT wr{}, cr{};
  win::POINT origin{0, 0};
  if (!win::GetWindowRect(frame, &wr) || !win::GetClientRect(frame, &cr) || !win::ClientToScreen(frame, &origin))
    return c;
  const int menu = win::GetMenu(frame) ? win::GetSystemMetrics(win::SM_CYMENU) : 0;
  c.left = std::max(0, int(origin.x - wr.left));
  c.top = std::max(0, int(origin.y - wr.top) - menu);
  c.right = std::max(0, int(wr.right - (origin.x + cr.right)));
  c.bottom = std::max(0, int(wr.bottom - (origin.y + cr.bottom)));
  return c;
}

struct Band {
  int top = 0, bottom = 0, left = 0, right = 0;
  bool any = false;
  void add(int l, int t, int r, int b) {
    if (!any) {
      left = l, top = t, right = r, bottom = b, any = true;
      return;
    }
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
  }
};

class Presenter {
 public:
  Presenter(Display* d, Visual* v, int depth, FrameOf frame) : dpy_(d), visual_(v), depth_(depth), frame_(frame) {}

  bool start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    Bool detectable = False;
    detectable_repeat_ = XkbSetDetectableAutoRepeat(dpy_, True, &detectable) && detectable;
    delete_atom_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    protocols_atom_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    net_name_atom_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    utf8_atom_ = XInternAtom(dpy_, "UTF8_STRING", False);
    win::set_damage_hook(&Presenter::damaged, this);
    win::set_presenter_attached(win::TRUE);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    win::set_damage_hook(nullptr, nullptr);
    win::set_presenter_attached(win::FALSE);
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (image_) {
      image_->data = nullptr;  // ours, not Xlib's
      XDestroyImage(image_);
    }
    if (gc_) XFreeGC(dpy_, gc_);
    if (window_) XDestroyWindow(dpy_, window_);
    if (colormap_) XFreeColormap(dpy_, colormap_);
    XCloseDisplay(dpy_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  // Runs with host/win's locks held: notes the change and wakes the X
  // thread, calling nothing of host/win.
  static void damaged(win::HWND top, const win::RECT& r, void* self) {
    auto* p = static_cast<Presenter*>(self);
    {
      std::lock_guard<std::mutex> lock(p->mutex_);
      if (p->notes_.size() < kNotesMax)
        p->notes_.push_back({top, r});
      else
        p->all_ = true;
    }
    p->wake();
  }

  void wake() {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
  }

  void run() {
    while (!stop_.load()) {
      XFlush(dpy_);
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (!XPending(dpy_)) ::poll(fds, 2, kWaitMs);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        handle(e);
      }
      show();
    }
  }

  // Makes, sizes, titles and repaints the X window as the frame asks.
  void show() {
    const win::HWND frame = frame_();
    if (!frame || !win::IsWindow(frame)) return;
    win::RECT fr{};
    if (!win::GetWindowRect(frame, &fr)) return;
    const int w = std::max(1, int(fr.right - fr.left)), h = std::max(1, int(fr.bottom - fr.top));
    if (!window_) {
      if (!win::IsWindowVisible(frame)) return;
      make_window(frame, w, h);
    }
    Band band = changes(frame);
    // A caption set from another thread leaves no damage note: its strip
    // (above the client area) is drawn again with the new title.
    if (retitle(frame)) band.add(0, 0, w, caption_bottom(frame, fr));
    const Crop crop = managed_ ? decorations(frame) : Crop{};
    const bool cropped = std::memcmp(&crop, &crop_, sizeof crop) != 0;
    crop_ = crop;
    const int xw = std::max(1, w - crop.width()), xh = std::max(1, h - crop.height());
    if (w != width_ || h != height_ || cropped) {
      if (w != width_ || h != height_) resize_buffer(w, h);
      if (xw != x_width_ || xh != x_height_) XResizeWindow(dpy_, window_, unsigned(xw), unsigned(xh));
      x_width_ = xw, x_height_ = xh;
      band = {0, h, 0, w, true};
    }
    if (!band.any || !mapped_) return;
    compose(frame);
    // The band in X window coordinates.
    const int l = std::clamp(band.left - crop.left, 0, xw), r = std::clamp(band.right - crop.left, 0, xw);
    const int t = std::clamp(band.top - crop.top, 0, xh), b = std::clamp(band.bottom - crop.top, 0, xh);
    if (l < r && t < b)
      XPutImage(dpy_, window_, gc_, image_, l + crop.left, t + crop.top, l, t, unsigned(r - l), unsigned(b - t));
  }

  // The X window's title follows the frame's caption ("Zantor" while it has
  // none); true when it changed.
  bool retitle(win::HWND frame) {
    char text[256] = {};
    win::GetWindowTextA(frame, text, sizeof text);
    const std::string title = text[0] ? text : "Zantor";
    if (title == title_) return false;
    title_ = title;
    const std::string utf8 = utf8_of(title.c_str());
    XStoreName(dpy_, window_, title.c_str());  // STRING: Latin-1, as near as it goes
    XChangeProperty(dpy_, window_, net_name_atom_, utf8_atom_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    return true;
  }

  // Where the frame's client area starts, in its window coordinates.
  static int caption_bottom(win::HWND frame, const win::RECT& fr) {
    win::POINT origin{0, 0};
    win::ClientToScreen(frame, &origin);
    return int(origin.y - fr.top);
  }

  // The frame's band that changed since the last look, in its window
  // coordinates: the frame's own notes, and where other top-level windows
  // (dialogs) stood and stand, and what X asked to be drawn again.
  Band changes(win::HWND frame) {
    std::vector<Note> notes;
    bool all = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notes.swap(notes_);
      all = all_;
      all_ = false;
    }
    Band band;
    if (all) band.add(0, 0, width_, height_);
    win::RECT fr{};
    win::GetWindowRect(frame, &fr);
    for (const Note& n : notes) {
      if (n.top == frame) {
        band.add(int(n.r.left), int(n.r.top), int(n.r.right), int(n.r.bottom));
        continue;
      }
      auto it = std::find_if(others_.begin(), others_.end(), [&](const Other& o) { return o.top == n.top; });
      if (it == others_.end()) others_.push_back({n.top, {}, false, true});
      else it->noted = true;
    }
    for (Other& o : others_) {
      win::RECT r{};
      const bool shown = win::IsWindow(o.top) && win::IsWindowVisible(o.top) && win::GetWindowRect(o.top, &r);
      const win::RECT place{r.left - fr.left, r.top - fr.top, r.right - fr.left, r.bottom - fr.top};
      const bool moved = shown != o.shown || std::memcmp(&place, &o.place, sizeof place) != 0;
      if ((moved || o.noted) && o.shown) band.add(int(o.place.left), int(o.place.top), int(o.place.right), int(o.place.bottom));
      if ((moved || o.noted) && shown) band.add(int(place.left), int(place.top), int(place.right), int(place.bottom));
      o.place = place, o.shown = shown, o.noted = false;
    }
    others_.erase(std::remove_if(others_.begin(), others_.end(), [](const Other& o) { return !win::IsWindow(o.top); }),
                  others_.end());
    if (std::exchange(expose_.any, false))
      band.add(expose_.left + crop_.left, expose_.top + crop_.top, expose_.right + crop_.left,
               expose_.bottom + crop_.top);
    return band;
  }

  void compose(win::HWND frame) {
    win::compose_window(frame, pixels_.data(), width_, height_, width_);
    for (const Other& o : others_) {
      if (!o.shown) continue;
      const int tw = int(o.place.right - o.place.left), th = int(o.place.bottom - o.place.top);
      if (tw <= 0 || th <= 0) continue;
      std::vector<uint32_t> own(size_t(tw) * size_t(th));
      if (!win::compose_window(o.top, own.data(), tw, th, tw)) continue;
      const int ox = int(o.place.left), oy = int(o.place.top);
      for (int y = std::max(0, -oy); y < th && oy + y < height_; ++y)
        for (int x = std::max(0, -ox); x < tw && ox + x < width_; ++x)
          pixels_[size_t(oy + y) * size_t(width_) + size_t(ox + x)] = own[size_t(y) * size_t(tw) + size_t(x)];
    }
    // A 32-bit visual reads the top byte as opacity.
    if (depth_ == 32)
      for (uint32_t& p : pixels_) p |= 0xFF000000u;
  }

  void make_window(win::HWND frame, int w, int h) {
    XSetWindowAttributes a{};
    a.background_pixel = 0;
    a.border_pixel = 0;
    a.colormap = colormap_ = XCreateColormap(dpy_, DefaultRootWindow(dpy_), visual_, AllocNone);
    a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask | FocusChangeMask | LeaveWindowMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(w), unsigned(h), 0, depth_, InputOutput,
                            visual_, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
    retitle(frame);
    XClassHint hint{const_cast<char*>("zantor"), const_cast<char*>("Zantor")};
    XSetClassHint(dpy_, window_, &hint);
    XSetWMProtocols(dpy_, window_, &delete_atom_, 1);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    x_width_ = w, x_height_ = h;
    resize_buffer(w, h);
    XMapWindow(dpy_, window_);
  }

  void resize_buffer(int w, int h) {
    width_ = w, height_ = h;
    pixels_.assign(size_t(w) * size_t(h), 0);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    image_ = XCreateImage(dpy_, visual_, unsigned(depth_), ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()),
                          unsigned(w), unsigned(h), 32, w * 4);
    // The pixels are this machine's 32-bit words; Xlib turns them round for
    // a server of the other order.
    image_->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  }

  // --- input ------------------------------------------------------------

  void handle(XEvent& e) {
    const win::HWND frame = frame_();
    switch (e.type) {
      case MapNotify:
        mapped_ = true;
        repaint_all();
        break;
      case UnmapNotify:
        mapped_ = false;
        break;
      case Expose:
        expose_.add(e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height);
        break;
      case ConfigureNotify:
        if ((e.xconfigure.width != x_width_ || e.xconfigure.height != x_height_) && frame) {
          x_width_ = e.xconfigure.width, x_height_ = e.xconfigure.height;
          win::SetWindowPos(frame, nullptr, 0, 0, x_width_ + crop_.width(), x_height_ + crop_.height(),
                            win::SWP_NOMOVE | win::SWP_NOZORDER);
        }
        break;
      case ReparentNotify:
        // Taken in by a window manager (or given back to the root when it
        // goes): show() crops the frame's own caption and border, or not.
        if (e.xreparent.window == window_) managed_ = e.xreparent.parent != DefaultRootWindow(dpy_);
        break;
      case FocusIn:
      case FocusOut:
        focus(e.xfocus);
        break;
      case ClientMessage:
        if (frame && e.xclient.message_type == protocols_atom_ && Atom(e.xclient.data.l[0]) == delete_atom_)
          win::PostMessageA(frame, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
        break;
      case KeyPress:
      case KeyRelease:
        key(e);
        break;
      case ButtonPress:
      case ButtonRelease:
        button(e.xbutton, e.type == ButtonPress);
        break;
      case MotionNotify:
        // Only the latest place counts.
        while (XCheckTypedWindowEvent(dpy_, window_, MotionNotify, &e)) {
        }
        pointer(win::WM_MOUSEMOVE, e.xmotion.x, e.xmotion.y, 0);
        break;
      default:
        break;
    }
  }

  // The X window's focus as the program's activation: its active window is
  // told when the focus leaves and when it comes back (its own focus stays).
  void focus(const XFocusChangeEvent& f) {
    if (f.detail == NotifyInferior || f.detail == NotifyPointer || f.mode == NotifyGrab || f.mode == NotifyUngrab)
      return;
    const bool in = f.type == FocusIn;
    if (in != away_) return;
    away_ = !in;
    if (const win::HWND active = win::GetActiveWindow())
      win::PostMessageA(active, win::WM_ACTIVATE, in ? win::WA_ACTIVE : win::WA_INACTIVE, 0);
  }

  void repaint_all() { expose_.add(0, 0, x_width_, x_height_); }

  void key(XEvent& e) {
    const bool press = e.type == KeyPress;
    if (!press && !detectable_repeat_ && XPending(dpy_)) {
      XEvent next;
      XPeekEvent(dpy_, &next);
      if (next.type == KeyPress &&
          repeat_release({false, e.xkey.keycode, e.xkey.time}, {true, next.xkey.keycode, next.xkey.time}))
        return;
    }
    KeySym sym = XLookupKeysym(&e.xkey, 0);
    // The keypad's digits with Num Lock on.
    if (sym >= XK_KP_Space && sym <= XK_KP_Equal && (e.xkey.state & Mod2Mask)) {
      const KeySym shifted = XLookupKeysym(&e.xkey, 1);
      if (shifted >= XK_KP_0 && shifted <= XK_KP_9) sym = shifted;
      if (shifted == XK_KP_Decimal) sym = shifted;
    }
    if (const int vk = virtual_key(sym)) win::inject_key(vk, press);
  }

  // Buttons 1 to 3 as left, middle and right, 4 and 5 as wheel turns;
  // host/win routes them (capture, the window under the point, double
  // clicks).
  void button(const XButtonEvent& b, bool press) {
    static constexpr win::UINT downs[] = {win::WM_LBUTTONDOWN, win::WM_MBUTTONDOWN, win::WM_RBUTTONDOWN};
    static constexpr win::UINT ups[] = {win::WM_LBUTTONUP, win::WM_MBUTTONUP, win::WM_RBUTTONUP};
    if (b.button == 4 || b.button == 5) {
      if (press) pointer(win::WM_MOUSEWHEEL, b.x, b.y, b.button == 4 ? kWheelDelta : -kWheelDelta);
      return;
    }
    if (b.button < 1 || b.button > 3) return;
    const int i = b.button == 1 ? 0 : b.button == 2 ? 1 : 2;
    pointer(press ? downs[i] : ups[i], b.x, b.y, 0);
  }

  // (x, y) of the X window is that point of the frame, past the crop.
  void pointer(win::UINT message, int x, int y, int data) {
    const win::HWND frame = frame_();
    win::RECT fr{};
    if (!frame || !win::GetWindowRect(frame, &fr)) return;
    win::inject_pointer(message, int(fr.left) + crop_.left + x, int(fr.top) + crop_.top + y, data);
  }

  Display* dpy_;
  Visual* visual_;
  int depth_;
  FrameOf frame_;
  Window window_ = 0;
  GC gc_ = nullptr;
  Colormap colormap_ = 0;
  XImage* image_ = nullptr;
  Atom delete_atom_ = 0, protocols_atom_ = 0, net_name_atom_ = 0, utf8_atom_ = 0;
  bool detectable_repeat_ = false, mapped_ = false, away_ = false;
  bool managed_ = false;  // a window manager has taken the X window in
  Crop crop_;             // what the X window leaves out of the frame now
  std::string title_;     // the X window's title
  // The frame's size (the buffer's) and the X window's.
  int width_ = 0, height_ = 0, x_width_ = 0, x_height_ = 0;
  std::vector<uint32_t> pixels_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  struct Note {
    win::HWND top;
    win::RECT r;
  };
  std::mutex mutex_;  // notes_ and all_, written by any thread
  std::vector<Note> notes_;
  bool all_ = false;
  // The X thread's own: other top-level windows and where they stood, and
  // what X asked to be drawn again.
  struct Other {
    win::HWND top;
    win::RECT place;  // frame coordinates
    bool shown, noted;
  };
  std::vector<Other> others_;
  Band expose_;
};

Presenter* presenter = nullptr;

}  // namespace

bool attach(FrameOf frame) {
  if (presenter) return true;
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "zantor.exe: cannot open the display \"%s\"; running without a window\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return false;
  }
  XVisualInfo want{};
  want.screen = DefaultScreen(d);
  want.c_class = TrueColor;
  int n = 0;
  XVisualInfo* found = XGetVisualInfo(d, VisualScreenMask | VisualClassMask, &want, &n);
  XVisualInfo* pick = nullptr;
  // 0x00RRGGBB pixels as they are: 24 or 32 bits with red, green and blue
  // where the composed frame has them.
  for (int i = 0; i < n && !pick; ++i)
    if ((found[i].depth == 24 || found[i].depth == 32) && found[i].red_mask == 0xFF0000 &&
        found[i].green_mask == 0x00FF00 && found[i].blue_mask == 0x0000FF)
      pick = &found[i];
  if (!pick) {
    std::fprintf(stderr, "zantor.exe: the display has no 24- or 32-bit TrueColor visual; running without a window\n");
    if (found) XFree(found);
    XCloseDisplay(d);
    return false;
  }
  // The default visual when it fits, for the simplest window.
  Visual* visual = pick->visual;
  int depth = pick->depth;
  for (int i = 0; i < n; ++i)
    if (found[i].visual == DefaultVisual(d, want.screen) && found[i].depth == 24 && found[i].red_mask == 0xFF0000)
      visual = found[i].visual, depth = found[i].depth;
  XFree(found);
  auto* p = new Presenter(d, visual, depth, frame);
  if (!p->start()) {
    XCloseDisplay(d);
    delete p;
    std::fprintf(stderr, "zantor.exe: the presenter cannot start; running without a window\n");
    return false;
  }
  presenter = p;
  return true;
}

void detach() {
  if (!presenter) return;
  presenter->stop();
  delete presenter;
  presenter = nullptr;
}

}  // namespace present
