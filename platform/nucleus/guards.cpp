// placeholder: replaced by the guard checks
#include <nucleus/nucleus.h>
namespace nucleus {
void test_cookies() {}
void test_PWS(uint32_t) {}
}
