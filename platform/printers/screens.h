// The printer definition screen ("PRINTERS") and the fonts screen ("FONTS")
// as this library describes them to the screen library until screen
// definitions are read from the library database. Both keep a data record:
// prompt n is field n of the handlers.
#pragma once
#include <screen/run.h>
#include <zan/exports.h>

namespace printers {

ZAN_API screen::ScreenDefinition printer_screen();
ZAN_API screen::ScreenDefinition fonts_screen();

}  // namespace printers
