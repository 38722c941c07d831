// Helpers of the container reader tests: the fixture that drives a reader
// as the player does, reference files read as lines and fields, MD5s as the
// packet lines print them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/graph/probe.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/stream/stream.h"
#include "platform/os/meminfo.h"
#include "platform/os/path.h"
#include "devsupport/demux_driver.h"
#include "devsupport/md5.h"

namespace readertest {

// The non-empty lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// One line of a .packets reference (tools/fixtures/ffprobe_packets.py):
// "stream,ticks,size,K|_,md5".
struct PacketRef {
  int stream;
  Tick time;
  int32_t size;
  bool key;
  std::string md5;
};

inline std::vector<PacketRef> ParsePackets(const std::vector<std::string>& lines) {
  std::vector<PacketRef> refs;
  for (const std::string& l : lines) {
    PacketRef r{};
    char key = 0;
    char md5[64] = {};
    if (std::sscanf(l.c_str(), "%d,%d,%d,%c,%40s", &r.stream, &r.time, &r.size, &key, md5) == 5) {
      r.key = key == 'K';
      r.md5 = md5;
      refs.push_back(r);
    }
  }
  return refs;
}

// Lower-case hexadecimal MD5 of bytes.
inline std::string Md5(const std::string& bytes) {
  avcprobe::Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Hex();
}

// Every stream's packets are the reference's, except that packets of the
// other streams timed before the video's first one may be left out at the
// start (the opening synchronisation drops them).
inline void ExpectReferencePackets(const std::vector<std::string>& ours, const std::vector<std::string>& reference, int video) {
  std::map<int, std::vector<std::string>> mine, theirs;
  for (const std::string& l : ours) mine[std::stoi(l)].push_back(l);
  for (const std::string& l : reference) theirs[std::stoi(l)].push_back(l);
  ASSERT_EQ(mine.size(), theirs.size());
  const int firstVideo = theirs.count(video) ? std::stoi(Split(theirs[video][0], ',')[1]) : -1;
  for (auto& [stream, lines] : theirs) {
    const std::vector<std::string>& got = mine[stream];
    ASSERT_LE(got.size(), lines.size()) << "stream " << stream;
    const size_t skipped = lines.size() - got.size();
    for (size_t i = 0; i < skipped; ++i) {
      EXPECT_NE(stream, video);
      EXPECT_LT(std::stoi(Split(lines[i], ',')[1]), firstVideo) << lines[i];
    }
    EXPECT_EQ(got, std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(skipped), lines.end()))
        << "stream " << stream;
  }
}

// A Context with the stream classes, the demuxer base, the probe and the
// test's reader classes, and a session that opens and reads as the player
// does. A test class names its readers: ReaderTest({g_WavReaderClasses}).
class ReaderTest : public ::testing::Test {
 protected:
  explicit ReaderTest(std::initializer_list<const MetaEntry*> readers) : readers_(readers) {}

  void SetUp() override {
    PlatMem_SetFreePhysical(int64_t{1} << 32);  // the block allocator's reserve never decides
    ctx_ = Context_Create(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    for (const MetaEntry* block : {g_MemoryStreamClasses, g_StreamClasses, g_FileStreamClass, g_AdvancedClass,
                                   g_DemuxerClass})
      Class_Register(ctx_, block, nullptr);
    for (const MetaEntry* block : readers_) Class_Register(ctx_, block, nullptr);
    Probe_Install(ctx_);
    session_ = std::make_unique<demuxdrv::Session>(ctx_);
  }
  void TearDown() override {
    session_.reset();
    Context_Destroy(ctx_);
  }

  // The file at a host path, its reader chosen as the player chooses.
  ErrorCode OpenFile(const std::string& path) {
    char16_t url[MAXPATH];
    EXPECT_EQ(PlatPath_FromHost(path.c_str(), url, MAXPATH), ERR_NONE);
    return session_->Open(url);
  }

  // A stream of class stream over bytes in memory (kept by the test).
  Stream* StreamOver(const std::string& bytes, FourCC stream = FOURCC("MEMS")) {
    memory_ = bytes;
    auto* s = reinterpret_cast<Stream*>(Node_Create(ctx_, stream));
    EXPECT_NE(s, nullptr);
    if (s) {
      EXPECT_EQ(Node_Set(&s->Base, STREAM_BLOCK, memory_.data(), memory_.size()), ERR_NONE);
    }
    return s;
  }
  // The reader of class id over bytes in memory.
  ErrorCode OpenMemory(const std::string& bytes, FourCC id) {
    Stream* s = StreamOver(bytes);
    return s ? session_->OpenStream(s, id) : ERR_OUT_OF_MEMORY;
  }

  Demuxer* d() { return session_->Reader(); }

  Context* ctx_ = nullptr;
  std::unique_ptr<demuxdrv::Session> session_;
  std::string memory_;

 private:
  std::vector<const MetaEntry*> readers_;
};

}  // namespace readertest
