// A Context with the built-in classes registered, the test resources in
// place of the program's and the error reports collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/context/app_hooks.h"
#include "framework/stream/stream.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/resource.h"
#include "tests/framework/object/node_fixture.h"

// Embedded by the build from tests/data/stream/resources.
extern const PlatResourceTable g_TestResources;

struct ErrorReport {
  FourCC Group;
  int32_t Number;
  std::u16string Text;  // the first text argument

  bool operator==(const ErrorReport&) const = default;
};

class StreamTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    App_RegisterClasses(ctx());
    ctx_.ErrorHook = &StreamTest::OnError;
    reports_ = &reports;
    PlatResource_Replace(&g_TestResources);
  }
  void TearDown() override {
    PlatFile_SetFaultHook(nullptr, nullptr);
    PlatResource_Replace(nullptr);
    reports_ = nullptr;
    ContextTest::TearDown();
  }

  // The program's path of a host path.
  static std::u16string Path(const std::string& host) {
    char16_t out[4 * MAXPATH];
    EXPECT_EQ(PlatPath_FromHost(host.c_str(), out, CountOf(out)), ERR_NONE);
    return out;
  }

  Stream* Open(const std::u16string& url, uint32_t flags) { return Stream_Open(ctx(), url.c_str(), flags); }

  // Reads up to n bytes; the result code goes to *error.
  static std::string Read(Stream* s, size_t n, ErrorCode* error = nullptr) {
    std::string out(n, '\0');
    size_t got = 12345;
    ErrorCode e = Stream_Read(s, out.data(), n, &got);
    if (error) *error = e;
    out.resize(got);
    return out;
  }

  static std::u16string Url(Stream* s) {
    char16_t url[1024];
    if (Node_GetString(&s->Base, STREAM_URL, url, CountOf(url)) != ERR_NONE) return u"<none>";
    return url;
  }

  std::vector<ErrorReport> reports;

 private:
  static inline std::vector<ErrorReport>* reports_ = nullptr;
  static void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs args) {
    ErrorReport r{group, number, u""};
    if (args.count && args.items[0].kind == FmtArg::kWText) r.Text = args.items[0].wtext;
    reports_->push_back(r);
  }
};
