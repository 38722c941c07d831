// Tag keys: the comment-key table, chapter keys and times, key=value
// comments and whole-buffer inflation.
#include "engine/tags/tag.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// The unit is the number of time steps in a millisecond: with 10000, a time of 37234560000 is
// 3723456 ms, or 1 h, 2 min and 3.456 s.
std::u16string ChapterTime(int64_t time, int64_t unit) {
  char16_t text[32];
  Tag_FormatChapterTime(text, CountOf(text), time, unit);
  return text;
}

TEST(TagKeys, CommentKeysMapToTagKeys) {
  // Names match whatever their case and with or without the WM/ prefix, but as a whole: TITLE2 is
  // not TITLE. A chapter number is read as decimal and written as hexadecimal, so chapter12name
  // ends in 0C. Key 0 stands for a name that is not known, empty or null.
  struct Case {
    const char16_t* name;
    FourCC key;
  } cases[] = {
      {u"WM/AlbumTitle", TAG_ALBUM},   {u"wm/albumtitle", TAG_ALBUM},  {u"TITLE", TAG_TITLE},
      {u"Artist", TAG_ARTIST},         {u"AUTHOR", TAG_ARTIST},        {u"ALBUM", TAG_ALBUM},
      {u"genre", TAG_GENRE},           {u"LANGUAGE", TAG_LANGUAGE},    {u"COPYRIGHT", TAG_COPYRIGHT},
      {u"PRIORITY", TAG_PRIORITY},     {u"PUBLISHER", TAG_PUBLISHER},  {u"TRACK", TAG_TRACK},
      {u"TRACKNUMBER", TAG_TRACK},     {u"TOTAL_PARTS", TAG_TRACK_COUNT}, {u"YEAR", TAG_YEAR},
      {u"DATE", TAG_YEAR},             {u"COMMENT", TAG_COMMENT},      {u"COVER", TAG_PICTURE},
      {u"REDIRECT", TAG_REDIRECT},     {u"Encoded By", TAG_ENCODED_BY}, {u"PURCHASE", TAG_PURCHASE},
      {u"PURCHASE_URL", TAG_PURCHASE_URL}, {u"WM/Year", TAG_YEAR},
      // Chapters: two decimal digits, the number in hexadecimal in the key.
      {u"CHAPTER03NAME", FOURCC("CN03")}, {u"CHAPTER03", FOURCC("CT03")}, {u"chapter12name", FOURCC("CN0C")},
      {u"CHAPTER3", 0},                {u"CHAPTER03X", 0},             {u"CHAPTER033", 0},
      {u"", 0},                        {u"WM/", 0},                    {u"UNKNOWN", 0},
      {u"TITLE2", 0},                  {nullptr, 0},
  };
  // The message just tells the null row from the others.
  for (const Case& c : cases) EXPECT_EQ(Tag_IdFromName(c.name), c.key) << (c.name ? "named" : "null");
}

TEST(TagKeys, ChapterKeysAndTimes) {
  EXPECT_EQ(Tag_ChapterId(TAG_CHAPTER_TIME, 10), FOURCC("CT0A"));
  EXPECT_EQ(Tag_ChapterId(TAG_CHAPTER_NAME, 5), FOURCC("CN05"));
  // 99, the highest number two decimal digits can give, is 6 * 16 + 3 and still fits the two
  // hexadecimal digits of the key.
  EXPECT_EQ(Tag_ChapterId(TAG_CHAPTER_NAME, 99), FOURCC("CN63"));

  EXPECT_EQ(ChapterTime(3723456, 1), u"01:02:03.456");
  EXPECT_EQ(ChapterTime(37234560000, 10000), u"01:02:03.456");  // 100 ns units
  // A time before the start is shown as zero, not with a minus sign.
  EXPECT_EQ(ChapterTime(-5, 1), u"00:00:00.000");
  // Times beyond 32 bits of milliseconds: 1000 hours.
  EXPECT_EQ(ChapterTime(int64_t{3600000} * 1000 * 10000, 10000), u"1000:00:00.000");
  EXPECT_EQ(ChapterTime(1500, 0), u"00:00:01.500");  // no unit: milliseconds
}

TEST(TagKeys, KeyValueCommentsAreConvertedFromUtf8) {
  // The size counts UTF-16 units with the closing zero: 3 leaves room for two letters, and 2
  // leaves one unit, too little for the surrogate pair of U+1F3B5, so the value is empty.
  struct Case {
    const char* text;
    FourCC given;
    size_t size;
    FourCC key;
    std::u16string value;
  } cases[] = {
      {"TITLE=Gr\xC3\xBC\xC3\x9F" "e", 0, 64, TAG_TITLE, u"Grüße"},
      {"Tracknumber=3", 0, 64, TAG_TRACK, u"3"},
      {"FOO=bar=baz", 0, 64, 0, u"bar=baz"},  // unknown keys still give the value
      {"no key at all", 0, 64, 0, u"no key at all"},
      {"a=b", TAG_ALBUM, 64, TAG_ALBUM, u"a=b"},  // a given key: all of it is the value
      // Cut between characters, never through one.
      {"ARTIST=\xC3\xA9\xC3\xA9\xC3\xA9", 0, 3, TAG_ARTIST, u"éé"},
      {"ARTIST=\xF0\x9F\x8E\xB5x", 0, 2, TAG_ARTIST, u""},
  };
  for (const Case& c : cases) {
    char16_t out[64];
    EXPECT_EQ(Tag_ParseKeyValue(nullptr, out, c.size, c.text, c.given), c.key) << c.text;
    EXPECT_EQ(std::u16string(out), c.value) << c.text;
  }
  // Keys are read up to 63 bytes.
  const std::string longKey = std::string(63, 'T') + "ITLE=x";
  char16_t out[8];
  // The key has 67 bytes, so the equals sign lies beyond the limit. The key is then unknown, but
  // the value must still start behind the sign.
  EXPECT_EQ(Tag_ParseKeyValue(nullptr, out, CountOf(out), longKey.c_str(), 0), 0u);
  EXPECT_EQ(std::u16string(out), u"x");
}

TEST(TagKeys, InflateTakesWholeStreamsOnly) {
  std::string plain;
  // A pattern of seven letters repeated over 2000 bytes, which packs into very little.
  for (int i = 0; i < 2000; ++i) plain += static_cast<char>('a' + i % 7);
  uLongf packedSize = compressBound(plain.size());
  std::vector<uint8_t> packed(packedSize);
  ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(plain.data()), plain.size()), Z_OK);
  // compress has put the true length into packedSize; the spare room must go, because the calls
  // below pass packed.size() as the length of the stream.
  packed.resize(packedSize);

  std::vector<uint8_t> out(4000);
  // Goes in as the room available and comes back as the bytes written, so it has to be set again
  // before each call.
  size_t room = out.size();
  ASSERT_EQ(Tag_InflateBuffer(out.data(), &room, packed.data(), packed.size()), ERR_NONE);
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(room)), plain);

  room = 100;  // too little room
  EXPECT_EQ(Tag_InflateBuffer(out.data(), &room, packed.data(), packed.size()), ERR_BUFFER_FULL);
  room = out.size();  // cut short
  // The five bytes cut off are the four of the closing checksum and the last one of the compressed
  // data.
  EXPECT_EQ(Tag_InflateBuffer(out.data(), &room, packed.data(), packed.size() - 5), ERR_INVALID_DATA);
  // 78 9C is a valid zlib header, so the failure comes from the data: the low bits of FF announce
  // a block of the reserved type 3.
  const uint8_t junk[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
  room = out.size();
  EXPECT_EQ(Tag_InflateBuffer(out.data(), &room, junk, sizeof(junk)), ERR_INVALID_DATA);

  // A stream made with a preset dictionary cannot be inflated here.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  const Bytef dictionary[] = "abcdefg";
  // zlib takes the dictionary for such a stream before the first deflate call. The 7 leaves out
  // the literal's closing zero.
  ASSERT_EQ(deflateSetDictionary(&z, dictionary, 7), Z_OK);
  std::vector<uint8_t> withDictionary(256);
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = 100;
  z.next_out = withDictionary.data();
  z.avail_out = static_cast<uInt>(withDictionary.size());
  // Z_STREAM_END shows that this one call wrote the whole stream, so the refusal below is due to
  // the dictionary and not to a cut.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  withDictionary.resize(z.total_out);
  deflateEnd(&z);
  room = out.size();
  EXPECT_EQ(Tag_InflateBuffer(out.data(), &room, withDictionary.data(), withDictionary.size()), ERR_INVALID_DATA);
}

}  // namespace
