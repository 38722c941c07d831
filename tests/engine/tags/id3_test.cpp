// ID3 tags: the fixtures report exactly what the reference tagger reads
// from them; hand-made tags cover text decoding, frame flags, bounds and
// the caps on sizes that come from the file.
#include "engine/tags/id3.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/tags/tag.h"
#include "framework/context/app_hooks.h"
#include "framework/text/format.h"
#include "platform/os/path.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/isolation.h"

namespace {

using testsupport::AllocationWatch;

using Tags = std::vector<std::pair<FourCC, std::u16string>>;

// A nonzero number, so that a hook which lost its stream and passed 0 would fail the check in
// Collect.
constexpr int32_t kStreamNumber = 7;

// Receives each reported tag. The text is copied into a string of its own here, so the reader may
// reuse its buffer after the call; a null text would break that copy, so the reader must not
// report one.
void Collect(void* data, FourCC key, int32_t stream, const char16_t* text) {
  EXPECT_EQ(stream, kStreamNumber);
  static_cast<Tags*>(data)->push_back({key, text});
}

// Joins a hook to the list it fills. The hook holds the address of the tags in this same object,
// so a copied Collector would still write into the first one; the tests use it in place and copy
// just the tags.
struct Collector {
  Tags tags;
  MetaHook hook{&Collect, &tags, kStreamNumber};
};

// --- hand-made tags -------------------------------------------------------------

std::string BE32(uint32_t n) {
  // The braces build the string from four characters, so zero bytes are kept: 0x1234 gives 00 00
  // 12 34. Passing the bytes as a C string would stop at the first zero.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
// Puts seven bits in each byte and leaves the top bit clear: 1000 is 7 * 128 + 104 and becomes 00
// 00 07 68. Four bytes hold 28 bits, so 0x0FFFFFFF is the largest value; higher bits are dropped.
std::string Syncsafe(uint32_t n) {
  return {static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F), static_cast<char>(n >> 7 & 0x7F),
          static_cast<char>(n & 0x7F)};
}
// Version 2 frames have a three-letter id and a three-byte size, hence the top byte of the four is
// cut off; the data must stay below 16 MB. There are no flag bytes.
std::string Frame2(const std::string& id, const std::string& data) { return id + BE32(data.size()).substr(1) + data; }
// The size is a plain big-endian number and counts the data after the ten-byte frame header. The
// flags follow it, high byte first, and are not checked against the data: a caller that sets one
// must also supply the bytes it calls for.
std::string Frame3(const std::string& id, const std::string& data, uint16_t flags = 0) {
  return id + BE32(data.size()) + static_cast<char>(flags >> 8) + static_cast<char>(flags) + data;
}
// Differs from Frame3 in the syncsafe size. Below 128 bytes both give the same size field; 601
// bytes are 00 00 02 59 there and 00 00 04 59 here, so it takes a long frame to show which way a
// reader decodes it.
std::string Frame4(const std::string& id, const std::string& data, uint16_t flags = 0) {
  return id + Syncsafe(data.size()) + static_cast<char>(flags >> 8) + static_cast<char>(flags) + data;
}
// Ten bytes: the mark, the version, a zero revision, the flags and the size of what follows. The
// size is whatever the caller claims, which lets a test announce a body that is not there.
std::string Header(int version, uint8_t flags, uint32_t bodySize) {
  return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) + Syncsafe(bodySize);
}
// Claims exactly the body it carries. No footer is appended, even if the flags announce one.
std::string Tag(int version, uint8_t flags, const std::string& body) { return Header(version, flags, body.size()) + body; }
std::string Text(char encoding, const std::string& bytes) { return encoding + bytes; }
// Low byte first and without a byte order mark; a caller that wants the mark puts FF FE in front
// itself.
std::string Utf16Le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}
// compressBound gives room for the worst case, and compress then changes size to the bytes it
// really wrote. Without the final resize, the unused zeros would stay behind the zlib stream and
// be counted in the frame size.
std::string Compress(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                     plain.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// Reads a tag held in memory and returns what was reported, in the order of the reports. Without
// an input the reader has no file that a picture address could point into, so pictures go
// unreported.
Tags ReadV2(const std::string& tag, Stream* input = nullptr) {
  Collector c;
  Id3_ReadV2(reinterpret_cast<const uint8_t*>(tag.data()), tag.size(), &c.hook, input);
  return c.tags;
}

// --- fixtures and their references -----------------------------------------------

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // Joins a surrogate pair and steps over its second half: D83C DFB5 is 0x10000 + (0x3C << 10) +
    // 0x3B5 = 0x1F3B5. A high half at the very end of the text has no partner and is written as a
    // three-byte sequence of its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes, five bits and then six: U+00FC gives C3 BC.
      out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      // Four bytes for what lies beyond 16 bits: 0x1F3B5 gives F0 9F 8E B5.
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// A tag as a line of the reference files: key, tab, escaped UTF-8 text.
std::string Escape(const std::u16string& text) {
  std::string out;
  // Going byte by byte cannot split a character, because the bytes of a multi-byte UTF-8 sequence
  // are 0x80 or above and match none of the three tests. The backslash itself is doubled so that a
  // backslash followed by n in a tag stays distinct from a line break.
  for (char c : ToUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}
std::string Line(FourCC key, const std::u16string& text) {
  // The key is written as its four bytes lie in memory, so no table of names is needed.
  return std::string(reinterpret_cast<const char*>(&key), 4) + '\t' + Escape(text);
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not expanded again and the loop ends. The searched text must not be empty, or it would be
  // found forever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

class Id3FixtureTest : public ContextTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, since the next line already works on the context.
    ContextTest::SetUp();
    App_RegisterClasses(ctx());
  }

  // The reference lines of one section ("v1" or "v2"), sorted.
  static std::vector<std::string> Reference(const std::string& name, const std::string& section,
                                            const std::string& url, const std::string& date) {
    std::ifstream in(testsupport::DataDir() + "/tags/" + name + ".tags");
    // An expectation and not an assertion, because gtest's fatal checks cannot be used in a
    // function that returns a value. A missing file is named here and then gives an empty list.
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // The tab is part of the comparison, so a section name matches as a whole word and not as
      // the start of a longer one.
      if (line.empty() || line[0] == '#' || line.compare(0, section.size() + 1, section + "\t") != 0) continue;
      line.erase(0, section.size() + 1);
      // The path and date of a fixture differ from one machine to the next, so the reference holds
      // placeholders. The caller passes both already escaped, as the text around them is.
      Replace(line, "{url}", url);
      Replace(line, "{date}", date);
      lines.push_back(line);
    }
    // Sorted here and in Lines, so the comparison ignores the order of the reports but still
    // notices a tag that is missing or reported twice.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::vector<std::string> Lines(const Tags& tags) {
    std::vector<std::string> lines;
    for (const auto& [key, text] : tags) lines.push_back(Line(key, text));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The callback through which Id3_ReadV2Tag fetches the bytes after the header. A short read
  // counts as a failure, so the reader never takes a partly filled buffer for a whole tag.
  static bool ReadRest(void* data, uint8_t* buffer, size_t length) {
    size_t got = 0;
    return Stream_Read(static_cast<Stream*>(data), buffer, length, &got) == ERR_NONE && got == length;
  }
};

TEST_F(Id3FixtureTest, FixturesReportWhatTheReferenceTaggerReads) {
  for (const std::string file : {"v22.id3", "v23.id3", "v23_unsync.id3", "v23_zlib.id3", "v24.id3",
                                 "v24_footer.id3", "v1.id3", "ffmpeg_v23.mp3", "ffmpeg_v24.mp3"}) {
    SCOPED_TRACE(file);
    const std::string host = testsupport::DataDir() + "/tags/" + file;
    const std::string bytes = testsupport::ReadFile(host);
    // Needed before the subtraction below: a shorter file would put the start of the version 1 tag
    // in front of the buffer.
    ASSERT_GE(bytes.size(), ID3V1_SIZE);
    char16_t path[4 * MAXPATH];
    ASSERT_EQ(PlatPath_FromHost(host.c_str(), path, CountOf(path)), ERR_NONE);
    Stream* input = Stream_Open(ctx(), path, SFLAG_READ);
    ASSERT_NE(input, nullptr);
    char16_t date[16];
    Fmt_Print(date, CountOf(date), u"%d", File_GetDate(ctx(), path));
    // Cuts the extension off, so ffmpeg_v23.mp3 is compared with ffmpeg_v23.tags.
    const std::string name = file.substr(0, file.rfind('.'));

    Collector v1;
    // The last bytes are handed over whether or not they hold a tag. If nothing is reported from
    // them, the reference must have no v1 lines either.
    Id3_ReadV1(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - ID3V1_SIZE, &v1.hook);
    EXPECT_EQ(Lines(v1.tags), Reference(name, "v1", Escape(path), Escape(date)));

    // As a file reader meets the tag: the header, then the rest.
    Collector v2;
    uint8_t header[ID3V2_HEADER_SIZE];
    size_t got = 0;
    // Leaves the stream just behind the header, which is where ReadRest has to go on.
    ASSERT_EQ(Stream_Read(input, header, sizeof(header), &got), ERR_NONE);
    // The stream is passed twice: first as the data of the callback, which reads the body from it,
    // and last as the input that picture addresses refer to.
    const size_t size =
        Id3_ReadV2Tag(header, static_cast<filepos_t>(bytes.size()), &ReadRest, input, &v2.hook, input);
    EXPECT_EQ(size, Id3_V2TagSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(Lines(v2.tags), Reference(name, "v2", Escape(path), Escape(date)));
    Stream_Close(input);
  }
}

// --- hand-made tags ----------------------------------------------------------------

TEST(Id3, TagSizeCountsHeaderBodyAndFooter) {
  // A size of 0 means that no tag starts here. Each such row breaks one thing in an otherwise
  // sound header: the version or revision is FF, a size byte has its top bit set, the letters
  // differ, or a tenth byte is lacking.
  struct Case {
    std::string header;
    size_t size;
  } cases[] = {
      {Header(3, 0, 0x1234), 0x1234 + 10},
      {Header(4, 0x10, 1000), 1000 + 20},  // a footer: 20 bytes more than the size field says
      {Header(3, 0x10, 1000), 1000 + 10},  // no footer before version 4
      {Header(4, 0, 0x0FFFFFFF), 0x0FFFFFFF + 10},
      {std::string("ID3\xFF\0\0", 6) + Syncsafe(5), 0},
      {std::string("ID3\x03\xFF\0", 6) + Syncsafe(5), 0},
      {std::string("ID3\x03\0\0\x80\0\0\0", 10), 0},  // not syncsafe
      {std::string("ID2\x03\0\0\0\0\0\0", 10), 0},
      {Header(3, 0, 5).substr(0, 9), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Id3_V2TagSize(reinterpret_cast<const uint8_t*>(c.header.data()), c.header.size()), c.size);
}

// A number in brackets gives way to the text after it, or to its name if nothing follows; without
// a name or a closing bracket the text stays as it is. Line breaks become spaces except in
// comments.
TEST(Id3, ReportedTagsFollowTheGenreAndLineRules) {
  struct Case {
    FourCC key;
    std::u16string text, reported;
  } cases[] = {
      {TAG_GENRE, u"(17)", u"Rock"},
      {TAG_GENRE, u"(17)Rock music", u"Rock music"},
      {TAG_GENRE, u"(200)", u"(200)"},
      {TAG_GENRE, u"(147)", u"Synthpop"},
      {TAG_GENRE, u"(0)", u"Blues"},
      {TAG_GENRE, u"()", u"()"},
      {TAG_GENRE, u"(17", u"(17"},
      {TAG_GENRE, u"Pop\nRock", u"Pop Rock"},
      {TAG_TITLE, u"two\nlines", u"two lines"},
      {TAG_COMMENT, u"two\nlines", u"two\nlines"},
  };
  for (const Case& c : cases) {
    Collector collected;
    Id3_ReportTag(&collected.hook, c.key, c.text.c_str());
    EXPECT_EQ(collected.tags, (Tags{{c.key, c.reported}}));
  }
  Collector none;
  // Neither a missing text nor a missing hook may crash or report anything.
  Id3_ReportTag(&none.hook, TAG_TITLE, nullptr);
  Id3_ReportTag(nullptr, TAG_TITLE, u"x");
  EXPECT_TRUE(none.tags.empty());

  char16_t name[32];
  EXPECT_TRUE(Id3_GenreName(0, name, CountOf(name)));
  EXPECT_EQ(std::u16string(name), u"Blues");
  EXPECT_TRUE(Id3_GenreName(17, name, CountOf(name)));
  EXPECT_EQ(std::u16string(name), u"Rock");
  EXPECT_TRUE(Id3_GenreName(147, name, CountOf(name)));
  EXPECT_EQ(std::u16string(name), u"Synthpop");
  for (int32_t number : {148, 255, -1}) {
    EXPECT_FALSE(Id3_GenreName(number, name, CountOf(name)));
    // The buffer still holds Synthpop from the call before the loop, so this proves that a failed
    // look-up empties it instead of leaving the old name.
    EXPECT_EQ(name[0], 0);
  }
}

TEST(Id3, Version1TakesATrackByteOnlyAfterAZero) {
  // Builds the 128 bytes by hand: 3 for the mark, three fields of 30, 4 for the year, so the
  // comment starts at byte 97 and its last two bytes are 125 and 126.
  auto v1 = [](const std::string& comment, uint8_t genre) {
    std::string tag = "TAG" + std::string("Title").append(25, ' ') + std::string(30, '\0') + std::string(30, '\0') +
                      "2001" + comment;
    // Pads a short comment with zeros up to byte 127, so that the genre always lands in the last
    // byte.
    tag.resize(127, '\0');
    tag += static_cast<char>(genre);
    Collector c;
    EXPECT_TRUE(Id3_ReadV1(reinterpret_cast<const uint8_t*>(tag.data()), &c.hook));
    return c.tags;
  };
  // Byte 125 zero and 126 not: a 28-byte comment and the track.
  EXPECT_EQ(v1(std::string(28, 'c') + '\0' + '\x07', 17),
            (Tags{{TAG_TITLE, u"Title"}, {TAG_YEAR, u"2001"}, {TAG_COMMENT, std::u16string(28, u'c')},
                  {TAG_TRACK, u"7"}, {TAG_GENRE, u"Rock"}}));
  // Otherwise the comment has 30 bytes; genres above 147 have no name.
  EXPECT_EQ(v1(std::string(29, 'c') + 'd', 255),
            (Tags{{TAG_TITLE, u"Title"}, {TAG_YEAR, u"2001"}, {TAG_COMMENT, std::u16string(29, u'c') + u"d"}}));
  // Bytes 125 and 126 are both zero here, so there is no track, and an empty comment is not
  // reported. 147 is the highest genre that has a name.
  EXPECT_EQ(v1(std::string(30, '\0'), 147), (Tags{{TAG_TITLE, u"Title"}, {TAG_YEAR, u"2001"}, {TAG_GENRE, u"Synthpop"}}));

  const std::string notTag(128, 'x');
  Collector c;
  EXPECT_FALSE(Id3_ReadV1(reinterpret_cast<const uint8_t*>(notTag.data()), &c.hook));
  EXPECT_TRUE(c.tags.empty());
}

TEST(Id3, TextsDecodeByMarkOrEncoding) {
  // The length must be given: the bytes begin with a zero, and a string made from the bare literal
  // would be empty.
  const std::string be = std::string("\0A\0b", 4);
  struct Case {
    std::string data;
    Tags reported;
  } cases[] = {
      {Text(0, "Latin  \t\n"), {{TAG_TITLE, u"Latin"}}},  // trailing white space removed
      {Text(1, "\xFF\xFE" + Utf16Le(u"Ωmega") + std::string(2, '\0') + "junk"), {{TAG_TITLE, u"Ωmega"}}},
      {Text(1, Utf16Le(u"no mark")), {{TAG_TITLE, u"no mark"}}},
      {Text(2, be), {{TAG_TITLE, u"Ab"}}},
      {Text(0, "\xFE\xFF" + be), {{TAG_TITLE, u"Ab"}}},  // the mark wins over the encoding byte
      {Text(1, "\xFE\xFF" + be), {{TAG_TITLE, u"Ab"}}},
      {Text(3, std::string("Gr\xC3\xBC\xC3\x9F" "e\0second", 15)), {{TAG_TITLE, u"Grüße"}}},
      {Text(4, "unknown encoding"), {}},
      {Text(3, ""), {}},  // a frame needs 2 bytes
      {Text(0, std::string(600, 'x')), {{TAG_TITLE, std::u16string(ID3_TEXT_CHARS, u'x')}}},
      {Text(1, Utf16Le(std::u16string(511, u'x') + u"\xD83C\xDFB5")), {{TAG_TITLE, std::u16string(511, u'x')}}},
  };
  // Each row must read alike in both versions. The rows with 600 letters and with the surrogate
  // pair are long enough for the plain and the syncsafe size to differ. In the latter the pair
  // does not fit after 511 characters and is left out whole, not cut into a lone half.
  for (const Case& c : cases) {
    EXPECT_EQ(ReadV2(Tag(3, 0, Frame3("TIT2", c.data))), c.reported);
    EXPECT_EQ(ReadV2(Tag(4, 0, Frame4("TIT2", c.data))), c.reported);
  }
}

TEST(Id3, CommentsStayInsideTheirFrame) {
  // An empty description with its mark and two-byte zero, then the mark of the text that follows.
  // Behind the encoding byte and the three language letters this makes the 10 bytes that a wide
  // comment needs at least.
  const std::string emptyUtf16 = std::string("\xFF\xFE\0\0\xFF\xFE", 6);
  // The data is an encoding byte, three language letters, a description ended by zero, and the
  // text. The lengths are counted by hand so that the literal's own closing zero stays out: in the
  // 33-byte row it would otherwise end the description.
  struct Case {
    std::string data;
    Tags reported;
  } cases[] = {
      {std::string("\0eng\0text", 9), {{TAG_COMMENT, u"text"}}},
      {std::string("\0engdesc\0text", 13), {{TAG_COMMENT, u"text"}}},
      {std::string("\0engiTunNORM\0 0000", 18), {}},
      {std::string("\0engno zero after the description", 33), {}},  // never read past the frame
      {std::string("\0eng\0", 5), {}},                               // shorter than 6 bytes
      {std::string("\x01" "eng", 4) + emptyUtf16 + Utf16Le(u"wide"), {{TAG_COMMENT, u"wide"}}},
      {std::string("\x01" "eng", 4) + emptyUtf16.substr(0, 5), {}},  // 9 bytes: the test needs 10
      {std::string("\x01" "eng\xFF\xFE" "d\0\0\0\xFF\xFE", 12) + Utf16Le(u"x"), {}},  // a description
      {std::string("\x03" "eng\0text", 9), {}},
  };
  for (const Case& c : cases) {
    // A copy of exactly the frame's size, so that a read past it is caught.
    const std::string tag = Tag(3, 0, Frame3("COMM", c.data));
    EXPECT_EQ(ReadV2(tag), c.reported) << c.data;
  }
}

TEST(Id3, FrameWalksStopAtTheFirstInconsistency) {
  const std::string title = Frame3("TIT2", Text(0, "Title"));
  // Placed behind a doubtful frame to tell two outcomes apart: if the artist is still reported,
  // just that frame was skipped; if not, the walk ended there.
  const std::string artist = Frame3("TPE1", Text(0, "Artist"));
  // Traced for the row with flags 0x00A0, compressed and grouped: first the inflated size, 6 for
  // the encoding byte and five letters, then the group byte, then the zlib data. In the extended
  // headers, a size of 6 covers six more bytes in version 3, but in version 4 its own four and two
  // more.
  struct Case {
    std::string tag;
    Tags reported;
  } cases[] = {
      {Tag(3, 0, title + artist), {{TAG_TITLE, u"Title"}, {TAG_ARTIST, u"Artist"}}},
      {Tag(3, 0, title + std::string(10, '\0') + artist), {{TAG_TITLE, u"Title"}}},  // a zero id ends the walk
      {Tag(3, 0, Frame3("TIT2", Text(0, "x")).substr(0, 4) + BE32(100) + std::string(2, '\0') + "x" + artist), {}},
      {Tag(5, 0, title), {}},                                     // unknown version
      {Tag(3, 0, title).substr(0, 15), {}},                       // not the whole tag
      {Tag(3, 0, Frame3("TXXX", Text(0, "d\0v")) + artist), {{TAG_ARTIST, u"Artist"}}},  // not read
      // Version 3 flags: encrypted and unknown bits skip, a group byte is
      // counted by the frame size.
      {Tag(3, 0, Frame3("TIT2", Text(0, "Title"), 0x0040) + artist), {{TAG_ARTIST, u"Artist"}}},
      {Tag(3, 0, Frame3("TIT2", Text(0, "Title"), 0x0001) + artist), {{TAG_ARTIST, u"Artist"}}},
      {Tag(3, 0, Frame3("TIT2", "\x05" + Text(0, "Grouped"), 0x0020) + artist),
       {{TAG_TITLE, u"Grouped"}, {TAG_ARTIST, u"Artist"}}},
      {Tag(3, 0, Frame3("TIT2", BE32(6) + "\x05" + Compress(Text(0, "Zip!!")), 0x00A0) + artist),
       {{TAG_TITLE, u"Zip!!"}, {TAG_ARTIST, u"Artist"}}},
      // Version 4 flags: grouped frames and compression without a data
      // length are skipped.
      {Tag(4, 0, Frame4("TIT2", "\x05" + Text(0, "Grouped"), 0x0040) + Frame4("TPE1", Text(0, "Artist"))),
       {{TAG_ARTIST, u"Artist"}}},
      {Tag(4, 0, Frame4("TIT2", Compress(Text(0, "Zip")), 0x0008) + Frame4("TPE1", Text(0, "Artist"))),
       {{TAG_ARTIST, u"Artist"}}},
      // Extended headers: version 3 leaves out the size word, version 4
      // counts it; one longer than the body ends the tag.
      {Tag(3, 0x40, BE32(6) + std::string(6, '\0') + title), {{TAG_TITLE, u"Title"}}},
      {Tag(4, 0x40, Syncsafe(6) + std::string("\x01\0", 2) + Frame4("TIT2", Text(0, "Title"))),
       {{TAG_TITLE, u"Title"}}},
      {Tag(3, 0x40, BE32(100) + title), {}},
      // Version 2: six-byte headers; the compression flag is read as an
      // extended header.
      {Tag(2, 0, Frame2("TT2", Text(0, "Two")) + Frame2("TRK", Text(0, "3/12"))),
       {{TAG_TITLE, u"Two"}, {TAG_TRACK, u"3/12"}}},
      {Tag(2, 0x40, BE32(2) + std::string(2, '\0') + Frame2("TT2", Text(0, "Two"))), {{TAG_TITLE, u"Two"}}},
  };
  for (size_t i = 0; i < CountOf(cases); ++i) EXPECT_EQ(ReadV2(cases[i].tag), cases[i].reported) << "case " << i;
}

// Sizes that come from the file are never allocated beyond the caps.
TEST(Id3, OversizedTagsAndFramesAreSkippedWithoutAllocating) {
  // Without the hooks the largest allocation cannot be measured, and the limits below would prove
  // nothing.
  if (!AllocationWatch::Available()) GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
  // 1 MB: ample for these tiny tags, yet far below the sizes they claim.
  constexpr size_t kSmall = 1 << 20;

  // A tag claiming the largest size the header can hold (256 MB).
  const std::string header = Header(4, 0, 0x0FFFFFFF);
  struct Reads {
    int calls = 0;
    // Counts its calls and refuses to deliver, so a count of 0 shows that the body was not even
    // asked for.
    static bool Read(void* data, uint8_t*, size_t) {
      ++static_cast<Reads*>(data)->calls;
      return false;
    }
  } reads;
  Collector c;
  {
    AllocationWatch watch;
    // The file is said to have 2^40 bytes, so the claimed tag would fit into it and the cap alone
    // can be the reason for not reading it.
    const size_t size = Id3_ReadV2Tag(reinterpret_cast<const uint8_t*>(header.data()), filepos_t{1} << 40,
                                      &Reads::Read, &reads, &c.hook, nullptr);
    // The full size is still returned for a tag that was not read, so that a caller can step over
    // it.
    EXPECT_EQ(size, 0x0FFFFFFFu + 10);
    EXPECT_LT(watch.Largest(), kSmall);
  }
  EXPECT_EQ(reads.calls, 0);
  // Nor is a small tag read that claims more than the file holds.
  const std::string small = Header(3, 0, 5000);
  // Here the size is far below the cap, but 5000 + 10 bytes do not fit into a file of 3000.
  EXPECT_EQ(Id3_ReadV2Tag(reinterpret_cast<const uint8_t*>(small.data()), 3000, &Reads::Read, &reads, &c.hook, nullptr),
            5010u);
  EXPECT_EQ(reads.calls, 0);

  // Compressed frames claiming 4 GB (version 3) and 256 MB (version 4).
  const std::string packed = Compress(Text(0, "Zip"));
  const std::string v3 =
      Tag(3, 0, Frame3("TIT2", BE32(0xFFFFFFFF) + packed, 0x0080) + Frame3("TPE1", Text(0, "Artist")));
  // Flags 0x0009 are compression (8) together with a data length (1), the pair that version 4
  // needs to inflate a frame. In version 3 the size in front of the data comes with the
  // compression flag 0x0080 alone.
  const std::string v4 =
      Tag(4, 0, Frame4("TIT2", Syncsafe(0x0FFFFFFF) + packed, 0x0009) + Frame4("TPE1", Text(0, "Artist")));
  for (const std::string& tag : {v3, v4}) {
    AllocationWatch watch;
    // The artist behind the refused frame must still come through: a bad inflated size costs one
    // frame, not the rest of the tag.
    EXPECT_EQ(ReadV2(tag), (Tags{{TAG_ARTIST, u"Artist"}}));
    EXPECT_LT(watch.Largest(), kSmall);
  }
  // Within the cap the same frames inflate.
  EXPECT_EQ(ReadV2(Tag(3, 0, Frame3("TIT2", BE32(4) + packed, 0x0080))), (Tags{{TAG_TITLE, u"Zip"}}));
  // 4 is the true inflated size: the encoding byte and the three letters of Zip.
  EXPECT_EQ(ReadV2(Tag(4, 0, Frame4("TIT2", Syncsafe(4) + packed, 0x0009))), (Tags{{TAG_TITLE, u"Zip"}}));
}

class Id3PictureTest : public Id3FixtureTest {};

TEST_F(Id3PictureTest, PicturesAreWindowsOfTheInputAsItStands) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0picture bytes";
  // 18 bytes before the picture: encoding, ten letters of type and a zero, the picture kind, four
  // letters of description and a zero. The literal is split after \x03 because the d and e that
  // follow would be read as more hex digits.
  const std::string apic = std::string("\0image/jpeg\0\x03" "desc\0", 18) + jpeg;
  const std::string title = Frame3("TIT2", Text(0, "T"));
  const std::string host = testsupport::TempPath("tagged.mp3");
  char16_t path[4 * MAXPATH];
  ASSERT_EQ(PlatPath_FromHost(host.c_str(), path, CountOf(path)), ERR_NONE);
  // Writes the tag to the file and parses the same bytes from memory with that file as input, so
  // an offset in the tag is also an offset in the file.
  auto read = [&](const std::string& tag) {
    EXPECT_TRUE(testsupport::WriteFile(host, tag));
    Stream* input = Stream_Open(ctx(), path, SFLAG_READ);
    EXPECT_NE(input, nullptr);
    Tags tags = ReadV2(tag, input);
    Stream_Close(input);
    return tags;
  };
  char16_t date[16];
  // Call this after read: the date is taken from the file as it stands, and each read writes the
  // file anew.
  auto url = [&](size_t offset, const char16_t* mime) {
    Fmt_Print(date, CountOf(date), u"%d", File_GetDate(ctx(), path));
    char16_t text[2048];
    Fmt_Print(text, CountOf(text), u"urlpart://%s$ofs=%d#len=%d#mime=%s#date=%s#", static_cast<const char16_t*>(path),
              static_cast<int32_t>(offset), static_cast<int32_t>(jpeg.size()), mime, static_cast<const char16_t*>(date));
    return std::u16string(text);
  };

  // Version 3: the picture follows two frame headers, the text frame and
  // the APIC fields.
  Tags tags = read(Tag(3, 0, title + Frame3("APIC", apic)));
  // The title frame has 10 + 2 bytes, so the window starts at 10 + 12 + 10 + 18 = 50.
  EXPECT_EQ(tags, (Tags{{TAG_TITLE, u"T"}, {TAG_PICTURE, url(10 + title.size() + 10 + 18, u"image/jpeg")}}));
  // Version 2: the image format gives the type.
  tags = read(Tag(2, 0, Frame2("PIC", std::string("\0JPG\x03\0", 6) + jpeg)));
  // Offset 22: the tag header, the six-byte frame header, and six bytes of fields (encoding, three
  // format letters, kind, empty description).
  EXPECT_EQ(tags, (Tags{{TAG_PICTURE, url(10 + 6 + 6, u"image/jpeg")}}));
  // The picture bytes are unchanged and still begin like a JPEG, so the type in the address can
  // come from the format letters alone.
  tags = read(Tag(2, 0, Frame2("PIC", std::string("\0PNG\x03\0", 6) + jpeg)));
  EXPECT_EQ(tags, (Tags{{TAG_PICTURE, url(10 + 6 + 6, u"image/png")}}));
  // Version 4 with a data length: the window starts after it.
  tags = read(Tag(4, 0, Frame4("APIC", Syncsafe(apic.size()) + apic, 0x0001)));
  EXPECT_EQ(tags, (Tags{{TAG_PICTURE, url(10 + 10 + 4 + 18, u"image/jpeg")}}));

  // Not reported: a decoded copy (unsynchronised frame), no picture bytes,
  // a type that would shift the window items, no input.
  EXPECT_EQ(read(Tag(4, 0, Frame4("APIC", apic, 0x0002))), Tags{});
  EXPECT_EQ(read(Tag(3, 0, Frame3("APIC", std::string("\0image/jpeg\0\x03" "desc\0", 18)))), Tags{});
  // The # would end the type early in the address, and what follows would be taken for a second
  // offset.
  EXPECT_EQ(read(Tag(3, 0, Frame3("APIC", std::string("\0image/jpeg#ofs=1\0\x03\0", 20) + jpeg))), Tags{});
  // The type runs to the end of the frame without a closing zero, so no later field can be found.
  EXPECT_EQ(read(Tag(3, 0, Frame3("APIC", std::string("\0image/jpeg", 11)))), Tags{});
  EXPECT_EQ(ReadV2(Tag(3, 0, Frame3("APIC", apic))), Tags{});
}

}  // namespace
