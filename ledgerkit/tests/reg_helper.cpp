// A second process for the registry tests: "put NAME TEXT" stores a value,
// "get NAME" prints it. Exit 0 when the call answered 1.
#include <cstdio>
#include <cstring>
#include <ledgerkit/ledgerkit.h>

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "put") == 0) return ledgerkit::put_reg_value(argv[2], argv[3]) == 1 ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "get") == 0) {
    char value[1000] = {};
    const int16_t got = ledgerkit::get_reg_value(argv[2], value, sizeof value);
    std::fputs(value, stdout);
    return got == 1 ? 0 : 1;
  }
  std::fputs("usage: reg_helper put NAME TEXT | get NAME\n", stderr);
  return 2;
}
