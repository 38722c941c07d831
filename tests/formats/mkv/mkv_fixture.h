// Opening bytes with the Matroska parser in a test: the parser over an
// in-memory input, closed at the end of the test with every block given
// back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formats/mkv/mkv_internal.h"
#include "tests/formats/ebml_build.h"
#include "tests/formats/mkv/mkv_memory_input.h"
#include "tests/support/isolation.h"

namespace mkv_test {

struct Opened {
  std::unique_ptr<MemoryInput> Input;
  MkvParser* Parser = nullptr;
  std::string Error;

  Opened() = default;
  Opened(Opened&&) = default;
  ~Opened() {
    if (!Input) return;
    Ebml_Close(Parser);
    EXPECT_EQ(Input->Outstanding(), 0u) << "the parser kept memory after closing";
  }
  explicit operator bool() const { return Parser != nullptr; }
  MkvParser* operator->() const { return Parser; }
};

inline Opened OpenBytes(std::string bytes, uint32_t flags = 0, filepos_t base = 0, bool sizeKnown = true) {
  Opened o;
  o.Input = std::make_unique<MemoryInput>(std::move(bytes));
  o.Input->SetSizeKnown(sizeKnown);
  char error[MKV_ERROR_SIZE] = "";
  o.Parser = Ebml_OpenEx(o.Input->Table(), base, flags, error, sizeof error);
  o.Error = error;
  if (!o.Parser) {
    EXPECT_EQ(o.Input->Outstanding(), 0u) << "a refused open kept memory";
  }
  return o;
}

// A file the open must refuse, and the error text it gives.
struct Refusal {
  const char* Name;
  std::string Bytes;
  const char* Error;
};

template <size_t N>
void ExpectRefused(const Refusal (&cases)[N]) {
  for (const Refusal& c : cases) {
    Opened o = OpenBytes(c.Bytes);
    EXPECT_FALSE(o) << c.Name;
    EXPECT_EQ(o.Error, c.Error) << c.Name;
  }
}

// A file of tests/data/formats/mkv.
inline std::string FixtureBytes(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/formats/mkv/" + name);
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

inline std::string Text(const char* text) { return text ? text : "(null)"; }

}  // namespace mkv_test
