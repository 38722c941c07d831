// AVI reader, opened and driven as the player does: the packets of the
// files ffmpeg wrote and of the files crafted from an ffmpeg file's chunks
// equal the reference tool's (sizes, MD5s, times); header rates and
// scales; dropped frames, non-interleaved files, garbage, cut files and
// damaged indexes; DXSB subtitles; seeking through idx1 and OpenDML
// indexes.
#include "formats/avi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/context/platform.h"
#include "framework/object/error.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using demuxdrv::Session;

std::string AviDir() { return testsupport::DataDir() + "/avi/"; }

using Ref = readertest::PacketRef;


class AviTest : public readertest::ReaderTest {
 protected:
  AviTest() : ReaderTest({g_AviReaderClasses}) {}

  // The packets of a file, stream by stream, the subtitle clears left out.
  std::vector<Delivered> Packets() {
    std::vector<Delivered> out;
    for (const Delivered& p : session_->Log().Packets)
      if (p.Size > 0) out.push_back(p);
    std::stable_sort(out.begin(), out.end(), [](const Delivered& a, const Delivered& b) { return a.Stream < b.Stream; });
    return out;
  }
};

// Every file against the reference tool: each packet's size, MD5 and time
// (the reference's time stamps rounded to ticks, as the reader's counts
// are). Key flags: audio and every video key frame the reader marks as
// keys; it takes no flag from the index while reading, so video frames
// the index calls non-key are still marked. PCM is handed on as it lies
// in the blocks: its pieces add up to the reference's chunks.
TEST_F(AviTest, PacketsEqualTheReferenceTool) {
  const char* const files[] = {"mpeg4_mp3.avi", "mpeg4_pcm.avi",  "mpeg4_adpcm.avi", "mpeg4_mp2.avi",
                               "h264_mp3.avi",  "source.avi",     "noninterleaved.avi", "absolute.avi",
                               "dropped.avi",   "garbage.avi",    "scale0.avi",      "odml.avi",
                               "superindex.avi", "cut.avi",       "badindex.avi"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::vector<Ref> refs = readertest::ParsePackets(readertest::Lines(testsupport::ReadFile(AviDir() + file + ".packets")));
    ASSERT_FALSE(refs.empty());
    if (std::string(file) == "cut.avi") {
      // The chunk the cut runs through ends past the file: it is not
      // delivered (the reference tool hands on what is left of it).
      const auto last = std::find_if(refs.rbegin(), refs.rend(), [](const Ref& r) { return r.stream == 0; });
      refs.erase(std::next(last).base());
    }
    ASSERT_EQ(OpenFile(AviDir() + file), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), AVI_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    if (std::string(file) == "noninterleaved.avi") {
      // The audio, stored after all the video, comes through an input of its own.
      ASSERT_EQ(d()->StreamCount, 2);
      EXPECT_EQ(d()->Streams[0]->Reader, Format_Primary(d()));
      EXPECT_EQ(d()->Streams[1]->Reader, Format_Secondary(d()));
    }
    const std::vector<Delivered> got = Packets();
    size_t k = 0;
    for (const Ref& r : refs) {
      ASSERT_LT(k, got.size()) << "packet of stream " << r.stream << " at " << r.time << " missing";
      const Delivered& p = got[k];
      ASSERT_EQ(p.Stream, r.stream);
      const bool fragmented = d()->Streams[p.Stream]->Fragmented;
      if (fragmented) {
        // Pieces of one chunk: the first carries the time.
        EXPECT_EQ(p.Time, r.time);
        int32_t size = 0;
        while (k < got.size() && got[k].Stream == r.stream && size < r.size) size += got[k++].Size;
        EXPECT_EQ(size, r.size);
        continue;
      }
      EXPECT_EQ(p.Size, r.size) << "at " << r.time;
      EXPECT_EQ(p.Md5, r.md5) << "at " << r.time;
      EXPECT_EQ(p.Time, r.time);
      if (r.key) {
        EXPECT_TRUE(p.Key & PACKET_KEY) << "at " << r.time;
      }
      ++k;
    }
    EXPECT_EQ(k, got.size());
  }
}

// Rates and scales of the headers. Video: scale 0 and scale 1 with rate
// 25000 both play at 25 frames per second (the times of the
// source file's frames).
// Audio: sample size 1 at rate 4977 (MP3) counts bytes at 4976.5625 per
// second; VBR MP3 with scale 1152 at 44100 Hz counts a 2304-byte chunk as
// two frames.
TEST_F(AviTest, HeaderRatesAndScales) {
  auto packetsOf = [&](const char* file) {
    EXPECT_EQ(OpenFile(AviDir() + file), ERR_NONE);
    EXPECT_EQ(session_->Run(), ERR_NONE);
    return Packets();
  };
  std::vector<Tick> sourceVideo;  // the source's frames without its empty chunks, at 25 per second
  for (const Ref& r : readertest::ParsePackets(readertest::Lines(testsupport::ReadFile(AviDir() + "absolute.avi.packets"))))
    if (r.stream == 0) sourceVideo.push_back(r.time);
  for (const char* file : {"scale0.avi", "scale1.avi"}) {
    SCOPED_TRACE(file);
    std::vector<Tick> video;
    for (const Delivered& p : packetsOf(file))
      if (p.Stream == 0) video.push_back(p.Time);
    EXPECT_EQ(video, sourceVideo);
  }
  {
    int64_t bytes = 0;
    int n = 0;
    for (const Delivered& p : packetsOf("rate4977.avi")) {
      if (p.Stream != 1) continue;
      EXPECT_EQ(p.Time, static_cast<Tick>((bytes * 262144 + 79625 / 2) / 79625)) << "packet " << n;
      bytes += p.Size;
      ++n;
    }
    EXPECT_GT(n, 300);
  }
  {
    std::vector<std::pair<int32_t, Tick>> audio;
    for (const Delivered& p : packetsOf("vbr.avi"))
      if (p.Stream == 1) audio.emplace_back(p.Size, p.Time);
    auto at = [](int64_t frames) { return static_cast<Tick>((frames * 1152 * 16384 + 22050) / 44100); };
    const std::vector<std::pair<int32_t, Tick>> expected = {{1152, at(0)}, {2304, at(1)}, {1152, at(3)}, {2304, at(4)}};
    EXPECT_EQ(audio, expected);
  }
}

// A DXSB chunk's time text gives the packet's time and end time (an empty
// packet clears the picture then); a chunk without it is passed over.
TEST_F(AviTest, SubtitleChunksCarryTheirTimes) {
  ASSERT_EQ(OpenFile(AviDir() + "dxsb.avi"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 3);
  EXPECT_EQ(d()->Streams[2]->Format.Type, PACKET_SUBTITLE);
  EXPECT_EQ(d()->Streams[2]->Format.Subtitle.FourCC, FOURCC("DXSB"));
  std::vector<std::pair<Tick, int32_t>> sub;
  for (const Delivered& p : session_->Log().Packets)
    if (p.Stream == 2) sub.emplace_back(p.Time, p.Size);
  const std::vector<std::pair<Tick, int32_t>> expected = {{24576, 40}, {49152, 0}};
  EXPECT_EQ(sub, expected);
}

// The AviFps setting spreads the video frames evenly over the audio's
// duration: on before the file is opened, and switched on while it plays
// (the packets read after the change).
TEST_F(AviTest, TheAviFpsSettingSpreadsFramesOverTheAudio) {
  const std::string file = testsupport::ReadFile(AviDir() + "rate4977.avi");
  auto field = [&](size_t strh, int offset) {
    uint32_t v = 0;
    std::memcpy(&v, file.data() + strh + 8 + offset, 4);
    return static_cast<int64_t>(v);
  };
  const size_t video = file.find("strh"), audio = file.find("strh", video + 4);
  const int64_t frames = field(video, 32);
  const int64_t audioTicks = field(audio, 32) * field(audio, 20) * 16384 / field(audio, 24);
  ASSERT_GT(frames, 0);
  ASSERT_LT(audioTicks, frames * 16384 / 25 * 9 / 10);  // clearly shorter than the video
  auto spread = [&](int64_t n) { return static_cast<Tick>((n * audioTicks + frames / 2) / frames); };
  Node* advanced = Platform_Of(ctx_)->Advanced;
  ASSERT_NE(advanced, nullptr);

  ASSERT_EQ(Node_SetBool(advanced, ADVP_AVI_FPS, true), ERR_NONE);
  ASSERT_EQ(OpenFile(AviDir() + "rate4977.avi"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  int64_t n = 0;  // the header counts two frames more than the file holds
  for (const Delivered& p : Packets()) {
    if (p.Stream != 0) continue;
    EXPECT_EQ(p.Time, spread(n));
    ++n;
  }
  EXPECT_GT(n, frames - 4);

  ASSERT_EQ(Node_SetBool(advanced, ADVP_AVI_FPS, false), ERR_NONE);
  ASSERT_EQ(OpenFile(AviDir() + "rate4977.avi"), ERR_NONE);
  ASSERT_EQ(session_->Synchronise(), ERR_SYNCHRONIZED);
  ASSERT_EQ(Node_SetBool(advanced, ADVP_AVI_FPS, true), ERR_NONE);
  const size_t before = session_->Log().Packets.size();
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::vector<Delivered> after(session_->Log().Packets.begin() + static_cast<std::ptrdiff_t>(before),
                               session_->Log().Packets.end());
  Delivered last{};
  for (const Delivered& p : after)
    if (p.Stream == 0) last = p;
  EXPECT_EQ(last.Time, spread(n - 1));
  ASSERT_EQ(Node_SetBool(advanced, ADVP_AVI_FPS, false), ERR_NONE);
}

struct Errors {
  static void Hook(Context*, Node*, FourCC group, int32_t number, FmtArgs) { Seen().emplace_back(group, number); }
  static std::vector<std::pair<FourCC, int32_t>>& Seen() {
    static std::vector<std::pair<FourCC, int32_t>> seen;
    return seen;
  }
};

// Seeks through idx1 (relative and absolute offsets, and in a
// non-interleaved file read through two inputs) and through the OpenDML
// indexes: a seek lands on the first key frame at or after the target
// frame, an exact one on the last key frame at or before it; the audio
// goes on from the landing with its own times.
TEST_F(AviTest, SeeksLandOnKeyFrames) {
  for (const char* file : {"source.avi", "absolute.avi", "noninterleaved.avi", "odml.avi"}) {
    const std::vector<Ref> refs = readertest::ParsePackets(readertest::Lines(testsupport::ReadFile(AviDir() + file + ".packets")));
    std::vector<Ref> keys;
    for (const Ref& r : refs)
      if (r.stream == 0 && r.key) keys.push_back(r);
    ASSERT_GT(keys.size(), 3u);
    auto isAudio = [&](const Delivered& p) {
      for (const Ref& r : refs)
        if (r.stream == 1 && r.time == p.Time && r.md5 == p.Md5) return true;
      return false;
    };
    for (double seconds : {0.5, 1.0, 1.5, 5.0}) {
      for (bool exact : {false, true}) {
        SCOPED_TRACE(std::string(file) + " " + std::to_string(seconds) + (exact ? " exact" : ""));
        ASSERT_EQ(OpenFile(AviDir() + file), ERR_NONE);
        const int64_t frame = static_cast<int64_t>(seconds * 25);
        const Ref* want = nullptr;
        for (const Ref& k : keys) {
          const int64_t n = (static_cast<int64_t>(k.time) * 25 + 8192) / 16384;
          if (exact ? n <= frame : (n >= frame && !want)) want = &k;
        }
        ASSERT_NE(want, nullptr);
        std::vector<Delivered> landing;
        ASSERT_EQ(session_->Seek(static_cast<Tick>(seconds * 16384), exact, &landing), ERR_NONE);
        ASSERT_EQ(landing.size(), 2u);
        EXPECT_EQ(landing[0].Time, want->time);
        EXPECT_EQ(landing[0].Md5, want->md5);
        EXPECT_TRUE(isAudio(landing[1])) << landing[1].Time;
        // Interleaved: the audio from the video's landing; on an input of
        // its own (non-interleaved) it seeks to the time itself.
        const Tick target = static_cast<Tick>(seconds * 16384);
        EXPECT_LE(std::min(std::abs(landing[1].Time - want->time), std::abs(landing[1].Time - target)), 16384 / 4);
      }
    }
  }
}

// An index that cannot be read: the file plays, seeking fails and the
// error is reported once.
TEST_F(AviTest, AnUnreadableIndexIsReportedOnce) {
  Errors::Seen().clear();
  ctx_->ErrorHook = Errors::Hook;
  ASSERT_EQ(OpenFile(AviDir() + "badindex.avi"), ERR_NONE);
  std::vector<Delivered> landing;
  EXPECT_EQ(session_->Seek(16384, false, &landing), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Demuxer_Seek(d(), 8192, -1, false), ERR_NOT_SUPPORTED);
  const std::vector<std::pair<FourCC, int32_t>> once = {{AVI_CLASS, AVI_TEXT_INDEX_CORRUPT}};
  EXPECT_EQ(Errors::Seen(), once);
  EXPECT_EQ(Demuxer_Seek(d(), 0, -1, false), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  EXPECT_FALSE(Packets().empty());
  ctx_->ErrorHook = nullptr;
}

}  // namespace
