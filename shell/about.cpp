// Help > About: the program's name, its version, the company and the data
// folder, in a box closed with OK.
//
// The box is a message box: dialog templates are not loaded here, so a
// dialog box would show only its template's name and OK and Cancel.
#include <cstring>
#include <string>
#include <win/dialogs.h>
#include <ledgerkit/defaults.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {
namespace {

std::string company_name(uint16_t database) {
  namespace d = ledgerkit::defaults;
  MMD* rec = record::rec_read_oneofakind(database, d::kRecord);
  if (!rec) return {};
  std::string name;
  if (const char* e = field::fld_get(rec, d::kField, d::kCompanyName))
    for (; *e && *e != '\xFF'; ++e) name += *e;
  nucleus::fremod(rec);
  return name;
}

}  // namespace

std::string about_text(uint16_t database) {
  GBL* g = gbl();
  std::string text = "ZANTOR\nVersion " + std::string(get_current_version());
  if (const std::string company = company_name(database); !company.empty()) text += "\nCompany: " + company;
  text += "\nData folder: " + std::string(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  return text;
}

void show_about(PWS* p) {
  GBL* g = gbl();
  const std::string text = about_text(p ? p->database : 0);
  win::MessageBoxA(g->mdi_client, text.c_str(), "About ZANTOR", win::MB_OK | win::MB_ICONINFORMATION);
}

}  // namespace zantor
