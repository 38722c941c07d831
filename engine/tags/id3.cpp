// ID3v1 and ID3v2 tag reading.
#include "engine/tags/id3.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/byte_order.h"
#include "engine/tags/tag.h"
#include "framework/stream/stream_urlpart.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

// The ID3v1 genre list with its common extensions, numbers 0 to 147.
constexpr const char16_t* kGenres[] = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz", u"Metal",
    u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno", u"Industrial",
    u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop",
    u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental", u"Acid", u"House", u"Game",
    u"Sound Clip", u"Gospel", u"Noise", u"Alt. Rock", u"Bass", u"Soul", u"Punk", u"Space", u"Meditative",
    u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial", u"Electronic",
    u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock", u"Comedy", u"Cult", u"Gangsta Rap", u"Top 40",
    u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American", u"Cabaret", u"New Wave", u"Psychedelic", u"Rave",
    u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical",
    u"Rock & Roll", u"Hard Rock", u"Folk", u"Folk-Rock", u"National Folk", u"Swing", u"Fast-Fusion", u"Bebop",
    u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde", u"Gothic Rock", u"Progressive Rock",
    u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock", u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic",
    u"Humour", u"Speech", u"Chanson", u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus",
    u"Porn Groove", u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad",
    u"Rhythmic Soul", u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"A Cappella", u"Euro-House", u"Dance Hall",
    u"Goa", u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop", u"Afro-Punk", u"Polsk Punk",
    u"Beat", u"Christian Gangsta Rap", u"Heavy Metal", u"Black Metal", u"Crossover", u"Contemporary Christian",
    u"Christian Rock", u"Merengue", u"Salsa", u"Thrash Metal", u"Anime", u"JPop", u"Synthpop",
};
// A genre's number is its index here. The assertion ties the table to ID3_LAST_GENRE, the bound
// that Id3_GenreName checks before indexing; a genre added or removed must change both.
static_assert(CountOf(kGenres) == ID3_LAST_GENRE + 1);

// Room for one decoded text and its terminator.
constexpr size_t kTextRoom = ID3_TEXT_CHARS + 1;
// Room for a picture's urlpart URL: the input's URL and the items.
constexpr size_t kUrlRoom = URLPART_INNER_CHARS + 128;
constexpr size_t kMimeRoom = 64;

// ID3v1 field offsets and sizes.
constexpr size_t kV1Title = 3, kV1Artist = 33, kV1Album = 63, kV1Year = 93, kV1Comment = 97;
// The short comment ends at 97 + 28 = 125, where the track mark lies: a tag with a track number
// gives up the comment's last two bytes for the mark and the number.
constexpr size_t kV1TextSize = 30, kV1YearSize = 4, kV1ShortComment = 28;
constexpr size_t kV1TrackMark = 125, kV1Track = 126, kV1Genre = 127;

// ID3v2 header flags.
constexpr uint8_t kTagUnsynchronised = 0x80;
constexpr uint8_t kTagExtended = 0x40;  // version 2: compression, read the same way
constexpr uint8_t kTagFooter = 0x10;
// Frame flags (the second flag byte). Version 3:
constexpr uint8_t kV3Compressed = 0x80, kV3Encrypted = 0x40, kV3Grouped = 0x20, kV3Unknown = 0x1F;
// Version 4:
constexpr uint8_t kV4Refused = 0xD4;  // encrypted, grouped or unknown bits
constexpr uint8_t kV4Compressed = 0x08, kV4Unsynchronised = 0x02, kV4DataLength = 0x01;

// Seven bits count in each byte and the top bit is ignored: 00 00 02 01 is 2 * 128 + 1 = 257. The
// result stays below 2^28, so adding header sizes to it cannot overflow.
uint32_t ReadSyncsafe(const uint8_t* p) {
  return uint32_t{p[0] & 0x7Fu} << 21 | uint32_t{p[1] & 0x7Fu} << 14 | uint32_t{p[2] & 0x7Fu} << 7 | (p[3] & 0x7Fu);
}

// Copies n bytes with every FF 00 pair reduced to FF; answers the bytes
// written.
size_t Resynchronise(uint8_t* out, const uint8_t* in, size_t n) {
  // The output is never longer than the input, so a buffer of n bytes is enough. One zero is
  // dropped after an FF: FF 00 00 E0 becomes FF 00 E0. An FF as the last byte is kept as it is.
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    out[w++] = in[i];
    if (in[i] == 0xFF && i + 1 < n && in[i + 1] == 0) ++i;
  }
  return w;
}

char16_t AsciiLower(uint8_t c) { return static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Answers null instead of throwing when memory is short, so callers must test the result. A size
// of 0 still gives a non-null pointer, so an empty body is not mistaken for a failure.
std::unique_ptr<uint8_t[]> Allocate(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]); }

void TrimTrailingSpace(char16_t* text) {
  size_t n = Wcs_Len(text);
  while (n > 0 && Wcs_IsSpace(text[n - 1])) --n;
  text[n] = 0;
}

// Decodes the text at p (n bytes) by its byte-order mark or the encoding
// byte. *consumed counts the bytes up to and with the terminator (all n
// without one). False for an unknown encoding.
bool DecodeText(const void* anyNode, uint8_t encoding, const uint8_t* p, size_t n, char16_t (&out)[kTextRoom],
                size_t* consumed) {
  out[0] = 0;
  enum { kSystem, kLittle, kBig, kUtf8 } kind;
  size_t start = 0;
  // A byte-order mark wins over the encoding byte: marked text is decoded as UTF-16 even when the
  // byte says 0 or holds an unknown value.
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    kind = kLittle;
    start = 2;
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    kind = kBig;
    start = 2;
  } else if (encoding <= 3) {
    // Indexed by the encoding byte. Encoding 1 expects a mark; text without one is taken as
    // little-endian.
    constexpr decltype(kind) kByEncoding[] = {kSystem, kLittle, kBig, kUtf8};
    kind = kByEncoding[encoding];
  } else {
    return false;
  }
  if (kind == kLittle || kind == kBig) {
    // Scanning starts behind the mark, but consumed counts from p and includes it. FF FE 41 00 00
    // 00 yields "A" with 6 bytes consumed. An odd last byte forms no unit and is ignored.
    size_t i = start, kept = 0;
    *consumed = n;
    for (; i + 1 < n; i += 2) {
      const char16_t unit = kind == kLittle ? static_cast<char16_t>(p[i] | p[i + 1] << 8)
                                            : static_cast<char16_t>(p[i] << 8 | p[i + 1]);
      if (unit == 0) {
        *consumed = i + 2;
        break;
      }
      // Units beyond the room are dropped, but the scan goes on to the terminator: ReportPicture
      // finds the picture's first byte through consumed, so it must be right for a long
      // description too.
      if (kept < ID3_TEXT_CHARS) out[kept++] = unit;
    }
    // A pair cut at the limit leaves no half of it.
    if (kept == ID3_TEXT_CHARS && out[kept - 1] >= 0xD800 && out[kept - 1] <= 0xDBFF) --kept;
    out[kept] = 0;
  } else {
    // The terminator is not part of the converted text but is counted as consumed, when there is
    // one.
    const size_t length = static_cast<size_t>(std::find(p, p + n, 0) - p);
    *consumed = length < n ? length + 1 : n;
    Tag_BytesToWide(anyNode, kind == kUtf8, out, kTextRoom, p, length);
  }
  TrimTrailingSpace(out);
  return true;
}

// What a frame of the table holds.
enum class FrameKind { kText, kTrack, kComment, kPicture };

// Id is what the file holds, Key what the hook gets. They differ for version 2, whose short names
// are mapped to the keys of the later versions.
struct FrameRow {
  FourCC Id;
  FourCC Key;
  FrameKind Kind;
};

// Versions 3 and 4.
constexpr FrameRow kFrames[] = {
    {TAG_TITLE, TAG_TITLE, FrameKind::kText},
    {TAG_ARTIST, TAG_ARTIST, FrameKind::kText},
    {TAG_ALBUM_ARTIST, TAG_ALBUM_ARTIST, FrameKind::kText},
    {TAG_ALBUM, TAG_ALBUM, FrameKind::kText},
    {TAG_YEAR, TAG_YEAR, FrameKind::kText},
    {TAG_GENRE, TAG_GENRE, FrameKind::kText},
    {TAG_COMPOSER, TAG_COMPOSER, FrameKind::kText},
    {TAG_ENCODED_BY, TAG_ENCODED_BY, FrameKind::kText},
    {TAG_PUBLISHER, TAG_PUBLISHER, FrameKind::kText},
    {TAG_COPYRIGHT, TAG_COPYRIGHT, FrameKind::kText},
    {TAG_TRACK, TAG_TRACK, FrameKind::kTrack},
    {TAG_COMMENT, TAG_COMMENT, FrameKind::kComment},
    {TAG_PICTURE, TAG_PICTURE, FrameKind::kPicture},
};
// Version 2: three letters and a blank.
constexpr FrameRow kFramesV2[] = {
    {FOURCC("TT2 "), TAG_TITLE, FrameKind::kText}, {FOURCC("TP1 "), TAG_ARTIST, FrameKind::kText},
    {FOURCC("TAL "), TAG_ALBUM, FrameKind::kText}, {FOURCC("TRK "), TAG_TRACK, FrameKind::kText},
    {FOURCC("TYE "), TAG_YEAR, FrameKind::kText},  {FOURCC("TCO "), TAG_GENRE, FrameKind::kText},
    {FOURCC("COM "), TAG_COMMENT, FrameKind::kComment}, {FOURCC("PIC "), TAG_PICTURE, FrameKind::kPicture},
};

// A null answer makes Id3_ReadV2 step over the frame. Versions 3 and 4 share one table.
const FrameRow* FindFrame(int version, FourCC id) {
  if (version == 2) {
    for (const FrameRow& row : kFramesV2)
      if (row.Id == id) return &row;
  } else {
    for (const FrameRow& row : kFrames)
      if (row.Id == id) return &row;
  }
  return nullptr;
}

// Borrows its pointers for one run of Id3_ReadV2 and owns none of them. Bytes stays the caller's
// buffer even when the frames are read from a resynchronised copy.
struct TagContext {
  const uint8_t* Bytes;  // the caller's buffer: picture offsets count from its start
  const MetaHook* Hook;
  Stream* Input;
  int Version;
};

// Splits "3/12" into track "3" and track count "12"; "3/" gives no count. The slash is overwritten
// with a terminator, so the text must be writable.
void ReportTrack(const MetaHook* hook, char16_t* text) {
  char16_t* slash = text;
  while (*slash && *slash != u'/') ++slash;
  if (*slash) {
    *slash = 0;
    Id3_ReportTag(hook, TAG_TRACK, text);
    if (slash[1]) Id3_ReportTag(hook, TAG_TRACK_COUNT, slash + 1);
  } else {
    Id3_ReportTag(hook, TAG_TRACK, text);
  }
}

// COMM: encoding, language (3 bytes), description, text. Only comments
// without a description in UTF-16, and any 8-bit comment but the iTunes
// normalisation record, are reported.
void ReportComment(const TagContext& tag, const uint8_t* data, size_t n) {
  constexpr size_t kMinimum = 6;
  // An empty description with its mark and terminator, followed by the mark of the text itself.
  // The text therefore starts at byte 4 + 6 = 10, already past its mark, and DecodeText falls back
  // to little-endian for encoding 1, which is the order that FF FE stands for.
  constexpr uint8_t kEmptyUtf16Description[] = {0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFE};
  constexpr size_t kUtf16Text = 4 + sizeof(kEmptyUtf16Description);
  constexpr char kNormalisation[] = "engiTunNORM";
  if (n < kMinimum) return;
  char16_t text[kTextRoom];
  size_t consumed;
  if (data[0] == 0) {
    // Compared from byte 1, so language and description are matched as one string: the record is
    // recognised with the language "eng".
    if (n >= 1 + std::strlen(kNormalisation) && std::memcmp(data + 1, kNormalisation, std::strlen(kNormalisation)) == 0)
      return;
    // The search starts behind the encoding byte and the language; whatever description is found
    // is skipped, not reported.
    const uint8_t* zero = std::find(data + 4, data + n, 0);
    if (zero == data + n) return;  // the description runs to the frame's end: no text
    const size_t at = static_cast<size_t>(zero - data) + 1;
    DecodeText(tag.Input, 0, data + at, n - at, text, &consumed);
  } else if (data[0] == 1) {
    if (n < kUtf16Text || std::memcmp(data + 4, kEmptyUtf16Description, sizeof(kEmptyUtf16Description)) != 0) return;
    DecodeText(tag.Input, 1, data + kUtf16Text, n - kUtf16Text, text, &consumed);
  } else {
    // Comments in encodings 2 and 3 are not reported.
    return;
  }
  Id3_ReportTag(tag.Hook, TAG_COMMENT, text);
}

// APIC (PIC in version 2): encoding, the MIME type (version 2: a
// three-letter image format), the picture type, the description, then the
// picture, reported as a window of the input. offset: where data lies in
// the caller's buffer, -1 when data is a decoded copy.
void ReportPicture(const TagContext& tag, const uint8_t* data, size_t n, filepos_t offset) {
  constexpr size_t kMinimum = 6;
  // The picture is reported as a place in the input and not as bytes. A decoded copy has no such
  // place, and without an input there is no URL to build on.
  if (n < kMinimum || offset < 0 || !tag.Input) return;
  char16_t mime[kMimeRoom];
  size_t at;
  if (tag.Version == 2) {
    // The three letters become a MIME type in lower case: "PNG" gives "image/png". "JPG" needs the
    // extra step below, as its MIME type is spelled "jpeg".
    Fmt_Print(mime, kMimeRoom, u"image/%c%c%c", AsciiLower(data[1]), AsciiLower(data[2]),
              AsciiLower(data[3]));
    if (Wcs_Compare(mime, u"image/jpg") == 0) Wcs_Copy(mime, kMimeRoom, u"image/jpeg");
    at = 4;
  } else {
    const uint8_t* zero = std::find(data + 1, data + n, 0);
    // A MIME type without a terminator leaves the start of the picture unknown, so the frame is
    // dropped.
    if (zero == data + n) return;
    Tag_BytesToWide(tag.Input, false, mime, kMimeRoom, data + 1, static_cast<size_t>(zero - data) - 1);
    at = static_cast<size_t>(zero - data) + 1;
  }
  ++at;  // picture type
  if (at >= n) return;
  char16_t description[kTextRoom];
  size_t consumed;
  // The description is decoded just to learn its length in bytes; its text is not used.
  if (!DecodeText(tag.Input, data[0], data + at, n - at, description, &consumed)) return;
  at += consumed;
  if (at >= n) return;  // no picture bytes

  // One character more than an inner URL may have: a longer URL is not cut
  // into another file's name.
  char16_t inner[URLPART_INNER_CHARS + 1];
  char16_t url[kUrlRoom];
  if (Node_GetString(&tag.Input->Base, STREAM_URL, inner, CountOf(inner)) != ERR_NONE || !inner[0] ||
      Wcs_Len(inner) >= URLPART_INNER_CHARS)
    return;
  // The window's position is the picture's place in the caller's buffer, with nothing added for
  // where that buffer begins in the input. For data at 30 with the picture at byte 14 of 1014, the
  // window starts at 44 and is 1000 bytes long.
  if (UrlPart_Format(tag.Input, url, kUrlRoom, inner, offset + static_cast<filepos_t>(at),
                     static_cast<filepos_t>(n - at), mime) != ERR_NONE)
    return;
  Id3_ReportTag(tag.Hook, TAG_PICTURE, url);
}

void HandleFrame(const TagContext& tag, const FrameRow& row, const uint8_t* data, size_t n, filepos_t offset) {
  switch (row.Kind) {
    case FrameKind::kText:
    case FrameKind::kTrack: {
      // Needs the encoding byte and at least one byte of text. Decoding stops at the first
      // terminator, so of several strings in one frame the first is reported.
      if (n < 2) return;
      char16_t text[kTextRoom];
      size_t consumed;
      if (!DecodeText(tag.Input, data[0], data + 1, n - 1, text, &consumed)) return;
      if (row.Kind == FrameKind::kTrack)
        ReportTrack(tag.Hook, text);
      else
        Id3_ReportTag(tag.Hook, row.Key, text);
      return;
    }
    case FrameKind::kComment:
      ReportComment(tag, data, n);
      return;
    case FrameKind::kPicture:
      ReportPicture(tag, data, n, offset);
      return;
  }
}

// A frame of the table with its flags: the extra bytes after the header are
// taken off, an unsynchronised frame is resynchronised and a compressed one
// inflated (up to ID3V2_FRAME_LIMIT). decodedTag: the whole body is a
// decoded copy.
void ReadFrame(const TagContext& tag, const FrameRow& row, uint8_t flags, const uint8_t* data, size_t n,
               bool decodedTag) {
  bool compressed = false, unsynchronised = false;
  size_t extra = 0;
  uint32_t inflatedSize = 0;
  if (tag.Version == 3) {
    // A frame that cannot be decoded is dropped alone; the caller has already stepped past it.
    if (flags & (kV3Encrypted | kV3Unknown)) return;
    // The frame size counts the decompressed size and the group byte.
    if (flags & kV3Compressed) {
      if (n < 4) return;
      compressed = true;
      inflatedSize = Be32(data);
      extra = 4;
    }
    // The group byte follows the decompressed size, so a frame with both has 5 extra bytes. Its
    // value is not used.
    if (flags & kV3Grouped) ++extra;
  } else if (tag.Version == 4) {
    if (flags & kV4Refused) return;
    // The length word is optional here. A compressed frame without it keeps inflatedSize 0 and is
    // refused before the inflate.
    if (flags & kV4DataLength) {
      if (n < 4) return;
      inflatedSize = ReadSyncsafe(data);
      extra = 4;
    }
    compressed = flags & kV4Compressed;
    unsynchronised = flags & kV4Unsynchronised;
  }
  // Must precede the subtraction: a grouped frame of 0 bytes would otherwise wrap n to a huge
  // size.
  if (extra > n) return;
  data += extra;
  n -= extra;
  // Taken while data still points into the tag. Once data moves to a copy, the difference to
  // tag.Bytes would mean nothing, so each decoding step below sets the offset to -1.
  filepos_t offset = decodedTag ? -1 : static_cast<filepos_t>(data - tag.Bytes);

  std::unique_ptr<uint8_t[]> resynchronised, inflated;
  // Resynchronising comes before inflating, because the inserted zeros lie in the compressed bytes
  // and would corrupt the deflate stream.
  if (unsynchronised) {
    resynchronised = Allocate(n);
    if (!resynchronised) return;
    n = Resynchronise(resynchronised.get(), data, n);
    data = resynchronised.get();
    offset = -1;
  }
  if (compressed) {
    // The decompressed size comes from the file: never trusted beyond the
    // limit.
    if (inflatedSize == 0 || inflatedSize > ID3V2_FRAME_LIMIT) return;
    inflated = Allocate(inflatedSize);
    // Passed in as the room and read back as the bytes produced, so a frame that inflates to less
    // than it announced is read at its real length.
    size_t produced = inflatedSize;
    if (!inflated || Tag_InflateBuffer(inflated.get(), &produced, data, n) != ERR_NONE) return;
    data = inflated.get();
    n = produced;
    offset = -1;
  }
  HandleFrame(tag, row, data, n, offset);
}

}  // namespace

// ---------------------------------------------------------------------------

void Id3_ReportTag(const MetaHook* hook, FourCC key, const char16_t* text) {
  // Last stop before the hook for both tag versions, which puts genres and line breaks into one
  // form. The text may lie in a local buffer, so the hook must copy it if it keeps it.
  if (!hook || !hook->Fn || !text) return;
  // Declared outside the branch because text may point to it until the hook is called.
  char16_t genre[32];
  if (key == TAG_GENRE && text[0] == u'(') {
    int32_t number = 0;
    size_t i = 1;
    // Takes at most four digits, so the number cannot overflow. A longer number fails the test for
    // ')' and the text stays as it is.
    for (; i < 5 && text[i] >= u'0' && text[i] <= u'9'; ++i) number = number * 10 + (text[i] - u'0');
    if (i > 1 && text[i] == u')' && number <= ID3_LAST_GENRE) {
      // Text behind the number is preferred to the table's name: "(17)" becomes "Rock", but
      // "(17)Hard Rock" becomes "Hard Rock". A number above 147 leaves the whole text unchanged.
      if (text[i + 1]) {
        text += i + 1;
      } else if (Id3_GenreName(number, genre, CountOf(genre))) {
        text = genre;
      }
    }
  }
  // Comments keep their line breaks; in other tags each becomes a blank. The work is done on a
  // copy, as the caller's text is const.
  if (key != TAG_COMMENT) {
    const char16_t* end = text + Wcs_Len(text);
    if (std::find(text, end, u'\n') != end) {
      std::u16string flat(text, end);
      std::replace(flat.begin(), flat.end(), u'\n', u' ');
      hook->Fn(hook->Data, key, hook->Stream, flat.c_str());
      return;
    }
  }
  hook->Fn(hook->Data, key, hook->Stream, text);
}

// For a number outside the table the buffer is set to an empty text and the answer is false. A
// null buffer is allowed and just tests the number.
bool Id3_GenreName(int32_t number, char16_t* buffer, size_t size) {
  const bool named = number >= 0 && number <= ID3_LAST_GENRE;
  if (buffer && size) Wcs_Copy(buffer, size, named ? kGenres[number] : u"");
  return named;
}

// There is no length parameter: the caller must provide the whole block up to the genre at byte
// 127. Answers true for any block that starts with "TAG", even if its fields are empty.
bool Id3_ReadV1(const uint8_t* bytes, const MetaHook* hook) {
  if (!bytes || std::memcmp(bytes, "TAG", 3) != 0) return false;
  auto field = [&](size_t at, size_t size, FourCC key) {
    // Sized for the longest field, 30 bytes, and a terminator.
    char16_t text[kV1TextSize + 1];
    Tag_BytesToWide(nullptr, false, text, CountOf(text), bytes + at, size);
    TrimTrailingSpace(text);
    if (text[0]) Id3_ReportTag(hook, key, text);
  };
  field(kV1Title, kV1TextSize, TAG_TITLE);
  field(kV1Artist, kV1TextSize, TAG_ARTIST);
  field(kV1Album, kV1TextSize, TAG_ALBUM);
  field(kV1Year, kV1YearSize, TAG_YEAR);
  // A zero at byte 125 followed by a non-zero byte means that the second one is a track number.
  // Otherwise both belong to the comment, which is then read at its full 30 bytes.
  if (bytes[kV1TrackMark] == 0 && bytes[kV1Track] != 0) {
    field(kV1Comment, kV1ShortComment, TAG_COMMENT);
    char16_t track[8];
    Fmt_Print(track, CountOf(track), u"%d", bytes[kV1Track]);
    Id3_ReportTag(hook, TAG_TRACK, track);
  } else {
    field(kV1Comment, kV1TextSize, TAG_COMMENT);
  }
  char16_t genre[32];
  // Numbers without a name, such as 255, report no genre.
  if (Id3_GenreName(bytes[kV1Genre], genre, CountOf(genre))) Id3_ReportTag(hook, TAG_GENRE, genre);
  return true;
}

// Needs just the header, so the answer may exceed length; whoever reads the body must compare the
// two. 0 means that no tag starts here.
size_t Id3_V2TagSize(const uint8_t* bytes, size_t length) {
  if (!bytes || length < ID3V2_HEADER_SIZE || std::memcmp(bytes, "ID3", 3) != 0) return 0;
  if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
  // A size byte with its top bit set is not syncsafe, so these bytes are no tag header although
  // they start with "ID3".
  for (size_t i = 6; i < 10; ++i)
    if (bytes[i] & 0x80) return 0;
  size_t size = ReadSyncsafe(bytes + 6) + ID3V2_HEADER_SIZE;
  // The footer is as long as the header and is not counted in the stored size.
  if (bytes[3] == 4 && (bytes[5] & kTagFooter)) size += ID3V2_HEADER_SIZE;
  return size;
}

void Id3_ReadV2(const uint8_t* bytes, size_t length, const MetaHook* hook, Stream* input) {
  const size_t size = Id3_V2TagSize(bytes, length);
  const int version = size ? bytes[3] : 0;
  // The whole tag must lie in the buffer. A tag of another version still has a size, so
  // Id3_ReadV2Tag can answer it, but its frames are not read.
  if (size == 0 || size > length || version < 2 || version > 4) return;
  const uint8_t flags = bytes[5];
  const uint8_t* body = bytes + ID3V2_HEADER_SIZE;
  // Without header and footer, so the frame loop cannot run into the footer.
  size_t bodySize = ReadSyncsafe(bytes + 6);

  std::unique_ptr<uint8_t[]> resynchronised;
  // Versions 2 and 3 are resynchronised as a whole, before the extended header and frame sizes are
  // read. Version 4 is left to the flag of each frame, which ReadFrame handles.
  const bool decodedTag = version < 4 && (flags & kTagUnsynchronised);
  if (decodedTag) {
    resynchronised = Allocate(bodySize);
    if (!resynchronised) return;
    bodySize = Resynchronise(resynchronised.get(), body, bodySize);
    body = resynchronised.get();
  }

  size_t at = 0;
  if (flags & kTagExtended) {
    if (bodySize < 4) return;
    // Version 4 counts the whole extended header; earlier versions leave
    // out the size word.
    const uint64_t extended = version == 4 ? ReadSyncsafe(body) : uint64_t{Be32(body)} + 4;
    // Compared in 64 bits: a stored size of FFFFFFFC plus 4 would wrap to 0 in 32 bits and pass.
    if (extended > bodySize) return;
    at = static_cast<size_t>(extended);
  }

  const TagContext tag{bytes, hook, input, version};
  const size_t headerSize = version == 2 ? 6 : 10;
  // The position never exceeds bodySize, through the check above and the one on frameSize, so the
  // subtraction cannot wrap. A zero where a frame name should start is padding and ends the walk.
  while (bodySize - at >= headerSize && body[at] != 0) {
    const uint8_t* frame = body + at;
    FourCC id;
    size_t frameSize;
    uint8_t frameFlags = 0;
    if (version == 2) {
      id = FourCCFromChars(static_cast<char>(frame[0]), static_cast<char>(frame[1]), static_cast<char>(frame[2]), ' ');
      frameSize = Be24(frame + 3);
    } else {
      id = FourCCFromChars(static_cast<char>(frame[0]), static_cast<char>(frame[1]), static_cast<char>(frame[2]),
                           static_cast<char>(frame[3]));
      // The same four bytes mean different sizes: 00 00 02 01 is 513 in version 3 and 257 in
      // version 4.
      frameSize = version == 3 ? Be32(frame + 4) : ReadSyncsafe(frame + 4);
      frameFlags = frame[9];
    }
    // Ends the walk and not just this frame, since the place of the next one is unknown. Tags
    // already reported stand.
    if (frameSize > bodySize - at - headerSize) break;  // larger than what is left
    // Advanced before the frame is looked at, so an unknown or refused frame needs no handling of
    // its own; frame still points to the current one.
    at += headerSize + frameSize;
    if (const FrameRow* row = FindFrame(version, id))
      ReadFrame(tag, *row, frameFlags, frame + headerSize, frameSize, decodedTag);
  }
}

// Answers the tag's size even when the tag is too large, cannot be allocated or fails to read, so
// that the caller can find the data behind it. 0 means no tag.
size_t Id3_ReadV2Tag(const uint8_t* header, filepos_t fileSize, Id3ReadFn read, void* readData, const MetaHook* hook,
                     Stream* input) {
  const size_t size = Id3_V2TagSize(header, ID3V2_HEADER_SIZE);
  if (size == 0) return 0;
  // The stored size is checked before memory is allocated for it. A negative file size means
  // unknown and leaves the limit as the one check.
  const bool fits = size <= ID3V2_TAG_LIMIT && (fileSize < 0 || static_cast<filepos_t>(size) <= fileSize);
  if (!fits || !read) return size;
  std::unique_ptr<uint8_t[]> tag = Allocate(size);
  if (!tag) return size;
  // The header has already been taken from the source, so it is copied in and the read callback
  // must continue right behind it.
  std::memcpy(tag.get(), header, ID3V2_HEADER_SIZE);
  if (read(readData, tag.get() + ID3V2_HEADER_SIZE, size - ID3V2_HEADER_SIZE))
    Id3_ReadV2(tag.get(), size, hook, input);
  return size;
}
