// placeholder: replaced by the memory modules
#include <nucleus/nucleus.h>
namespace nucleus {
void enlarge(MMD*, int32_t) {}
uint16_t fremod(MMD*) { return 0; }
MMD* getmod(int32_t) { return nullptr; }
void track_mmds() {}
void track_mmds_add(const char*) {}
void track_mmds_del() {}
int32_t check_mmd_chain() { return 0; }
void test_mmd_leaks() {}
void test_heap_leaks() {}
void* GetHeap(int32_t) { return nullptr; }
int32_t PutHeap(void*) { return 0; }
void mmd_install_pool(MMD*) {}
}
