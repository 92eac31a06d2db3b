// Drawing: device contexts, pens, brushes, fonts, bitmaps, regions and
// printers over an off-screen 32-bit canvas.
//
// Every GDI call is safe from any thread: one lock guards all objects and
// pictures. Coordinates are device pixels (no mapping modes).
//
// Surfaces: each window has a picture of its client area, kept at the client
// size (resizing keeps what overlaps) and freed with the window. GetDC draws on
// it in client coordinates. GetWindowDC counts from the window's corner but
// still draws only on the client picture: the frame belongs to the compositor
// (<win/picture.h>). A DC whose window was destroyed answers HORZRES 0 and
// draws nothing. A memory DC draws on its selected bitmap (a 1 x 1 monochrome
// one until another is selected); a printer DC on a page that EndPage writes
// to a PNG file.
//
// Text draws in DejaVu outline faces chosen by the face name (see the fonts
// below), anti-aliased; each byte is a Windows-1252 character (<win/charset.h>).
#pragma once
#include <win/types.h>

namespace win {

// --- colours ------------------------------------------------------------------

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// System colours (fixed values, the same on every machine). A class
// background or FillRect brush may also be (HBRUSH)(COLOR_xxx + 1).
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;
constexpr int COLOR_HOTLIGHT = 26;
constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
constexpr int COLOR_MENUHILIGHT = 29;
constexpr int COLOR_MENUBAR = 30;
constexpr int COLOR_DESKTOP = COLOR_BACKGROUND;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
WIN_API DWORD GetSysColor(int index);        // 0 for an unknown index
WIN_API HBRUSH GetSysColorBrush(int index);  // a brush DeleteObject leaves alone; null if unknown

// --- objects --------------------------------------------------------------------

// Stock objects: never deleted.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
WIN_API HGDIOBJ GetStockObject(int index);

// Object types of GetCurrentObject.
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_DC = 3;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
constexpr UINT OBJ_REGION = 8;
constexpr UINT OBJ_MEMDC = 10;

// Returns the previously selected object of the same kind, or null on
// failure. A bitmap goes into one memory DC at a time. Selecting a region
// sets the clip region (a copy) and returns its kind (SIMPLEREGION ...)
// cast to a handle.
WIN_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
WIN_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
// FALSE and nothing done for an object selected into a DC (or kept by
// SaveDC); TRUE and nothing done for a stock object.
WIN_API BOOL DeleteObject(HGDIOBJ object);
// Fills a BITMAP, LOGPEN, LOGBRUSH or LOGFONTA; with a null buffer, returns
// the size needed. 0 on failure.
WIN_API int GetObjectA(HGDIOBJ object, int size, void* out);

// Brushes.
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};
WIN_API HBRUSH CreateSolidBrush(COLORREF color);

// Pens. A pen wider than 1 pixel draws solid; dashes are 18 on and 6 off,
// dots 3 on and 3 off, the gaps filled with the background colour in OPAQUE
// mode.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};
WIN_API HPEN CreatePen(int style, int width, COLORREF color);

// Fonts. lfHeight > 0 is the cell height, < 0 the character height (cell less
// internal leading), 0 the default (16-pixel cell); 700 and up draws bold.
// Text is drawn in DejaVu outline faces: "COURIER ..." and FIXED_PITCH
// requests in DejaVu Sans Mono, "TIMES ..." in DejaVu Serif, every other face
// in DejaVu Sans. The text metrics are those of the face drawn.
constexpr int LF_FACESIZE = 32;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
WIN_API HFONT CreateFontIndirectA(const LOGFONTA* font);
WIN_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                          DWORD italic, DWORD underline, DWORD strike_out, DWORD char_set,
                          DWORD out_precision, DWORD clip_precision, DWORD quality,
                          DWORD pitch_and_family, const char* face);

// Bitmaps.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;  // the bits of a DIB section, else null
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // > 0: bottom-up rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// `bits` (rows of WORD-aligned lines, top first) may be null. Only 1 and 32
// bits per pixel; a 1-bit bitmap draws black and white.
WIN_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel,
                             const void* bits);
// A memory DC that still holds its default bitmap gives a monochrome bitmap,
// as Windows does.
WIN_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// 24 or 32 bits, BI_RGB; rows padded to 4 bytes. *bits receives the pixel
// memory, which stays valid until the bitmap is deleted: drawing shows in it
// and what is written there shows in the next drawing or copy.
WIN_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                                 HANDLE section, DWORD offset);
// Copies rows of a bitmap out as a DIB (24 or 32 bits). With null `bits`,
// fills the header (32 bits, size of image) and returns the height. Returns
// the number of rows copied, 0 on failure.
WIN_API int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                      UINT usage);
WIN_API int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage);
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;
// Only bitmap files (LR_LOADFROMFILE, a null instance): a .bmp of 1, 4, 8,
// 24 or 32 bits. Non-zero cx, cy stretch the picture.
WIN_API HANDLE LoadImageA(HINSTANCE instance, const char* name, UINT type, int cx, int cy,
                          UINT flags);

// --- device contexts --------------------------------------------------------------

// GetDC(null) is the screen. A CS_OWNDC class gets the same DC every time
// (ReleaseDC leaves it); other window DCs start fresh and go with ReleaseDC.
WIN_API HDC GetDC(HWND hwnd);
WIN_API HDC GetWindowDC(HWND hwnd);
WIN_API int ReleaseDC(HWND hwnd, HDC hdc);
WIN_API HDC CreateCompatibleDC(HDC hdc);
// Printer settings; the field bits and the paper sizes are in <win/printers.h>.
struct DEVMODEA {
  char dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  char dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr SHORT DMORIENT_PORTRAIT = 1;
constexpr SHORT DMORIENT_LANDSCAPE = 2;
// "DISPLAY" (as driver or device) is the screen; a device name with a null or
// "WINSPOOL" driver is a printer of the printers file (<win/printers.h>), else
// fails with ERROR_INVALID_PRINTER_NAME. Its page follows the printer and the
// settings: the DC covers the paper less the printer's unprintable edges.
WIN_API HDC CreateDCA(const char* driver, const char* device, const char* output,
                      const DEVMODEA* mode);
WIN_API BOOL DeleteDC(HDC hdc);
// SaveDC returns the new depth (1 for the first save), 0 on failure;
// RestoreDC takes a depth or, negative, a count back from the latest.
WIN_API int SaveDC(HDC hdc);
WIN_API BOOL RestoreDC(HDC hdc, int saved);
WIN_API HWND WindowFromDC(HDC hdc);
WIN_API BOOL GdiFlush();

constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_BITMAP64 = 0x0008;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_DIBTODEV = 0x0200;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_STRETCHDIB = 0x2000;
// Screens: the primary monitor's size, 96 dpi; 0 for a DC whose window is
// gone. Printers: PHYSICALWIDTH/HEIGHT the paper, PHYSICALOFFSETX/Y the
// unprintable edges, HORZRES/VERTRES (HORZSIZE/VERTSIZE in millimetres) the
// paper less both edges. Physical values are 0 on screens.
WIN_API int GetDeviceCaps(HDC hdc, int index);

// Attributes. Defaults: black text on a white OPAQUE background, TA_LEFT |
// TA_TOP, BLACK_PEN, WHITE_BRUSH, SYSTEM_FONT, position (0, 0).
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT GDI_ERROR = 0xFFFFFFFF;
WIN_API COLORREF SetTextColor(HDC hdc, COLORREF color);  // CLR_INVALID on failure
WIN_API COLORREF GetTextColor(HDC hdc);
WIN_API COLORREF SetBkColor(HDC hdc, COLORREF color);
WIN_API COLORREF GetBkColor(HDC hdc);
WIN_API int SetBkMode(HDC hdc, int mode);  // the previous mode, 0 on failure
WIN_API int GetBkMode(HDC hdc);
WIN_API UINT SetTextAlign(HDC hdc, UINT align);  // the previous one, GDI_ERROR on failure
WIN_API UINT GetTextAlign(HDC hdc);
// Stretching always takes the nearest pixel; the mode is kept and answered.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
WIN_API int SetStretchBltMode(HDC hdc, int mode);
WIN_API int GetStretchBltMode(HDC hdc);
WIN_API BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
WIN_API BOOL GetCurrentPositionEx(HDC hdc, POINT* out);

// --- drawing --------------------------------------------------------------------

// Rectangles exclude their right and bottom edges.
WIN_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
WIN_API int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
WIN_API BOOL InvertRect(HDC hdc, const RECT* rect);
// Pen outline and brush inside; with the null pen the fill covers one pixel
// less to the right and bottom.
WIN_API BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
WIN_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);  // -1 outside the clip
WIN_API COLORREF GetPixel(HDC hdc, int x, int y);                  // CLR_INVALID outside
// Lines leave out their last point.
WIN_API BOOL LineTo(HDC hdc, int x, int y);
WIN_API BOOL Polyline(HDC hdc, const POINT* points, int count);

// Raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// Any ternary raster operation works (the pattern is the selected brush's
// colour); a source is needed only when the operation uses one.
WIN_API BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
WIN_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy,
                    DWORD rop);
WIN_API BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy,
                        int swidth, int sheight, DWORD rop);
// DIBs of 24 or 32 bits, BI_RGB. Return the rows drawn, 0 on failure.
WIN_API int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int swidth,
                          int sheight, const void* bits, const BITMAPINFO* info, UINT usage,
                          DWORD rop);
WIN_API int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int sx, int sy,
                              UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                              UINT usage);
// Moves the pixels of `scroll` (null: the whole surface) by (dx, dy), only
// inside `clip` (when given) and the DC's clip; the uncovered area goes to
// `update_rgn` and its box to `update`.
WIN_API BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip,
                      HRGN update_rgn, RECT* update);

// Text. TextOutA honours the text alignment, the background mode and
// TA_UPDATECP.
WIN_API BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length);
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
// `dx` gives each character's advance when not null.
WIN_API BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text,
                         UINT length, const INT* dx);
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
// Lines break at "\n" (a "\r" before it is dropped) unless DT_SINGLELINE;
// DT_VCENTER and DT_BOTTOM apply to single lines. "&x" underlines x, "&&"
// is "&". Returns the text height (from rect->top to the text's bottom for
// DT_VCENTER and DT_BOTTOM); 0 on failure. `length` -1: up to the NUL.
WIN_API int DrawTextA(HDC hdc, const char* text, int length, RECT* rect, UINT format);
WIN_API BOOL GetTextExtentPoint32A(HDC hdc, const char* text, int length, SIZE* out);
struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
// tmPitchAndFamily's low bits: TMPF_FIXED_PITCH is set for a face whose
// characters do NOT all have the same advance.
constexpr BYTE TMPF_FIXED_PITCH = 0x01;
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;
WIN_API BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* out);

// --- regions and clipping ---------------------------------------------------------

constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
WIN_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
WIN_API HRGN CreateRectRgnIndirect(const RECT* rect);
WIN_API BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
// dst = a op b (b unused for RGN_COPY); dst may be a or b.
WIN_API int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
WIN_API int OffsetRgn(HRGN rgn, int dx, int dy);
WIN_API BOOL PtInRegion(HRGN rgn, int x, int y);
WIN_API BOOL RectInRegion(HRGN rgn, const RECT* rect);
WIN_API int GetRgnBox(HRGN rgn, RECT* out);
WIN_API BOOL EqualRgn(HRGN a, HRGN b);
// The DC's clip region, in device coordinates; it narrows what the DC can
// reach (its surface, and the paint rectangle inside BeginPaint).
WIN_API int SelectClipRgn(HDC hdc, HRGN rgn);  // copies; null removes the clip
WIN_API int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
WIN_API int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
WIN_API int OffsetClipRgn(HDC hdc, int dx, int dy);
// The box of what the DC can reach now.
WIN_API int GetClipBox(HDC hdc, RECT* out);
// 1 and a copy in `rgn` when the DC has a clip region, 0 when not, -1 on error.
WIN_API int GetClipRgn(HDC hdc, HRGN rgn);

// --- printing ---------------------------------------------------------------------

struct DOCINFOA {
  int cbSize;
  const char* lpszDocName;
  const char* lpszOutput;  // path prefix of the job's files
  const char* lpszDatatype;
  DWORD fwType;
};
constexpr int SP_ERROR = -1;
// A job is one PDF file, "<folder>/YYYYMMDD-HHMMSS-<job>-<document>.pdf" in
// the printer's folder (the document name with characters other than letters,
// digits, '.', '-' and '_' made '_', "document" when empty; at most 80
// characters), or "<lpszOutput>.pdf". It is written as "<file>.part" and
// renamed by EndDoc; with the printer's `pictures` each page is also
// "<prefix>-<n>.png" (n from 1). StartDocA returns a job number > 0, or
// SP_ERROR when the file cannot be made; EndPage keeps the page and clears it
// to white; EndDoc fails (no file left) when the PDF cannot be written whole;
// AbortDoc removes the job's files.
WIN_API int StartDocA(HDC hdc, const DOCINFOA* info);
WIN_API int StartPage(HDC hdc);
WIN_API int EndPage(HDC hdc);
WIN_API int EndDoc(HDC hdc);
WIN_API int AbortDoc(HDC hdc);

}  // namespace win
