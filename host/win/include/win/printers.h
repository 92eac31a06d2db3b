// Printers: the printers file of this computer and the spooler calls that
// read it. The file is "printers.ini", named by ZAN_PRINTERS, else in the
// registry folder (ZAN_REGISTRY_DIR, default $HOME/.zantor/registry); one
// section per printer (see the README for its keys). A missing file is
// written with one printer, "PDF Printer", the default. The calls read the
// file again when it has changed.
#pragma once
#include <win/gdi.h>
#include <win/kernel.h>

namespace win {

// Paper-size codes and their sizes in hundredths of an inch.
struct PaperSize {
  SHORT code;
  SHORT width;
  SHORT length;
};
inline constexpr PaperSize kPaperSizes[] = {
    {1, 850, 1100},   {5, 850, 1400},   {3, 1100, 1700},  {4, 1700, 1100},  {6, 550, 850},
    {7, 750, 1050},   {8, 1169, 1654},  {9, 827, 1169},   {11, 583, 827},   {12, 984, 1394},
    {13, 717, 1012},  {14, 850, 1300},  {15, 846, 1083},  {16, 1000, 1400}, {19, 388, 888},
    {20, 413, 950},   {21, 450, 1038},  {22, 450, 1100},  {23, 500, 1150},  {24, 1800, 2400},
    {25, 2400, 3600}, {26, 3600, 4800}, {27, 433, 866},   {29, 1276, 1803}, {30, 902, 1276},
    {28, 638, 902},   {31, 449, 638},   {32, 449, 902},   {33, 948, 1390},  {34, 693, 984},
    {35, 693, 492},   {36, 433, 906},   {37, 388, 750},   {38, 363, 650},   {39, 1350, 1100},
    {40, 850, 1200},
};
constexpr SHORT DMPAPER_LETTER = 1;
constexpr SHORT DMPAPER_USER = 256;  // size by dmPaperLength and dmPaperWidth
// The entry of a code, or null.
inline const PaperSize* paper_size_of(int code) {
  for (const PaperSize& p : kPaperSizes)
    if (p.code == code) return &p;
  return nullptr;
}

// DEVMODE field bits (DM_ORIENTATION is in <win/gdi.h>).
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_TTOPTION = 0x00004000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr SHORT DMBIN_AUTO = 7;

constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

struct PRINTER_INFO_4A {
  char* pPrinterName;
  char* pServerName;
  DWORD Attributes;
};
struct PRINTER_INFO_2A {
  char* pServerName;
  char* pPrinterName;
  char* pShareName;
  char* pPortName;  // the printer's queue, else its folder
  char* pDriverName;
  char* pComment;
  char* pLocation;
  DEVMODEA* pDevMode;  // the printer's default settings
  char* pSepFile;
  char* pPrintProcessor;
  char* pDatatype;
  char* pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};
constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;
constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;

// Levels 4 (enumeration) and 2 (GetPrinterA). Too small a buffer fails with
// ERROR_INSUFFICIENT_BUFFER and the size in *needed.
WIN_API BOOL EnumPrintersA(DWORD flags, char* name, DWORD level, BYTE* buffer, DWORD size,
                           DWORD* needed, DWORD* returned);
// *size in and out counts the closing zero; no default fails with
// ERROR_FILE_NOT_FOUND.
WIN_API BOOL GetDefaultPrinterA(char* buffer, DWORD* size);
// A printer the file does not list fails with ERROR_INVALID_PRINTER_NAME.
WIN_API BOOL OpenPrinterA(const char* name, HANDLE* printer, void* defaults);
WIN_API BOOL ClosePrinter(HANDLE printer);
WIN_API BOOL GetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);

constexpr DWORD DM_OUT_BUFFER = 2;
constexpr DWORD DM_IN_PROMPT = 4;
constexpr DWORD DM_IN_BUFFER = 8;
// Mode 0: the size of the settings; DM_OUT_BUFFER: the printer's defaults;
// with DM_IN_BUFFER the input merged into them as a driver does (a paper code
// the printer does not take becomes its paper, an unknown bin 7, copies at
// least 1); with DM_IN_PROMPT the "Printer properties" dialog offers them and
// what the user chooses is merged the same way (IDCANCEL: nothing written).
// Answers IDOK (1), or a negative value on failure.
WIN_API LONG DocumentPropertiesA(HWND hwnd, HANDLE printer, const char* device, DEVMODEA* out,
                                 const DEVMODEA* in, DWORD mode);

constexpr WORD DC_BINS = 6;
constexpr WORD DC_BINNAMES = 12;
constexpr int kBinNameLength = 24;
// The number of bins; names 24 characters each (zero filled), numbers WORDs.
// -1 on failure.
WIN_API int DeviceCapabilitiesA(const char* device, const char* port, WORD capability,
                                char* output, const DEVMODEA* mode);

// New settings for a printer DC: a page in progress keeps its size, the next
// one takes them. Returns the DC, or null.
WIN_API HDC ResetDCA(HDC hdc, const DEVMODEA* mode);

// The text of a system error code these calls set (FORMAT_MESSAGE_FROM_SYSTEM),
// a sentence and "\r\n". Returns its length; 0 for an unknown code
// (ERROR_MR_MID_NOT_FOUND) or too small a buffer.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
WIN_API DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language,
                             char* buffer, DWORD size, void* arguments);

}  // namespace win
