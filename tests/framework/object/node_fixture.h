// A bare Context for object-model tests, with a language table made of a
// small map so class texts and choice lists can be exercised.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "framework/object/class.h"
#include "framework/object/context.h"

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Context_Init(&ctx_, nullptr, nullptr, nullptr);
    ctx_.LangHook = &ContextTest::Lang;
    ctx_.LangNth = &ContextTest::Nth;
    current_ = this;
  }
  void TearDown() override {
    Context_Done(&ctx_);
    current_ = nullptr;
  }

  // Language table of the test: (group, number) -> text.
  void SetText(FourCC group, int32_t number, const std::u16string& text) { texts_[{group, number}] = text; }

  Context* ctx() { return &ctx_; }

  Context ctx_{};
  std::map<std::pair<FourCC, int32_t>, std::u16string> texts_;

 private:
  static inline ContextTest* current_ = nullptr;
  static const char16_t* Lang(Context*, FourCC group, int32_t number) {
    auto it = current_->texts_.find({group, number});
    return it == current_->texts_.end() ? u"" : it->second.c_str();
  }
  static int32_t Nth(Context*, FourCC group, int32_t n) {
    for (const auto& [key, text] : current_->texts_) {
      if (key.first != group) continue;
      if (n-- == 0) return key.second;
    }
    return -1;
  }
};
