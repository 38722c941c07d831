// The MPEG audio file reader on ffmpeg-made files: the stream it announces,
// the duration from a Xing (or Info) or VBRI header against ffprobe's, and where seeks
// land by the Xing table of contents, the VBRI table or the byte rate
// (computed here in floating point from the headers' own figures).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "audio/mpa/mpa_decoder.h"
#include "tests/engine/raw_support.h"

using namespace raw_test;

namespace {

std::string Dir() { return testsupport::DataDir() + "/mpeg-audio/file/"; }

uint32_t Be(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | uint8_t(s[at + static_cast<size_t>(i)]);
  return v;
}

size_t Id3Size(const std::string& s) {
  if (s.compare(0, 3, "ID3") != 0) return 0;
  return 10 + (size_t(s[6] & 0x7F) << 21 | size_t(s[7] & 0x7F) << 14 | size_t(s[8] & 0x7F) << 7 | size_t(s[9] & 0x7F));
}

// ffprobe's durations in seconds.
std::map<std::string, double> ProbedDurations() {
  std::map<std::string, double> out;
  std::ifstream in(Dir() + "references.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, file;
    double seconds = 0;
    if (fields >> kind >> file >> seconds && kind == "duration") out[file] = seconds;
  }
  return out;
}

class MpaFileTest : public RawTest {
 protected:
  void SetUp() override {
    RawTest::SetUp();
    Class_Register(ctx_, g_FlowClasses, nullptr);
    Class_Register(ctx_, g_CodecClasses, nullptr);
    Class_Register(ctx_, g_MpegAudioClasses, nullptr);
  }
  MpegAudioFile* file() { return reinterpret_cast<MpegAudioFile*>(demuxer_); }
  // Opens bytes written to a temporary file.
  ErrorCode OpenBytes(const std::string& bytes, const std::string& name) {
    const std::string path = testsupport::TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return OpenFile(MPA_FILE_CLASS, ProgramPath(path), false);
  }
  // Where a seek to time lands.
  filepos_t SeekTo(Tick time) {
    EXPECT_EQ(Demuxer_Seek(demuxer_, time, -1, true), ERR_NONE);
    return file()->Base.SeekPos;
  }
};

TEST_F(MpaFileTest, AnnouncesTheStreamAndTheDurationOfItsHeader) {
  const std::map<std::string, double> probed = ProbedDurations();
  struct Case {
    const char* name;
    bool vbrHeader, toc, vbri;
  };
  // info.mp3: a constant-rate file whose Info header lies in a frame of
  // 56 kbit/s before the stream's 32 kbit/s; timed by that rate it would
  // last 0.63 s.
  for (const Case& c : {Case{"xing.mp3", true, true, false}, Case{"vbri.mp3", true, false, true},
                        Case{"cbr.mp3", false, false, false}, Case{"info.mp3", true, true, false}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = testsupport::ReadFile(Dir() + c.name);
    ASSERT_EQ(OpenFile(MPA_FILE_CLASS, ProgramPath(Dir() + c.name), false), ERR_NONE);
    EXPECT_EQ(demuxer_->DataStart, static_cast<filepos_t>(Id3Size(bytes)));
    ASSERT_EQ(demuxer_->StreamCount, 1);
    const PacketFormat& f = demuxer_->Streams[0]->Format;
    EXPECT_EQ(f.Audio.FormatTag, 0x55);
    EXPECT_EQ(f.Audio.SampleRate, 44100);
    EXPECT_EQ(f.Audio.Channels, 1);
    EXPECT_EQ(file()->HasVbrHeader, c.vbrHeader);
    EXPECT_EQ(file()->TocValid, c.toc);
    EXPECT_EQ(file()->VbriTable != nullptr, c.vbri);
    if (c.vbrHeader) {
      ASSERT_TRUE(probed.count(c.name));
      EXPECT_NEAR(demuxer_->Duration, probed.at(c.name) * TICKSPERSEC, 1.0);
      EXPECT_NEAR(f.ByteRate, file()->DataBytes * double(TICKSPERSEC) / demuxer_->Duration, 1.0);
    } else {
      EXPECT_EQ(f.ByteRate, 8000);  // 64 kbit/s from the frame header
      EXPECT_EQ(file()->DataBytes, static_cast<int32_t>(bytes.size() - Id3Size(bytes)));
    }
  }
}

// Seeks by the Xing table of contents (interpolated within its percent),
// by the VBRI table (entries summed, interpolated within the last), and by
// the byte rate when the table of contents falls somewhere or the VBRI
// header's table is unusable (entries of 5 bytes, no entries).
TEST_F(MpaFileTest, SeeksLandWhereTheHeadersPutTheTime) {
  const std::string xing = testsupport::ReadFile(Dir() + "xing.mp3");
  const std::string vbri = testsupport::ReadFile(Dir() + "vbri.mp3");
  const size_t xs = Id3Size(xing), vs = Id3Size(vbri);
  ASSERT_EQ(xing.compare(xs + 4 + 17, 4, "Xing"), 0);
  ASSERT_EQ(vbri.compare(vs + 36, 4, "VBRI"), 0);
  const size_t tocAt = xs + 4 + 17 + 16;
  const double xingBytes = Be(xing, xs + 4 + 17 + 12, 4);
  const int vbriCount = static_cast<int>(Be(vbri, vs + 36 + 18, 2)) + 1;

  std::string falling = xing;
  falling[tocAt + 50] = static_cast<char>(uint8_t(falling[tocAt + 49]) - 1);
  std::string wideEntries = vbri;
  wideEntries[vs + 36 + 23] = 5;
  std::string noEntries = vbri;
  noEntries[vs + 36 + 18] = noEntries[vs + 36 + 19] = 0;

  enum How { kToc, kVbri, kByteRate };
  struct Case {
    const char* name;
    const std::string* bytes;
    How how;
  };
  const Case cases[] = {
      {"Xing", &xing, kToc},
      {"VBRI", &vbri, kVbri},
      {"Xing table falling", &falling, kByteRate},
      {"VBRI entries of 5 bytes", &wideEntries, kByteRate},
      {"VBRI without entries", &noEntries, kByteRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenBytes(*c.bytes, "seek.mp3"), ERR_NONE);
    const double duration = demuxer_->Duration;
    ASSERT_GT(duration, 0);
    EXPECT_EQ(file()->TocValid, c.how == kToc);
    EXPECT_EQ(file()->VbriTable != nullptr, c.how == kVbri);
    const filepos_t start = demuxer_->DataStart;
    const int32_t byteRate = demuxer_->Streams[0]->Format.ByteRate;
    for (const double seconds : {0.1, 0.77, 1.5, 2.999, 3.03, 60.0}) {
      const Tick time = static_cast<Tick>(seconds * TICKSPERSEC);
      const double t = std::min<double>(time, duration);
      double want = 0;
      if (c.how == kToc) {
        const double percent = std::min(99.0, std::floor(t * 100 / duration));
        const double a = uint8_t((*c.bytes)[tocAt + size_t(percent)]);
        const double b = percent == 99 ? 256 : uint8_t((*c.bytes)[tocAt + size_t(percent) + 1]);
        want = start + xingBytes * (a + (t * 100 / duration - percent) * (b - a)) / 256;
      } else if (c.how == kVbri) {
        const double step = std::floor(duration / vbriCount), k = std::min<double>(t / step, vbriCount);
        const int whole = static_cast<int>(std::ceil(k));
        double sum = 0, last = 0;
        for (int i = 0; i < whole; ++i) sum += last = Be(*c.bytes, vs + 36 + 26 + 2 * size_t(i), 2);
        want = start + sum - last * (whole - k);
      } else {
        want = start + std::floor(t * byteRate / TICKSPERSEC);
      }
      EXPECT_NEAR(static_cast<double>(SeekTo(time)), want, 2.0) << seconds << " s";
      EXPECT_EQ(file()->Base.SeekTime, static_cast<Tick>(t)) << seconds << " s";
    }
  }
}

}  // namespace
