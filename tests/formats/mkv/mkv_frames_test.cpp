// The Matroska parser's reading of clusters: lacing, frame times and key
// flags, block additions, the order frames are handed out in, recovery
// from damage, hostile sizes, seeking (cue back-off, the sampled index)
// and the duration scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/formats/mkv/mkv_fixture.h"

using namespace mkv_test;
using namespace ebml;

namespace {

struct Frame {
  uint32_t Track;
  int64_t Start;
  int64_t End;
  uint32_t Flags;
  std::string Data;
};

std::string Chain(const BlockRef* chain) {
  std::string out;
  for (; chain; chain = chain->Next) out.append(reinterpret_cast<const char*>(chain->Data), chain->Length);
  return out;
}

std::vector<Frame> Drain(Opened& o, size_t limit = 100000) {
  std::vector<Frame> frames;
  MkvFrameInfo f;
  while (frames.size() < limit && Ebml_ReadFrame(o.Parser, 0, &f) == 0) {
    frames.push_back({f.Track, f.Start, f.End, f.Flags, Chain(f.Data)});
    o.Input->Table()->ReleaseRefs(o.Input->Table(), f.Data);
  }
  return frames;
}

// A block's payload: track, relative timecode, flags, then the rest
// (lacing data and frames) as given.
Bytes BlockPayload(uint8_t track, int16_t relative, uint8_t flags, const Bytes& rest) {
  Bytes payload = Size(track);
  payload += static_cast<char>(static_cast<uint16_t>(relative) >> 8);
  payload += static_cast<char>(relative);
  payload += static_cast<char>(flags);
  return payload + rest;
}
Bytes Simple(uint8_t track, int16_t relative, uint8_t flags, const Bytes& rest) {
  return El(mkv_id::SimpleBlock, BlockPayload(track, relative, flags, rest));
}
Bytes Filled(size_t n, char c) { return Bytes(n, c); }

Bytes AudioTrack(uint64_t number, std::initializer_list<Bytes> extra = {}) {
  Bytes payload = UInt(mkv_id::TrackNumber, number) + UInt(mkv_id::TrackType, MKV_TRACK_AUDIO) + Str(mkv_id::CodecID, "A_TEST");
  for (const Bytes& c : extra) payload += c;
  return El(mkv_id::TrackEntry, payload);
}

// Lacing: the sizes of the frames each kind of lacing cuts a block into,
// and their flags.
TEST(MkvFrames, LacingCutsBlocksIntoFrames) {
  struct Case {
    const char* Name;
    Bytes Block;
    std::vector<size_t> Sizes;
  };
  const Bytes data300 = Filled(100, 'a') + Filled(120, 'b') + Filled(80, 'c');
  const Case cases[] = {
      // EBML: 100, then +20 stored as 20 + 0x3F in one byte (0xD3).
      {"ebml", Simple(1, 0, 0x86, Bytes("\x02\x40\x64\xD3", 4) + data300), {100, 120, 80}},
      // Xiph: 255 + 10, then the rest.
      {"xiph", Simple(1, 0, 0x82, Bytes("\x01\xFF\x0A", 3) + Filled(265, 'x') + Filled(5, 'y')), {265, 5}},
      // Fixed: 1001 bytes in four frames of 250, the odd byte not delivered.
      {"fixed", Simple(1, 0, 0x84, Bytes("\x03", 1) + Filled(1001, 'f')), {250, 250, 250, 250}},
      {"none", Simple(1, 0, 0x80, Filled(7, 'n')), {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), Cluster(0, {c.Block})}));
    ASSERT_TRUE(o) << o.Error;
    const std::vector<Frame> frames = Drain(o);
    ASSERT_EQ(frames.size(), c.Sizes.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].Data.size(), c.Sizes[i]);
      EXPECT_EQ((frames[i].Flags & MKV_FRAME_NO_OWN_START) != 0, i > 0);
      EXPECT_TRUE(frames[i].Flags & MKV_FRAME_IS_KEY);
    }
    if (std::string(c.Name) == "ebml") {
      EXPECT_EQ(frames[2].Data, Filled(80, 'c'));
    }
  }
}

// Lace sizes that add up to more than the block are damage: the block is
// left out and reading goes on at the next cluster.
TEST(MkvFrames, LaceSizesPastTheBlockAreRecovered) {
  const Bytes bad = Simple(1, 0, 0x86, Bytes("\x02\x5F\xFF\xBF", 4) + Filled(20, 'z'));  // 0x1FFF, +0
  Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), Cluster(0, {Simple(1, 0, 0x80, "one")}),
                             Cluster(10, {bad}), Cluster(20, {Simple(1, 0, 0x80, "two")})}));
  ASSERT_TRUE(o) << o.Error;
  const std::vector<Frame> frames = Drain(o);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Data, "one");
  EXPECT_EQ(frames[1].Data, "two");
  EXPECT_EQ(frames[1].Start, 20000000);
}

// Times of laced frames and end times from BlockDuration and DefaultDuration.
TEST(MkvFrames, FrameTimes) {
  const Bytes laced = Simple(1, 0, 0x84, Bytes("\x02", 1) + Filled(30, 'l'));
  {
    // DefaultDuration 20 ms: every frame of the lace has its own time.
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1, {UInt(mkv_id::DefaultDuration, 20000000)})}),
                               Cluster(100, {laced})}));
    ASSERT_TRUE(o) << o.Error;
    const std::vector<Frame> frames = Drain(o);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i].Start, static_cast<int64_t>(i) * 20000000);
      EXPECT_EQ(frames[i].End, static_cast<int64_t>(i + 1) * 20000000);
      EXPECT_EQ(frames[i].Flags & (MKV_FRAME_NO_OWN_START | MKV_FRAME_OPEN_END), 0u);
    }
  }
  {
    // Neither: only the first carries a time; ends unknown.
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), Cluster(100, {laced})}));
    const std::vector<Frame> frames = Drain(o);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].Flags & MKV_FRAME_NO_OWN_START, MKV_FRAME_NO_OWN_START);
    EXPECT_EQ(frames[2].Flags & MKV_FRAME_OPEN_END, MKV_FRAME_OPEN_END);
  }
  {
    // A BlockGroup: BlockDuration sets the end, a ReferenceBlock clears the key flag.
    const Bytes group = Master(mkv_id::BlockGroup, {El(mkv_id::Block, BlockPayload(1, 5, 0, "g")),
                                                    UInt(mkv_id::BlockDuration, 7), UInt(mkv_id::ReferenceBlock, 1)});
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), Cluster(0, {Simple(1, 0, 0x80, "k"), group})}));
    const std::vector<Frame> frames = Drain(o);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].Start, 5000000);
    EXPECT_EQ(frames[1].End, 12000000);
    EXPECT_EQ(frames[1].Flags & (MKV_FRAME_IS_KEY | MKV_FRAME_OPEN_END), 0u);
  }
}

// A BlockAdditional becomes an extra frame after the block's, with the
// BlockAddID in the top bits of its flags and no time of its own.
TEST(MkvFrames, BlockAdditionIsAnExtraFrame) {
  const Bytes group = Master(
      mkv_id::BlockGroup,
      {El(mkv_id::Block, BlockPayload(1, 0, 0, "main")),
       Master(mkv_id::BlockAdditions, {Master(mkv_id::BlockMore, {UInt(mkv_id::BlockAddID, 4), El(mkv_id::BlockAdditional, "extra")})})});
  Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), Cluster(0, {group})}));
  ASSERT_TRUE(o) << o.Error;
  const std::vector<Frame> frames = Drain(o);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Data, "main");
  EXPECT_EQ(frames[1].Data, "extra");
  EXPECT_EQ(frames[1].Flags, MKV_FRAME_NO_OWN_START | MKV_FRAME_OPEN_END | (4u << MKV_FRAME_ADD_ID_SHIFT));
}

// Blocks of masked and of unknown tracks queue nothing; equal starts go
// to the lower track first.
TEST(MkvFrames, MaskedTracksAndOrder) {
  const Bytes file = File({Info(), Tracks({AudioTrack(1), AudioTrack(2)}),
                           Cluster(0, {Simple(2, 0, 0x80, "b0"), Simple(9, 0, 0x80, "??"), Simple(1, 0, 0x80, "a0"),
                                       Simple(2, 10, 0x80, "b1"), Simple(1, 10, 0x80, "a1")})});
  {
    Opened o = OpenBytes(file);
    ASSERT_TRUE(o) << o.Error;
    std::vector<std::string> order;
    for (const Frame& f : Drain(o)) order.push_back(f.Data);
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
  }
  {
    Opened o = OpenBytes(file);
    Ebml_SetTrackMask(o.Parser, 0x2);
    std::vector<std::string> order;
    for (const Frame& f : Drain(o)) order.push_back(f.Data);
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "a1"}));
  }
}

// Garbage between clusters: the step that resynchronises answers 1 and
// the frames after it come; a cluster of 63 MB declared size in the
// middle, and 10 MB of garbage after the first cluster, do not stop it.
TEST(MkvFrames, DamageIsSkipped) {
  const Bytes before = Cluster(0, {Simple(1, 0, 0x80, "before")});
  const Bytes after = Cluster(50, {Simple(1, 0, 0x80, "after")});
  {
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), before, Bytes("\x0F\x00garbage", 9), after}));
    ASSERT_TRUE(o) << o.Error;
    EXPECT_EQ(Mkv_ReadClusters(o.Parser), 1);
    const std::vector<Frame> frames = Drain(o);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Data, "before");
    EXPECT_EQ(frames[1].Data, "after");
    EXPECT_EQ(frames[1].Start, 50000000);
  }
  {
    const Bytes huge = Id(mkv_id::Cluster) + Size(63 << 20, 4) + UInt(mkv_id::Timecode, 10) +
                       Id(mkv_id::SimpleBlock) + Size(0x3FFFFFFF, 4) + "cut";
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), before, huge, after}));
    ASSERT_TRUE(o) << o.Error;
    std::vector<std::string> got;
    for (const Frame& f : Drain(o)) got.push_back(f.Data.substr(0, 6));
    EXPECT_EQ(got.front(), "before");
  }
  {
    const Bytes garbage(10 << 20, '\x5A');
    Opened o = OpenBytes(File({Info(), Tracks({AudioTrack(1)}), before, Bytes("\x0F", 1) + garbage, after}));
    ASSERT_TRUE(o) << o.Error;
    const std::vector<Frame> frames = Drain(o);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].Data, "after");
  }
}

// Clusters of at least 1 KB: n of them, one video key frame each, with
// timecodes 0, 100, 200 ... ms; key frames only at every keyEvery-th.
Bytes VideoClusters(int n, int keyEvery) {
  Bytes out;
  for (int i = 0; i < n; ++i)
    out += Cluster(static_cast<uint64_t>(i) * 100,
                   {Simple(1, 0, i % keyEvery == 0 ? 0x80 : 0x00, Filled(1100, static_cast<char>('A' + i % 26)))});
  return out;
}
Bytes VideoTrack() {
  return El(mkv_id::TrackEntry, UInt(mkv_id::TrackNumber, 1) + UInt(mkv_id::TrackType, MKV_TRACK_VIDEO) +
                                    Str(mkv_id::CodecID, "V_TEST"));
}

// A file without Cues: the first seek samples about ten clusters; a seek
// to 0 needs no index.
TEST(MkvFrames, SeekWithoutCuesSamplesTheFile) {
  Opened o = OpenBytes(Header() + Segment({Info(), Tracks({VideoTrack()}), VideoClusters(40, 1)}));
  ASSERT_TRUE(o) << o.Error;
  Ebml_Seek(o.Parser, 0, 0);
  EXPECT_EQ(o->Cues.Count, 0u);
  ASSERT_EQ(Drain(o, 1).at(0).Start, 0);
  Ebml_Seek(o.Parser, 2500000000, MKV_SEEK_TO_KEY);
  EXPECT_GE(o->Cues.Count, 8u);
  EXPECT_LE(o->Cues.Count, 12u);
  const std::vector<Frame> frames = Drain(o, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Start, 2500000000);
}

// Key frames every 5 clusters, cues at every cluster: a key-frame seek
// whose cue lands after the key frame backs up cue by cue to it; without
// the key flag it starts at the target.
TEST(MkvFrames, KeySeekBacksUpToTheKeyFrame) {
  const Bytes clusters = VideoClusters(12, 5);
  // Cues before the clusters, positions in four bytes so that their size
  // does not depend on the values.
  auto cuesAt = [](size_t first) {
    Bytes points;
    size_t at = first;
    for (int i = 0; i < 12; ++i) {
      points += Master(mkv_id::CuePoint, {UInt(mkv_id::CueTime, static_cast<uint64_t>(i) * 100),
                                         Master(mkv_id::CueTrackPositions, {UInt(mkv_id::CueTrack, 1),
                                                                            UInt(mkv_id::CueClusterPosition, at, 4)})});
      at += VideoClusters(i + 1, 5).size() - VideoClusters(i, 5).size();
    }
    return El(mkv_id::Cues, points);
  };
  const Bytes head = Info() + Tracks({VideoTrack()});
  const Bytes cues = cuesAt(head.size() + cuesAt(0).size());
  Opened o = OpenBytes(Header() + Segment({head, cues, clusters}));
  ASSERT_TRUE(o) << o.Error;
  ASSERT_EQ(o->Cues.Count, 12u);
  Ebml_Seek(o.Parser, 800000000, MKV_SEEK_TO_KEY);
  std::vector<Frame> frames = Drain(o, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Start, 500000000);
  EXPECT_TRUE(frames[0].Flags & MKV_FRAME_IS_KEY);
  Ebml_Seek(o.Parser, 800000000, 0);
  frames = Drain(o, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Start, 800000000);
}

// The duration scan reads the first video track's last frames; a file of
// audio only keeps Info's Duration.
TEST(MkvFrames, DurationScan) {
  {
    Opened o = OpenBytes(Header() + Segment({Info({Float(mkv_id::Duration, 5000)}),
                                             Tracks({El(mkv_id::TrackEntry, UInt(mkv_id::TrackNumber, 1) +
                                                                                UInt(mkv_id::TrackType, 1) +
                                                                                Str(mkv_id::CodecID, "V_TEST") +
                                                                                UInt(mkv_id::DefaultDuration, 40000000))}),
                                             VideoClusters(5, 1)}));
    ASSERT_TRUE(o) << o.Error;
    EXPECT_EQ(Ebml_GetFileInfo(o.Parser)->Duration, 440000000);
  }
  {
    Opened o = OpenBytes(File({Info({Float(mkv_id::Duration, 5000)}), Tracks({AudioTrack(1)}),
                               Cluster(0, {Simple(1, 0, 0x80, "a")}), Cluster(900, {Simple(1, 0, 0x80, "b")})}));
    ASSERT_TRUE(o) << o.Error;
    EXPECT_EQ(Ebml_GetFileInfo(o.Parser)->Duration, 5000000000);
  }
}

}  // namespace
