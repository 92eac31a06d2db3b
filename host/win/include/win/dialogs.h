// Message boxes, the common file and folder dialogs, modal dialog boxes and
// the component library's initialisation counters.
//
// Unless a presenter is attached (set_presenter_attached), nothing is drawn
// and nobody clicks: every dialog is answered by a script of expected dialogs
// (script_dialog) and appended to a log (dialog_log). A
// dialog takes the entry at the head of the script when the entry's kind is
// the dialog's and its pattern, if any, is part of the dialog's caption or
// text; the entry is then used up. When the script is empty or its head does
// not match (the entry then stays), or when the entry's answer cannot be given
// (a button the box does not have, a file that must exist and does not), the
// unexpected-dialog handler is called and the dialog gives the answer a user
// closing it would: IDCANCEL for a box with a Cancel button, IDOK for MB_OK,
// else the default button; FALSE for a file dialog, null for the folder
// dialog, IDCANCEL for a dialog box. The default handler writes one line on
// stderr. Dialogs may be shown on any thread; the script is taken in the
// order the dialogs are shown.
#pragma once
#include <string>
#include <vector>
#include <win/system.h>

namespace win {

using INT_PTR = intptr_t;
using HRESULT = LONG;

// --- message boxes ------------------------------------------------------------

// Button sets (MB_OK is in <win/system.h>).
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons (MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION and MB_ICONASTERISK
// are in <win/system.h>).
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Returns the button chosen, or 0 (ERROR_INVALID_PARAMETER) for a type whose
// button set is none of the above. A null caption is "Error".
WIN_API int MessageBoxA(HWND hwnd, const char* text, const char* caption, UINT type);

// --- file dialogs -------------------------------------------------------------

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const char* lpstrFilter;  // pairs of description and pattern, each ended by a NUL; an extra NUL ends all
  char* lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; 0: the custom filter, or the first when there is none
  char* lpstrFile;     // in: the proposed file name; out: the full path chosen
  DWORD nMaxFile;
  char* lpstrFileTitle;  // out: the file name without its folder (may be null)
  DWORD nMaxFileTitle;
  const char* lpstrInitialDir;
  const char* lpstrTitle;  // null: "Open" or "Save As"
  DWORD Flags;
  WORD nFileOffset;     // where the file name starts in lpstrFile
  WORD nFileExtension;  // where the extension starts (the NUL when there is none)
  const char* lpstrDefExt;  // appended (three characters at most) to a name without extension
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  const char* lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
// The size of the structure without its last three members, also accepted.
constexpr DWORD OPENFILENAME_SIZE_VERSION_400A = offsetof(OPENFILENAMEA, pvReserved);

// TRUE when a file was chosen; FALSE when the dialog was cancelled
// (CommDlgExtendedError 0) or failed (its error code). A full path longer
// than nMaxFile - 1 fails with FNERR_BUFFERTOOSMALL, the size needed (with
// its NUL) in the first two bytes of lpstrFile.
WIN_API BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
WIN_API BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
// The error of the calling thread's last file dialog, 0 after success or
// cancel.
WIN_API DWORD CommDlgExtendedError();

// --- the folder dialog --------------------------------------------------------

constexpr UINT MAX_PATH = 260;

struct SHITEMID {
  USHORT cb;  // size of the item, cb included
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};

using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_VALIDATE = 0x0020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_USENEWUI = BIF_EDITBOX | BIF_NEWDIALOGSTYLE;

struct BROWSEINFOA {
  HWND hwndOwner;
  const ITEMIDLIST* pidlRoot;
  char* pszDisplayName;  // out: the chosen folder's own name (MAX_PATH characters)
  const char* lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;  // not called
  LPARAM lParam;
  int iImage;
};

// The chosen folder as an item list to free with CoTaskMemFree, or null when
// cancelled. The dialog needs the component library initialised on the
// thread, single-threaded when BIF_NEWDIALOGSTYLE is asked for; without it
// the dialog fails (null, and the unexpected-dialog handler is called).
WIN_API ITEMIDLIST* SHBrowseForFolderA(BROWSEINFOA* info);
// `path` must hold MAX_PATH characters. FALSE for a list not made here.
WIN_API BOOL SHGetPathFromIDListA(const ITEMIDLIST* list, char* path);
WIN_API void CoTaskMemFree(void* block);

// --- the component library -----------------------------------------------------
// Only counted, per thread: each successful initialisation wants its
// uninitialisation.

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK the first time on a thread, S_FALSE after; RPC_E_CHANGED_MODE (not
// counted) when the thread's model was set the other way.
WIN_API HRESULT CoInitialize(void* reserved);
WIN_API HRESULT CoInitializeEx(void* reserved, DWORD model);
WIN_API void CoUninitialize();
// CoInitialize (single-threaded) and an OLE count of its own.
WIN_API HRESULT OleInitialize(void* reserved);
WIN_API void OleUninitialize();

// --- dialog boxes ---------------------------------------------------------------

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr WORD BN_CLICKED = 0;  // WM_COMMAND's notification for a pressed button

// Templates are not loaded: the dialog is a hidden window of class "#32770"
// titled with the template's name, owned by `parent`. The procedure gets
// WM_INITDIALOG (lParam = `init`); a call of EndDialog during it ends the
// dialog before it is shown (no script entry taken) with that result;
// otherwise the dialog's result is the script's (or, while a presenter is
// attached, the person's).
WIN_API INT_PTR DialogBoxParamA(HINSTANCE instance, const char* template_name, HWND parent,
                                DLGPROC proc, LPARAM init);
inline INT_PTR DialogBoxA(HINSTANCE instance, const char* template_name, HWND parent,
                          DLGPROC proc) {
  return DialogBoxParamA(instance, template_name, parent, proc, 0);
}
// FALSE (ERROR_INVALID_WINDOW_HANDLE) for a window that is no dialog box.
WIN_API BOOL EndDialog(HWND dialog, INT_PTR result);

// --- host hooks (not Windows calls) ---------------------------------------------

enum class DialogKind { message_box, open_file, save_file, folder, dialog_box, printer_properties };
// "message box", "open dialog", "save dialog", "folder dialog", "dialog box",
// "printer properties".
WIN_API const char* dialog_kind_name(DialogKind kind);

// One expected dialog.
struct DialogAnswer {
  DialogKind kind = DialogKind::message_box;
  std::string pattern;   // must be part of the caption or the text; empty: any
  bool cancel = false;   // the user closes the dialog
  INT_PTR button = 0;    // message box: the button; dialog box: the result
  std::string path;      // file and folder dialogs: what the user picks
  DWORD filter_index = 0;  // file dialogs: the filter the user picks; 0: the one offered
  // Printer properties: what the user sets; 0: as offered.
  short orientation = 0;   // 1 portrait, 2 landscape
  short paper = 0;         // a paper-size code
  short copies = 0;
};

// One dialog shown.
struct DialogShown {
  DialogKind kind = DialogKind::message_box;
  HWND owner = nullptr;
  // Message box: its caption; file dialog: its title; folder dialog:
  // "Browse For Folder"; dialog box: the template's name, "#n" for a number.
  std::string caption;
  // Message box: its text; file dialog: the proposed file name; folder
  // dialog: the title shown above the folders.
  std::string text;
  std::string directory;    // file dialogs: the starting folder
  UINT flags = 0;           // MB_, OFN_ or BIF_ flags
  DWORD filter_index = 0;   // file dialogs: the filter offered
  bool expected = false;    // a script entry answered it
  INT_PTR result = 0;       // what the call returned (TRUE/FALSE for the folder dialog)
  std::string path;         // file and folder dialogs: the path chosen
  // Printer properties ("Printer properties", the printer's name as its
  // text): the settings offered, then those chosen.
  short orientation = 0;
  short paper = 0;
  short copies = 0;
};

// The "Printer properties" dialog of a printer (orientation, paper size,
// copies): IDOK with the settings changed as the user chose, or IDCANCEL
// (the settings as they were).
WIN_API int printer_properties_dialog(HWND owner, const char* printer, short* orientation,
                                      short* paper, short* copies);

// Called, on the thread that shows the dialog, with what was shown and why it
// was not expected. Null brings back the default. Returns the previous one.
using UnexpectedDialogHandler = void (*)(const DialogShown& shown, const std::string& why);
WIN_API UnexpectedDialogHandler set_unexpected_dialog_handler(UnexpectedDialogHandler handler);

// Appends an expected dialog to the script.
WIN_API void script_dialog(const DialogAnswer& answer);
// Empties the script, returning the entries no dialog took.
WIN_API std::vector<DialogAnswer> take_dialog_script();
// The dialogs shown since the start or the last clear_dialog_log.
WIN_API std::vector<DialogShown> dialog_log();
WIN_API void clear_dialog_log();
// While a presenter is attached, dialogs and message boxes are drawn as modal windows and
// answered by keys and clicks; otherwise by the script as today. A message box is then a
// window of class "#32770" owned by the top-level window of its owner (or the active
// window), centred on it and drawn in its picture, with the text and one child window of
// class "Button" per button (its id the answer). Enter or Space gives the focused button
// (first the default one), Tab and the arrows move the focus, Esc closes the box (where it
// has Cancel or a lone OK), Y, N, A, R and I press Yes, No, Abort, Retry and Ignore, a click
// presses a button. The box is logged as answered (expected).
// A file or folder dialog is drawn so too, with a field for the path (the
// proposed file name, replaced by the first key typed; Backspace erases), OK
// and Cancel: Tab moves the focus between them, Enter in the field presses
// OK, Esc presses Cancel. OK takes the typed path completed and checked as a
// scripted one (the dialog's folder, the default extension, OFN_FILEMUSTEXIST
// and OFN_PATHMUSTEXIST; a folder that exists); a path it refuses leaves the
// dialog open with the reason under the field. A dialog box (after its
// WM_INITDIALOG) is its own window, drawn with its name as caption and OK and
// Cancel, which send its procedure WM_COMMAND (BN_CLICKED, lParam 0): the
// dialog ends with the procedure's EndDialog, or with the button's id when the
// procedure returns FALSE.
WIN_API void set_presenter_attached(BOOL attached);

// The calling thread's component-library and OLE initialisation depths.
WIN_API int com_depth();
WIN_API int ole_depth();

}  // namespace win
