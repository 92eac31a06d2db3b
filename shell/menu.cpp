// The frame's menu resource "MXD". The titles' underlined letters open
// them with Alt.
#include <win/menu.h>
#include "state.h"

namespace zantor {

// Registers the menu under the name "MXD", so this has to run before a window or a load call asks
// for that name.
void add_frame_menu() {
  using win::MenuResourceItem;
  constexpr win::UINT P = win::MF_POPUP, E = win::MF_END, S = win::MF_SEPARATOR;
  // A flat list read in order: P opens a submenu holding the entries that follow, and E marks the
  // last entry of its level. So 289 closes the Exchange submenu and 280 is back in Options, which
  // 299 closes. The outer Help carries P and E because it is the last title of the bar; 108 then
  // ends its contents. An entry added at the end of a level must take over the E. Popups and
  // separators have id 0; the other ids are what the script step "menu ID" names.
  static const MenuResourceItem items[] = {
      {P, 0, "&File"},
      {0, 111, "&Login"},
      {0, 110, "&Print"},
      {S, 0, nullptr},
      {E, 109, "E&xit"},
      {P, 0, "&Edit"},
      {0, 120, "&Copy   Ctrl+C"},
      {0, 121, "C&ut      Ctrl+X"},
      {E, 122, "&Paste  Ctrl+V"},
      {P, 0, "&Print"},
      {0, 103, "Printer &Setup"},
      {0, 124, "&Font Setup"},
      {E, 104, "&Print"},
      {P, 0, "&Options"},
      {0, 105, "System &Defaults"},
      {0, 106, "&Preferences"},
      {0, 283, "Define User/Change User Password"},
      {0, 293, "Backup Preferences"},
      {0, 107, "Screen &Color/Texture"},
      {0, 268, "Debug KTX Program"},
      {0, 292, "Run KTX Program"},
      {P, 0, "Sablo\u00ae Exchange"},
      {0, 278, "Connect to Sablo\u00ae Exchange"},
      {E, 289, "Sablo\u00ae Preferences"},
      {0, 280, "Enable &VAR Menu"},
      {E, 299, "Edit Critical Info Log"},
      {P, 0, "Product &Support"},
      {E, 284, "&Live Support Link"},
      {P | E, 0, "&Help"},
      {P, 0, "&Help"},
      {0, 294, "Varno Business Management"},
      {E, 295, "Varno Seed Inventory Control"},
      {P, 0, "Self-Running &Demo"},
      {0, 113, "&Overview"},
      {0, 114, "&General Ledger"},
      {0, 115, "&Accounts Payable"},
      {0, 116, "&Accounts Receivable"},
      {0, 119, "&Inventory"},
      {0, 117, "&Payroll"},
      {E, 118, "&Maintenance"},
      {P, 0, "&Exerciser"},
      {0, 271, "Random Exerciser"},
      {0, 269, "Creat/Print Sales Invoices"},
      {0, 270, "Create/Print Purchase Invoices"},
      {0, 272, "Exercise &1"},
      {0, 273, "Exercise &2"},
      {0, 274, "Exercise &3"},
      {0, 275, "Exercise &4"},
      {0, 276, "Exercise &5"},
      {E, 277, "Exercise &6"},
      {E, 108, "&About"},
  };
  win::add_menu_resource("MXD", items);
}

}  // namespace zantor
