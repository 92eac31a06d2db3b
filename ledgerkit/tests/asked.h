// A company test whose questions are answered by script: the stand-in
// error.so (fake_errmsg.cpp, in a folder of its own) takes the place of the
// message box renderer, with late imports no longer intercepted.
#pragma once
#include <dlfcn.h>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include "company.h"

namespace lktest {

class AskedTest : public CompanyTest {
 protected:
  void SetUp() override {
    CompanyTest::SetUp();
    late::set_library_dir(FAKE_ERRMSG_DIR);
    late::reset();
    late::set_intercept(false);
    void* h = dlopen(FAKE_ERRMSG_DIR "/error.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto* table = static_cast<const zan::ExportTable*>(dlsym(h, "error_exports"));
    ASSERT_NE(table, nullptr);
    add_answer_ = reinterpret_cast<void (*)(const char*)>(zan::find_export(table, 200)->function);
    asked_text_ = reinterpret_cast<const char* (*)(uint32_t)>(zan::find_export(table, 201)->function);
    answers_left_ = reinterpret_cast<uint32_t (*)()>(zan::find_export(table, 202)->function);
    forget_ = reinterpret_cast<void (*)()>(zan::find_export(table, 203)->function);
    forget_();
  }
  void TearDown() override {
    if (forget_) {
      EXPECT_EQ(answers_left_(), 0u) << "answers not taken";
      forget_();
    }
    late::set_library_dir(nullptr);
    late::reset();
    late::set_intercept(true);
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
  void (*add_answer_)(const char*) = nullptr;
  const char* (*asked_text_)(uint32_t) = nullptr;
  uint32_t (*answers_left_)() = nullptr;
  void (*forget_)() = nullptr;
};

}  // namespace lktest
