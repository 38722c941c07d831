// Probe expressions: the terms one by one, scans that must end, the rating
// text after an expression, the class expressions over the first bytes of
// real files, and the Context's probe hook.
#include "engine/graph/probe.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/object/class.h"
#include "tests/engine/graph/probe_classes.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/isolation.h"

namespace {

// The value of one term over bytes, with where it left the data cursor.
struct Evaluated {
  int32_t Value;
  int64_t Pos;
};
Evaluated Eval(const char16_t* expression, const std::string& bytes) {
  ProbeData d{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), 0, false};
  const char16_t* e = expression;
  const int32_t v = Probe_Eval(&e, &d);
  return {v, d.Pos};
}

int32_t Match(const char16_t* expression, const std::string& bytes) {
  return Probe_Match(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), expression);
}

std::string Utf8(const char16_t* text) {
  std::string s;
  for (; *text; ++text) s += static_cast<char>(*text);
  return s;
}

int32_t Tag(const char (&t)[5]) { return static_cast<int32_t>(FourCCFromChars(t[0], t[1], t[2], t[3])); }

struct TermCase {
  const char16_t* Expression;
  std::string Bytes;
  int32_t Value;
};

const std::string kDigits = "0123456789";
const std::string kWord = std::string("\x01\x02\x03\x04", 4);

TEST(Probe, Terms) {
  const TermCase cases[] = {
      // Reads at the cursor; outside the bytes they are 0.
      {u"le32", kWord, 0x04030201},
      {u"be32", kWord, 0x01020304},
      {u"le16(2)", kWord, 0x0403},
      {u"be16 (1)", kWord, 0x0203},
      {u"be16", "\xFF\xFE", 0xFFFE},
      {u"be32", "\xFF\xFF\xFF\xFF", -1},
      {u"le32(1)", kWord, 0},
      {u"le32(-1)", kWord, 0},
      {u"le32(0x7FFFFFFF)", kWord, 0},
      {u"eq(le32,0)", "ab", 1},
      {u"byte(3)", kWord, 4},
      {u"byte(4)", kWord, 0},
      {u"byte(-1)", kWord, 0},
      // Constants.
      {u"'RIFF'", "", Tag("RIFF")},
      {u"'AVI '", "", Tag("AVI ")},
      {u"'ab'", "", Tag("ab__")},
      {u"''", "", Tag("____")},
      {u"'abcdef'", "", Tag("abcd")},
      {u"0x1F", "", 31},
      {u"-0x10", "", -16},
      {u"-12", "", -12},
      {u"+7", "", 7},
      {u"nonsense", "", 0},
      // Operators; every argument of a list is evaluated.
      {u"!0", "", 1},
      {u"!5", "", 0},
      {u"~0x3FF", "", ~0x3FF},
      {u"gt(3,2)", "", 1},
      {u"gt(2,3)", "", 0},
      {u"eq ( 4 , 4 )", "", 1},
      {u"ne(1,2)", "", 1},
      {u"mask(0xF0,0x3C)", "", 0x30},
      {u"add(1,2,3)", "", 6},
      {u"add(0x7FFFFFFF,1)", "", INT32_MIN},
      {u"or(0,0,2)", "", 1},
      {u"and(1,0,1)", "", 0},
      {u"and(1,2)", "", 1},
      // What the remaining bytes are.
      {u"text", std::string("ab\tc\r\n\x1A\xFF", 8), 1},
      {u"text", std::string("a\x01" "b", 3), 0},
      {u"text", "", 1},
      {u"lines", "a\nb\nc", 2},
      {u"space", " x", 1},
      {u"space", "\rx", 1},
      {u"space", "x", 0},
      {u"space", "", 0},
      {u"length", "abc", 3},
      {u"stri('[Playlist]')", "[playlist]\r\n", 1},
      {u"stri('<HTML>')", "<html>", 1},
      {u"stri('abc')", "ab", 0},
      {u"stri(abc)", "abc", 0},
      // The cursor: fwd moves it, reads follow it.
      {u"and(fwd(2),eq(be16,0x0304),eq(length,2))", kWord, 1},
      {u"and(fwd,fwd,eq(byte(0),3))", kWord, 1},
      {u"and(fwd(6),eq(length,-2),eq(le32,0),eq(byte(0),0),text,eq(lines,0),!space)", kWord, 1},
      {u"and(fwd(-5),eq(length,4),eq(byte(0),1))", kWord, 1},
      // Scans test at most limit positions, one per step.
      {u"scan(64,eq(byte(0),0x39),0,fwd)", kDigits, 1},
      {u"scan(9,eq(byte(0),0x39),0,fwd)", kDigits, 0},
      {u"scan(64,eq(byte(0),0x41),0,fwd,7)", kDigits, 7},
      {u"scan(64,eq(byte(0),0x35),eq(byte(0),0x33),fwd,7)", kDigits, 0},
      {u"scan(64,eq(byte(0),0x35),eq(byte(0),0x35),fwd,7)", kDigits, 1},
      {u"scan(64,eq(byte(0),0x38),0,fwd(2),7)", kDigits, 1},
      {u"scan(64,eq(byte(0),0x39),0,fwd(2),7)", kDigits, 7},
      {u"scan(64,1,0,fwd,5)", "", 5},
      {u"scan(0,1,0,fwd,5)", kDigits, 5},
      // Nothing is tested on an empty range, yet every argument is consumed.
      {u"and(eq(scan(0,stri('a,b)'),add(1,2),fwd(3),7),7),eq(length,10))", kDigits, 1},
      {u"and(eq(fwdscan(0,stri(')'),0,fwd,add(1,fwd),7),7),eq(length,10))", kDigits, 1},
      // scan puts the cursor back; fwdscan leaves it skip past the match.
      {u"and(scan(64,eq(byte(0),0x35),0,fwd),eq(byte(0),0x30))", kDigits, 1},
      {u"and(fwdscan(64,eq(byte(0),0x35),0,fwd,2),eq(byte(0),0x37))", kDigits, 1},
      {u"and(eq(fwdscan(64,eq(byte(0),0x41),0,fwd,2),0),eq(byte(0),0x30))", kDigits, 1},
      {u"and(fwdscan(64,eq(byte(0),0x32),0,fwd,-9),eq(byte(0),0x30))", kDigits, 1},
      // Once a list's answer is fixed, a scan is only consumed; the other
      // arguments still move the cursor for what follows.
      {u"add(and(0,scan(64,1,0,fwd),fwd(2)),byte(0))", kDigits, 0x32},
      {u"add(or(1,scan(4,1,0,fwd,5),fwd(3)),byte(0))", kDigits, 1 + 0x33},
      {u"add(and(text,eq(1,2),scan(64,stri('a,b)'),0,fwd(1),7),fwd),byte(0))", kDigits, 0x31},
      {u"add(and(1,scan(64,eq(byte(0),0x39),0,fwd),fwd(4)),byte(0))", kDigits, 1 + 0x34},
      {u"and(text,scan(4096,stri('c=IN'),0,fwd),scan(4096,stri('m='),0,fwd))", "v=0\nc=IN IP4\nm=audio", 1},
      {u"and(text,scan(4096,stri('c=IN'),0,fwd),scan(4096,stri('m='),0,fwd))", kWord, 0},
      // A step that does not move forward ends the scan with its default.
      {u"scan(4096,0,0,fwd(0),9)", kDigits, 9},
      {u"scan(4096,eq(byte(0),0x39),0,fwd(-1),9)", kDigits, 9},
      {u"and(fwd(3),eq(scan(4096,0,0,fwd(-2),9),9),eq(byte(0),0x33))", kDigits, 1},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Expression));
    EXPECT_EQ(Eval(c.Expression, c.Bytes).Value, c.Value);
  }
}

TEST(Probe, CursorMovesOnlyForward) {
  EXPECT_EQ(Eval(u"fwdscan(64,eq(byte(0),0x35),0,fwd,2)", kDigits).Pos, 7);
  EXPECT_EQ(Eval(u"fwdscan(64,eq(byte(0),0x35),0,fwd,-9)", kDigits).Pos, 0);
  EXPECT_EQ(Eval(u"fwd(-3)", kDigits).Pos, 0);
  EXPECT_EQ(Eval(u"scan(64,eq(byte(0),0x35),0,fwd)", kDigits).Pos, 0);
}

TEST(Probe, RatingText) {
  const struct {
    const char16_t* Expression;
    int32_t Rating;
  } cases[] = {
      {u"", 0},         {u"1", 100},          {u"0", -100},        {u"1=70", 70},
      {u"0=70", -70},   {u"1 = 70 : 0", 70},  {u"0 = 70 : 0", 0},  {u"0=-5", 5},
      {u"0=70:-3", -3}, {u"0:5", -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.Expression));
    EXPECT_EQ(Match(c.Expression, kDigits), c.Rating);
  }
  EXPECT_EQ(Probe_Match(nullptr, 0, u"eq(length,0)=5"), 5);
}

// Atoms whose size word would never advance the MP4 scan, or walk it back.
TEST(Probe, AtomSizesFromTheFileCannotHoldTheScan) {
  const char16_t* mp4 = nullptr;
  for (const auto& c : probe_classes::kClasses)
    if (std::string(c.Name) == "mp4") mp4 = c.Expression;
  ASSERT_NE(mp4, nullptr);
  const std::string zero("\0\0\0\0ftypisom\0\0\0\0free", 20);
  const std::string back("\xFF\xFF\xFF\xF0" "ftypisom\0\0\0\0free", 20);
  const std::string good("\0\0\0\x0C" "ftypisom\0\0\0\x08" "free", 20);
  EXPECT_EQ(Match(mp4, zero), -60);
  EXPECT_EQ(Match(mp4, back), -60);
  EXPECT_EQ(Match(mp4, good), 100);
}

// Every class expression over the first bytes of files written by the
// reference tools: each holds for its own format only.
TEST(Probe, ClassExpressionsOverRealFiles) {
  const struct {
    const char* File;
    const char* Class;  // "" when no expression should hold
  } files[] = {
      {"wav", "wav"},   {"aiff", "aiff"}, {"avi", "avi"},   {"asf", "asf"},   {"mkv", "mkv"},   {"mp4", "mp4"},
      {"mov", "mp4"},   {"flv", "flv"},   {"ogg", "ogg"},   {"mpg", "mpg"},   {"ts", ""},       {"m1v", "mpv"},
      {"m4v", "mpv"},   {"h263", "mpv"},  {"h264", "h264"}, {"mp3", "mp3"},   {"png", "png"},   {"jpg", "jpg"},
      {"bmp", "bmp"},   {"pls", "pls"},   {"m3u", "m3u"},   {"rss", "rss"},   {"sdp", "sdp"},
  };
  for (const auto& f : files) {
    const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/engine/probe/" + f.File);
    ASSERT_FALSE(bytes.empty()) << f.File;
    for (const auto& c : probe_classes::kClasses) {
      SCOPED_TRACE(std::string(f.File) + " by " + c.Name);
      EXPECT_EQ(Match(c.Expression, bytes), std::string(f.Class) == c.Name ? c.Yes : c.No);
    }
  }
}

TEST(Probe, TextRatings) {
  const char16_t* m3u = nullptr;
  for (const auto& c : probe_classes::kClasses)
    if (std::string(c.Name) == "m3u") m3u = c.Expression;
  ASSERT_NE(m3u, nullptr);
  EXPECT_EQ(Match(m3u, "http://host/stream"), 70);  // no line feed at all
  EXPECT_EQ(Match(m3u, "a.mp3\nb.mp3\n"), 0);
  EXPECT_EQ(Match(m3u, std::string(600, 'a') + "\n"), 0);
  EXPECT_EQ(Match(m3u, "<html>\n"), 0);
}

// The hook installed in a Context gives Class_FindForMedia the full rating,
// a negative one included.
class ProbeHookTest : public ContextTest {};

const MetaEntry kRatedClasses[] = {
    MetaClass(FOURCC("TMED")),
    MetaFlags(CFLAG_ABSTRACT),
    MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("TWAV")),
    MetaText(CTEXT_EXTENSIONS, u"wav:A"),
    MetaText(CTEXT_PROBE, u"eq(le32,'RIFF')=200"),
    MetaEnd(FOURCC("TMED"), true),
    MetaClass(FOURCC("TRAW")),
    MetaText(CTEXT_EXTENSIONS, u"wav:A"),
    MetaText(CTEXT_PROBE, u"eq(le32,'RAW!')=200:0"),
    MetaEnd(FOURCC("TMED")),
};

TEST_F(ProbeHookTest, FalseExpressionsLowerTheRating) {
  Class_Register(ctx(), kRatedClasses, nullptr);
  Probe_Install(ctx());
  const std::string bytes = "RAW!....";
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // TWAV: 80 for the extension, -200 for its expression: dropped.
  EXPECT_EQ(Class_FindForMedia(ctx(), nullptr, FOURCC("TMED"), nullptr, u"\\a.wav", data, bytes.size()),
            FOURCC("TRAW"));
  Array list{};
  EXPECT_EQ(Class_FindForMedia(ctx(), &list, FOURCC("TMED"), nullptr, u"\\a.wav", data, bytes.size()), 0u);
  EXPECT_EQ(Array_Count<FourCC>(&list), 1u);
  Array_Free(&list);
  const std::string riff = "RIFF....";
  EXPECT_EQ(Class_FindForMedia(ctx(), nullptr, FOURCC("TMED"), nullptr, u"\\a.wav",
                               reinterpret_cast<const uint8_t*>(riff.data()), riff.size()),
            FOURCC("TWAV"));
}

}  // namespace
