// A company test whose questions are answered by script: the stand-in
// error.so (fake_errmsg.cpp, in a folder of its own) takes the place of the
// message box renderer, with late imports no longer intercepted.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include <testkit/standin.h>
#include "company.h"

namespace lktest {

class AskedTest : public CompanyTest {
 protected:
  void SetUp() override {
    CompanyTest::SetUp();
    standins_ = std::make_unique<testkit::StandIns>(FAKE_ERRMSG_DIR);
    add_answer_ = standins_->routine<void(const char*)>("error", 200);
    asked_text_ = standins_->routine<const char*(uint32_t)>("error", 201);
    answers_left_ = standins_->routine<uint32_t()>("error", 202);
    forget_ = standins_->routine<void()>("error", 203);
    ASSERT_TRUE(add_answer_ && asked_text_ && answers_left_ && forget_);
    forget_();
  }
  void TearDown() override {
    if (forget_) {
      EXPECT_EQ(answers_left_(), 0u) << "answers not taken";
      forget_();
    }
    standins_.reset();
    CompanyTest::TearDown();
  }
  void answer(std::initializer_list<const char*> typed) {
    for (const char* t : typed) add_answer_(t);
  }
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (uint32_t i = 0; const char* t = asked_text_(i); ++i) out.push_back(t);
    return out;
  }

 private:
  std::unique_ptr<testkit::StandIns> standins_;
  void (*add_answer_)(const char*) = nullptr;
  const char* (*asked_text_)(uint32_t) = nullptr;
  uint32_t (*answers_left_)() = nullptr;
  void (*forget_)() = nullptr;
};

}  // namespace lktest
