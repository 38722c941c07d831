// Cues, attachments, chapters and tags of the Matroska parser: what each
// keeps and leaves out, time normalisation, and how errors inside them are
// contained.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "tests/formats/mkv/mkv_fixture.h"

using namespace ebml;
using namespace mkv_test;

namespace {

using CueTuple = std::tuple<int64_t, uint64_t, uint64_t, int>;  // time, position, block, track

std::vector<CueTuple> CuesOf(const MkvParser* p) {
  std::vector<CueTuple> out;
  for (uint32_t i = 0; i < p->Cues.Count; ++i) {
    const MkvCue& c = p->Cues.Items[i];
    out.emplace_back(c.Time, c.Position, c.Block, c.Track);
  }
  return out;
}

// edge_cases.mkv (tools/fixtures/ebml_writer.py): its first block is at
// 1010 ms; its clusters at 2405, 2425 and 2445 from the segment data.
class MkvEdgeCases : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(file_) << file_.Error; }
  Opened file_ = OpenBytes(FixtureBytes("edge_cases.mkv"));
};

TEST_F(MkvEdgeCases, CuesAreSortedFromTheFirstClusterOn) {
  const MkvParser* p = file_.Parser;
  EXPECT_EQ(p->FirstTimecode, 1010);
  constexpr int64_t ms = 1000000;
  const std::vector<CueTuple> expected = {
      {0, 2405, 0, 0},              // added: the first cue is not at the first cluster
      {490 * ms, 2425, 4, 1},       // the last CueTrackPositions wins, the block carried over
      {990 * ms, 2425, 4, 1},       // equal times keep their file order
      {990 * ms, 2425, 4, 2},
      {1490 * ms, 2425, 4, 1},      // no CueTrackPositions: the previous point's
      {1990 * ms, 2445, 0, 1},
  };
  EXPECT_EQ(CuesOf(p), expected);
}

TEST_F(MkvEdgeCases, AttachmentsWithTheirPayloadsPlace) {
  const MkvAttachment* a;
  uint32_t count;
  Ebml_GetAttachments(file_.Parser, &a, &count);
  ASSERT_EQ(count, 1u);  // the one without FileData is left out
  EXPECT_EQ(Text(a->Name), "cover.jpg");
  EXPECT_EQ(Text(a->MimeType), "image/jpeg");
  EXPECT_EQ(a->Description, nullptr);
  EXPECT_EQ(a->UID, 77u);
  EXPECT_EQ(a->Length, 8u);
  EXPECT_EQ(FixtureBytes("edge_cases.mkv").substr(static_cast<size_t>(a->Position), 8), "\xFF\xD8jpeg\xFF\xD9");
}

TEST_F(MkvEdgeCases, ChaptersWithTheirDisplaysTracksAndProcesses) {
  const MkvChapter* editions;
  uint32_t count;
  Ebml_GetChapters(file_.Parser, &editions, &count);
  ASSERT_EQ(count, 1u);
  const MkvChapter& edition = editions[0];
  EXPECT_EQ(edition.UID, 5u);
  EXPECT_EQ(edition.Flags, MKV_CHAPTER_DEFAULT_EDITION | MKV_CHAPTER_ORDERED_EDITION);
  EXPECT_EQ(edition.Start, 0);
  ASSERT_EQ(edition.Children.Count, 2u);

  const MkvChapter& one = edition.Children.Items[0];
  EXPECT_EQ(one.UID, 1u);
  EXPECT_EQ(one.Start, 0);  // the first block's time
  EXPECT_EQ(one.End, 500000000);
  EXPECT_EQ(one.Flags, MKV_CHAPTER_ENABLED);
  ASSERT_EQ(one.Displays.Count, 1u);  // the one without a string is left out
  EXPECT_EQ(Text(one.Displays.Items[0].String), "One");
  EXPECT_STREQ(one.Displays.Items[0].Language, "eng");
  EXPECT_STREQ(one.Displays.Items[0].Country, "gb");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.SegmentUID), 16), std::string(16, '\0'));  // 15 bytes
  ASSERT_EQ(one.Tracks.Count, 2u);
  EXPECT_EQ(one.Tracks.Items[0] * 10 + one.Tracks.Items[1], 12u);
  ASSERT_EQ(one.Processes.Count, 1u);  // the one without commands is left out
  const MkvChapterProcess& process = one.Processes.Items[0];
  EXPECT_EQ(process.CodecID, 1u);
  EXPECT_EQ(process.PrivateLength, MKV_TEXT_MAX);  // of 2000 bytes, the length kept
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(process.Private)), std::string(MKV_TEXT_MAX, 'p'));
  ASSERT_EQ(process.Commands.Count, 1u);  // the one without data is left out
  EXPECT_EQ(process.Commands.Items[0].Time, 2u);
  EXPECT_EQ(process.Commands.Items[0].DataLength, 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(process.Commands.Items[0].Data), "go");

  ASSERT_EQ(one.Children.Count, 1u);
  const MkvChapter& inner = one.Children.Items[0];
  EXPECT_EQ(inner.Start, 0);  // 0 stays 0
  EXPECT_EQ(inner.Flags, MKV_CHAPTER_HIDDEN);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner.SegmentUID), 16), std::string(16, 'S'));
  EXPECT_EQ(Text(inner.Displays.Items[0].String), "Inner");

  const MkvChapter& two = edition.Children.Items[1];
  EXPECT_EQ(two.Start, 2000000000);
  EXPECT_EQ(Text(two.Displays.Items[0].String), "Two");
}

TEST_F(MkvEdgeCases, TagsWithTheirTargets) {
  const MkvTag* tags;
  uint32_t count;
  Ebml_GetTags(file_.Parser, &tags, &count);
  ASSERT_EQ(count, 2u);
  std::vector<std::pair<uint32_t, uint64_t>> targets;
  for (uint32_t i = 0; i < tags[0].Targets.Count; ++i)
    targets.emplace_back(tags[0].Targets.Items[i].Kind, tags[0].Targets.Items[i].UID);
  EXPECT_EQ(targets, (std::vector<std::pair<uint32_t, uint64_t>>{
                         {MKV_TARGET_TRACK, 1}, {MKV_TARGET_CHAPTER, 2}, {MKV_TARGET_ATTACHMENT, 77}, {MKV_TARGET_EDITION, 5}}));
  // The tag without a value is left out, the nested one is not looked at.
  ASSERT_EQ(tags[0].SimpleTags.Count, 1u);
  const MkvSimpleTag& artist = tags[0].SimpleTags.Items[0];
  EXPECT_EQ(Text(artist.Name), "ARTIST");  // the first name
  EXPECT_EQ(Text(artist.Value), "Someone");
  EXPECT_STREQ(artist.Language, "eng");
  EXPECT_EQ(artist.Flags, 1u);
  ASSERT_EQ(tags[1].SimpleTags.Count, 1u);
  EXPECT_EQ(tags[1].Targets.Count, 0u);
  EXPECT_EQ(Text(tags[1].SimpleTags.Items[0].Value), "Edge cases");
  EXPECT_EQ(tags[1].SimpleTags.Items[0].Flags, 0u);
}

// --- cues -------------------------------------------------------------------------

Bytes Point(std::initializer_list<Bytes> children) { return Master(mkv_id::CuePoint, children); }

// A segment's children: a SeekHead naming the element after the others.
Bytes NamedAtTheEnd(uint32_t id, const Bytes& before, const Bytes& element) {
  auto seekHead = [id](uint64_t at) {
    return Master(mkv_id::SeekHead, {Master(mkv_id::Seek, {El(mkv_id::SeekID, Id(id)), UInt(mkv_id::SeekPosition, at, 4)})});
  };
  const Bytes head = seekHead(0);
  return seekHead(head.size() + before.size()) + before + element;
}
Bytes Positions(std::initializer_list<Bytes> children) { return Master(mkv_id::CueTrackPositions, children); }

TEST(MkvCues, DamagedCuesLeaveNoIndexAndTheFileOpens) {
  const Bytes head = Info() + Tracks({Track(1, 1, "V_TEST")});
  const Bytes cluster = Cluster(0, {SimpleBlock(0)});
  const Bytes good = Point({UInt(mkv_id::CueTime, 0), Positions({UInt(mkv_id::CueTrack, 1)})});
  const struct {
    const char* Name;
    Bytes Cues;
    const char* Error;  // kept in the parser's error text
  } cases[] = {
      {"track 300", Master(mkv_id::Cues, {good, Point({UInt(mkv_id::CueTime, 5), Positions({UInt(mkv_id::CueTrack, 300)})})}),
       "CueTrack points to an invalid track: 300"},
      {"cut point", Master(mkv_id::Cues, {good, Id(mkv_id::CuePoint) + Size(10) + UInt(mkv_id::CueTime, 5) + Id(0xB7) + UnknownSize()}),
       "Unspecified element size is not supported here."},
      {"nine-byte time", Master(mkv_id::Cues, {good, Point({UInt(mkv_id::CueTime, 5, 9)})}),
       "Unsupported integer size in readUInt: 9"},
  };
  for (const auto& c : cases) {
    // Met by the scan before the first cluster, and after it.
    for (const Bytes& bytes : {Header() + El(mkv_id::Segment, head + c.Cues + cluster),
                               Header() + El(mkv_id::Segment, NamedAtTheEnd(mkv_id::Cues, head + cluster, c.Cues))}) {
      Opened o = OpenBytes(bytes);
      ASSERT_TRUE(o) << c.Name << ": " << o.Error;
      EXPECT_EQ(o->Cues.Count, 0u) << c.Name;
      EXPECT_EQ(o->Seen & MKV_SEEN_CUES, 0u) << c.Name;
      EXPECT_EQ(o->Flags & MKV_ERROR_STATE, 0u) << c.Name;
      EXPECT_STREQ(o->ErrorText, c.Error) << c.Name;
      EXPECT_EQ(Ebml_GetTrackCount(o.Parser), 1u) << c.Name;
    }
  }
}

TEST(MkvCues, FirstEntryAndValuesNotGiven) {
  const Bytes head = Info() + Tracks({Track(1, 1, "V_TEST")});
  const Bytes cluster = Cluster(5, {SimpleBlock(0)});
  const uint64_t clusterAt = NamedAtTheEnd(mkv_id::Cues, head, Bytes()).size();  // relative to the segment data
  const Bytes elsewhere = Master(mkv_id::Cues, {Point({UInt(mkv_id::CueTime, 9), Positions({UInt(mkv_id::CueClusterPosition, 1)})})});
  const Bytes atCluster = Master(mkv_id::Cues, {Point({Positions({UInt(mkv_id::CueClusterPosition, clusterAt)})})});
  const struct {
    const char* Name;
    Bytes Segment;
    std::vector<CueTuple> Cues;
  } cases[] = {
      {"first cue elsewhere", NamedAtTheEnd(mkv_id::Cues, head + cluster, elsewhere), {{0, clusterAt, 0, 0}, {4000000, 1, 0, 0}}},
      // Before the first cluster is read, its timecode is not known: no
      // entry is added for it.
      {"cues before the cluster", head + elsewhere + cluster, {{4000000, 1, 0, 0}}},
      // A first point without time or track starts them at 0.
      {"at the first cluster", NamedAtTheEnd(mkv_id::Cues, head + cluster, atCluster), {{-5000000, clusterAt, 0, 0}}},
  };
  for (const auto& c : cases) {
    Opened o = OpenBytes(Header() + El(mkv_id::Segment, c.Segment));
    ASSERT_TRUE(o) << c.Name << ": " << o.Error;
    EXPECT_EQ(CuesOf(o.Parser), c.Cues) << c.Name;
  }
}

// --- chapters, attachments and tags: containment ----------------------------------

TEST(MkvChapters, NestingIsCappedAt16) {
  // Met by the scan, before the first cluster: the open fails.
  Opened linear = OpenBytes(FixtureBytes("chapters_deep.mkv"));
  EXPECT_FALSE(linear);
  EXPECT_EQ(linear.Error, "Chapters are nested more than 16 deep");
  // Reached through the SeekHead: the open goes on with what was parsed.
  Opened deferred = OpenBytes(FixtureBytes("chapters_deep_deferred.mkv"));
  ASSERT_TRUE(deferred) << deferred.Error;
  const MkvChapter* editions;
  uint32_t count;
  Ebml_GetChapters(deferred.Parser, &editions, &count);
  ASSERT_EQ(count, 1u);
  int depth = 0;
  for (const MkvList<MkvChapter>* level = &editions[0].Children; level->Count > 0; level = &level->Items[0].Children) {
    ++depth;
    EXPECT_EQ(level->Items[0].UID, static_cast<uint64_t>(depth));
  }
  EXPECT_EQ(depth, MKV_MAX_CHAPTER_DEPTH);
}

// An element that breaks inside Attachments, Chapters or Tags: met by the
// scan, the open fails; reached through the SeekHead, the rest of these
// elements is given up and the open goes on with what was parsed.
TEST(MkvOptional, ErrorsFailTheScanButNotTheDeferredParse) {
  const Bytes broken = Id(0x4487) + UnknownSize();
  const Bytes cover = Master(mkv_id::AttachedFile, {Str(mkv_id::FileName, "a.jpg"), El(mkv_id::FileData, "x")});
  const Bytes attachments = Master(mkv_id::Attachments, {cover, Id(mkv_id::AttachedFile) + Size(20) + El(mkv_id::FileData, "y") + broken});
  const Bytes chapters = Master(mkv_id::Chapters, {Master(mkv_id::EditionEntry, {Master(mkv_id::ChapterAtom,
                                                    {Master(mkv_id::ChapterDisplay, {Str(mkv_id::ChapString, "kept")}),
                                                     Id(mkv_id::ChapterDisplay) + Size(20) + Str(mkv_id::ChapString, "lost") + broken})})});
  const Bytes tags = Master(mkv_id::Tags, {Master(mkv_id::Tag, {Master(mkv_id::SimpleTag, {Str(mkv_id::TagName, "A"), Str(mkv_id::TagString, "kept")}),
                                           Id(mkv_id::SimpleTag) + Size(20) + Str(mkv_id::TagName, "B") + Str(mkv_id::TagString, "lost") + broken})});
  const Bytes goodTags = Master(mkv_id::Tags, {Master(mkv_id::Tag, {Master(mkv_id::SimpleTag, {Str(mkv_id::TagName, "C"), Str(mkv_id::TagString, "v")})})});
  const Bytes head = Info() + Tracks({Track(1, 1, "V_TEST")});
  const Bytes cluster = Cluster(0, {SimpleBlock(0)});
  struct Result {
    uint32_t Attachments, Displays, SimpleTags;
  };
  const struct {
    const char* Name;
    uint32_t Id;
    Bytes Element;
    Result Kept;
  } cases[] = {
      {"attachments", mkv_id::Attachments, attachments, {1, 0, 0}},
      {"chapters", mkv_id::Chapters, chapters, {0, 1, 0}},
      {"tags", mkv_id::Tags, tags, {0, 0, 1}},
  };
  auto entry = [](uint32_t id, uint64_t at) {
    return Master(mkv_id::Seek, {El(mkv_id::SeekID, Id(id)), UInt(mkv_id::SeekPosition, at, 4)});
  };
  for (const auto& c : cases) {
    Opened scanned = OpenBytes(Header() + El(mkv_id::Segment, head + c.Element + cluster));
    EXPECT_FALSE(scanned) << c.Name;
    EXPECT_EQ(scanned.Error, "Unspecified element size is not supported here.") << c.Name;

    // Named by the SeekHead after the cluster, with good Tags after it
    // (which come after it in the deferred parse, so are given up).
    const Bytes after = c.Id == mkv_id::Tags ? Bytes() : goodTags;
    const size_t seekHeadSize = Master(mkv_id::SeekHead, {entry(c.Id, 0), entry(mkv_id::Tags, 0)}).size();
    const uint64_t elementAt = seekHeadSize + head.size() + cluster.size();
    const uint64_t tagsAt = c.Id == mkv_id::Tags ? elementAt : elementAt + c.Element.size();
    const Bytes seekHead = Master(mkv_id::SeekHead, {entry(c.Id, elementAt), entry(mkv_id::Tags, tagsAt)});
    Opened deferred = OpenBytes(Header() + El(mkv_id::Segment, seekHead + head + cluster + c.Element + after));
    ASSERT_TRUE(deferred) << c.Name << ": " << deferred.Error;
    EXPECT_EQ(deferred->Flags & MKV_ERROR_STATE, 0u) << c.Name;
    const MkvAttachment* a;
    const MkvChapter* e;
    const MkvTag* t;
    uint32_t attachmentCount, editionCount, tagCount;
    Ebml_GetAttachments(deferred.Parser, &a, &attachmentCount);
    Ebml_GetChapters(deferred.Parser, &e, &editionCount);
    Ebml_GetTags(deferred.Parser, &t, &tagCount);
    EXPECT_EQ(attachmentCount, c.Kept.Attachments) << c.Name;
    if (attachmentCount) {
      EXPECT_EQ(Text(a[0].Name), "a.jpg");
    }
    const uint32_t displays = editionCount ? e[0].Children.Items[0].Displays.Count : 0;
    EXPECT_EQ(displays, c.Kept.Displays) << c.Name;
    if (displays) {
      EXPECT_EQ(Text(e[0].Children.Items[0].Displays.Items[0].String), "kept");
    }
    const uint32_t simpleTags = tagCount ? t[0].SimpleTags.Count : 0;
    EXPECT_EQ(simpleTags, c.Kept.SimpleTags) << c.Name;
    if (simpleTags) {
      EXPECT_EQ(Text(t[0].SimpleTags.Items[0].Value), "kept");
    }
  }
}

}  // namespace
