// The file-open, file-save and folder dialog of every screen
// (browse_filename).
//
// The dialog's settings are kept for the process, with the filter index the
// last dialog ended on; a caller's extension key chooses the filter of the
// next one (GBL.file_dialog_filter, built by ini_G_nucleus). The settings are
// read and written under a lock; the dialog itself runs on a copy, so a
// modal dialog on one screen never holds up another screen's call.
//
// The result takes at most 128 characters. A chosen path that does not fit
// counts as a failed dialog (the proposed name goes to the result), since a
// cut path would name another file.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <nucleus/drawing.h>
#include <nucleus/nucleus.h>
#include <win/dialogs.h>

namespace nucleus {
namespace {

// Extension keys of the filter entries 1 to 15; anything else is entry 16.
constexpr const char* kFilterKeys[] = {"APL", "LIB", "KTX", "GRP", "BMP", "JPG", "PNG", "TIF",
                                       "PDF", "XLSX", "DOC", "ME", "TXT", "HTML", "VIEW"};
constexpr win::DWORD kAllFiles = 16;
constexpr win::DWORD kOpenFlags = win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST;
constexpr win::DWORD kSaveFlags = win::OFN_PATHMUSTEXIST;
constexpr win::UINT kFolderFlags = win::BIF_USENEWUI;
constexpr size_t kFileBuffer = 260;
constexpr size_t kTitleBuffer = 512;

// The dialog's settings with the buffers they point into. Copies point into
// their own buffers.
struct DialogSettings {
  win::OPENFILENAMEA ofn{};
  char file[kFileBuffer] = {};
  char title[kTitleBuffer] = {};
  std::string folder;
  std::string default_ext;

  DialogSettings() = default;
  DialogSettings(const DialogSettings& o) { *this = o; }
  DialogSettings& operator=(const DialogSettings& o) {
    ofn = o.ofn;
    std::memcpy(file, o.file, sizeof file);
    std::memcpy(title, o.title, sizeof title);
    folder = o.folder;
    default_ext = o.default_ext;
    point_into_own();
    return *this;
  }
  void point_into_own() {
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = kFileBuffer;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = kTitleBuffer;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.lpstrDefExt = default_ext.empty() ? nullptr : default_ext.c_str();
  }
};

std::mutex settings_lock;
DialogSettings settings;  // under settings_lock

void put_result(char* result, const std::string& text) {
  if (!result) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(kBrowseResult));
  std::memcpy(result, text.data(), n);
  result[n] = 0;
}

std::string key_of(const char* extension) {
  std::string key = extension;
  if (!key.empty() && key[0] == '.') key.erase(0, 1);
  const size_t first = key.find_first_not_of(" \t");
  key = first == std::string::npos ? "" : key.substr(first, key.find_last_not_of(" \t") - first + 1);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The first entry whose key is the extension or that the last dialog used.
win::DWORD filter_index(const std::string& key, win::DWORD last) {
  for (win::DWORD k = 1; k <= std::size(kFilterKeys); ++k)
    if (key == kFilterKeys[k - 1] || k == last) return k;
  return kAllFiles;
}

const char* filter_text(GBL* g) { return g && g->file_dialog_filter[0] ? g->file_dialog_filter : nullptr; }

// Sets up the kept settings for this call and returns a copy to show.
DialogSettings prepare(const char* extension, const std::string& folder,
                       const std::string& proposed) {
  std::lock_guard lock(settings_lock);
  DialogSettings& s = settings;
  s.ofn.lpstrFilter = filter_text(gbl());
  s.ofn.hwndOwner = nullptr;
  s.ofn.Flags = 0;
  s.folder = folder;
  std::memset(s.file, 0, sizeof s.file);
  std::memset(s.title, 0, sizeof s.title);
  if (extension) {
    s.ofn.nFilterIndex = filter_index(key_of(extension), s.ofn.nFilterIndex);
    s.default_ext.clear();
    std::strncpy(s.file, proposed.c_str(), sizeof s.file - 1);
  } else {
    s.ofn.nFilterIndex = 0;
    s.default_ext = "APL";
  }
  s.point_into_own();
  return s;
}

// The folder dialog, between the component library's initialisation and
// its end; the chosen folder's full path, or false.
bool choose_folder(win::HWND owner, std::string* chosen) {
  const win::HRESULT init = win::CoInitialize(nullptr);
  char display[win::MAX_PATH] = {};
  win::BROWSEINFOA bi{};
  bi.hwndOwner = owner;
  bi.pszDisplayName = display;
  bi.ulFlags = kFolderFlags;
  bool ok = false;
  if (win::ITEMIDLIST* list = win::SHBrowseForFolderA(&bi)) {
    char full[win::MAX_PATH] = {};
    ok = win::SHGetPathFromIDListA(list, full);
    if (ok) *chosen = full;
    win::CoTaskMemFree(list);
  }
  if (init == win::S_OK || init == win::S_FALSE) win::CoUninitialize();
  return ok;
}

}  // namespace

void browse_filename(char* result, char* path, uint16_t flags, const char* extension) {
  PWS* p = current_pws();
  if (p) {
    std::atomic_ref<uint32_t> wait(p->input_wait);
    if (wait.load(std::memory_order_relaxed)) wait.store(0, std::memory_order_relaxed);
  }

  // A path that names a file proposes its name and starts in its folder.
  std::string folder = path ? path : "", proposed;
  if (!folder.empty() && folder.find('.') != std::string::npos) {
    const size_t slash = folder.rfind('\\');
    proposed = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "" : folder.substr(0, slash);
  }
  if (!extension) proposed.clear();

  DialogSettings shown = prepare(extension, folder, proposed);
  if (flags == 0) return;

  const win::HWND owner = p ? p->hwnd : nullptr;
  std::string chosen;
  bool ok;
  if (flags & BROWSE_FOLDER) {
    ok = choose_folder(owner, &chosen);
  } else {
    shown.ofn.hwndOwner = owner;
    shown.ofn.Flags = (flags & BROWSE_SAVE) ? kSaveFlags : kOpenFlags;
    ok = (flags & BROWSE_SAVE) ? win::GetSaveFileNameA(&shown.ofn) : win::GetOpenFileNameA(&shown.ofn);
    if (ok) chosen = (flags & BROWSE_NAME_ONLY) ? shown.title : shown.file;
    std::lock_guard lock(settings_lock);
    settings.ofn.nFilterIndex = shown.ofn.nFilterIndex;
  }
  if (!ok || chosen.size() > static_cast<size_t>(kBrowseResult)) chosen = proposed;
  put_result(result, chosen);
}

}  // namespace nucleus
