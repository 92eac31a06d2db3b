// A write group whose commit fails: the journal cannot be written, so the
// group's changes never reach the file. The end of the bracket says so (the
// thread's error, a message naming the file) and the process then reads what
// the file holds, not what the group had in its cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#include <store/locks.h>
#include <testkit/env.h>
#include "util.h"

namespace rectest {
namespace {

class CommitFailureTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    kept = add(2, "kept");
    ASSERT_NE(kept, 0u);
    before = data_bytes(path);
  }
  void TearDown() override {
    store::set_let_go(0, 0);
    unblock();
    RecordTest::TearDown();
  }

  std::string journal() const { return path + "-journal"; }

  // Each block takes away the journal of the earlier writes first: the
  // engine makes an unlinked journal again, which it then cannot.
  // A folder in the journal's place: no process opens it for writing, root
  // neither.
  void block_with_a_folder() {
    ASSERT_EQ(::unlink(journal().c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::mkdir(journal().c_str(), 0755), 0) << std::strerror(errno);
  }
  // A journal file that is read-only (as one another user made).
  void block_with_a_read_only_file() {
    ASSERT_EQ(::unlink(journal().c_str()), 0) << std::strerror(errno);
    const int fd = ::open(journal().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  void unblock() {
    struct stat st;
    if (::stat(journal().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(journal().c_str());
    else ::unlink(journal().c_str());
  }

  // Messages recorded that name the database file.
  size_t messages_naming_the_file() const {
    size_t n = 0;
    for (const late::Call& c : testkit::late_calls("message"))
      if (c.args.size() == 2 && c.args[1].find(path) != std::string::npos) ++n;
    return n;
  }

  // Adds a record and changes `kept`, inside the calling thread's bracket.
  uint64_t add_and_change() {
    const uint64_t added = add(2, "added in the bracket");
    EXPECT_NE(added, 0u) << "a write inside a bracket is only kept until the end";
    Buf r(record::rec_read(db, kept));
    EXPECT_TRUE(r.get());
    if (r.get()) {
      field::fld_put(r, 1, 0, "changed in the bracket");
      EXPECT_EQ(record::rec_write(db, r), kept);
    }
    return added;
  }
  uint64_t bracket_adding_and_changing() {
    record::rec_batch_begin();
    const uint64_t added = add_and_change();
    record::rec_batch_end();
    return added;
  }

  // After the failed end the process sees the file as it is on the disk.
  void expect_the_file_as_before(uint64_t added) {
    EXPECT_EQ(data_bytes(path), before) << "nothing of the group reached the file";
    Buf old(record::rec_read(db, kept));
    ASSERT_TRUE(old.get());
    EXPECT_EQ(text(old, 1, 0), "kept") << "the cache dropped the group's change";
    EXPECT_EQ(record::rec_read(db, added), nullptr) << "the added record was never written";
    EXPECT_EQ(count(2), 1u);
  }

  uint64_t kept = 0;
  std::vector<uint8_t> before;
};

TEST_F(CommitFailureTest, BracketWhoseJournalIsAFolderEndsWithTheErrorAndAMessageNamingTheFile) {
  ASSERT_NO_FATAL_FAILURE(block_with_a_folder());
  const uint64_t added = bracket_adding_and_changing();
  EXPECT_EQ(record::rec_last_error(), store::ERR_IO);
  EXPECT_EQ(messages_naming_the_file(), 1u);
  expect_the_file_as_before(added);

  // Not stuck: with a journal to write, the next bracket commits.
  unblock();
  late::clear_recorded();
  const uint64_t again = bracket_adding_and_changing();
  EXPECT_EQ(record::rec_last_error(), store::ERR_NONE);
  EXPECT_EQ(messages_naming_the_file(), 0u);
  EXPECT_EQ(count(2), 2u);
  Buf r(record::rec_read(db, again));
  EXPECT_TRUE(r.get());
}

TEST_F(CommitFailureTest, BracketWhoseJournalIsReadOnlyEndsWithTheErrorAndAMessageNamingTheFile) {
  ASSERT_NO_FATAL_FAILURE(block_with_a_read_only_file());
  if (::access(journal().c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes read-only files (root)";
  const uint64_t added = bracket_adding_and_changing();
  EXPECT_EQ(record::rec_last_error(), store::ERR_IO);
  EXPECT_EQ(messages_naming_the_file(), 1u);
  expect_the_file_as_before(added);
}

// The group lets its lock go after every change, and each commit fails:
// the inner end says nothing yet, the outermost one says it once.
TEST_F(CommitFailureTest, CommitsFailingInsideTheBracketAreReportedOnceAtTheOutermostEnd) {
  ASSERT_NO_FATAL_FAILURE(block_with_a_folder());
  store::set_let_go(1, 0);
  record::rec_batch_begin();
  record::rec_batch_begin();
  const uint64_t added = add_and_change();
  record::rec_batch_end();
  EXPECT_EQ(record::rec_last_error(), store::ERR_NONE);
  EXPECT_EQ(messages_naming_the_file(), 0u);
  EXPECT_NE(add(3, "another"), 0u);
  record::rec_batch_end();
  EXPECT_EQ(record::rec_last_error(), store::ERR_IO);
  EXPECT_EQ(messages_naming_the_file(), 1u);
  expect_the_file_as_before(added);
  EXPECT_EQ(count(3), 0u);
}

}  // namespace
}  // namespace rectest
