// A 500-page report (60 lines of 80 characters a page) printed through a
// printer DC into a PDF, beside the same text drawn straight with cairo.
// Prints the time ratio and both file sizes.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <win/win.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

constexpr int kPages = 500;
constexpr int kLines = 60;
constexpr int kDpi = 300;

// The directory is made on the first call and the same path is returned afterwards, so both
// benchmarks and the removal in main agree on it. The program aborts if it cannot be made.
std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/bench_print.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return std::filesystem::path(made);
  }();
  return dir;
}

// Line `line` of page `page`: 80 characters.
std::string line_text(int page, int line) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%05d %02d  SEED LOT %06d  VARIETY %-12s QTY %8d.%02d  BIN %-10s",
                page, line, page * kLines + line, line % 2 ? "ALFALFA" : "RYEGRASS",
                (page * 37 + line * 11) % 100000, line % 100, "NORTH");
  std::string s(buf);
  // The format yields 79 characters with these values, and this adds the closing blank.
  s.resize(80, ' ');
  return s;
}

void BM_PrinterDc(benchmark::State& state) {
  const std::string ini = (work_dir() / "printers.ini").string();
  // The library may call this function more than once, and the printer description need only be
  // written the first time.
  if (!std::filesystem::exists(ini)) {
    FILE* f = std::fopen(ini.c_str(), "w");
    std::fprintf(f, "[Bench]\nresolution = %d\nfolder = jobs\n", kDpi);
    std::fclose(f);
  }
  win::SetEnvironmentVariableA("ZAN_PRINTERS", ini.c_str());
  // The name is given without its extension; the size is read from this path with ".pdf" added.
  const std::string out = (work_dir() / "printer_dc").string();
  for (auto _ : state) {
    win::HDC dc = win::CreateDCA(nullptr, "Bench", nullptr, nullptr);
    win::LOGFONTA lf{};
    // 10 * 300 / 72 is 41.7, rounded to 42. This height and the line step of 50 below are in
    // device dots, so both must follow a change of kDpi.
    lf.lfHeight = 42;  // 10 points at 300 dots per inch
    std::strcpy(lf.lfFaceName, "Courier New");
    win::HGDIOBJ font = win::CreateFontIndirectA(&lf);
    win::HGDIOBJ old = win::SelectObject(dc, font);
    win::DOCINFOA di{sizeof(win::DOCINFOA), "Report", out.c_str(), nullptr, 0};
    if (win::StartDocA(dc, &di) <= 0) state.SkipWithError("StartDocA failed");
    for (int p = 0; p < kPages; ++p) {
      win::StartPage(dc);
      for (int l = 0; l < kLines; ++l) {
        const std::string s = line_text(p, l);
        // 50 dots at 300 per inch are 12 points, the same line spacing as on the cairo side.
        win::TextOutA(dc, 0, l * 50, s.data(), static_cast<int>(s.size()));
      }
      win::EndPage(dc);
    }
    if (win::EndDoc(dc) <= 0) state.SkipWithError("EndDoc failed");
    // GDI does not allow a font to be deleted while it is selected into a DC, so the old one goes
    // back first.
    win::SelectObject(dc, old);
    win::DeleteObject(font);
    win::DeleteDC(dc);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out + ".pdf"));
}

// cairo hands over the PDF in pieces. A short write is returned as an error, which cairo keeps in
// the surface's status, where BM_CairoDirect finds it.
cairo_status_t to_file(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

void BM_CairoDirect(benchmark::State& state) {
  const std::string out = (work_dir() / "cairo_direct.pdf").string();
  for (auto _ : state) {
    FILE* f = std::fopen(out.c_str(), "wb");
    // 612 by 792 points is 8.5 by 11 inches at 72 points per inch.
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(to_file, f, 612, 792);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int p = 0; p < kPages; ++p) {
      for (int l = 0; l < kLines; ++l) {
        cairo_move_to(cr, 18, 18 + 12 * l + 8);
        cairo_show_text(cr, line_text(p, l).c_str());
      }
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF through to_file, so the status is read only afterwards
    // and the file must stay open until then.
    cairo_surface_finish(s);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) state.SkipWithError("cairo failed");
    cairo_surface_destroy(s);
    std::fclose(f);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

BENCHMARK(BM_PrinterDc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CairoDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each run's time and size for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  // The key is the full run name, including suffixes such as "/iterations:3". Repeated runs of the
  // same name overwrite each other, and a run without the counter gets size 0.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes");
      figures[r.benchmark_name()] = {r.GetAdjustedRealTime(),
                                     it == r.counters.end() ? 0 : it->second.value};
    }
  }
  std::map<std::string, std::pair<double, double>> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  // Finds a run by the start of its name, since the stored names carry suffixes. lower_bound lands
  // on the first name not below the prefix, so if that one does not start with it, none does.
  auto starting = [&](const std::string& name) {
    auto it = summary.figures.lower_bound(name);
    return it != summary.figures.end() && it->first.rfind(name, 0) == 0 ? it : summary.figures.end();
  };
  auto dc = starting("BM_PrinterDc");
  auto direct = starting("BM_CairoDirect");
  // The summary needs both sides and a nonzero divisor, so a filtered run prints only the usual
  // table.
  if (dc != summary.figures.end() && direct != summary.figures.end() && direct->second.first > 0) {
    std::printf("\n%d pages of %d lines: printer DC %.0f ms, cairo directly %.0f ms, ratio %.2f\n",
                kPages, kLines, dc->second.first, direct->second.first,
                dc->second.first / direct->second.first);
    std::printf("PDF sizes: printer DC %.0f bytes, cairo directly %.0f bytes\n", dc->second.second,
                direct->second.second);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(work_dir());
  benchmark::Shutdown();
  return 0;
}
