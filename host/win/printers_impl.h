// The printers of the printers file, for the spooler calls and printer DCs.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <win/printers.h>

namespace win::detail {

struct Printer {
  std::string name;
  bool is_default = false;
  std::string folder;  // where jobs go, as a path
  int resolution = 300;
  int paper = DMPAPER_LETTER;
  std::vector<int> papers;  // codes it takes; DMPAPER_USER: any size
  int offset_x = 25;        // hundredths of an inch, left (and right)
  int offset_y = 25;        // top (and bottom)
  std::vector<std::pair<std::string, int>> bins;
  bool copies = true;
  bool pictures = false;
  std::string queue;

  bool takes(int code) const;
};

// The printers of the file, read again when it has changed; a missing file is
// written first.
std::vector<Printer> printers();
// A printer by name (any case).
std::optional<Printer> printer_named(const char* name);

// The printer's default settings, and settings merged into them as a driver does.
DEVMODEA default_mode(const Printer& p);
DEVMODEA merged_mode(const Printer& p, const DEVMODEA& in);

// A page in device pixels: the paper and its unprintable edges.
struct PageGeometry {
  int dpi = 300;
  int paper_width = 0;
  int paper_height = 0;
  int offset_x = 0;
  int offset_y = 0;
  int copies = 1;  // the driver's copies of the job
};
PageGeometry page_of(const Printer& p, const DEVMODEA* mode);

}  // namespace win::detail
