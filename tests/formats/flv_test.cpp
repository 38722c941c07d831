// FLV reader, opened and driven as the player does: the packets of files
// ffmpeg wrote equal the reference tool's; a file whose previous-tag sizes
// are all 0; damaged script data (unknown AMF type, a keyframe array
// claiming 2^31 entries, objects nested 1000 deep); a mid-stream change of
// the AVC set-up; seeks by the keyframe index, into the middle of a tag and
// by a server that restarts the stream at a time.
#include "formats/flv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/tags/tag.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "tests/support/scripted_net_stream.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using readertest::Lines;
using readertest::Split;

std::string FlvDir() { return testsupport::DataDir() + "/flv/"; }

struct Tag {
  size_t Position;  // of the type byte
  int Type;
  uint32_t Size;
  uint32_t Time;  // ms
  bool Key;       // a video key frame
};

// The file's tag chain.
std::vector<Tag> Tags(const std::string& file) {
  std::vector<Tag> tags;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    return v;
  };
  for (size_t at = be(5, 4) + 4; at + 11 <= file.size();) {
    const Tag t{at, static_cast<uint8_t>(file[at]), be(at + 1, 3), be(at + 4, 3) | be(at + 7, 1) << 24,
                file[at] == 9 && (be(at + 11, 1) >> 4) == 1};
    tags.push_back(t);
    at += 11 + t.Size + 4;
  }
  return tags;
}

class FlvTest : public readertest::ReaderTest {
 protected:
  FlvTest() : ReaderTest({g_FlvReaderClass}) {}

  std::vector<std::string> Ours() { return demuxdrv::PacketLines(session_->Log().Packets); }
};

// Files as ffmpeg writes them and a copy whose previous-tag sizes are all
// 0 (the script tag's 0 turns the check off): the reference tool's packets,
// and the stream formats from the tags' first bytes and the metadata.
TEST_F(FlvTest, PacketsEqualTheReferenceTool) {
  struct Case {
    const char* file;
    const char* reference;
    int video;          // pin of the video stream, -1 none
    int32_t audioTag;   // wave format tag of the audio stream
    int32_t rate, bits, channels;
  };
  const Case cases[] = {
      {"flv1_mp3.flv", "flv1_mp3.flv", 1, 0x55, 44100, 16, 1},  // audio byte 0x2E
      {"zero_sizes.flv", "flv1_mp3.flv", 1, 0x55, 44100, 16, 1},
      // The first and the fifth audio tag say PCM by one flipped bit: the
      // stream stays the MP3 the metadata names, every tag read as MP3.
      {"pcm_flag.flv", "flv1_mp3.flv", 1, 0x55, 44100, 16, 1},
      {"h264_aac.flv", "h264_aac.flv", 0, 0xAAC0, 44100, 16, 2},
      {"adpcm.flv", "adpcm.flv", -1, 0xCE00, 22050, 16, 1},
      {"pcm.flv", "pcm.flv", -1, 1, 22050, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(OpenFile(FlvDir() + c.file), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), FLV_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    readertest::ExpectReferencePackets(Ours(), Lines(testsupport::ReadFile(FlvDir() + c.reference + ".packets")), c.video);
    Demuxer* d = session_->Reader();
    for (int i = 0; i < d->StreamCount; ++i) {
      const PacketFormat& f = d->Streams[i]->Format;
      if (i == c.video) {
        EXPECT_EQ(f.Type, PACKET_VIDEO);
        EXPECT_EQ(f.Video.Width, 176);
        EXPECT_EQ(f.Video.Height, 144);
        EXPECT_EQ(f.PacketRate.Num, 25000);
        EXPECT_EQ(f.PacketRate.Den, 1000);
        continue;
      }
      EXPECT_EQ(f.Type, PACKET_AUDIO);
      EXPECT_EQ(f.Audio.FormatTag, c.audioTag);
      EXPECT_EQ(f.Audio.SampleRate, c.rate);
      EXPECT_EQ(f.Audio.Bits, c.bits);
      EXPECT_EQ(f.Audio.Channels, c.channels);
    }
    EXPECT_NEAR(d->Duration, TICKSPERSEC, TICKSPERSEC / 5);  // the metadata duration
  }
  // The set-up records of H.264 and AAC are the streams' extra data.
  ASSERT_EQ(OpenFile(FlvDir() + "h264_aac.flv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const PacketFormat& video = session_->Reader()->Streams[0]->Format;
  EXPECT_EQ(video.Video.Pixel.FourCC, FOURCC("H264"));
  ASSERT_GT(video.ExtraLength, 6);
  EXPECT_EQ(static_cast<const uint8_t*>(video.Extra)[0], 1);  // avcC version
  EXPECT_GE(session_->Reader()->Streams[1]->Format.ExtraLength, 2);  // the AudioSpecificConfig
}

TEST_F(FlvTest, MetadataTextsAreReported) {
  ASSERT_EQ(OpenFile(FlvDir() + "flv1_mp3.flv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::map<FourCC, std::u16string> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) tags[t.Key] = t.Text;
  EXPECT_EQ(tags[TAG_TITLE], u"Test title");
  EXPECT_EQ(tags[TAG_ARTIST], u"Test artist");
  EXPECT_EQ(session_->Reader()->Streams[1]->Format.Video.Pixel.FourCC, FOURCC("FLV1"));
}

// Script data that does not parse (an unknown AMF type, a keyframe array
// claiming 2^31 entries, objects nested 1000 deep) resets the tag search:
// the reader finds the chain again after it and loses at most the first
// tag that follows; nothing is allocated by the claimed count.
TEST_F(FlvTest, DamagedScriptDataLosesAtMostOneTag) {
  struct Case {
    const char* file;
    const char* reference;
  };
  const Case cases[] = {{"corrupt_script.flv", "flv1_mp3.flv"},
                        {"huge_keyframes.flv", "h264_aac.flv"},
                        {"deep_amf.flv", "flv1_mp3.flv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(OpenFile(FlvDir() + c.file), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::vector<std::string> reference = Lines(testsupport::ReadFile(FlvDir() + c.reference + ".packets"));
    const std::vector<std::string> ours = Ours();
    EXPECT_GE(ours.size() + 2, reference.size());
    for (const std::string& line : ours) {
      // The stream numbers may differ when the first tag was lost; size and MD5 may not.
      const std::vector<std::string> f = Split(line, ',');
      const bool found = std::any_of(reference.begin(), reference.end(), [&](const std::string& r) {
        const std::vector<std::string> g = Split(r, ',');
        return g[2] == f[2] && g[4] == f[4];
      });
      EXPECT_TRUE(found) << line;
    }
  }
}

// A second H.264 stream with another set-up spliced after the first: the
// consumer is given the new set-up as the stream's format, and every
// packet is delivered.
TEST_F(FlvTest, NewAvcSetUpReachesTheConsumer) {
  ASSERT_EQ(OpenFile(FlvDir() + "avcc_change.flv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  readertest::ExpectReferencePackets(Ours(), Lines(testsupport::ReadFile(FlvDir() + "avcc_change.flv.packets")), 0);
  std::string hex = testsupport::ReadFile(FlvDir() + "avcc_change.avcc");
  hex.erase(hex.find_last_not_of("\r\n") + 1);
  std::string expected;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) expected.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  Pin consumer{};
  ASSERT_EQ(Node_Get(&session_->Reader()->Base, FORMAT_STREAM_PIN, &consumer, sizeof(consumer)), ERR_NONE);
  ASSERT_NE(consumer.Node_, nullptr);
  PacketFormat given{};  // a shallow copy: the consumer keeps the extra data
  ASSERT_EQ(Node_Get(consumer.Node_, consumer.Id | PARAM_PIN_FORMAT, &given, sizeof(given)), ERR_NONE);
  ASSERT_EQ(given.ExtraLength, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(given.Extra), expected.size()), expected);
}

// Seeks by the keyframe index: between two keyframes an exact seek lands
// on the earlier one, an inexact one on the later one.
TEST_F(FlvTest, SeekByTheKeyframeIndex) {
  std::vector<Tick> keys;
  for (const std::string& line : Lines(testsupport::ReadFile(FlvDir() + "h264_aac.flv.packets"))) {
    const std::vector<std::string> f = Split(line, ',');
    if (f[0] == "0" && f[3] == "K") keys.push_back(std::stoi(f[1]));
  }
  ASSERT_GE(keys.size(), 3u);
  const Tick between = (keys[1] + keys[2]) / 2;
  for (bool exact : {true, false}) {
    SCOPED_TRACE(exact);
    ASSERT_EQ(OpenFile(FlvDir() + "h264_aac.flv"), ERR_NONE);
    std::vector<Delivered> landing;
    ASSERT_EQ(session_->Seek(between, exact, &landing), ERR_NONE);
    ASSERT_FALSE(landing.empty());
    EXPECT_EQ(landing[0].Time, exact ? keys[1] : keys[2]);
    EXPECT_TRUE(landing[0].Key & PACKET_KEY);
  }
}

// A seek to a file position inside a tag: the chain is found again from
// the second tag start after it (the first is only a candidate), and the
// reader reads on to the end.
TEST_F(FlvTest, SeekIntoTheMiddleOfATagFindsTheChain) {
  const std::string file = testsupport::ReadFile(FlvDir() + "flv1_mp3.flv");
  const std::vector<Tag> tags = Tags(file);
  ASSERT_GT(tags.size(), 20u);
  const Tag& middle = tags[10];
  const filepos_t position = static_cast<filepos_t>(middle.Position + 11 + middle.Size / 2);
  ASSERT_EQ(OpenFile(FlvDir() + "flv1_mp3.flv"), ERR_NONE);
  ASSERT_EQ(session_->Synchronise(), ERR_SYNCHRONIZED);
  ASSERT_EQ(Demuxer_Seek(session_->Reader(), -1, position, false), ERR_NONE);
  const size_t before = session_->Log().Packets.size();
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const std::vector<Delivered>& log = session_->Log().Packets;
  ASSERT_GT(log.size(), before);
  // Each packet after the seek is the data of a tag after the first start
  // that follows the position; the last tag of the file is delivered.
  std::map<std::string, size_t> tagOf;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].Type != 8 && tags[i].Type != 9) continue;
    tagOf[readertest::Md5(file.substr(tags[i].Position + 12, tags[i].Size - 1))] = i;
  }
  size_t last = 0;
  for (size_t k = before; k < log.size(); ++k) {
    ASSERT_TRUE(tagOf.count(log[k].Md5)) << k;
    EXPECT_GE(tagOf[log[k].Md5], 12u);
    last = std::max(last, tagOf[log[k].Md5]);
  }
  EXPECT_EQ(last, tags.size() - 1);
}

// A stream whose server restarts at a time: the seek asks the stream for
// the time and reads the new response from its start, without the index;
// its packets keep their own times. A stream that refuses falls back on
// the index.
TEST_F(FlvTest, ServerSeekRestartsTheStreamAtTheTime) {
  const std::string file = testsupport::ReadFile(FlvDir() + "h264_aac.flv");
  const std::vector<Tag> tags = Tags(file);
  // The restart: the file's header and its tags from the first key frame at or after 0.5 s.
  size_t from = 0;
  while (from < tags.size() && !(tags[from].Key && tags[from].Time >= 500)) ++from;
  ASSERT_LT(from, tags.size());
  const std::string restart = file.substr(0, 13) + file.substr(tags[from].Position);
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    teststream::Script script;
    script.Body = file;
    script.AcceptSeekTime = accept;
    script.Respond = [&](const teststream::Request&) { return restart; };
    Stream* input = teststream::Open(ctx_, &script);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(session_->OpenStream(input, FLV_CLASS), ERR_NONE);
    std::vector<Delivered> landing;
    ASSERT_EQ(session_->Seek(9011, true, &landing), ERR_NONE);
    ASSERT_FALSE(landing.empty());
    if (accept) {
      ASSERT_EQ(script.Requests.size(), 1u);
      EXPECT_EQ(script.Requests[0].SeekTime, 9011);
      EXPECT_EQ(landing[0].Time, static_cast<Tick>((tags[from].Time * 16384 + 500) / 1000));
    } else {
      EXPECT_TRUE(script.Requests.empty());
      EXPECT_LT(landing[0].Time, 9011);
    }
    EXPECT_TRUE(landing[0].Key & PACKET_KEY);
  }
}

}  // namespace
