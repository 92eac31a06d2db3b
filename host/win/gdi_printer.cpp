// Printers: a DC over the page of a printer of the printers file whose pages
// go to PNG files.
#include <cstdio>
#include <string>

#include "gdi_impl.h"

namespace win {
namespace gdi {
namespace {

std::string file_name_of(const char* doc) {
  std::string out;
  for (const char* p = doc; p && *p; ++p) {
    char ch = *p;
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '.' || ch == '-' || ch == '_';
    out += plain ? ch : '_';
  }
  return out.empty() ? "document" : out;
}

DC* printer_of(HDC hdc) {
  DC* dc = dc_of(hdc);
  return dc && dc->dc_kind == DcKind::printer ? dc : nullptr;
}
}  // namespace

void set_page(DC& dc, const detail::PageGeometry& g) {
  dc.geometry = g;
  dc.dpi = g.dpi;
  dc.page.resize(g.paper_width - 2 * g.offset_x, g.paper_height - 2 * g.offset_y, 0xFFFFFF);
}

HDC new_printer_dc(const detail::Printer& printer, const DEVMODEA* mode) {
  HDC h = new_dc(DcKind::printer);
  DC& dc = *dc_of(h);
  dc.printer = printer.name;
  set_page(dc, detail::page_of(printer, mode));
  return h;
}

}  // namespace gdi

using namespace gdi;

int StartDocA(HDC hdc, const DOCINFOA* info) {
  std::string prefix;
  if (info && info->lpszOutput && *info->lpszOutput) {
    prefix = info->lpszOutput;
  } else {
    char dir[1024];
    DWORD n = GetEnvironmentVariableA("ZAN_PRINT_DIR", dir, sizeof dir);
    std::string folder = n > 0 && n < sizeof dir ? std::string(dir, n) : ".";
    prefix = folder + "/" + file_name_of(info ? info->lpszDocName : nullptr);
  }
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || dc->job) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  dc->job = std::make_unique<PrintJob>();
  dc->job->id = ++table().jobs;
  dc->job->prefix = prefix;
  dc->page.resize(dc->page.width, dc->page.height, 0xFFFFFF);
  return dc->job->id;
}

int StartPage(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || !dc->job || dc->job->in_page) return SP_ERROR;
  dc->job->in_page = true;
  return 1;
}

// The page is copied under the GDI lock and written without it, so drawing
// on other DCs does not wait for the file. While it is written the job takes
// no other EndPage; a job ended or aborted meanwhile loses the file.
int EndPage(HDC hdc) {
  gfx::Pixels copy;
  std::string path;
  int job_id = 0;
  {
    std::lock_guard lk(gdi::mutex());
    DC* dc = printer_of(hdc);
    if (!dc || !dc->job || !dc->job->in_page || dc->job->writing) return SP_ERROR;
    PrintJob& job = *dc->job;
    path = job.prefix + "-" + std::to_string(job.page + 1) + ".png";
    copy = dc->page;
    job.writing = true;
    job_id = job.id;
  }
  const bool written = gfx::write_png(path, copy);
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || !dc->job || dc->job->id != job_id) {
    if (written) std::remove(path.c_str());
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  PrintJob& job = *dc->job;
  job.writing = false;
  if (!written) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return SP_ERROR;
  }
  ++job.page;
  job.files.push_back(path);
  job.in_page = false;
  set_page(*dc, dc->next.value_or(dc->geometry));
  dc->next.reset();
  return 1;
}

HDC ResetDCA(HDC hdc, const DEVMODEA* mode) {
  std::string name;
  {
    std::lock_guard lk(gdi::mutex());
    DC* dc = printer_of(hdc);
    if (!dc) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    name = dc->printer;
  }
  auto printer = detail::printer_named(name.c_str());
  if (!printer) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  detail::PageGeometry g = detail::page_of(*printer, mode);
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dc->job && dc->job->in_page) {
    dc->next = g;
  } else {
    set_page(*dc, g);
    dc->next.reset();
  }
  return hdc;
}

int EndDoc(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || !dc->job) return SP_ERROR;
  dc->job.reset();
  return 1;
}

int AbortDoc(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || !dc->job) return SP_ERROR;
  for (const std::string& f : dc->job->files) std::remove(f.c_str());
  dc->job.reset();
  set_page(*dc, dc->next.value_or(dc->geometry));
  dc->next.reset();
  return 1;
}

}  // namespace win
