// placeholder: replaced by the 64-bit arithmetic
#include <nucleus/nucleus.h>
namespace nucleus {
void s8add_(const int64_t*, int64_t*) {}
void s8and_(const int64_t*, int64_t*) {}
int64_t s8btd(const char*) { return 0; }
int32_t s8cmp_(const int64_t*, const int64_t*) { return 0; }
void s8dec_(int64_t*) {}
void s8div_(int64_t*, const int64_t*) {}
char* s8dtb(uint32_t, uint32_t, char* b, int32_t) { return b; }
int32_t s8dtl_(const int64_t*) { return 0; }
int64_t s8dvr(int64_t*, uint32_t, uint32_t) { return 0; }
void s8inc_(int64_t*) {}
void s8ltd_(int32_t, int64_t*) {}
void s8mov_(const int64_t*, int64_t*) {}
void s8mul_(int64_t*, const int64_t*) {}
void s8neg_(int64_t*) {}
void s8or_(const int64_t*, int64_t*) {}
void s8sub_(const int64_t*, int64_t*) {}
int32_t s8tst_(const int64_t*) { return 0; }
void s8xor_(const int64_t*, int64_t*) {}
void s8shl_(int64_t*, int32_t) {}
void s8shr_(int64_t*, int32_t) {}
}
