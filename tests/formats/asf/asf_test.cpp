// ASF reader, opened and driven as the player does: the media objects of
// files ffmpeg wrote equal the reference tool's packets (times less the
// preroll, audio spread descrambled), text tags and markers, damaged
// packets and header objects, the broadcast start, a seek by estimate.
#include "formats/asf/asf.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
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

std::string AsfDir() { return testsupport::DataDir() + "/asf/"; }

std::vector<std::string> Reference(const std::string& name) {
  return Lines(testsupport::ReadFile(AsfDir() + name + ".packets"));
}

class AsfTest : public readertest::ReaderTest {
 protected:
  AsfTest() : ReaderTest({g_AsfReaderClasses}) {}
  std::vector<std::string> Ours() { return demuxdrv::PacketLines(session_->Log().Packets); }
};

// Whole files and crafted copies whose objects must come out the same: the
// audio spread of Span 2 over 2 x 2 chunks (descrambled as the reference
// tool does), a spread whose chunks make no whole matrix (kept as it is),
// packets whose error-correction byte is 0x90, a broadcast file whose
// presentation times start 5 s late (its first packet is time 0), and a
// data object claiming 2^40 bytes, and objects sent as compressed payloads
// (each sub-payload a whole object, times advancing by the payload's delta).
TEST_F(AsfTest, ObjectsEqualTheReferenceTool) {
  struct Case {
    const char* file;
    const char* reference;
    int video;  // pin of the video stream, -1 none
  };
  const Case cases[] = {
      {"audio.asf", "audio.asf", -1},        {"av.asf", "av.asf", 0},
      {"span2.asf", "span2.asf", -1},        {"span_mismatch.asf", "span_mismatch.asf", -1},
      {"ec90.asf", "audio.asf", -1},         {"broadcast.asf", "audio.asf", -1},
      {"huge_data.asf", "audio.asf", -1},    {"compressed.asf", "audio8k.asf", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(OpenFile(AsfDir() + c.file), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), ASF_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    readertest::ExpectReferencePackets(Ours(), Reference(c.reference), c.video);
    Demuxer* d = session_->Reader();
    const PacketFormat& audio = d->Streams[c.video == 0 ? 1 : 0]->Format;
    EXPECT_EQ(audio.Type, PACKET_AUDIO);
    EXPECT_EQ(audio.Audio.FormatTag, 0x161);
    if (c.video == 0) {
      const PacketFormat& video = d->Streams[0]->Format;
      EXPECT_EQ(video.Video.Pixel.FourCC, FOURCC("WMV2"));
      EXPECT_EQ(video.Video.Width, 176);
      EXPECT_EQ(video.Video.Height, 144);
    }
  }
  // The span-2 file's first object really was reordered.
  EXPECT_NE(Reference("span2.asf")[0], Reference("audio.asf")[0]);
}

// Content Description (title, author, copyright), the extended content's
// album, and the markers as chapter names and times from the start of play
// (the preroll taken off, as from every presentation time).
TEST_F(AsfTest, TextTagsAndMarkers) {
  ASSERT_EQ(OpenFile(AsfDir() + "audio.asf"), ERR_NONE);
  std::map<FourCC, std::u16string> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) tags[t.Key] = t.Text;
  EXPECT_EQ(tags[TAG_TITLE], u"Test title");
  EXPECT_EQ(tags[TAG_ARTIST], u"Test artist");
  EXPECT_EQ(tags[TAG_COPYRIGHT], u"Test copyright");
  EXPECT_EQ(tags[TAG_ALBUM], u"Test album");
  EXPECT_EQ(tags.count(FOURCC("POPM")), 0u);  // an empty rating is not reported
  EXPECT_EQ(tags[Tag_ChapterId(TAG_CHAPTER_NAME, 1)], u"Opening");
  EXPECT_EQ(tags[Tag_ChapterId(TAG_CHAPTER_TIME, 1)], u"00:00:00.000");
  EXPECT_EQ(tags[Tag_ChapterId(TAG_CHAPTER_NAME, 2)], u"Second part");
  EXPECT_EQ(tags[Tag_ChapterId(TAG_CHAPTER_TIME, 2)], u"00:00:00.800");
  EXPECT_NEAR(session_->Reader()->Duration, 2 * TICKSPERSEC, TICKSPERSEC / 10);
}

// Packets with an unknown error-correction byte are abandoned, payloads of
// an unknown stream over more than 32 KB are passed over: every object
// delivered is one of the reference tool's whole objects (a video object
// whose start or middle was lost is dropped, not delivered damaged), and
// reading goes on to the end.
TEST_F(AsfTest, DamagedPacketsLoseOnlyTheirObjects) {
  const std::vector<std::string> reference = Reference("av.asf");
  std::set<std::tuple<std::string, std::string, std::string>> known;
  for (const std::string& line : reference) {
    const std::vector<std::string> f = Split(line, ',');
    known.insert({f[0], f[2], f[4]});
  }
  for (const char* file : {"ec_bad.asf", "gap.asf"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(OpenFile(AsfDir() + file), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::vector<std::string> ours = Ours();
    for (const std::string& line : ours) {
      const std::vector<std::string> f = Split(line, ',');
      EXPECT_TRUE(known.count({f[0], f[2], f[4]})) << line;
    }
    EXPECT_LT(ours.size(), reference.size());
    EXPECT_EQ(ours.back(), reference.back());
  }
}

// A header object that claims more bytes than its parent refuses the file.
TEST_F(AsfTest, HeaderObjectBeyondItsParentRefusesTheFile) {
  EXPECT_EQ(OpenFile(AsfDir() + "huge_child.asf"), ERR_NOT_SUPPORTED);
  std::string truncated = testsupport::ReadFile(AsfDir() + "audio.asf").substr(0, 300);
  EXPECT_NE(OpenMemory(truncated, ASF_CLASS), ERR_NONE);
}

// A seek by estimate goes to a packet boundary after the data start: the
// objects delivered from there are the reference's, near the target.
TEST_F(AsfTest, SeekByEstimateLandsOnWholeObjects) {
  const std::vector<std::string> reference = Reference("av.asf");
  ASSERT_EQ(OpenFile(AsfDir() + "av.asf"), ERR_NONE);
  EXPECT_EQ(session_->Reader()->PacketAlign, 3200);
  std::vector<Delivered> landing;
  const Tick target = TICKSPERSEC / 2;
  ASSERT_EQ(session_->Seek(target, false, &landing), ERR_NONE);
  ASSERT_EQ(landing.size(), 2u);
  for (const Delivered& p : landing) {
    EXPECT_NE(std::find(reference.begin(), reference.end(), demuxdrv::PacketLine(p)), reference.end())
        << demuxdrv::PacketLine(p);
    EXPECT_NEAR(p.Time, target, TICKSPERSEC / 2);
  }
}

}  // namespace

namespace {

using demuxdrv::Delivered;

// --- the network forms ----------------------------------------------------------------------

// The file's header (up to the first packet) and its 3200-byte packets.
struct AsfParts {
  std::string Header;
  std::vector<std::string> Packets;
  std::vector<uint32_t> SendTimes;  // ms
};

AsfParts Split3200(const std::string& file) {
  AsfParts parts;
  size_t at = 30;
  for (;;) {
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(file[at + 16 + static_cast<size_t>(i)]);
    if (static_cast<uint8_t>(file[at]) == 0x36 && static_cast<uint8_t>(file[at + 1]) == 0x26) break;
    at += size;
  }
  at += 50;
  parts.Header = file.substr(0, at);
  for (; at + 3200 <= file.size(); at += 3200) {
    parts.Packets.push_back(file.substr(at, 3200));
    // ffmpeg's packets: 0x82 0 0, length type, properties, a one-byte padding, then the send time.
    uint32_t t = 0;
    for (int i = 3; i >= 0; --i) t = t << 8 | static_cast<uint8_t>(file[at + 6 + static_cast<size_t>(i)]);
    parts.SendTimes.push_back(t);
  }
  return parts;
}

std::string Frame(char type, const std::string& data) {
  std::string f = {'$', type};
  const size_t length = data.size() + 8;
  f.push_back(static_cast<char>(length & 0xFF));
  f.push_back(static_cast<char>(length >> 8));
  f += std::string(8, '\0') + data;
  return f;
}

// The framed form: the header in two "$H" frames, a metadata frame the
// reader passes over, then every packet from send time from in a "$D"
// frame, and an end frame.
std::string Framed(const AsfParts& parts, uint32_t from, bool packets = true) {
  const size_t half = parts.Header.size() / 2;
  std::string out = Frame('H', parts.Header.substr(0, half)) + Frame('H', parts.Header.substr(half));
  out += Frame('M', "metadata");
  for (size_t i = 0; packets && i < parts.Packets.size(); ++i)
    if (parts.SendTimes[i] >= from) out += Frame('D', parts.Packets[i]);
  out += std::string("$E\x04\x00", 4);
  return out;
}

// The stream-time of a play pragma, in ms.
uint32_t StreamTime(const std::u16string& pragma) {
  const std::u16string key = u"stream-time=";
  const size_t at = pragma.find(key);
  return at == std::u16string::npos ? 0 : static_cast<uint32_t>(std::stoul(std::string(pragma.begin() + static_cast<std::ptrdiff_t>(at + key.size()), pragma.end())));
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The framed form read as the file: the same objects. A seek sends the
// play pragma (the stream time in ms, the client id, one entry per
// connected stream) as a new request, and the objects go on at the time.
// Without a Pragma text from the server there is no seek.
TEST_F(AsfTest, HttpFramedStreamReadsAndSeeksByPragma) {
  const AsfParts parts = Split3200(testsupport::ReadFile(AsfDir() + "av.asf"));
  teststream::Script script;
  script.Body = Framed(parts, 0);
  script.PragmaAnswer = u"no-cache,client-id=1234";
  script.Respond = [&](const teststream::Request& r) { return Framed(parts, StreamTime(r.Pragma)); };
  Stream* input = teststream::Open(ctx_, &script);
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(session_->OpenStream(input, ASF_HTTP_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  readertest::ExpectReferencePackets(Ours(), Reference("av.asf"), 0);

  ASSERT_EQ(session_->OpenStream(teststream::Open(ctx_, &script), ASF_HTTP_CLASS), ERR_NONE);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(TICKSPERSEC / 2, false, &landing), ERR_NONE);
  ASSERT_EQ(script.Requests.size(), 1u);
  const std::string pragma = Narrow(script.Requests[0].Pragma);
  EXPECT_EQ(pragma.rfind("Pragma: no-cache,rate=1.000000,stream-time=500,stream-offset=4294967295:4294967295,", 0), 0u)
      << pragma;
  EXPECT_NE(pragma.find("xClientGUID={3300AD50-2C39-46c0-AE0A-132C"), std::string::npos);
  EXPECT_NE(pragma.find(",stream-switch-count=2,stream-switch-entry=ffff:1:0 ffff:2:0\r\n"), std::string::npos) << pragma;
  ASSERT_EQ(landing.size(), 2u);
  for (const Delivered& p : landing) EXPECT_NEAR(p.Time, TICKSPERSEC / 2, TICKSPERSEC / 4);

  // 30 s: the stream time in ms.
  ASSERT_EQ(Demuxer_Seek(session_->Reader(), 30 * TICKSPERSEC, -1, false), ERR_NONE);
  EXPECT_EQ(StreamTime(script.Requests.back().Pragma), 30000u);

  // The player's start request (parameter 0x50) sends the same pragma.
  const Tick start = 2 * TICKSPERSEC;
  EXPECT_EQ(Node_Set(&session_->Reader()->Base, ASF_NET_START, &start, sizeof(start)), ERR_NONE);
  EXPECT_EQ(StreamTime(script.Requests.back().Pragma), 2000u);

  script.PragmaAnswer.clear();
  EXPECT_EQ(Demuxer_Seek(session_->Reader(), TICKSPERSEC, -1, false), ERR_NOT_SUPPORTED);
}

// A first response of only the header: the play request goes at once.
TEST_F(AsfTest, HttpHeaderOnlyResponseRequestsPlay) {
  const AsfParts parts = Split3200(testsupport::ReadFile(AsfDir() + "audio.asf"));
  teststream::Script script;
  script.Body = Framed(parts, 0, false);
  script.PragmaAnswer = u"no-cache";
  script.Respond = [&](const teststream::Request& r) { return Framed(parts, StreamTime(r.Pragma)); };
  ASSERT_EQ(session_->OpenStream(teststream::Open(ctx_, &script), ASF_HTTP_CLASS), ERR_NONE);
  ASSERT_EQ(script.Requests.size(), 1u);
  EXPECT_EQ(StreamTime(script.Requests[0].Pragma), 0u);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  readertest::ExpectReferencePackets(Ours(), Reference("audio.asf"), -1);
}

// A response that ends inside its last data frame (a dropped connection):
// the frame announces two packets, and what it still announced never comes,
// so reading ends there, with the objects that were whole before the end.
// The input ends in the packet's header, in the middle of a payload, and
// just after the whole packet (every object delivered).
TEST_F(AsfTest, HttpDataFrameCutShortEndsTheStream) {
  const AsfParts parts = Split3200(testsupport::ReadFile(AsfDir() + "audio.asf"));
  const std::vector<std::string> reference = Reference("audio.asf");
  std::string whole = Framed(parts, 0);
  whole.resize(whole.size() - 4);  // no end frame
  const size_t last = whole.size() - 12 - 3200;
  const size_t announced = 2 * 3200 + 8;
  whole[last + 2] = static_cast<char>(announced & 0xFF);
  whole[last + 3] = static_cast<char>(announced >> 8);
  struct Case {
    size_t end;  // bytes of the last frame present
    bool all;    // every object is whole
  };
  for (const Case& c : {Case{13, false}, Case{12 + 1600, false}, Case{12 + 3200, true}}) {
    SCOPED_TRACE(c.end);
    ASSERT_EQ(OpenMemory(whole.substr(0, last + c.end), ASF_HTTP_CLASS), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::vector<std::string> ours = Ours();
    ASSERT_FALSE(ours.empty());
    ASSERT_LE(ours.size(), reference.size());
    EXPECT_EQ(ours, std::vector<std::string>(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(ours.size())));
    EXPECT_EQ(ours.size() == reference.size(), c.all);
  }
}

// A stream of packets whose length the stream announces: the objects of
// the file; a seek asks the stream to restart at the time and the objects
// go on there; a stream that cannot restart cannot seek.
TEST_F(AsfTest, MmsStreamReadsAndRestartsAtATime) {
  const std::string file = testsupport::ReadFile(AsfDir() + "av.asf");
  const AsfParts parts = Split3200(file);
  teststream::Script script;
  script.Body = file;
  script.PacketLength = 3200;
  script.AcceptSeekTime = true;
  script.Respond = [&](const teststream::Request& r) {
    std::string body;
    for (size_t i = 0; i < parts.Packets.size(); ++i)
      if (parts.SendTimes[i] * int64_t{TICKSPERSEC} / 1000 >= r.SeekTime) body += parts.Packets[i];
    return body;
  };
  ASSERT_EQ(session_->OpenStream(teststream::Open(ctx_, &script), ASF_MMS_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  readertest::ExpectReferencePackets(Ours(), Reference("av.asf"), 0);

  ASSERT_EQ(session_->OpenStream(teststream::Open(ctx_, &script), ASF_MMS_CLASS), ERR_NONE);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(TICKSPERSEC / 2, false, &landing), ERR_NONE);
  ASSERT_EQ(script.Requests.size(), 1u);
  EXPECT_EQ(script.Requests[0].SeekTime, TICKSPERSEC / 2);
  ASSERT_EQ(landing.size(), 2u);
  for (const Delivered& p : landing) EXPECT_NEAR(p.Time, TICKSPERSEC / 2, TICKSPERSEC / 4);

  script.AcceptSeekTime = false;
  EXPECT_EQ(Demuxer_Seek(session_->Reader(), TICKSPERSEC, -1, false), ERR_NOT_SUPPORTED);
}

}  // namespace
