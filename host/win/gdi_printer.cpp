// Printers: a DC over the page of a printer of the printers file. What is
// drawn is kept per page and each job becomes one PDF file in the printer's
// folder (and, with `pictures`, a PNG file of each page).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

#include "gdi_impl.h"
#include "internal.h"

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

// A job's file name without ".pdf": "YYYYMMDD-HHMMSS-" number "-" document,
// at most 80 characters with the extension.
std::string job_name(const SYSTEMTIME& t, int number, const char* doc) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u-%d-", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, number);
  std::string name = stamp + file_name_of(doc);
  return name.substr(0, 80 - 4);
}

DC* printer_of(HDC hdc) {
  DC* dc = dc_of(hdc);
  return dc && dc->dc_kind == DcKind::printer ? dc : nullptr;
}
}  // namespace

// The canvas takes its size at once and its memory when first read, and
// keeps the memory from page to page.
void set_page(DC& dc, const detail::PageGeometry& g) {
  dc.geometry = g;
  dc.ops.clear();
  dc.drawn = 0;
  dc.blank = true;
  dc.dpi = g.dpi;
  const int w = g.paper_width - 2 * g.offset_x, h = g.paper_height - 2 * g.offset_y;
  if (dc.page.width != w || dc.page.height != h) {
    dc.page.width = w;
    dc.page.height = h;
    dc.page.px = {};
  }
}

void render(DC& dc) {
  if (dc.dc_kind != DcKind::printer) return;
  if (dc.blank && dc.page.px.empty())
    dc.page.resize(dc.page.width, dc.page.height, 0xFFFFFF);
  else if (dc.blank)
    std::fill(dc.page.px.begin(), dc.page.px.end(), 0xFFFFFF);
  dc.blank = false;
  Target t;
  t.px = &dc.page;
  for (; dc.drawn < dc.ops.size(); ++dc.drawn) paint(t, dc.ops[dc.drawn]);
}

HDC new_printer_dc(const detail::Printer& printer, const DEVMODEA* mode) {
  HDC h = new_dc(DcKind::printer);
  DC& dc = *dc_of(h);
  dc.printer = printer.name;
  set_page(dc, detail::page_of(printer, mode));
  return h;
}

PrintJob::~PrintJob() {
  if (!part.empty()) ::unlink(part.c_str());
}

void record(const Target& t, PageOp op) {
  if (!t.printer) return;
  Box reach = op.box;
  if (op.type == PageOp::line)  // the ends, widened by the pen
    reach = Box{std::min(op.box.left, op.box.right) - op.width,
                std::min(op.box.top, op.box.bottom) - op.width,
                std::max(op.box.left, op.box.right) + op.width,
                std::max(op.box.top, op.box.bottom) + op.width};
  if (empty(intersect(clamp_rect(reach), rgn_box(t.clip)))) return;
  op.clip = t.clip;
  t.printer->ops.push_back(std::move(op));
}

bool printer_refuses(HDC hdc, DWORD rop) {
  if (rop == SRCCOPY || rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS) return false;
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc || dc->dc_kind != DcKind::printer) return false;
  static std::set<DWORD> named;
  if (named.insert(rop).second)
    std::fprintf(stderr, "printer \"%s\": raster operation 0x%08X is not supported\n",
                 dc->printer.c_str(), static_cast<unsigned>(rop));
  SetLastError(ERROR_NOT_SUPPORTED);
  return true;
}

namespace {
// Opens the job's ".part" file: made exclusively, the job number stepping
// while a job of the same name exists. False with the error set.
bool open_job(PrintJob& job, const std::string& folder, const char* doc, const std::string& output) {
  int fd = -1;
  if (!output.empty()) {
    job.prefix = output;
    job.pdf = output + ".pdf";
    job.part = job.pdf + ".part";
    fd = ::open(job.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else {
    if (!detail::make_folders(folder)) {
      SetLastError(detail::error_from_errno(errno));
      return false;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
      if (tries > 0) {
        std::lock_guard lk(gdi::mutex());
        job.id = ++table().jobs;
      }
      job.prefix = folder + "/" + job_name(now, job.id, doc);
      job.pdf = job.prefix + ".pdf";
      job.part = job.pdf + ".part";
      if (::access(job.pdf.c_str(), F_OK) == 0) continue;
      fd = ::open(job.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : detail::error_from_errno(errno));
    job.part.clear();
    return false;
  }
  job.writer = std::make_shared<PdfWriter>(fd);
  return true;
}

void remove_files(const std::vector<std::string>& files) {
  for (const std::string& f : files) std::remove(f.c_str());
}
}  // namespace

}  // namespace gdi

using namespace gdi;

int StartDocA(HDC hdc, const DOCINFOA* info) {
  std::string name;
  int id = 0;
  {
    std::lock_guard lk(gdi::mutex());
    DC* dc = printer_of(hdc);
    if (!dc || dc->job) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return SP_ERROR;
    }
    name = dc->printer;
    id = ++table().jobs;
  }
  auto printer = detail::printer_named(name.c_str());
  if (!printer) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return SP_ERROR;
  }
  auto job = std::make_unique<PrintJob>();
  job->id = id;
  job->pictures = printer->pictures;
  job->queue = printer->queue;
  const std::string output = info && info->lpszOutput ? info->lpszOutput : "";
  if (!open_job(*job, printer->folder, info ? info->lpszDocName : nullptr, output))
    return SP_ERROR;
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || dc->job) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;  // the job's file goes with it
  }
  dc->job = std::move(job);
  set_page(*dc, dc->geometry);
  return dc->job->id;
}

int StartPage(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || !dc->job || dc->job->in_page) return SP_ERROR;
  dc->job->in_page = true;
  return 1;
}

// The page leaves the DC under the GDI lock and is written without it (its
// picture drawn and copied first), so drawing on other DCs does not wait for
// the files. While it is written the job takes no other EndPage or EndDoc; a
// job aborted meanwhile loses the files. A page that cannot be written fails
// the job: EndPage and EndDoc answer SP_ERROR with the error.
int EndPage(HDC hdc) {
  gfx::Pixels copy;
  std::string path;
  int job_id = 0;
  RecordedPage page;
  std::shared_ptr<PdfWriter> writer;
  {
    std::lock_guard lk(gdi::mutex());
    DC* dc = printer_of(hdc);
    if (!dc || !dc->job || !dc->job->in_page || dc->job->writing) return SP_ERROR;
    PrintJob& job = *dc->job;
    if (job.pictures && !job.error) {
      path = job.prefix + "-" + std::to_string(job.page + 1) + ".png";
      render(*dc);
      copy = dc->page;
    }
    page = RecordedPage{dc->geometry, std::move(dc->ops)};
    ++job.page;
    job.in_page = false;
    set_page(*dc, dc->next.value_or(dc->geometry));
    dc->next.reset();
    if (job.error) {
      SetLastError(job.error);
      return SP_ERROR;
    }
    writer = job.writer;
    job.writing = true;
    job_id = job.id;
  }
  DWORD error = ERROR_SUCCESS;
  const bool pictured = path.empty() || gfx::write_png(path, copy);
  if (!pictured) error = ERROR_PATH_NOT_FOUND;
  const bool ok = pictured && writer->add_page(std::move(page), error);
  writer.reset();  // an aborted job's file closes here
  std::lock_guard lk(gdi::mutex());
  DC* dc = printer_of(hdc);
  if (!dc || !dc->job || dc->job->id != job_id) {
    if (pictured && !path.empty()) std::remove(path.c_str());
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  PrintJob& job = *dc->job;
  job.writing = false;
  if (pictured && !path.empty()) job.files.push_back(path);
  if (!ok) {
    job.error = error;
    SetLastError(error);
    return SP_ERROR;
  }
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

// The rest of the job's PDF is written without the GDI lock, as ".part", and
// renamed when whole; a PDF that cannot be written leaves no file of the job.
int EndDoc(HDC hdc) {
  std::unique_ptr<PrintJob> job;
  std::optional<RecordedPage> open_page;
  int copies = 1;
  {
    std::lock_guard lk(gdi::mutex());
    DC* dc = printer_of(hdc);
    if (!dc || !dc->job || dc->job->writing) return SP_ERROR;
    job = std::move(dc->job);
    if (job->in_page) open_page = RecordedPage{dc->geometry, std::move(dc->ops)};
    copies = dc->geometry.copies;
    set_page(*dc, dc->next.value_or(dc->geometry));
    dc->next.reset();
  }
  DWORD error = job->error;
  bool ok = !error && (!open_page || job->writer->add_page(std::move(*open_page), error)) &&
            job->writer->finish(copies, error);
  job->writer.reset();
  if (ok && ::rename(job->part.c_str(), job->pdf.c_str()) != 0) {
    ok = false;
    error = detail::error_from_errno(errno);
  }
  if (!ok) {
    remove_files(job->files);
    SetLastError(error);
    return SP_ERROR;  // the destructor removes the ".part" file
  }
  job->part.clear();
  if (!job->queue.empty()) {
    char lp[1024];
    DWORD n = GetEnvironmentVariableA("ZAN_LP", lp, sizeof lp);
    std::string program = n > 0 && n < sizeof lp ? std::string(lp, n) : "lp";
    char full[4096];
    std::string path = ::realpath(job->pdf.c_str(), full) ? full : job->pdf;
    detail::start_helper({program, "-d", job->queue, path});
  }
  return 1;
}

int AbortDoc(HDC hdc) {
  std::unique_ptr<PrintJob> job;
  {
    std::lock_guard lk(gdi::mutex());
    DC* dc = printer_of(hdc);
    if (!dc || !dc->job) return SP_ERROR;
    job = std::move(dc->job);
    set_page(*dc, dc->next.value_or(dc->geometry));
    dc->next.reset();
  }
  remove_files(job->files);
  return 1;
}

}  // namespace win
