// WAV and AIFF readers, opened and driven as the player does: the packets
// of files the reference tools wrote equal the reference tool's packet
// lists and durations; the headers' sizes, rates and compression types;
// seeking; the AIFF text chunks.
#include "formats/wav.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tags/tag.h"
#include "framework/context/platform.h"
#include "framework/object/context_charset.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using demuxdrv::Session;
using readertest::Lines;
using readertest::Md5;

std::string FormatsDir() { return testsupport::DataDir() + "/formats/"; }

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A 16-bit PCM WAV header: RIFF and data sizes as given.
std::string WavHeader(uint32_t riffSize, uint32_t dataSize, uint32_t rate, uint32_t channels) {
  std::string h = "RIFF";
  Put32(&h, riffSize);
  h += "WAVEfmt ";
  Put32(&h, 16);
  Put16(&h, 1);
  Put16(&h, channels);
  Put32(&h, rate);
  Put32(&h, rate * channels * 2);
  Put16(&h, channels * 2);
  Put16(&h, 16);
  h += "data";
  Put32(&h, dataSize);
  return h;
}

// Sample bytes that differ at every position (a packet's MD5 tells where
// it came from).
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + (i >> 8) * 13 + (i >> 16)) & 0xFF);
  return s;
}

class WavTest : public readertest::ReaderTest {
 protected:
  WavTest() : ReaderTest({g_WavReaderClasses}) {}

  // A reader of class id over bytes in memory.
  ErrorCode OpenMemory(const std::string& bytes, FourCC id = WAV_CLASS) { return ReaderTest::OpenMemory(bytes, id); }

  const PacketFormat* Format() { return d()->StreamCount > 0 ? &d()->Streams[0]->Format : nullptr; }

  int64_t DeliveredBytes() {
    int64_t n = 0;
    for (const Delivered& p : session_->Log().Packets) n += p.Size;
    return n;
  }
};

// Every file with a reference list: the player's choice of reader, every
// packet (size, time, key, MD5) and the duration.
TEST_F(WavTest, PacketsAndDurationsEqualTheReferenceTool) {
  std::map<std::string, Tick> durations;
  {
    std::istringstream in(testsupport::ReadFile(FormatsDir() + "durations.txt"));
    std::string name;
    for (Tick t; in >> name >> t;) durations[name] = t;
  }
  ASSERT_FALSE(durations.empty());
  const char* const files[] = {"s16.wav",    "u8.wav",        "s24.wav",        "adpcm_ms.wav", "alaw.wav",
                               "list.wav",   "streamed.wav",  "rmp3.wav",       "oversized.wav", "s16be.aiff",
                               "ima4.aifc",  "sowt.aifc",     "tags.aiff"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string name = file;
    const std::vector<std::string> reference = Lines(testsupport::ReadFile(FormatsDir() + name + ".packets"));
    ASSERT_FALSE(reference.empty()) << "no reference list";
    ASSERT_EQ(OpenFile(FormatsDir() + name), ERR_NONE);
    const bool aiff = name.find(".aif") != std::string::npos;
    EXPECT_EQ(session_->ReaderClass(), aiff ? AIFF_CLASS : WAV_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    EXPECT_EQ(demuxdrv::PacketLines(session_->Log().Packets), reference);
    // The crafted files carry list.wav's samples.
    const auto duration = durations.find(name == "rmp3.wav" || name == "oversized.wav" ? "list.wav" : name);
    ASSERT_NE(duration, durations.end());
    EXPECT_EQ(Node_GetInt(&d()->Base, FORMAT_DURATION), duration->second);
  }
}

// What the headers say: tags (with the mends: sowt little-endian, QuickTime
// IMA4 by its own tag and 64 frames per block, float not taken for PCM),
// rates from the 80-bit number, fact counts.
TEST_F(WavTest, HeadersGiveTheStreamFormat) {
  struct Case {
    const char* file;
    int32_t tag;  // -1: no stream
    int32_t channels, rate, bits, blockAlign, flags;
    Tick duration;
  };
  const Case cases[] = {
      {"s16.wav", WAVE_FORMAT_PCM, 2, 44100, 16, 4, 0, 16384},
      {"u8.wav", WAVE_FORMAT_PCM, 2, 44100, 8, 2, AF_UNSIGNED, 16384},
      {"adpcm_ms.wav", 0x0002, 2, 44100, 4, 1024, 0, 16543},
      {"s16be.aiff", WAVE_FORMAT_PCM, 2, 44100, 16, 4, AF_BYTE_SWAPPED, 16384},
      {"sowt.aifc", WAVE_FORMAT_PCM, 1, 8000, 16, 2, 0, 1638},
      {"ima4.aifc", WAVE_FORMAT_QT_IMA4, 2, 44100, 8, 68, AF_BYTE_SWAPPED, 16406},
      // A compression no decoder takes: its type stands as the tag.
      {"float.aifc", static_cast<int32_t>(FOURCC("fl32")), 1, 8000, 32, 0, 0, 1638},
      // fact: 441000 samples at 44100 Hz is 10 s, whatever the data's size.
      {"fact.wav", WAVE_FORMAT_PCM, 1, 44100, 16, 2, 0, 163840},
      // An 80-bit rate with its sign set has no integer part to take.
      {"badexp.aiff", -1, 0, 0, 0, 0, 0, TICK_NOT_SET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(OpenFile(FormatsDir() + c.file), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    EXPECT_EQ(Node_GetInt(&d()->Base, FORMAT_DURATION), c.duration);
    if (c.tag < 0) {
      EXPECT_EQ(d()->StreamCount, 0);
      EXPECT_TRUE(session_->Log().Packets.empty());
      continue;
    }
    ASSERT_NE(Format(), nullptr);
    const AudioFormat& a = Format()->Audio;
    EXPECT_EQ(Format()->Type, PACKET_AUDIO);
    EXPECT_EQ(a.FormatTag, c.tag);
    EXPECT_EQ(a.Channels, c.channels);
    EXPECT_EQ(a.SampleRate, c.rate);
    EXPECT_EQ(a.Bits, c.bits);
    EXPECT_EQ(a.BlockAlign, c.blockAlign);
    EXPECT_EQ(a.Flags & (AF_UNSIGNED | AF_BYTE_SWAPPED), c.flags);
  }
}

// The data chunk's size: a streamed file's 0xFFFFFFFF (or 0 beside an
// outer size of 0) runs to the end of the file; a size past the file's end
// stops at it; an empty data chunk in a sized file is empty.
TEST_F(WavTest, DataSizesMarksAndTheFileEnd) {
  constexpr uint32_t kRate = 8000;
  const std::string samples = Pattern(1600);  // 0.1 s of 16-bit mono
  struct Case {
    const char* name;
    uint32_t riffSize, dataSize;
    int64_t delivered;
    Tick duration;
  };
  const Case cases[] = {
      {"sized", 36 + 1600, 1600, 1600, 1638},
      {"shorter than the file", 36 + 1000, 1000, 1000, 1024},
      {"streamed mark", 0xFFFFFFFF, 0xFFFFFFFF, 1600, 1638},
      {"zero sizes of a stream", 0, 0, 1600, 1638},
      {"past the end, 2^31 and more", 0x80001024, 0x80001000, 1600, 1638},
      {"empty data chunk", 36 + 1600, 0, 0, TICK_NOT_SET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenMemory(WavHeader(c.riffSize, c.dataSize, kRate, 1) + samples), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    EXPECT_EQ(DeliveredBytes(), c.delivered);
    EXPECT_EQ(Node_GetInt(&d()->Base, FORMAT_DURATION), c.duration);
    for (const Delivered& p : session_->Log().Packets) EXPECT_LE(p.Size, 4096);
  }
}

// A chunk is skipped only when it ends inside the outer chunk: one whose
// size runs past it is read into, so the chunks inside it are found.
TEST_F(WavTest, AChunkRunningPastTheContainerIsReadInto) {
  const std::string samples = Pattern(1600);
  const std::string wav = WavHeader(0, 1600, 8000, 1);
  const std::string head = wav.substr(0, 36);  // up to the data chunk
  std::string junk = "JUNK";
  Put32(&junk, 0x7FFFFFF0);
  std::string riff = head.substr(8) + junk + wav.substr(36) + samples;
  std::string file = "RIFF";
  Put32(&file, static_cast<uint32_t>(riff.size()));
  ASSERT_EQ(OpenMemory(file + riff), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  EXPECT_EQ(DeliveredBytes(), 1600);
}

// Seeking lands on a block boundary of the sample data: 2.5 s into 16-bit
// stereo at 44100 Hz is 441000 bytes after the data's start.
TEST_F(WavTest, SeeksLandOnBlockBoundaries) {
  const size_t dataStart = 44;
  const std::string samples = Pattern(3 * 176400);
  const std::string file = WavHeader(36 + static_cast<uint32_t>(samples.size()), static_cast<uint32_t>(samples.size()),
                                     44100, 2) + samples;
  const std::string path = testsupport::TempPath("three_seconds.wav");
  ASSERT_TRUE(testsupport::WriteFile(path, file));
  struct Case {
    Tick time;
    bool exact;
    size_t offset;  // into the sample data
  };
  const Case cases[] = {
      {40960, false, 441000},  // 2.5 s
      {40960, true, 441000},
      {1000, false, 10764},  // 1000 x 176400 / 16384 = 10766.6, down to a 4-byte frame
      {0, false, 0},
      {TICKSPERSEC * 10, false, samples.size()},  // beyond the end: at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ASSERT_EQ(OpenFile(path), ERR_NONE);
    std::vector<Delivered> landing;
    ASSERT_EQ(session_->Seek(c.time, c.exact, &landing), ERR_NONE);
    if (c.offset == samples.size()) {
      EXPECT_TRUE(landing.empty());
      continue;
    }
    ASSERT_EQ(landing.size(), 1u);
    const size_t size = std::min<size_t>(4096, samples.size() - c.offset);
    EXPECT_EQ(landing[0].Size, static_cast<int32_t>(size));
    EXPECT_EQ(landing[0].Md5, Md5(file.substr(dataStart + c.offset, size)));
    EXPECT_EQ(landing[0].Time, static_cast<Tick>((static_cast<int64_t>(c.offset) * TICKSPERSEC + 88200) / 176400));
  }
}

// Without a byte rate (a coding the reader cannot time) a seek by time is
// refused; a seek to the start still works.
TEST_F(WavTest, SeekingByTimeNeedsAByteRate) {
  ASSERT_EQ(OpenFile(FormatsDir() + "float.aifc"), ERR_NONE);
  ASSERT_EQ(session_->Synchronise(), ERR_SYNCHRONIZED);
  EXPECT_EQ(Demuxer_Seek(d(), 100, -1, false), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Demuxer_Seek(d(), 0, -1, false), ERR_NONE);
}

// NAME, AUTH and "(c) " are reported for the whole file as the reference
// tool reads them.
TEST_F(WavTest, AiffTextChunksAreReportedAsTags) {
  std::map<std::string, std::string> reference;
  for (const std::string& line : Lines(testsupport::ReadFile(FormatsDir() + "tags.aiff.tags"))) {
    const size_t eq = line.find('=');
    reference[line.substr(4, eq - 4)] = line.substr(eq + 1);  // "TAG:key=value"
  }
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_EQ(OpenFile(FormatsDir() + "tags.aiff"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::map<FourCC, std::string> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) {
    EXPECT_EQ(t.Stream, 0);
    char text[256];
    Charset_ToUtf8(ctx_, text, sizeof(text), t.Text.c_str());
    tags[t.Key] = text;
  }
  EXPECT_EQ(tags[TAG_TITLE], reference["title"]);
  EXPECT_EQ(tags[TAG_ARTIST], reference["author"]);
  EXPECT_EQ(tags[TAG_COPYRIGHT], reference["copyright"]);
}

}  // namespace
