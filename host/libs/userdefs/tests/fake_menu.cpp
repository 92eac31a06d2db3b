// A stand-in menu.so for the late-import tests: menu_show counts its calls.
#include <atomic>
#include <zan/exports.h>

namespace fake {
std::atomic<int> shown{0};
void menu_show() { shown.fetch_add(1); }
int shown_count() { return shown.load(); }
}  // namespace fake

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<void()>(200, "menu_show", &fake::menu_show),
    zan::make_entry<int()>(201, "shown_count", &fake::shown_count),
};
}

extern "C" ZAN_API const zan::ExportTable menu_exports = {"menu", 2, entries};
