// Point-of-sale device preferences: the station's preference text, its
// device and serial settings, byte sequences, the barcode wedge and the card
// settings, read into the printer state; then the card service starts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late_services.h>
#include <nucleus/nucleus.h>
#include <win/serial.h>
#include "cardpay_exports.h"
#include "internal.h"
#include "printers_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"

namespace printers {

namespace {

// Loads the point-of-sale setup of one PWS into its printer state. The preference text comes from
// the registry, or from the defaults record when the registry has none, and is searched by key for
// the device, its line settings and the byte sequences. Barcode and card settings come from the
// user settings instead. The old device is closed before a new one is opened, and the card service
// is started last, when the state it reads is complete.
constexpr uint16_t kPrefsElement = 45;
constexpr uint16_t kPrefsMax = 4000;
constexpr size_t kPathMax = 299;
// Separates the parts inside one value, since a comma already ends the whole item.
constexpr char kPart = char(0xFE);
// Stands for a comma within a value; the display text of "PDI=" turns it back into one.
constexpr char kComma = char(0xFD);

std::string read_reg(const std::string& name, uint16_t max) {
  // The extra byte holds the zero written at buf[max], so the text ends even when the value fills
  // all max bytes.
  std::vector<char> buf(size_t(max) + 1, 0);
  late::get_reg_value(name.c_str(), buf.data(), max);
  buf[max] = 0;
  return buf.data();
}

// The preference text: its keys count only at the start of an item (the
// text's start, or after a ',' and any blanks).
class Prefs {
 public:
  explicit Prefs(std::string text) : text_(std::move(text)) {}
  // The value of `key` (up to the next ','); false when the key is missing.
  bool find(const char* key, std::string* value = nullptr) const {
    const size_t n = std::strlen(key);
    // In "PP=x, PD=COM1" the key "PD=" is accepted, because going back over the blank meets a
    // comma. In "XPD=1" it is passed over and the search goes on one character later. The first
    // accepted item wins.
    for (size_t at = 0; (at = text_.find(key, at)) != std::string::npos; ++at) {
      size_t back = at;
      while (back > 0 && text_[back - 1] == ' ') --back;
      if (back != 0 && text_[back - 1] != ',') continue;
      // The value is written on a match alone. A caller that reuses one string for several keys
      // must therefore test the result before reading it.
      if (value) {
        const size_t end = text_.find(',', at + n);
        *value = text_.substr(at + n, end == std::string::npos ? std::string::npos : end - at - n);
      }
      return true;
    }
    return false;
  }

 private:
  std::string text_;
};

// Gives at least one part, an empty one for an empty value, so the first part can be read without
// a size test.
std::vector<std::string> parts_of(const std::string& value) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t end = value.find(kPart, at);
    out.push_back(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

// A byte sequence of at most `room` bytes (its zero byte after them).
void read_sequence(const Prefs& prefs, const char* key, uint8_t* bytes, size_t room, uint16_t* count) {
  std::string value;
  // A missing key or an empty value leaves the bytes and the count as they were.
  if (!prefs.find(key, &value) || value.empty()) return;
  *count = 0;
  for (const std::string& part : parts_of(value)) {
    // Parts beyond the room are dropped. Callers pass the array size less one, which leaves a
    // place for the zero byte.
    if (*count >= room) break;
    bytes[(*count)++] = string::str_to_byte(part.c_str());
  }
  bytes[*count] = 0;
}

// The device path of "PD=": a port name goes through ZAN_COMn.
std::string device_path(std::string value) {
  if (value.size() > kPathMax) value.resize(kPathMax);
  // For port 3 the variable ZAN_COM3 decides; when it is unset or empty the path is /dev/ttyS2, as
  // the tty numbers start at 0. Other values are taken as paths as they stand.
  if (const int n = win::serial::port_number(value.c_str())) {
    const char* named = std::getenv(("ZAN_COM" + std::to_string(n)).c_str());
    return named && *named ? named : "/dev/ttyS" + std::to_string(n - 1);
  }
  return value;
}

void close_device(PRINTER_STATE* s) {
  if (!s->pos_device || s->pos_device == win::INVALID_HANDLE_VALUE) return;
  // The descriptor has to be asked for while the handle is still open. It is closed separately,
  // because the handle was made over a file opened here.
  const int fd = win::serial::port_descriptor(s->pos_device);
  win::CloseHandle(s->pos_device);
  if (fd >= 0) record::rec_close_file(fd);
  s->pos_device = win::INVALID_HANDLE_VALUE;
}

// "PDS=": baud rate, parity, data bits, stop bits; a part left out keeps the
// line's value.
void apply_serial(win::HANDLE device, const std::string& value) {
  win::DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starting from the line's present settings keeps whatever the value does not mention.
  if (!win::GetCommState(device, &dcb)) return;
  const std::vector<std::string> parts = parts_of(value);
  // Null means the value has fewer parts. With 0xFE between them, 9600, E and 7 set speed, even
  // parity and 7 data bits, and the stop bits stay.
  auto part = [&](size_t i) -> const std::string* { return i < parts.size() ? &parts[i] : nullptr; };
  if (const std::string* baud = part(0)) dcb.BaudRate = win::DWORD(std::atol(baud->c_str()));
  if (const std::string* parity = part(1)) {
    const char c = parity->empty() ? 'N' : (*parity)[0];
    dcb.fParity = c != 'N';
    switch (c) {
      case 'N': dcb.Parity = win::NOPARITY; break;
      case 'E': dcb.Parity = win::EVENPARITY; break;
      case 'O': dcb.Parity = win::ODDPARITY; break;
      case 'M': dcb.Parity = win::MARKPARITY; break;
      case 'S': dcb.Parity = win::SPACEPARITY; break;
      default: break;  // checking on, the kind kept
    }
  }
  if (const std::string* data = part(2)) dcb.ByteSize = win::BYTE(std::atoi(data->c_str()));
  if (const std::string* stop = part(3)) {
    // "1.5" also starts with 1, so it must be tested before the single stop bit.
    if (stop->rfind("1.", 0) == 0) dcb.StopBits = win::ONE5STOPBITS;
    else if (!stop->empty() && (*stop)[0] == '1') dcb.StopBits = win::ONESTOPBIT;
    else dcb.StopBits = win::TWOSTOPBITS;
  }
  win::SetCommState(device, &dcb);
}

void setting(MMD* defaults, int16_t scope, const char* key, char* out, uint16_t max) {
  userdefs::usr_setting_max(defaults, scope, key, out, max);
  out[max] = 0;
}

}  // namespace

void pos_setup(PWS* p) {
  PRINTER_STATE* s = state_of(p);
  if (!s) return;
  MMD* d = record::rec_read_oneofakind(p->database, kDefaultsRecord);
  // The registry name contains the database name, so each database can have its own preferences on
  // one station.
  std::string text = read_reg("POS PREFS " + text_of(gbl->database_name), kPrefsMax);
  if (text.empty() && d) text = element(d, kDefaultsField, kPrefsElement);
  const Prefs prefs(text);
  std::string v;

  s->pos_is_serial = prefs.find("IS=S") ? 1 : 0;
  copy_text(s->pos_port, sizeof s->pos_port, prefs.find("PP=", &v) ? v : "pos");

  close_device(s);
  // Also covers a null device, which close_device leaves alone; the state holds no usable device
  // until a port is borrowed below.
  s->pos_device = win::INVALID_HANDLE_VALUE;
  if (prefs.find("PD=", &v)) {
    const int32_t fd = record::rec_open_file(device_path(v).c_str(), 32);
    if (fd >= 0) {
      s->pos_device = win::serial::borrow_port(fd);
      // Without a handle close_device could not find this descriptor later, so it is closed here.
      if (s->pos_device == win::INVALID_HANDLE_VALUE) record::rec_close_file(fd);
      else if (prefs.find("PDS=", &v)) apply_serial(s->pos_device, v);
    }
  }

  read_sequence(prefs, "PD1=", s->pos_pd1, sizeof s->pos_pd1 - 1, &s->pos_pd1_count);
  read_sequence(prefs, "PD4=", s->pos_pd4, sizeof s->pos_pd4 - 1, &s->pos_pd4_count);
  read_sequence(prefs, "PD5=", s->pos_pd5, sizeof s->pos_pd5 - 1, &s->pos_pd5_count);
  read_sequence(prefs, "OD=", s->pos_od, sizeof s->pos_od - 1, &s->pos_od_count);
  if (prefs.find("PD6=", &v)) s->pos_pd6 = uint16_t(std::atol(v.c_str()));
  if (prefs.find("PD7=", &v)) s->pos_pd7 = uint16_t(std::atol(v.c_str()));
  if (prefs.find("PDI=", &v)) {
    for (char& c : v)
      if (c == kComma) c = ',';
    const std::vector<std::string> lines = parts_of(v);
    copy_text(s->pos_display1, sizeof s->pos_display1, lines[0]);
    copy_text(s->pos_display2, sizeof s->pos_display2, lines.size() > 1 ? lines[1] : "");
  }

  setting(d, -1, "BARCODE PREFIX", s->barcode_prefix, sizeof s->barcode_prefix - 1);
  setting(d, -1, "BARCODE SUFFIX", s->barcode_suffix, sizeof s->barcode_suffix - 1);
  // The lead character is the first of "WL=", else the first of the barcode prefix, else '^'. The
  // prefix must therefore be read before this point.
  if (prefs.find("WL=", &v) && !v.empty()) s->pos_wedge_lead = v[0];
  else s->pos_wedge_lead = s->barcode_prefix[0] ? s->barcode_prefix[0] : '^';
  s->pos_wedge_end = 0;
  setting(d, 0, "CC USER ID", s->cc_user_id, sizeof s->cc_user_id - 1);
  setting(d, 0, "CC PASSWORD", s->cc_password, sizeof s->cc_password - 1);
  setting(d, 0, "CC MERCHANT ID", s->cc_merchant_id, sizeof s->cc_merchant_id - 1);
  setting(d, 0, "CC CLERK", s->cc_clerk, sizeof s->cc_clerk - 1);
  setting(d, 0, "CC MARKET TYPE", s->cc_market_type, sizeof s->cc_market_type - 1);
  std::string id = read_reg("CASH REGISTER ID", sizeof s->cash_register_id - 1);
  // For a text of blanks the search gives npos, and the erase then empties the whole string.
  id.erase(0, id.find_first_not_of(' '));
  while (!id.empty() && id.back() == ' ') id.pop_back();
  copy_text(s->cash_register_id, sizeof s->cash_register_id, id);

  // The card service reads the state of the current PWS.
  PWS* before = current_pws();
  screen::scrn_select_pws(p);
  cardpay::cc_init();
  // The caller's selection is put back, so setting up another PWS does not change the current one.
  screen::scrn_select_pws(before);
  if (d) nucleus::fremod(d);
}

}  // namespace printers
