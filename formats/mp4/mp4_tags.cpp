// Tags: iTunes tag atoms and their data atoms (text, track numbers, genre
// numbers, the cover as an urlpart URL into the file), freeform entries,
// 3GPP text atoms, chapter lists (chpl) and text chapter tracks, and the
// URL of a reference movie (reported as a redirect).
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/tags/id3.h"
#include "engine/tags/tag.h"
#include "formats/mp4/mp4_internal.h"
#include "framework/stream/stream_urlpart.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace mp4 {

namespace {

// The program's own tag keys this reader reports beside the ID3v2 ones.
constexpr FourCC kTagText = FOURCC("TEXT");        // lyricist or writer
constexpr FourCC kTagRecorded = FOURCC("TRDA");    // recording date
constexpr FourCC kTagTool = FOURCC("TOOL");        // encoding tool
constexpr FourCC kTagDescription = FOURCC("DSCP");
constexpr FourCC kTagCompilation = FOURCC("CPIL");

struct TagRow {
  FourCC Atom;
  FourCC Tag;
};
const TagRow kTags[] = {
    {FOURCC("\xA9nam"), TAG_TITLE},        {FOURCC("\xA9" "ART"), TAG_ARTIST},
    {FOURCC("\xA9" "art"), TAG_ARTIST},    {FOURCC("aART"), TAG_ALBUM_ARTIST},
    {FOURCC("aart"), TAG_ALBUM_ARTIST},    {FOURCC("\xA9wrt"), kTagText},
    {FOURCC("\xA9" "alb"), TAG_ALBUM},     {FOURCC("\xA9" "day"), kTagRecorded},
    {FOURCC("\xA9too"), kTagTool},         {FOURCC("\xA9" "cmt"), TAG_COMMENT},
    {FOURCC("\xA9gen"), TAG_GENRE},        {FOURCC("gnre"), TAG_GENRE},
    {FOURCC("\xA9" "cpy"), TAG_COPYRIGHT}, {FOURCC("\xA9" "aut"), TAG_COMPOSER},
    {FOURCC("\xA9" "des"), kTagDescription}, {FOURCC("covr"), TAG_PICTURE},
    {FOURCC("trkn"), TAG_TRACK},           {FOURCC("cpil"), kTagCompilation},
    // 3GPP
    {FOURCC("titl"), TAG_TITLE},           {FOURCC("auth"), TAG_COMPOSER},
    {FOURCC("cprt"), TAG_COPYRIGHT},       {FOURCC("dscp"), kTagDescription},
    {FOURCC("albm"), TAG_ALBUM},           {FOURCC("perf"), TAG_ARTIST},
};

constexpr int32_t kCommentBytes = 510;
constexpr size_t kKeyChars = 64;
constexpr size_t kNumberChars = 16;
constexpr size_t kChapterTextChars = 256;
constexpr size_t kUrlRoom = URLPART_INNER_CHARS + 128;
constexpr int64_t kChapterTimeUnit = 10000;  // chpl times are in 100 ns
constexpr int64_t kMinChapterSamples = 2;    // a text track of 2 to 99 samples holds chapters
constexpr int64_t kMaxChapterSamples = 99;
constexpr FourCC kChapterText = FOURCC("TEXT");
constexpr FourCC kChapterTx3g = FOURCC("TX3G");
constexpr FourCC kUrl = FOURCC("url ");
// Types of a data atom's value (the low 24 bits of its flags).
constexpr uint32_t kDataUtf8 = 1;
constexpr uint32_t kDataUtf16 = 2;

Demuxer* Base(Mp4Reader* m) { return &m->Base; }

void ReportNumber(Mp4Reader* m, FourCC tag, int32_t value) {
  char16_t text[kNumberChars];
  Fmt_Print(text, CountOf(text), u"%d", value);
  Format_ReportComment(Base(m), tag, TagStream(m), text);
}

// An old-style text atom, or a name atom with a tag set: the version and
// flags (QuickTime: length and language), then the text.
void ReadTagText(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (Rest(r, a.End) < 4) return;
  r->Skip(r, 4);
  (void)Format_ReadCommentText(r, m->CurrentTag, TagStream(m), static_cast<int32_t>(std::min<int64_t>(Rest(r, a.End), INT32_MAX)));
}

// covr: the picture's bytes in the file as an urlpart URL. A picture in a
// compressed movie header is not in the file as it stands and is left out.
void ReportPicture(Mp4Reader* m, FormatReader* r, int64_t length) {
  Stream* input = r->Input;
  if (!input || length <= 0) return;
  char16_t inner[URLPART_INNER_CHARS + 1];
  char16_t url[kUrlRoom];
  if (Node_GetString(&input->Base, STREAM_URL, inner, CountOf(inner)) != ERR_NONE || !inner[0] ||
      Wcs_Len(inner) >= URLPART_INNER_CHARS)
    return;
  if (UrlPart_Format(Base(m), url, CountOf(url), inner, r->Position, length, nullptr) != ERR_NONE) return;
  Format_ReportComment(Base(m), TAG_PICTURE, TagStream(m), url);
}

}  // namespace

FourCC TagOfAtom(FourCC type) {
  for (const TagRow& row : kTags)
    if (row.Atom == type) return row.Tag;
  return 0;
}

ErrorCode Mp4_OnTagAtom(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  m->CurrentTag = TagOfAtom(a.Type);
  const int64_t rest = Rest(r, a.End);
  // Data atoms inside, or (when the first child is no atom) the old text form.
  uint8_t head[4];
  bool children = false;
  if (rest >= 8 && r->Peek(r, 0, head, 4)) {
    const int64_t size = static_cast<int64_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    children = size >= 8 && size <= rest;
  }
  if (children)
    WalkNow(m, r, a.End, a.Depth + 1);
  else
    ReadTagText(m, r, a);
  m->CurrentTag = 0;
  return ERR_NONE;
}

ErrorCode Mp4_OnData(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (Rest(r, a.End) < 8) return ERR_NONE;
  const uint32_t valueType = ReadU32(r) & 0xFFFFFF;  // after the version byte
  r->Skip(r, 4);                                     // locale
  const int64_t length = Rest(r, a.End);
  const FourCC tag = m->CurrentTag;
  switch (tag) {
    case 0:
      break;
    case TAG_PICTURE:
      ReportPicture(m, r, length);
      break;
    case TAG_TRACK: {
      uint8_t bytes[8] = {};
      (void)r->Read(r, bytes, static_cast<int32_t>(std::min<int64_t>(length, sizeof(bytes))));
      const int32_t number = bytes[2] << 8 | bytes[3];
      const int32_t total = bytes[4] << 8 | bytes[5];
      if (number) ReportNumber(m, TAG_TRACK, number);
      if (total) ReportNumber(m, TAG_TRACK_COUNT, total);
      break;
    }
    case kTagCompilation:
      if (length >= 1) ReportNumber(m, tag, r->Read8(r));
      break;
    case TAG_GENRE:
      // A genre number (gnre), or a genre name as text (©gen).
      if (valueType == kDataUtf8 || valueType == kDataUtf16) {
        (void)Format_ReadCommentText(r, tag, TagStream(m), static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
      } else if (length >= 2) {
        char16_t name[kChapterTextChars];
        if (Id3_GenreName(r->ReadBE16(r) - 1, name, CountOf(name))) Format_ReportComment(Base(m), tag, TagStream(m), name);
      }
      break;
    default:
      (void)Format_ReadCommentText(r, tag, TagStream(m), static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
      break;
  }
  return ERR_NONE;
}

ErrorCode Mp4_OnName(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (m->CurrentTag) {
    ReadTagText(m, r, a);
    return ERR_NONE;
  }
  // The key of a freeform entry: the data atom after it is reported under it.
  if (Rest(r, a.End) < 4) return ERR_NONE;
  r->Skip(r, 4);
  uint8_t bytes[kCommentBytes];
  const int32_t got = r->Read(r, bytes, static_cast<int32_t>(std::min<int64_t>(Rest(r, a.End), sizeof(bytes))));
  char16_t key[kKeyChars + 1];
  Tag_BytesToWide(Base(m), true, key, CountOf(key), bytes, static_cast<size_t>(std::max(got, 0)));
  m->CurrentTag = Tag_IdFromName(key);
  return ERR_NONE;
}

ErrorCode Mp4_On3gppText(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (Rest(r, a.End) < 6) return ERR_NONE;
  r->Skip(r, 6);  // version, flags, language
  (void)Format_ReadCommentText(r, TagOfAtom(a.Type), TagStream(m),
                               static_cast<int32_t>(std::min<int64_t>(Rest(r, a.End), INT32_MAX)));
  return ERR_NONE;
}

ErrorCode Mp4_OnRecordingYear(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (Rest(r, a.End) < 6) return ERR_NONE;
  r->Skip(r, 4);
  ReportNumber(m, TAG_YEAR, r->ReadBE16(r));
  return ERR_NONE;
}

ErrorCode Mp4_OnChapterList(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (Rest(r, a.End) < 9) return ERR_NONE;
  r->Skip(r, 1 + 4);  // version, then four bytes
  const uint32_t count = ReadU32(r);
  for (uint32_t n = 1; n <= count && Rest(r, a.End) >= 9; ++n) {
    const int64_t start = static_cast<int64_t>(ReadU64(r));
    const int32_t length = r->Read8(r);
    if (length > Rest(r, a.End)) break;
    uint8_t bytes[256];
    const int32_t got = r->Read(r, bytes, length);
    char16_t text[kChapterTextChars + 1];
    Tag_BytesToWide(Base(m), true, text, CountOf(text), bytes, static_cast<size_t>(std::max(got, 0)));
    Format_ReportComment(Base(m), Tag_ChapterId(TAG_CHAPTER_NAME, static_cast<int32_t>(n)), TagStream(m), text);
    Tag_FormatChapterTime(text, CountOf(text), start, kChapterTimeUnit);
    Format_ReportComment(Base(m), Tag_ChapterId(TAG_CHAPTER_TIME, static_cast<int32_t>(n)), TagStream(m), text);
  }
  return ERR_NONE;
}

// rdrf inside rmra: a URL reference (flags 0, type 'url ') to the movie to
// open instead.
ErrorCode Mp4_OnReference(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (!m->InReferenceMovie || Rest(r, a.End) < 12) return ERR_NONE;
  const uint32_t flags = ReadU32(r);
  const FourCC type = ReadType(r);
  const int64_t length = std::min<int64_t>(ReadU32(r), Rest(r, a.End));
  if (flags == 0 && type == kUrl) (void)Format_ReadCommentText(r, TAG_REDIRECT, nullptr, static_cast<int32_t>(length));
  return ERR_NONE;
}

void Mp4_ReadChapterTrack(Mp4Reader* m, FormatReader* r) {
  Demuxer* d = Base(m);
  Mp4Track* chapters = nullptr;
  for (int i = 0; i < d->StreamCount && !chapters; ++i) {
    Mp4Track* t = TrackAt(d, i);
    const PacketFormat& f = t->Base.Format;
    const int64_t samples = SampleCount(t);
    if (f.Type == PACKET_SUBTITLE && (f.Subtitle.FourCC == kChapterText || f.Subtitle.FourCC == kChapterTx3g) &&
        samples >= kMinChapterSamples && samples <= kMaxChapterSamples)
      chapters = t;
  }
  if (!chapters) return;
  // Each sample: a 16-bit length and the text (styles may follow it).
  const int64_t limit = d->FileSize >= 0 ? d->FileSize : INT32_MAX;
  Mp4SampleCursor c;
  Mp4_CursorReset(chapters, &c);
  PacketPlan plan;
  for (int32_t n = 1; n <= kMaxChapterSamples && (c.SamplesLeftInChunk > 0 || EnterChunk(chapters, &c)) &&
                      PlanPacket(chapters, c, limit, &plan);
       ++n) {
    if (plan.Bytes > 2 && r->Seek(r, c.SampleOffset, SEEK_ORIGIN_START) == ERR_NONE) {
      const int64_t length = std::min<int64_t>(r->ReadBE16(r), plan.Bytes - 2);
      if (length > 0) {
        (void)Format_ReadCommentText(r, Tag_ChapterId(TAG_CHAPTER_NAME, n), nullptr, static_cast<int32_t>(length));
        char16_t time[kChapterTextChars];
        Tag_FormatChapterTime(time, CountOf(time), c.Time * 1000, chapters->TimeScale);
        Format_ReportComment(d, Tag_ChapterId(TAG_CHAPTER_TIME, n), nullptr, time);
      }
    }
    AdvancePacket(chapters, &c, plan);
  }
}

}  // namespace mp4
