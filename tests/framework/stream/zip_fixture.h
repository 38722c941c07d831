// Streams over bytes held by the test, for archive and language-file tests:
// a Context with the built-in classes and memory streams that the fixture
// closes at the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "framework/stream/stream.h"
#include "tests/framework/stream/stream_fixture.h"

class MemoryStreamTest : public StreamTest {
 protected:
  void TearDown() override {
    for (Stream* s : streams_) Stream_Close(s);
    StreamTest::TearDown();
  }

  // A memory stream over a copy of bytes, closed by the fixture.
  Stream* Memory(std::string bytes) {
    blocks_.push_back(std::move(bytes));
    Stream* s = reinterpret_cast<Stream*>(Node_Create(ctx(), FOURCC("MEMS")));
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(Node_Set(&s->Base, STREAM_BLOCK, blocks_.back().data(), blocks_.back().size()), ERR_NONE);
    streams_.push_back(s);
    return s;
  }

  // The fixture no longer closes s (another owner took it over).
  void Release(Stream* s) { streams_.erase(std::find(streams_.begin(), streams_.end(), s)); }

 private:
  std::list<std::string> blocks_;  // stable addresses
  std::vector<Stream*> streams_;
};
