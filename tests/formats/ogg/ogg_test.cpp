// Ogg reader, opened and driven as the player does: Vorbis streams go out
// as the framing library's packet records with the parsed information lent
// through Extra; Speex packets go out whole as the reference tool lists
// them, the comment packet as tags only; a chained file carries on with the
// second stream's set-up; damaged and foreign input ends cleanly.
// The reader works over libraries the 32-bit ARM cross build does not have.
#include "formats/ogg/ogg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tags/tag.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using readertest::Lines;
using readertest::Split;

std::string Data(const std::string& name) { return testsupport::ReadFile(testsupport::DataDir() + "/" + name); }

// The size and MD5 fields of packet lines (the reference tool times every
// packet; the reader times a page's last packet from its granule).
std::vector<std::string> SizesAndHashes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    const std::vector<std::string> f = Split(l, ',');
    out.push_back(f[2] + "," + f[4]);
  }
  return out;
}

class OggTest : public readertest::ReaderTest {
 protected:
  OggTest() : ReaderTest({g_OggReaderClasses}) {}

  const std::vector<demuxdrv::Delivered>& Packets() { return session_->Log().Packets; }
  // Packets delivered with a time, in order.
  std::vector<Tick> KnownTimes() {
    std::vector<Tick> times;
    for (const demuxdrv::Delivered& p : Packets())
      if (p.Time >= 0) times.push_back(p.Time);
    return times;
  }
};

TEST_F(OggTest, VorbisPacketsGoOutAsRecordsWithTheParsedInformation) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/speech/vorbis.ogg"), ERR_NONE);
  EXPECT_EQ(session_->ReaderClass(), OGG_CLASS);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  const PacketFormat& f = d()->Streams[0]->Format;
  EXPECT_EQ(f.Type, PACKET_AUDIO);
  EXPECT_EQ(f.Audio.FormatTag, OGG_VORBIS_FORMAT_TAG);
  EXPECT_EQ(f.Audio.SampleRate, 22050);
  EXPECT_EQ(f.Audio.Channels, 2);
  ASSERT_EQ(f.ExtraLength, -1);
  const auto* info = static_cast<const vorbis_info*>(f.Extra);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->rate, 22050);
  EXPECT_EQ(info->channels, 2);

  const std::vector<std::string> reference = Lines(Data("ogg/vorbis.packets"));
  ASSERT_EQ(Packets().size(), reference.size());
  for (const demuxdrv::Delivered& p : Packets()) EXPECT_EQ(p.Size, static_cast<int32_t>(sizeof(ogg_packet)));
  // The first packet starts at 0; the last page ends at sample 11025.
  EXPECT_EQ(Packets().front().Time, 0);
  EXPECT_EQ(KnownTimes().back(), 11025 * 16384 / 22050);
  EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
  // The duration scan reads the last page's granule.
  EXPECT_EQ(d()->Duration, 11025 * 16384 / 22050);
}

// Each Vorbis packet's bytes (through its record) are the reference tool's.
// A packet that ends a page carries the page's granule position as its
// time: where the reference tool ends that packet. The stream's first
// packet starts at 0; the others carry no time.
TEST_F(OggTest, VorbisPacketsEqualTheReferenceTool) {
  struct File {
    const char* Path;
    const char* Reference;  // in tests/data/ogg, timed by the packets' ends
    int32_t Stream;
  };
  const File files[] = {
      {"speech/vorbis.ogg", "vorbis.end.packets", 0},
      {"ogg/packed.ogg", "packed.end.packets", 0},
      {"ogg/theora.ogv", "theora.end.packets", 1},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.Path);
    ASSERT_EQ(OpenFile(testsupport::DataDir() + "/" + file.Path), ERR_NONE);
    session_->Log().Unwrap = Ogg_VorbisPacketBytes;
    ASSERT_EQ(session_->Run(), ERR_NONE);
    std::vector<readertest::PacketRef> refs;
    for (const readertest::PacketRef& r : readertest::ParsePackets(Lines(Data(std::string("ogg/") + file.Reference))))
      if (r.stream == file.Stream) refs.push_back(r);
    std::vector<demuxdrv::Delivered> got;
    for (const demuxdrv::Delivered& p : Packets())
      if (p.Stream == file.Stream) got.push_back(p);
    ASSERT_EQ(got.size(), refs.size());
    size_t timed = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].Size, refs[i].size);
      EXPECT_EQ(got[i].Md5, refs[i].md5);
      if (i == 0) {
        EXPECT_EQ(got[i].Time, 0);
      } else if (got[i].Time != TICK_NOT_SET) {
        EXPECT_EQ(got[i].Time, refs[i].time);
        ++timed;
      }
    }
    EXPECT_GE(timed, 1u);
  }
}

TEST_F(OggTest, SpeexPacketsGoOutWholeAndTheCommentPacketIsNotDelivered) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/speech/speex.spx"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  const PacketFormat& f = d()->Streams[0]->Format;
  EXPECT_EQ(f.Audio.FormatTag, OGG_SPEEX_FORMAT_TAG);
  EXPECT_EQ(f.Audio.SampleRate, 16000);
  EXPECT_EQ(f.Audio.Channels, 1);
  EXPECT_EQ(f.ExtraLength, 80);  // the header packet
  EXPECT_EQ(SizesAndHashes(demuxdrv::PacketLines(Packets())), SizesAndHashes(Lines(Data("ogg/speex.packets"))));
}

// Theora packets go out whole, the comment and set-up headers first; a
// page's granule (key-frame count and offset) gives the frame's time.
TEST_F(OggTest, TheoraPacketsGoOutWholeTimedByFrame) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/ogg/theora.ogv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 2);
  const PacketFormat& f = d()->Streams[0]->Format;
  EXPECT_EQ(f.Type, PACKET_VIDEO);
  EXPECT_EQ(f.Video.Pixel.FourCC, FOURCC("THEO"));
  EXPECT_EQ(f.Video.Width, 176);
  EXPECT_EQ(f.Video.Height, 144);
  EXPECT_EQ(f.PacketRate.Num * 1, 25 * f.PacketRate.Den);
  ASSERT_GT(f.ExtraLength, 42);
  EXPECT_EQ(static_cast<const uint8_t*>(f.Extra)[0], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(f.Extra)[1], 0x80);
  EXPECT_EQ(d()->Streams[1]->Format.Audio.FormatTag, OGG_VORBIS_FORMAT_TAG);

  std::vector<std::string> video, audio;
  const std::vector<std::string> lines = demuxdrv::PacketLines(Packets());
  for (const std::string& l : lines) (l[0] == '0' ? video : audio).push_back(l);
  std::vector<std::string> expected;
  size_t audioPackets = 0;
  for (const std::string& l : Lines(Data("ogg/theora.packets"))) {
    if (l[0] == '0') expected.push_back(l);
    audioPackets += l[0] == '1';
  }
  ASSERT_EQ(video.size(), expected.size() + 2);  // the comment and set-up headers
  EXPECT_EQ(SizesAndHashes({video.begin() + 2, video.end()}), SizesAndHashes(expected));
  EXPECT_EQ(audio.size(), audioPackets);
  Tick last = -1;
  for (const demuxdrv::Delivered& p : Packets())
    if (p.Stream == 0 && p.Time >= 0) last = p.Time;
  EXPECT_EQ(last, 24 * 16384 / 25);  // frame 24
}

// A seek by estimate lands on a page whose granule gives a time near the
// target; the stream's packets go on from there.
TEST_F(OggTest, SeekLandsNearTheTarget) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/ogg/theora.ogv"), ERR_NONE);
  std::vector<demuxdrv::Delivered> landing;
  ASSERT_EQ(session_->Seek(16384 / 2, true, &landing), ERR_NONE);
  ASSERT_FALSE(landing.empty());
  for (const demuxdrv::Delivered& p : landing) {
    EXPECT_NEAR(p.Time, 16384 / 2, 16384 / 4) << p.Stream;  // never untimed
  }
}

// OGM streams in both header forms: the formats, the packet header byte
// (key flag, length field, header packets), the granule advance by the
// length field or the default duration, the comment packet as tags. An
// old-form header shorter than its fields is no stream.
TEST_F(OggTest, OgmStreamsInBothHeaderForms) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/ogg/crafted.ogm"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 4);
  const PacketFormat& video = d()->Streams[0]->Format;
  EXPECT_EQ(video.Type, PACKET_VIDEO);
  EXPECT_EQ(video.Video.Pixel.FourCC, FOURCC("DIVX"));
  EXPECT_EQ(video.Video.Width, 176);
  EXPECT_EQ(video.Video.Height, 144);
  EXPECT_EQ(video.PacketRate.Num, 25 * video.PacketRate.Den);
  ASSERT_EQ(video.ExtraLength, 4);
  EXPECT_EQ(std::string(static_cast<const char*>(video.Extra), 4), "XTRA");
  const PacketFormat& audio = d()->Streams[1]->Format;
  EXPECT_EQ(audio.Type, PACKET_AUDIO);
  EXPECT_EQ(audio.Audio.FormatTag, 0x55);
  EXPECT_EQ(audio.Audio.SampleRate, 22050);
  EXPECT_EQ(audio.ByteRate, 4000);
  ASSERT_EQ(audio.ExtraLength, 2);
  EXPECT_EQ(static_cast<const uint8_t*>(audio.Extra)[0], 0xAB);
  EXPECT_EQ(d()->Streams[2]->Format.Type, 0);  // the short header
  EXPECT_EQ(d()->Streams[3]->Format.Type, PACKET_SUBTITLE);

  struct Expected {
    int32_t stream;
    Tick time;
    int32_t size;
    int32_t key;
    std::string bytes;
  };
  const Expected expected[] = {
      {0, 0, 4, PACKET_KEY, "AAAA"},
      {0, 655, 4, 0, "BBBB"},          // granule 1 (the default duration) x 400000 / 10^7 s
      {0, 2621, 2, 0, "CC"},           // granule 1 + 3 (the length field)
      {1, 0, 7, 0, "MP3DATA"},
      {3, 0, 5, 0, "Hello"},
  };
  std::vector<demuxdrv::Delivered> got = Packets();
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.Stream < b.Stream; });
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Stream, expected[i].stream);
    EXPECT_EQ(got[i].Time, expected[i].time);
    EXPECT_EQ(got[i].Size, expected[i].size);
    EXPECT_EQ(got[i].Key & PACKET_KEY, expected[i].key);
    EXPECT_EQ(got[i].Md5, readertest::Md5(expected[i].bytes));
  }
  bool title = false;
  for (const demuxdrv::Tag& t : session_->Log().Tags) title |= t.Key == TAG_TITLE && t.Text == u"Crafted";
  EXPECT_TRUE(title);
}

// A packet spanning pages beyond the gathering limit is dropped as a hole;
// the stream goes on with the next packet.
TEST_F(OggTest, OversizedPacketIsSkipped) {
  ogg_stream_state os;
  ASSERT_EQ(ogg_stream_init(&os, 7), 0);
  std::string bytes;
  auto packet = [&](std::string data, bool flush) {
    ogg_packet op{};
    op.packet = reinterpret_cast<unsigned char*>(data.data());
    op.bytes = static_cast<long>(data.size());
    op.b_o_s = bytes.empty() && os.packetno == 0;
    op.granulepos = -1;
    op.packetno = os.packetno;
    ASSERT_EQ(ogg_stream_packetin(&os, &op), 0);
    ogg_page page;
    while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
      bytes.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
      bytes.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
  };
  std::string text = std::string("\x01text", 5) + std::string(52, '\0');
  text[17] = 1;  // time unit 1
  text[25] = 1;  // 1 sample per unit
  packet(text, true);
  packet(std::string(OGG_GATHER_LIMIT + 1000, '\0'), false);
  packet(std::string("\0ok", 3), true);
  ogg_stream_clear(&os);
  ASSERT_EQ(OpenMemory(bytes, OGG_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0].Md5, readertest::Md5("ok"));
}

// A granule of (10 << 6) + 3 with shift 6 is frame 13 counted from 1:
// frame 12.
TEST(OggTheoraGranule, SplitsKeyFrameCountAndOffset) {
  std::string header(42, '\0');
  header[0] = static_cast<char>(0x80);
  std::memcpy(&header[1], "theora", 6);
  header[9] = 1;                   // revision
  header[25] = 25;                 // 25/1 frames per second
  header[29] = 1;
  header[40] = 0;                  // shift 6: (0 & 3) << 3 | 0xC0 >> 5
  header[41] = static_cast<char>(0xC0);
  OggStream s{};
  ASSERT_TRUE(Ogg_ParseTheoraHeader(&s, reinterpret_cast<const uint8_t*>(header.data()), 42));
  EXPECT_EQ(s.TheoraShift, 6);
  EXPECT_EQ(Ogg_TheoraFrame(&s, (10 << 6) + 3), 12);
  EXPECT_FALSE(Ogg_ParseTheoraHeader(&s, reinterpret_cast<const uint8_t*>(header.data()), 41));
  Packet_FormatClear(&s.Base.Format);
}

// The second logical stream replaces the first one's set-up; its times go
// on from where the first stream ended.
TEST_F(OggTest, ChainedFileCarriesOnWithTheSecondStream) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/ogg/chained.ogg"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  const PacketFormat& f = d()->Streams[0]->Format;
  EXPECT_EQ(f.Audio.SampleRate, 16000);
  EXPECT_EQ(f.Audio.Channels, 1);
  ASSERT_EQ(f.ExtraLength, -1);
  ASSERT_NE(f.Extra, nullptr);
  EXPECT_EQ(static_cast<const vorbis_info*>(f.Extra)->rate, 16000);
  EXPECT_EQ(Packets().size(), Lines(Data("ogg/vorbis.packets")).size() + Lines(Data("ogg/mono16k.packets")).size());
  const std::vector<Tick> times = KnownTimes();
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << i;
  EXPECT_GT(times.back(), 11025 * 16384 / 22050 + 16384 / 4);
}

// Foreign bytes before the first page are skipped when the first block
// holds a page; a file without one is refused; a damaged or cut file ends
// cleanly with what could be read.
TEST_F(OggTest, DamagedAndForeignInputEndsCleanly) {
  const std::string file = Data("speech/vorbis.ogg");  // pages at 0, 58 and 3661 (the data)
  const std::string chained = Data("ogg/chained.ogg");  // the second stream from byte 4853
  const size_t all = Lines(Data("ogg/vorbis.packets")).size();
  const size_t second = Lines(Data("ogg/mono16k.packets")).size();
  std::string corrupted = chained;
  for (size_t i = 3800; i < 3900; ++i) corrupted[i] = static_cast<char>(i * 37);
  struct Case {
    const char* name;
    std::string bytes;
    ErrorCode open;
    size_t least, most;  // packets delivered
  };
  const Case cases[] = {
      {"garbage first", std::string(1000, 'x') + file, ERR_NONE, all, all},
      {"no page", std::string(40000, 'x') + file, ERR_INVALID_DATA, 0, 0},
      {"empty", "", ERR_INVALID_DATA, 0, 0},
      {"cut in the headers", file.substr(0, 2000), ERR_NONE, 0, 0},
      {"second stream cut", chained.substr(0, file.size() + 600), ERR_NONE, all, all},
      {"first stream's data damaged", corrupted, ERR_NONE, second, second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->Log().Packets.clear();
    ASSERT_EQ(OpenMemory(c.bytes, OGG_CLASS), c.open);
    if (c.open != ERR_NONE) continue;
    EXPECT_EQ(session_->Run(), ERR_NONE);
    EXPECT_GE(Packets().size(), c.least);
    EXPECT_LE(Packets().size(), c.most);
  }
}

}  // namespace

