// Pictures of windows and DCs for tests and tools (host calls, not Windows).
//
// The compositor draws a window as a person would see it: its frame and
// border in grey, a caption bar (dark blue, the title in white, bold) and a
// plain menu bar when it has them, its client surface,
// then every visible descendant at its place, bottom of the Z order first,
// each clipped to its parent's client area. Top-level windows are composed
// one at a time (others never cover them).
#pragma once
#include <cstdint>
#include <win/gdi.h>

namespace win {

// Writes the composed window to a PNG file; FALSE when the window does not
// exist or the file cannot be written.
WIN_API BOOL save_window_png(HWND hwnd, const char* path);
// The composed pixel at client coordinates of `hwnd` (negative ones reach
// its frame); CLR_INVALID outside the window or where an ancestor's client
// area clips it away.
WIN_API COLORREF probe_pixel(HWND hwnd, int x, int y);
// Writes what a DC draws on (the selected bitmap of a memory DC, the page of
// a printer DC, the client surface of a window DC) to a PNG file.
WIN_API BOOL save_dc_png(HDC hdc, const char* path);

// Composes `hwnd` as save_window_png does into a caller's 32-bit buffer (0x00RRGGBB, `stride`
// pixels per row); pixels outside the window are left alone. FALSE when the window is gone.
WIN_API BOOL compose_window(HWND hwnd, uint32_t* pixels, int width, int height, int stride);

// Called on any thread whenever a top-level window's picture, place, Z order or visibility
// changes, with the top-level window and the changed rectangle in its window coordinates.
// It runs with host/win's locks held: it notes the change and returns, calling nothing of
// host/win. Null removes the hook; once set_damage_hook returns, the old hook is not running.
using DamageHook = void (*)(HWND top, const RECT& changed, void* context);
WIN_API void set_damage_hook(DamageHook hook, void* context);

}  // namespace win
