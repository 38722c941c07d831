// ASF reader, opened and driven as the player does: the media objects of
// files ffmpeg wrote equal the reference tool's packets (times less the
// preroll, audio spread descrambled), text tags and markers, damaged
// packets and header objects, the broadcast start, a seek by estimate.
#include "formats/asf.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tag.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "tools/demux/demux_driver.h"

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
// data object claiming 2^40 bytes.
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
      {"huge_data.asf", "audio.asf", -1},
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
