// The Matroska parser's primitives and file structure: its formatter, the
// 32.32 fixed point, element readers, the EBML header, the segment scan
// with its SeekHeads, segment information and every refusal of the open.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "tests/formats/mkv/mkv_fixture.h"

using namespace ebml;
using namespace mkv_test;

namespace {

// --- formatter --------------------------------------------------------------------

TEST(MkvFormat, Conversions) {
  // The table is filled by running the formatter, so each row pairs the wanted text with what one
  // call to f gave.
  struct Case {
    const char* Expected;
    // A copy of its own, because all rows are formatted through the single buffer b. A pointer
    // into b would leave every row showing the text of the last call.
    std::string Got;
  };
  char b[64];
  // The buffer is captured by reference, which keeps its array type: sizeof b is still 64 inside
  // the lambda, not the size of a pointer.
  auto f = [&b](const char* format, auto... args) {
    Mkv_Format(b, sizeof b, format, args...);
    return std::string(b);
  };
  const Case cases[] = {
      {"Invalid first byte of EBML ID: 0F", f("Invalid first byte of EBML ID: %02X", 15)},
      {"x=ff X=FF", f("x=%x X=%X", 255u, 255u)},
      {"[  -42][-0042][-42  ]", f("[%5d][%05d][%-5d]", -42, -42, -42)},
      {"[  abc][abc  ]", f("[%5s][%-5s]", "abc", "abc")},
      // Without "ll" only the low 32 bits count.
      {"4294967295 -1 18446744073709551615", f("%u %d %llu", UINT64_MAX, UINT64_MAX, UINT64_MAX)},
      {"-9223372036854775808", f("%lld", INT64_MIN)},
      {"9 262145", f("%u %d", uint64_t{9}, uint64_t{0x40001})},
      // Unknown conversions and a third 'l' print nothing and take nothing.
      {"a  b 7", f("a %q%lllu b %d", 7)},
      {"100% sure", f("100%% sure")},
      // Missing or mismatched arguments print nothing.
      {"[][]", f("[%d][%s]", "text")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expected);
}

TEST(MkvFormat, StopsBeforeTheEndOfTheBuffer) {
  // The array is longer than the size passed below, so the bytes after the claimed end can show
  // whether the formatter wrote past it.
  char b[8];
  memset(b, 'x', sizeof b);
  // The result counts the characters stored, not those the full text would need as snprintf does:
  // size 6 gives five letters and the terminator, so 5 and not 8.
  EXPECT_EQ(Mkv_Format(b, 6, "%s", "abcdefgh"), 5u);
  EXPECT_STREQ(b, "abcde");
  // Index 5 holds the terminator, so index 6 is the first byte outside the claimed size and must
  // keep its fill.
  EXPECT_EQ(b[6], 'x');
  // Padding obeys the limit too. The full text would be 00000005, but size 3 leaves room for two
  // zeros and the terminator.
  EXPECT_EQ(Mkv_Format(b, 3, "%08d", 5), 2u);
  EXPECT_STREQ(b, "00");
}

// --- fixed point ------------------------------------------------------------------

TEST(MkvFixedPoint, ProductShiftedBy32MatchesTheWideProduct) {
  // The low 64 bits of the 128-bit product shifted right by 32, as a wide
  // multiplication gives them.
  struct Case {
    int64_t A, B, Expected;
  };
  // The large rows wrap to 64 bits. INT64_MAX squared is 2^126 - 2^64 + 1; shifted right by 32 it
  // is 2^94 - 2^32, whose low 64 bits are -2^32. INT64_MIN squared gives 2^94, whose low 64 bits
  // are 0. The last row is -1.5 in 32.32 form times a million.
  const Case cases[] = {
      {MKV_FIXED_ONE, 1000000, 1000000},
      {-1, 1, -1},  // shifted arithmetically: the floor
      {INT64_MAX, INT64_MAX, -(int64_t{1} << 32)},
      {INT64_MIN, INT64_MIN, 0},
      {INT64_MIN, -1, int64_t{1} << 31},
      {INT64_MAX, INT64_MIN, int64_t{1} << 31},
      {-(int64_t{3} << 31), 1000000, -1500000},
  };
  // Both forms are held to the same constants, so an error shared by the two would still show
  // here, which the comparison further down could not reveal.
  for (const Case& c : cases) {
    EXPECT_EQ(Mkv_MulFixed(c.A, c.B), c.Expected) << c.A << " x " << c.B;
    EXPECT_EQ(Mkv_MulFixedPortable(c.A, c.B), c.Expected) << c.A << " x " << c.B;
  }
  // Where the wide product exists (x86-64), the portable form the 32-bit
  // build uses agrees with it everywhere.
  std::mt19937_64 random(35);
  // The generator has a fixed seed, so a failing pair comes up again on the next run.
  for (int i = 0; i < 100000; ++i) {
    // The second draw shifts the first by 0 to 63 bits, keeping the sign. Unshifted values would
    // nearly all be huge; this way small operands and those near 2^32 are met as well.
    const int64_t a = static_cast<int64_t>(random()) >> (random() % 64);
    const int64_t b = static_cast<int64_t>(random()) >> (random() % 64);
    // An assertion rather than an expectation, so that a broken multiplication stops at its first
    // pair instead of reporting up to 100000 of them.
    ASSERT_EQ(Mkv_MulFixedPortable(a, b), Mkv_MulFixed(a, b)) << a << " x " << b;
  }
}

// --- element readers --------------------------------------------------------------

// Runs read over bytes under a recovery point; the error text when it
// raised.
template <typename F>
std::string ReadWith(const std::string& bytes, F read) {
  MemoryInput input(bytes);
  // Zeroed apart from the input: no open has run, so the readers work here without any state that
  // the header or the segment would have set up.
  MkvParser parser{};
  parser.Input = input.Table();
  // Mkv_Recover returns true when the callback ran to its end and false when a reader raised an
  // error from within it. Callers therefore compare with an empty string to assert success.
  if (Mkv_Recover(&parser, [&] { read(&parser); })) return "";
  EXPECT_TRUE(parser.Flags & MKV_ERROR_STATE);
  // The text is copied into the returned string before the parser goes out of scope.
  return parser.ErrorText;
}

TEST(MkvElements, FloatsBecome32Dot32FixedPoint) {
  struct Case {
    double Value;
    int Bytes;
    int64_t Expected;
  };
  // Values outside the signed 32-bit integer part saturate instead of wrapping, and NaN goes to
  // the upper limit. 2147483647 is stored in 8 bytes because a 4-byte float would round it to
  // 2^31, which saturates. One third times 2^32 is 1431655765.33; the floor gives 1431655765, and
  // -1431655766 for its negative.
  const Case cases[] = {
      {-1.5, 8, -(int64_t{3} << 31)},
      {3.0e9, 4, INT64_MAX},
      {-3.0e9, 8, INT64_MIN},
      {2147483648.0, 8, INT64_MAX},  // 2^31
      {2147483647.0, 8, INT64_C(2147483647) << 32},
      {INFINITY, 4, INT64_MAX},
      {-INFINITY, 8, INT64_MIN},
      {NAN, 8, INT64_MAX},
      {0.5, 4, int64_t{1} << 31},
      {44100.0, 4, int64_t{44100} << 32},
      {1.0 / 3, 8, 1431655765},      // 0x55555555.4...: bits below 2^-32 dropped
      {-1.0 / 3, 8, -1431655766},    // arithmetic shift: towards minus infinity
      {1e-300, 8, 0},
      {-1e-300, 8, -1},
      {0.0, 8, 0},
      {-0.0, 4, 0},
  };
  for (const Case& c : cases) {
    int64_t got = 0;
    // Float builds a whole element. Dropping its two id bytes and one size byte leaves the bare
    // payload, which is what readFloat expects at the current position.
    const std::string bytes = Float(0x4489, c.Value, c.Bytes).substr(3);
    EXPECT_EQ(ReadWith(bytes, [&](MkvParser* p) { got = readFloat(p, c.Bytes); }), "");
    EXPECT_EQ(got, c.Expected) << c.Value << " in " << c.Bytes << " bytes";
  }
  // Floats come in 4 or 8 bytes in this table; a length of 3 is refused with the offending size in
  // the message.
  EXPECT_EQ(ReadWith("\x3F\xF0\x00", [](MkvParser* p) { readFloat(p, 3); }), "Invalid float size in readFloat: 3");
}

TEST(MkvElements, IntegersIdsAndSizes) {
  uint64_t value = 0;
  EXPECT_EQ(ReadWith("\x01\x02\x03", [&](MkvParser* p) { value = readUInt(p, 3); }), "");
  EXPECT_EQ(value, 0x010203u);
  // A length of zero is valid and reads nothing, so even an empty input raises no error. The value
  // left by the previous read shows that 0 was really assigned.
  EXPECT_EQ(ReadWith("", [&](MkvParser* p) { value = readUInt(p, 0); }), "");
  EXPECT_EQ(value, 0u);
  // Nine bytes cannot fit the 64-bit result, so the length is refused although the input holds
  // enough bytes.
  EXPECT_EQ(ReadWith(std::string(9, '\1'), [](MkvParser* p) { readUInt(p, 9); }),
            "Unsupported integer size in readUInt: 9");

  int64_t id = 0;
  // The position of the first set bit in the first byte gives the length: 0x1F is 0001 1111, so
  // the id takes four bytes.
  EXPECT_EQ(ReadWith("\x1F\x43\xB6\x75", [&](MkvParser* p) { id = Ebml_ReadId(p); }), "");
  EXPECT_EQ(id, 0x1F43B675);  // the length marker stays
  // Input that ends exactly where an id would start is a normal end, reported as -1. An end inside
  // an id, as in the last id case below, is an error.
  EXPECT_EQ(ReadWith("", [&](MkvParser* p) { id = Ebml_ReadId(p); }), "");
  EXPECT_EQ(id, -1);
  // 0x0F has none of its upper four bits set, so it would announce an id longer than the four
  // bytes allowed.
  EXPECT_EQ(ReadWith("\x0F", [](MkvParser* p) { Ebml_ReadId(p); }), "Invalid first byte of EBML ID: 0F");
  EXPECT_EQ(ReadWith("\x1A\x45", [](MkvParser* p) { Ebml_ReadId(p); }), "Got EOF while reading EBML ID");

  bool unknown = false;
  // 0x40 announces two bytes. Unlike in an id, the marker bit is removed from the value: 0x4002
  // without 0x4000 is 2.
  EXPECT_EQ(ReadWith("\x40\x02", [&](MkvParser* p) { value = Ebml_ReadVint(p, &unknown); }), "");
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(unknown);
  // All value bits set after the marker is the reserved pattern for an unknown size. It is
  // reported through the flag and raises nothing at this level.
  EXPECT_EQ(ReadWith("\x7F\xFF", [&](MkvParser* p) { value = Ebml_ReadVint(p, &unknown); }), "");
  EXPECT_TRUE(unknown);
  // At the end of the input a number reads as 0, where an id reads as -1, so the value alone does
  // not tell the end from a stored zero.
  EXPECT_EQ(ReadWith("", [&](MkvParser* p) { value = Ebml_ReadVint(p, &unknown); }), "");
  EXPECT_EQ(value, 0u);
  // The string is built with an explicit length because a literal holding just a zero byte would
  // convert to an empty string, and that is the end-of-input case above.
  EXPECT_EQ(ReadWith(std::string(1, '\0'), [](MkvParser* p) { Ebml_ReadVint(p, nullptr); }),
            "Invalid first byte of EBML integer: 0");
  // 0x20 announces three bytes but only two are there.
  EXPECT_EQ(ReadWith("\x20\x01", [](MkvParser* p) { Ebml_ReadVint(p, nullptr); }),
            "Got EOF while reading EBML unsigned integer");
  // The same kind of pattern in one byte. Ebml_ReadSize has no flag to pass it on, so it raises an
  // error where Ebml_ReadVint reports it.
  EXPECT_EQ(ReadWith("\xFF", [](MkvParser* p) { Ebml_ReadSize(p); }), "Unspecified element size is not supported here.");
}

TEST(MkvElements, StringsKeepWhatFitsAndSkipTheRest) {
  char buffer[4];
  std::string rest;
  EXPECT_EQ(ReadWith("abcdefZ",
                     [&](MkvParser* p) {
                       readString(p, 6, buffer, sizeof buffer);
                       // The next byte must be the one after all six characters, although three
                       // were kept. Were the rest left unread, the parser would take it for the
                       // next element.
                       rest = static_cast<char>(p->Input->ReadByte(p->Input));
                     }),
            "");
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(rest, "Z");
  // With size 0 there is no room even for the terminator, so the call is refused instead of
  // treated as a string cut to nothing.
  EXPECT_EQ(ReadWith("ab", [&](MkvParser* p) { readString(p, 2, buffer, 0); }), "Invalid buffer size in readString: 0");
  // Filled beforehand so that the terminator has to come from the reader: without it the result
  // would be frz.
  char code[4] = "xyz";
  EXPECT_EQ(ReadWith("fr", [&](MkvParser* p) { Ebml_ReadLanguage(p, 2, code); }), "");
  EXPECT_STREQ(code, "fr");
}

// --- refusals of the open ---------------------------------------------------------

TEST(MkvOpen, RefusesMalformedFilesWithTheirReason) {
  const std::string header = Header();
  const std::string info = Info();
  const std::string tracks = Tracks({Track(1, 1, "V_TEST")});
  const std::string cluster = Cluster(0, {SimpleBlock(0)});
  // Builds an EBML header holding just the given fields, so that a single unacceptable value can
  // be tried without the rest of a normal header.
  auto headerWith = [](std::initializer_list<Bytes> children) { return Master(mkv_id::EBML, children); };
  // Each row gives a name, the file's bytes and the exact text of the refusal. Numbers in the
  // texts come from the file, as with the version or the id length. Seek positions count from the
  // start of the segment's contents, so 5000 points far beyond these small files. In the cut info
  // row, Info declares 20 bytes but the file ends sooner.
  const Refusal cases[] = {
      {"empty", "", "Unexpected EOF at start of file"},
      {"bad id", "\x05", "Invalid first byte of EBML ID: 05"},
      {"cut id", "\x1A\x45", "Got EOF while reading EBML ID"},
      {"segment first", Segment({info}), "First element in file is not EBML"},
      {"header size 0 byte", Id(mkv_id::EBML) + std::string(1, '\0'), "Invalid first byte of EBML integer: 0"},
      {"cut header size", Id(mkv_id::EBML) + "\x10", "Got EOF while reading EBML unsigned integer"},
      {"unknown header size", Id(mkv_id::EBML) + UnknownSize(), "Unspecified element size is not supported here."},
      {"cut header", header.substr(0, header.size() - 4), "Unexpected EOF while reading EBML container"},
      {"read version", headerWith({UInt(mkv_id::EBMLReadVersion, 2)}), "File requires version 2 EBML parser"},
      {"id length", headerWith({UInt(mkv_id::EBMLMaxIDLength, 5)}), "File has identifiers longer than 5"},
      {"size length", headerWith({UInt(mkv_id::EBMLMaxSizeLength, 9)}), "File has integers longer than 9"},
      {"webm", Header("webm") + Segment({info, tracks, cluster}), "Unsupported DocType: webm"},
      {"doc read version", headerWith({Str(mkv_id::DocType, "matroska"), UInt(mkv_id::DocTypeReadVersion, 3)}),
       "File requires version 3 Matroska parser"},
      {"header only", header, "No segments found in the file"},
      {"no segment", header + El(0xEC, "void"), "No segments found in the file"},
      {"unknown size before the segment", header + Id(0xEC) + UnknownSize() + Segment({info}),
       "Unspecified element size is not supported here."},
      {"no info", File({tracks, cluster}), "Couldn't find SegmentInfo"},
      {"zero scale", File({Master(mkv_id::Info, {UInt(mkv_id::TimecodeScale, 0)})}), "Segment timecode scale is zero"},
      {"nine-byte integer", File({Master(mkv_id::Info, {UInt(mkv_id::TimecodeScale, 1, 9)})}),
       "Unsupported integer size in readUInt: 9"},
      {"float size", File({Info({El(mkv_id::Duration, "ab")})}), "Invalid float size in readFloat: 2"},
      {"segment uid", File({Info({El(mkv_id::SegmentUID, std::string(15, 'u'))})}), "SegmentUID size is not 16 bytes"},
      {"prev uid", File({Info({El(mkv_id::PrevUID, std::string(17, 'u'))})}), "PrevUID size is not 16 bytes"},
      {"next uid", File({Info({El(mkv_id::NextUID, "")})}), "NextUID size is not 16 bytes"},
      {"cluster of unknown size",
       header + El(mkv_id::Segment, info + tracks + Id(mkv_id::Cluster) + UnknownSize() + UInt(mkv_id::Timecode, 0)),
       "Unspecified element size is not supported here."},
      {"cut info", header + Id(mkv_id::Segment) + Size(100) + Id(mkv_id::Info) + Size(20) + UInt(mkv_id::TimecodeScale, 1000),
       "Unexpected EOF while reading EBML container"},
      {"two SeekHead pointers",
       File({Master(mkv_id::SeekHead, {SeekEntry(mkv_id::SeekHead, 100), SeekEntry(mkv_id::SeekHead, 200)}), info,
             tracks, cluster}),
       "SeekHead contains more than one SeekHead pointer"},
      {"seek without position",
       File({Master(mkv_id::SeekHead, {Master(mkv_id::Seek, {El(mkv_id::SeekID, Id(mkv_id::Info))})}), info}),
       "Invalid element position in parseSeekEntry"},
      {"empty seek", File({Master(mkv_id::SeekHead, {El(mkv_id::Seek, "")}), info}),
       "Invalid element position in parseSeekEntry"},
      {"long seek id", File({Master(mkv_id::SeekHead, {Master(mkv_id::Seek, {El(mkv_id::SeekID, "12345")})}), info}),
       "Invalid ID size in parseSeekEntry: 5\n"},
      {"tracks beyond the end", File({Master(mkv_id::SeekHead, {SeekEntry(mkv_id::Tracks, 5000)}), info, cluster}),
       "Unexpected EOF in parseContainer"},
  };
  ExpectRefused(cases);
}

TEST(MkvOpen, ErrorTextIsCutToTheCallersBuffer) {
  MemoryInput input(Header("webm") + Segment({Info()}));
  char error[8];
  memset(error, 'x', sizeof error);
  // The size passed is 6 for an array of 8: five characters of the reason and the terminator fit,
  // and the byte after them must stay untouched.
  EXPECT_EQ(Ebml_OpenEx(input.Table(), 0, 0, error, 6), nullptr);
  EXPECT_STREQ(error, "Unsup");
  EXPECT_EQ(error[6], 'x');
  // A caller that wants no text passes a null buffer with size 0; the open still reports its
  // failure by returning null.
  EXPECT_EQ(Ebml_Open(input.Table(), nullptr, 0), nullptr);
  // A refused open hands back no parser to close, so it has to release everything it allocated
  // itself. The count covers both opens above.
  EXPECT_EQ(input.Outstanding(), 0u);
}

// --- what an open finds -----------------------------------------------------------

TEST(MkvOpen, SegmentInformation) {
  // Each string is exactly 16 characters, the one length accepted for the three identifiers.
  const std::string uid = "0123456789abcdef", prev = "PPPPPPPPPPPPPPPP", next = "NNNNNNNNNNNNNNNN";
  Opened o = OpenBytes(File({Master(mkv_id::Info,
                                    {UInt(mkv_id::TimecodeScale, 100000), Float(mkv_id::Duration, 12.5, 4),
                                     UInt(mkv_id::DateUTC, 0xFFFFFFFFFFFFFFF6), Str(mkv_id::Title, std::string(2000, 't')),
                                     Str(mkv_id::MuxingApp, "mux"), Str(mkv_id::WritingApp, "writer"),
                                     Str(mkv_id::SegmentFilename, "seg.mkv"), Str(mkv_id::PrevFilename, "prev.mkv"),
                                     Str(mkv_id::NextFilename, "next.mkv"), El(mkv_id::SegmentUID, uid),
                                     El(mkv_id::PrevUID, prev), El(mkv_id::NextUID, next)}),
                             Tracks({Track(1, 2, "A_TEST")}), Cluster(0, {SimpleBlock(0)})}));
  ASSERT_TRUE(o) << o.Error;
  const MkvFileInfo* info = Ebml_GetFileInfo(o.Parser);
  EXPECT_EQ(info->TimecodeScale, 100000u);
  // The duration is scaled to nanoseconds: 12.5 times a timecode scale of 100000 is 1250000. The
  // fraction survives because the product is taken in fixed point before rounding down.
  EXPECT_EQ(info->Duration, 1250000);  // 12.5 units of 100 us
  // The date is signed. The stored eight bytes are 2^64 - 10, which read as -10.
  EXPECT_EQ(info->DateUTC, -10);
  EXPECT_EQ(Text(info->Title), std::string(MKV_TEXT_MAX, 't'));
  EXPECT_EQ(Text(info->MuxingApp), "mux");
  EXPECT_EQ(Text(info->WritingApp), "writer");
  EXPECT_EQ(Text(info->SegmentFilename), "seg.mkv");
  EXPECT_EQ(Text(info->PrevFilename), "prev.mkv");
  EXPECT_EQ(Text(info->NextFilename), "next.mkv");
  // The identifiers are raw bytes without a terminator, so the length is given explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->SegmentUID), 16), uid);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->PrevUID), 16), prev);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->NextUID), 16), next);
  // Only the first Info counts.
  Opened twice = OpenBytes(File({Info({Str(mkv_id::Title, "first")}), Info({Str(mkv_id::Title, "second")}),
                                 Tracks({Track(1, 2, "A_TEST")}), Cluster(0)}));
  ASSERT_TRUE(twice) << twice.Error;
  EXPECT_EQ(Text(Ebml_GetFileInfo(twice.Parser)->Title), "first");
  EXPECT_EQ(Ebml_GetFileInfo(twice.Parser)->Duration, 0);
}

TEST(MkvOpen, FirstTimecodeIsTheFirstClustersFirstBlock) {
  const std::string info = Info();
  const std::string tracks = Tracks({Track(1, 1, "V_TEST")});
  struct Case {
    const char* Name;
    std::string Cluster;
    int64_t FirstTimecode;
  };
  // The expected time is the cluster's timecode plus the block's signed offset: 100 - 5 is 95, and
  // the later block at 50 is not considered although it is earlier in time. In the group, 7 + 3 is
  // 10 and the element before the Block is skipped; substr(2) drops the id and size of a
  // SimpleBlock to reuse its payload. An empty cluster gives its own timecode.
  const Case cases[] = {
      {"simple block", Cluster(100, {SimpleBlock(-5), SimpleBlock(-50)}), 95},
      {"block group", Cluster(7, {Master(mkv_id::BlockGroup, {El(0xFB, "x"), El(mkv_id::Block, SimpleBlock(3).substr(2))})}), 10},
      {"no block", Cluster(42), 42},
  };
  for (const Case& c : cases) {
    // The further cluster at 500 must not affect the result, even when the first one holds no
    // block.
    const std::string bytes = File({info, tracks, c.Cluster, Cluster(500, {SimpleBlock(0)})});
    Opened o = OpenBytes(bytes);
    ASSERT_TRUE(o) << c.Name << ": " << o.Error;
    EXPECT_EQ(o->FirstTimecode, c.FirstTimecode) << c.Name;
    // Reading starts at the first cluster, at its timecode.
    const filepos_t firstCluster = static_cast<filepos_t>(bytes.find(c.Cluster));
    EXPECT_EQ(o->FirstClusterPos, firstCluster) << c.Name;
    EXPECT_EQ(o->CurrentPos, firstCluster) << c.Name;
    // Finding the first block's time means reading into the cluster, so the input itself has to be
    // moved back; otherwise the first packets would be lost.
    EXPECT_EQ(o.Input->Position(), firstCluster) << c.Name;
    // This starts as the first block's time, not the cluster's own: 95 and not 100 in the first
    // row.
    EXPECT_EQ(o->ClusterTimecode, c.FirstTimecode) << c.Name;
  }
  // Without a cluster reading starts (and ends) at the segment's end.
  const std::string bytes = File({info, tracks});
  Opened none = OpenBytes(bytes);
  ASSERT_TRUE(none) << none.Error;
  EXPECT_EQ(none->FirstClusterPos, static_cast<filepos_t>(bytes.size()));
  EXPECT_EQ(none->SegmentEnd, static_cast<filepos_t>(bytes.size()));
}

TEST(MkvOpen, SegmentOfUnknownSizeEndsAtTheFileSizeOrNowhere) {
  const std::string body = Info() + Tracks({Track(1, 1, "V_TEST")});
  // Assembled by hand so that the segment's size field can hold the unknown-size pattern.
  const std::string bytes = Header() + Id(mkv_id::Segment) + UnknownSize() + body;
  Opened sized = OpenBytes(bytes);
  ASSERT_TRUE(sized) << sized.Error;
  EXPECT_EQ(sized->SegmentEnd, static_cast<filepos_t>(bytes.size()));
  EXPECT_EQ(Ebml_GetTrackCount(sized.Parser), 1u);
  // The last argument keeps the input from telling its size. Nothing then bounds the segment, so
  // its end is MKV_UNBOUNDED, and the scan must finish when the data runs out.
  Opened unsized = OpenBytes(bytes, 0, 0, false);
  ASSERT_TRUE(unsized) << unsized.Error;
  EXPECT_EQ(unsized->SegmentEnd, MKV_UNBOUNDED);
  EXPECT_EQ(Ebml_GetTrackCount(unsized.Parser), 1u);
}

TEST(MkvOpen, AtABasePositionTheSegmentMayComeFirst) {
  const std::string segment = Segment({Info(), Tracks({Track(1, 1, "V_TEST")}), Cluster(3, {SimpleBlock(0)})});
  const std::string junk(37, 'j');
  // With a base position the open accepts either an EBML header or the segment itself at that
  // place, and the junk in front is never parsed.
  for (const std::string& start : {segment, Header() + segment}) {
    Opened o = OpenBytes(junk + start, 0, static_cast<filepos_t>(junk.size()));
    ASSERT_TRUE(o) << o.Error;
    EXPECT_EQ(o->FirstTimecode, 3);
  }
  // At position 0 the EBML header is required.
  Opened o = OpenBytes(segment);
  EXPECT_EQ(o.Error, "First element in file is not EBML");
}

// A file whose top-level elements are found through SeekHeads: Info,
// Tracks, the first Cluster and Cues early, then (when the second SeekHead
// names anything) a second SeekHead, then Tags.
struct SeekFile {
  std::string Bytes;
  // Counted from the start of the file, unlike the positions stored in the SeekHeads.
  filepos_t TagsAt;
};

SeekFile WithSeekHeads(std::vector<uint32_t> firstNames, std::vector<uint32_t> secondNames) {
  // SeekHeads of a fixed size: five entries with 4-byte ids and 3-byte
  // positions (unused entries name the EBML id, which is ignored).
  auto seekHead = [](const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    std::string payload;
    // At most five names fit; further ones would be dropped without notice.
    for (size_t i = 0; i < 5; ++i) {
      const auto [id, at] = i < entries.size() ? entries[i] : std::pair<uint32_t, uint64_t>{mkv_id::EBML, 0};
      payload += Master(mkv_id::Seek, {El(mkv_id::SeekID, Id(id)), UInt(mkv_id::SeekPosition, at, 3)});
    }
    return El(mkv_id::SeekHead, payload);
  };
  const std::string info = Info();
  const std::string tracks = Tracks({Track(1, 1, "V_TEST")});
  const std::string cluster = Cluster(0, {SimpleBlock(0)});
  // An entry's length does not depend on its contents, so an empty SeekHead measures any other.
  // This breaks the circle in which the positions must be known before the SeekHead that stands
  // ahead of them can be built.
  const size_t headSize = seekHead({}).size();
  // These count from the first byte of the segment's contents, where the first SeekHead stands, so
  // Info lies at headSize.
  const uint64_t infoAt = headSize, tracksAt = infoAt + info.size(), clusterAt = tracksAt + tracks.size();
  const std::string cues = Master(
      mkv_id::Cues, {Master(mkv_id::CuePoint, {UInt(mkv_id::CueTime, 0),
                                               Master(mkv_id::CueTrackPositions,
                                                      {UInt(mkv_id::CueTrack, 1), UInt(mkv_id::CueClusterPosition, clusterAt, 3)})})});
  const std::string tags = Master(
      mkv_id::Tags, {Master(mkv_id::Tag, {Master(mkv_id::SimpleTag, {Str(mkv_id::TagName, "TITLE"), Str(mkv_id::TagString, "found")})})});
  // The second SeekHead takes up room only if it names something. The same condition decides below
  // whether it is written, and the two must agree or the Tags position would be wrong.
  const uint64_t cuesAt = clusterAt + cluster.size(), secondAt = cuesAt + cues.size(),
                 tagsAt = secondAt + (secondNames.empty() ? 0 : headSize);
  auto entries = [&](const std::vector<uint32_t>& names) {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (uint32_t id : names) {
      // An id that is not listed here is given the position of the Tags.
      const uint64_t at = id == mkv_id::Info       ? infoAt
                          : id == mkv_id::Tracks   ? tracksAt
                          : id == mkv_id::Cluster  ? clusterAt
                          : id == mkv_id::Cues     ? cuesAt
                          : id == mkv_id::SeekHead ? secondAt
                                                   : tagsAt;
      out.push_back({id, at});
    }
    return out;
  };
  std::string segment = seekHead(entries(firstNames)) + info + tracks + cluster + cues;
  if (!secondNames.empty()) segment += seekHead(entries(secondNames));
  segment += tags;
  const std::string head = Header() + Id(mkv_id::Segment) + Size(segment.size(), 8);
  // Adding the EBML header and the segment's own id and size turns the position within the segment
  // into one within the file.
  return {head + segment, static_cast<filepos_t>(head.size() + tagsAt)};
}

TEST(MkvOpen, SeekHeadsLeadToWhatTheScanDoesNotReach) {
  using mkv_id::Cues, mkv_id::SeekHead, mkv_id::Tags;
  // Inside this test these names mean element ids and hide the builder functions of the same
  // names.
  constexpr uint32_t Info = mkv_id::Info, Tracks = mkv_id::Tracks, Cluster = mkv_id::Cluster;
  struct Case {
    const char* Name;
    SeekFile File;
    uint32_t Flags;
    bool Tags;
    bool Cues;
  };
  // In the linked rows without Cues among the names, the Cues element is still in the file after
  // the cluster, but nothing points to it and it stays unread. With the linear flag the named
  // positions are not followed either.
  const Case cases[] = {
      // The scan stops at the first cluster; Cues and Tags come through
      // the SeekHead.
      {"one SeekHead", WithSeekHeads({Info, Tracks, Cues, Tags}, {}), 0, true, true},
      {"linear", WithSeekHeads({Info, Tracks, Cues, Tags}, {}), MKV_OPEN_LINEAR, false, false},
      // Tags are named only by the SeekHead the first one links to.
      {"linked SeekHead", WithSeekHeads({Info, Tracks, Cluster, SeekHead}, {Tags}), 0, true, false},
      {"linked SeekHead, linear", WithSeekHeads({Info, Tracks, Cluster, SeekHead}, {Tags}), MKV_OPEN_LINEAR, false,
       false},
      {"all named", WithSeekHeads({Info, Tracks, Cluster, Cues, SeekHead}, {Tags}), 0, true, true},
      // Everything but Tags named: the scan goes on after the last SeekHead
      // and finds the Tags by itself.
      {"resumed scan", WithSeekHeads({Info, Tracks, Cluster, Cues, SeekHead}, {Info}), 0, true, true},
  };
  for (const Case& c : cases) {
    Opened o = OpenBytes(c.File.Bytes, c.Flags);
    ASSERT_TRUE(o) << c.Name << ": " << o.Error;
    const MkvTag* tags;
    uint32_t count;
    Ebml_GetTags(o.Parser, &tags, &count);
    EXPECT_EQ(count, c.Tags ? 1u : 0u) << c.Name;
    // A position of 0 means no Tags were found; real ones cannot lie there, since the EBML header
    // comes first.
    EXPECT_EQ(o->TagsPos, c.Tags ? c.File.TagsAt : 0) << c.Name;
    EXPECT_EQ(o->Cues.Count, c.Cues ? 1u : 0u) << c.Name;
    // Tracks is named by the SeekHead and also lies in the path of the scan, so a count of 1 shows
    // that it is not taken in twice.
    EXPECT_EQ(Ebml_GetTrackCount(o.Parser), 1u) << c.Name;
  }
}

TEST(MkvOpen, SeekHeadsThatLinkInACircleOrOnAndOnEnd) {
  for (const char* name : {"seekhead_loop.mkv", "seekhead_chain.mkv"}) {
    // That the open returns at all is the first thing tested: following every link without a limit
    // would never end on a circle.
    Opened o = OpenBytes(FixtureBytes(name));
    ASSERT_TRUE(o) << name << ": " << o.Error;
    // The number of SeekHeads kept is bounded by MKV_MAX_SEEKHEADS, however many the file links
    // together.
    EXPECT_LE(o->SeekHeadCount, static_cast<uint32_t>(MKV_MAX_SEEKHEADS)) << name;
    EXPECT_EQ(Ebml_GetTrackCount(o.Parser), 1u) << name;
  }
}

// Every allocation of a rich open refused in turn: each open fails with a
// memory error or succeeds without what could not be had, and nothing is
// kept either way.
TEST(MkvOpen, EveryRefusedAllocationEndsCleanly) {
  std::set<std::string> errors;
  for (const char* name : {"edge_cases.mkv", "private_zlib.mkv"}) {
    const std::string bytes = FixtureBytes(name);
    int64_t allocations;
    {
      // An undisturbed open first counts the allocations, which sets how many times the loop below
      // must run.
      Opened whole = OpenBytes(bytes);
      ASSERT_TRUE(whole) << whole.Error;
      allocations = whole.Input->Allocations();
    }
    for (int64_t i = 0; i < allocations; ++i) {
      MemoryInput input(bytes);
      // Refuses the request with index i, counted from 0, so over the loop each step of the open
      // meets a failure once.
      input.FailAllocation(i);
      char error[MKV_ERROR_SIZE] = "";
      MkvParser* parser = Ebml_Open(input.Table(), error, sizeof error);
      // The text is collected only from failed opens; one that succeeds without an optional part
      // adds nothing to the set.
      if (parser == nullptr) errors.insert(error);
      // Also called after a failed open, so Ebml_Close has to accept null.
      Ebml_Close(parser);
      EXPECT_EQ(input.Outstanding(), 0u) << name << ", allocation " << i;
    }
  }
  // The sets must be equal, so the test fails on a message that is not listed as well as on a
  // listed one that no longer occurs in either file.
  const std::set<std::string> expected = {"Out of memory", "Out of memory in ArrayAlloc", "Ouf of memory",
                                          "inflateInit failed", "inflate failed"};
  EXPECT_EQ(errors, expected);
}

}  // namespace
