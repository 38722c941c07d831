// NSV reader, opened and driven as the player does: the video packets of
// files written from ffmpeg's streams equal the reference tool's (sizes,
// MD5s, times from the picture count at the sync header's rate), the
// audio is timed at each sync header; auxiliary chunks, impossible
// lengths and garbage; a seek by the file's share.
#include "formats/nsv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/context/platform.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using demuxdrv::Session;

std::string NsvDir() { return testsupport::DataDir() + "/nsv/"; }

struct Ref {
  int stream;
  Tick time;
  int32_t size;
  std::string md5;
};

std::vector<Ref> ReadRefs(const std::string& path) {
  std::vector<Ref> refs;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    Ref r{};
    char key = 0;
    char md5[64] = {};
    if (std::sscanf(line.c_str(), "%d,%d,%d,%c,%40s", &r.stream, &r.time, &r.size, &key, md5) == 5) {
      r.md5 = md5;
      refs.push_back(r);
    }
  }
  return refs;
}

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}

// A frame: "NSVs" (VP62 video, no audio, rate byte 25) or 0xBEEF, then the
// frame header, auxiliary chunks of the given lengths and the rest of the
// video length as bytes of value fill.
std::string Frame(bool sync, const std::vector<int>& aux, int videoLength, char fill) {
  std::string f = sync ? std::string("NSVsVP62NONE") : std::string("\xEF\xBE", 2);
  if (sync) {
    Put16(&f, 176);
    Put16(&f, 144);
    f.push_back(25);
    Put16(&f, 0);
  }
  f.push_back(static_cast<char>(aux.size() | (videoLength & 15) << 4));
  Put16(&f, static_cast<uint32_t>(videoLength >> 4));
  Put16(&f, 0);
  int left = videoLength;
  for (int length : aux) {
    Put16(&f, static_cast<uint32_t>(length));
    f += "AUXD" + std::string(static_cast<size_t>(length), 'a');
    left -= length + 6;
  }
  f += std::string(static_cast<size_t>(std::max(left, 0)), fill);
  return f;
}

class NsvTest : public readertest::ReaderTest {
 protected:
  NsvTest() : ReaderTest({g_NsvReaderClasses}) {}
  ErrorCode OpenMemory(const std::string& bytes) { return ReaderTest::OpenMemory(bytes, NSV_CLASS); }

  // The packets of one stream, the pieces of a payload split between input
  // blocks joined (their sizes; the MD5 only of a payload in one piece).
  std::vector<Ref> Payloads(int stream, bool timedStarts) {
    std::vector<Ref> out;
    for (const Delivered& p : session_->Log().Packets) {
      if (p.Stream != stream) continue;
      if (timedStarts && p.Time < 0 && !out.empty()) {
        out.back().size += p.Size;
        out.back().md5.clear();
        continue;
      }
      out.push_back({p.Stream, p.Time, p.Size, p.Md5});
    }
    return out;
  }
};

// The video of every file (H.264 at 25, 30000/1001 (rate byte 0x81) and
// 30 (0x1E) per second, with auxiliary chunks) equals the reference
// tool's; the audio bytes add up to its, timed at every sync header (every
// tenth frame) and at the first payload.
TEST_F(NsvTest, VideoEqualsTheReferenceToolAndAudioIsTimedAtSyncHeaders) {
  struct Case {
    const char* file;
    int64_t rateNum, rateDen;
  };
  const Case cases[] = {{"h264_mp3.nsv", 25, 1}, {"h264_aac.nsv", 25, 1}, {"rate81.nsv", 30000, 1001}, {"rate1e.nsv", 30, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<Ref> refs = ReadRefs(NsvDir() + c.file + ".packets");
    ASSERT_EQ(OpenFile(NsvDir() + c.file), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), NSV_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    ASSERT_EQ(session_->Reader()->StreamCount, 2);
    const PacketFormat& v = session_->Reader()->Streams[0]->Format;
    EXPECT_EQ(v.Video.Pixel.FourCC, FOURCC("H264"));
    EXPECT_EQ(v.PacketRate.Num, c.rateNum);
    EXPECT_EQ(v.PacketRate.Den, c.rateDen);
    std::vector<Ref> refVideo;
    int64_t refAudioBytes = 0;
    for (const Ref& r : refs) {
      if (r.stream == 0) refVideo.push_back(r);
      if (r.stream == 1) refAudioBytes += r.size;
    }
    const std::vector<Ref> video = Payloads(0, true);
    ASSERT_EQ(video.size(), refVideo.size());
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i].size, refVideo[i].size) << i;
      if (!video[i].md5.empty()) {
        EXPECT_EQ(video[i].md5, refVideo[i].md5) << i;
      }
      EXPECT_EQ(video[i].time, refVideo[i].time) << i;
    }
    int64_t audioBytes = 0;
    int frame = 0;
    for (const Delivered& p : session_->Log().Packets) {
      if (p.Stream != 1) continue;
      audioBytes += p.Size;
      if (p.Time >= 0) {
        EXPECT_EQ(p.Time, refVideo[static_cast<size_t>(frame)].time) << frame;
        frame += 10;
      }
    }
    EXPECT_EQ(audioBytes, refAudioBytes);
    EXPECT_EQ(frame, 30);
  }
}

// Auxiliary chunks are passed over and count against the video length
// (10 + 6 and 20 + 6 bytes of 1036 leave 994); a chunk longer than what
// is left of the video drops its frame, and so do lengths no frame can
// have; reading goes on with the next frame.
TEST_F(NsvTest, AuxiliaryChunksAndImpossibleLengths) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<int32_t> sizes;
  };
  std::string impossibleAudio = std::string("\xEF\xBE", 2) + std::string("\x00\x00\x00\x41\x9C", 5);  // audio 40001
  const Case cases[] = {
      {"two chunks", Frame(true, {10, 20}, 1036, 'v'), {994}},
      {"a chunk longer than the video", Frame(true, {40}, 30, 'v') + Frame(true, {}, 100, 'w'), {100}},
      {"audio beyond 32768", Frame(true, {}, 50, 'v') + impossibleAudio + Frame(false, {}, 60, 'w'), {50, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenMemory(c.file), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    std::vector<int32_t> sizes;
    for (const Delivered& p : session_->Log().Packets) sizes.push_back(p.Size);
    EXPECT_EQ(sizes, c.sizes);
  }
}

// Garbage of more than 32 KB between frames and a frame of impossible
// length: everything the reference tool finds is delivered too, and the
// reader ends cleanly.
TEST_F(NsvTest, GarbageAndDroppedFramesEndCleanly) {
  std::vector<int32_t> reference;
  for (const Ref& r : ReadRefs(NsvDir() + "hostile.nsv.packets"))
    if (r.stream == 0) reference.push_back(r.size);
  ASSERT_EQ(OpenFile(NsvDir() + "hostile.nsv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::vector<int32_t> video;
  for (const Ref& p : Payloads(0, true)) video.push_back(p.size);
  size_t k = 0;
  for (int32_t size : video)
    if (k < reference.size() && size == reference[k]) ++k;
  EXPECT_EQ(k, reference.size());
  EXPECT_GE(video.size(), reference.size());
}

// A seek by time goes to the file's share of the data after the header,
// and delivery starts at the next sync header with the seek's time.
TEST_F(NsvTest, SeekGoesToTheShareOfTheFile) {
  const std::string file = testsupport::ReadFile(NsvDir() + "h264_mp3.nsv");
  const std::vector<Ref> refs = ReadRefs(NsvDir() + "h264_mp3.nsv.packets");
  const size_t dataStart = 28;
  const size_t middle = dataStart + (file.size() - dataStart) / 2;
  int syncs = 0;
  for (size_t at = file.find("NSVs"); at != std::string::npos && at < middle; at = file.find("NSVs", at + 4)) ++syncs;
  ASSERT_EQ(OpenFile(NsvDir() + "h264_mp3.nsv"), ERR_NONE);
  EXPECT_EQ(session_->Reader()->Duration, 16384);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(8192, false, &landing), ERR_NONE);
  ASSERT_FALSE(landing.empty());
  EXPECT_EQ(landing[0].Time, 8192);
  // The frame of the next sync header (its pieces, when split between blocks).
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const std::vector<Delivered>& log = session_->Log().Packets;
  size_t at = log.size();
  while (at > 0 && !(log[at - 1].Stream == 0 && log[at - 1].Time == 8192)) --at;
  ASSERT_GT(at, 0u);
  int32_t size = log[at - 1].Size;
  for (size_t k = at; k < log.size() && !(log[k].Stream == 0 && log[k].Time >= 0); ++k)
    if (log[k].Stream == 0) size += log[k].Size;
  EXPECT_EQ(size, refs[static_cast<size_t>(syncs * 10)].size);
}

}  // namespace
