// record::Owned, the record buffer owned by a scope: given back on every way
// out, once, by its last holder; and read_owned, which does not ask for id 0.
#include <stdexcept>
#include <nucleus/nucleus.h>
#include <record/owned.h>
#include "util.h"

namespace rectest {
namespace {

class OwnedTest : public RecordTest {
 protected:
  // Memory modules taken from the pool, the thread caches' counts folded in.
  uint32_t modules_in_use() {
    nucleus::mmd_settle();
    return nucleus::gbl()->mmd_in_use;
  }
};

TEST_F(OwnedTest, TheBufferIsGivenBackAtTheEndOfTheScopeAndWhenAnExceptionLeavesIt) {
  const uint64_t id = add(5, "kept");
  const uint32_t before = modules_in_use();
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "an exception" : "the end of the scope");
    try {
      const record::Owned r = record::read_owned(db, id);
      ASSERT_TRUE(r);
      ASSERT_EQ(modules_in_use(), before + 1) << "the read takes one module";
      if (throws) throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(modules_in_use(), before);
  }
}

TEST_F(OwnedTest, AMovedBufferIsGivenBackOnceByItsLastHolder) {
  const uint64_t a = add(5, "a"), b = add(5, "b");
  const uint32_t before = modules_in_use();
  {
    record::Owned first = record::read_owned(db, a);
    MMD* m = first.get();
    record::Owned second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), m);
    record::Owned third = record::read_owned(db, b);
    ASSERT_EQ(modules_in_use(), before + 2);
    third = std::move(second);  // b's buffer given back, a's taken over
    EXPECT_EQ(modules_in_use(), before + 1);
    EXPECT_EQ(third.get(), m);
    EXPECT_EQ(text(third.get(), 1, 0), "a");
  }
  EXPECT_EQ(modules_in_use(), before);
}

TEST_F(OwnedTest, AReleasedBufferOutlivesItsHolder) {
  const uint64_t id = add(5, "released");
  const uint32_t before = modules_in_use();
  MMD* m = nullptr;
  {
    record::Owned r = record::read_owned(db, id);
    m = r.release();
    EXPECT_FALSE(r);
  }
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(modules_in_use(), before + 1);
  EXPECT_EQ(text(m, 1, 0), "released");
  record::Owned back(m);
  back.reset();
  EXPECT_EQ(modules_in_use(), before);
}

TEST_F(OwnedTest, ReadOwnedDoesNotAskForIdZero) {
  const uint64_t id = add(5, "there");
  EXPECT_EQ(text(record::read_owned(db, id).get(), 1, 0), "there");
  // A missing record gives an empty holder and the reason.
  EXPECT_FALSE(record::read_owned(db, id + 1));
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  // Id 0 is not read, so the error of the last call stays.
  Buf r(record::rec_read(db, id));
  ASSERT_EQ(record::rec_last_error(), store::ERR_NONE);
  EXPECT_FALSE(record::read_owned(db, 0));
  EXPECT_EQ(record::rec_last_error(), store::ERR_NONE);
}

}  // namespace
}  // namespace rectest
