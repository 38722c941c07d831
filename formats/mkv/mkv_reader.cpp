// Matroska reader (MATR): glue between the demuxer base and the Matroska
// parser. The parser reads through MkvInput functions over the primary
// FormatReader (64-bit positions throughout) and hands out frames as
// reference chains into the demuxer's blocks, which become the queue
// entries without a copy.
#include "formats/mkv/mkv_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/readers/format_helpers.h"
#include "engine/graph/pixel_format.h"
#include "engine/tags/tag.h"
#include "framework/object/class.h"
#include "framework/object/context_charset.h"
#include "framework/runtime/muldiv.h"
#include "framework/stream/stream.h"
#include "framework/stream/stream_urlpart.h"
#include "framework/text/wcs.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
// A zlib-compressed frame may inflate to this much at most.
constexpr size_t kMaxInflatedFrame = size_t{16} << 20;
constexpr size_t kMimeChars = 32;
constexpr size_t kTagNameChars = 64;
// Room for the file's own URL, at most URLPART_INNER_CHARS - 1 characters, plus 128 for what
// UrlPart_Format puts around it: position, length and MIME type.
constexpr size_t kUrlChars = URLPART_INNER_CHARS + 128;

// One open file. Input is embedded rather than shared because the parser passes its address back
// into each callback, and that address is the only way to find the reader again. The record must
// therefore stay in place while Parser is open. Parser is NULL after Mkv_Done, and Mkv_ReadFrame
// and Mkv_Seek test for that.
struct MkvReader {
  Demuxer Base;
  MkvInput Input;
  MkvParser* Parser;
};
// offsetof, which ReaderOf relies on, is only guaranteed for standard-layout types; a virtual
// function or a non-standard-layout member added to the record must fail here.
static_assert(std::is_standard_layout_v<MkvReader>);

Demuxer* Base(MkvReader* m) { return &m->Base; }
// Steps back from the embedded table to the record around it. Valid only for the Input of an
// MkvReader; calling an entry of kInput with kInput's own address would compute a record that does
// not exist.
MkvReader* ReaderOf(MkvInput* input) {
  return reinterpret_cast<MkvReader*>(reinterpret_cast<uint8_t*>(input) - offsetof(MkvReader, Input));
}
FormatReader* Primary(MkvInput* input) { return Format_Primary(Base(ReaderOf(input))); }

// Nanoseconds to ticks, truncated; beyond the tick range: the range's end.
Tick NanosToTicks(int64_t ns) {
  // Negative times have no tick value. A caller that wants them to count as the start must clamp
  // first, as Mkv_ReadFrame does.
  if (ns < 0) return TICK_NOT_SET;
  const int64_t t = MulDiv64(ns, TICKSPERSEC, kNanosPerSecond);
  return static_cast<Tick>(std::min<int64_t>(t, INT32_MAX));
}

// --- the parser's input -------------------------------------------------------------

bool SeekIfNeeded(FormatReader* r, filepos_t position) {
  // Skips the seek when the reader already stands at the position, the usual case when a scan
  // continues where parsing stopped.
  return r->Position == position || r->Seek(r, position, SEEK_ORIGIN_START) == ERR_NONE;
}

int32_t In_Read(MkvInput* in, filepos_t position, void* buffer, int32_t count) {
  FormatReader* r = Primary(in);
  if (!SeekIfNeeded(r, position)) return -1;
  return r->Read(r, buffer, count);
}

// Slides a four-byte window over the input one byte at a time, so a signature at any alignment is
// found. On success the reader is left just behind the match, not on it, and a failed seek or the
// end of the input gives -1.
filepos_t In_Scan(MkvInput* in, filepos_t start, uint32_t signature) {
  FormatReader* r = Primary(in);
  if (!SeekIfNeeded(r, start)) return -1;
  uint32_t window = ~signature;
  for (;;) {
    const int32_t c = r->Read8(r);
    if (c < 0) return -1;
    // Each new byte enters at the low end, which leaves the last four bytes in big-endian order,
    // the same order as signature.
    window = window << 8 | static_cast<uint32_t>(c);
    // The fourth byte has been consumed by now: a match at 100 is noticed at position 104, and 100
    // is returned.
    if (window == signature) return r->Position - 4;
  }
}

// Negative results and the at-end marker are not byte counts, so both become 0 instead of reaching
// the parser as an amount it may parse.
uint32_t In_BufferedBytes(MkvInput* in) {
  FormatReader* r = Primary(in);
  const int32_t available = r->Available(r);
  return available > 0 && available != READER_AVAILABLE_AT_END ? static_cast<uint32_t>(available) : 0;
}

const char* In_ErrorText(MkvInput*) { return ""; }
// malloc(0) may return NULL, which the parser would take for memory running out, so at least one
// byte is asked for.
void* In_Alloc(MkvInput*, size_t size) { return std::malloc(std::max<size_t>(size, 1)); }
// As in In_Alloc, and more important here: realloc to size 0 may free the block and return NULL.
void* In_Realloc(MkvInput*, void* pointer, size_t size) { return std::realloc(pointer, std::max<size_t>(size, 1)); }
void In_Free(MkvInput*, void* pointer) { std::free(pointer); }
// Scans are never stopped from here; they end at a match or at the end of the input.
int32_t In_Progress(MkvInput*, filepos_t, filepos_t) { return 1; }
filepos_t In_FileSize(MkvInput* in) { return Base(ReaderOf(in))->FileSize; }
int32_t In_ReadByte(MkvInput* in) {
  FormatReader* r = Primary(in);
  return r->Read8(r);
}
// The reader's count is signed, so larger requests are capped at INT32_MAX. The result is dropped
// because the table's entry has no way to return it; the parser relies on having zeroed the
// buffer.
void In_ReadData(MkvInput* in, void* buffer, uint32_t count) {
  FormatReader* r = Primary(in);
  (void)r->Read(r, buffer, static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX)));
}
void In_SeekData(MkvInput* in, filepos_t offset, int32_t origin) {
  FormatReader* r = Primary(in);
  (void)r->Seek(r, offset, origin == 1 ? SEEK_ORIGIN_CURRENT : SEEK_ORIGIN_START);
}
filepos_t In_Tell(MkvInput* in) { return Primary(in)->Position; }
// An empty piece becomes a NULL chain, so NULL frame data does not by itself mean a failure;
// Mkv_ReadFrame handles this for header-stripped tracks.
BlockRef* In_ReadRefs(MkvInput* in, int32_t count) {
  FormatReader* r = Primary(in);
  return count > 0 ? r->ReadBlocks(r, count) : nullptr;
}
void In_ReleaseRefs(MkvInput* in, BlockRef* chain) { Format_ReleaseBlockRefs(Base(ReaderOf(in)), chain); }

// The initialisers are positional and must follow the member order of MkvInput exactly. Mkv_Init
// copies this table into each reader.
constexpr MkvInput kInput = {In_Read,     In_Scan,     In_BufferedBytes, In_ErrorText, In_Alloc,
                             In_Realloc,  In_Free,     In_Progress,      In_FileSize,  In_ReadByte,
                             In_ReadData, In_SeekData, In_Tell,          In_ReadRefs,  In_ReleaseRefs};

// --- stream formats -----------------------------------------------------------------

FourCC FourCCOf(const char* four) {
  return static_cast<FourCC>(static_cast<uint8_t>(four[0])) | static_cast<FourCC>(static_cast<uint8_t>(four[1])) << 8 |
         static_cast<FourCC>(static_cast<uint8_t>(four[2])) << 16 | static_cast<FourCC>(static_cast<uint8_t>(four[3])) << 24;
}

// Fills in the pixel aspect and the frame rate where the track gives them. Fields it cannot derive
// keep the values the caller set before, so it has to run after the rest of the format is filled.
void AspectAndRate(const MkvTrackInfo* t, PacketFormat* f) {
  const MkvVideoInfo& v = t->Video;
  if (v.PixelWidth && v.PixelHeight && v.DisplayWidth && v.DisplayHeight) {
    // Pixel aspect in 16.16: the display ratio divided by the stored ratio. 720x576 shown as
    // 1024x576 gives 1024 * 65536 / 720 = 93206, about 1.42. Only the ratio of the display sizes
    // matters, so a DisplayUnit of 3 with 16 and 9 works the same way.
    const uint64_t num = uint64_t{v.DisplayWidth} * v.PixelHeight * 65536;
    const uint64_t den = uint64_t{v.DisplayHeight} * v.PixelWidth;
    f->Video.Aspect = static_cast<int32_t>(static_cast<uint32_t>(num / den));
  }
  if (t->DefaultDuration != 0) {
    uint64_t num = kNanosPerSecond, den = t->DefaultDuration;
    // Both halves of the rate must fit 32 bits, and halving them together keeps their ratio. A
    // duration of 5000000000 ns is halved twice to 250000000 / 1250000000, still 0.2 frames a
    // second; the usual 40000000 needs no halving and gives 25.
    while (den > INT32_MAX) {
      num >>= 1;
      den >>= 1;
    }
    f->PacketRate = {static_cast<int32_t>(num), static_cast<int32_t>(den)};
  }
}

void SetVideo(const MkvTrackInfo* t, PacketFormat* f, FourCC fourcc, uint32_t flags) {
  Packet_FormatClear(f);
  f->Type = PACKET_VIDEO;
  f->Video.Pixel.Flags = PF_FOURCC | flags;
  f->Video.Pixel.FourCC = fourcc;
  f->Video.Width = static_cast<int32_t>(t->Video.PixelWidth);
  f->Video.Height = static_cast<int32_t>(t->Video.PixelHeight);
  // Square pixels are the default that AspectAndRate replaces only when all four sizes are
  // non-zero.
  f->Video.Aspect = ASPECT_ONE;
  AspectAndRate(t, f);
}

void SetAudio(const MkvTrackInfo* t, PacketFormat* f, int32_t tag, int32_t flags) {
  Packet_FormatClear(f);
  f->Type = PACKET_AUDIO;
  f->Audio.FormatTag = tag;
  f->Audio.Channels = t->Audio.Channels;
  // The upper 32 bits of the 32.32 value are whole Hz; a fraction is cut off.
  f->Audio.SampleRate = static_cast<int32_t>(t->Audio.SamplingFrequency >> 32);
  f->Audio.Bits = t->Audio.BitDepth;
  f->Audio.Flags = flags | (tag != WAVE_FORMAT_PCM ? AF_FRAMED : 0);
  Packet_FormatNormalize(f);
}

void SetSubtitle(PacketFormat* f, FourCC fourcc) {
  Packet_FormatClear(f);
  f->Type = PACKET_SUBTITLE;
  f->Subtitle.FourCC = fourcc;
}

// Returns false only when room for the bytes cannot be had. Empty or oversized data counts as
// success and leaves the format without extra data.
bool SetExtra(PacketFormat* f, const uint8_t* bytes, size_t n) {
  if (n == 0 || n > INT32_MAX) return true;
  if (!Packet_FormatSetExtra(f, static_cast<int32_t>(n))) return false;
  std::memcpy(f->Extra, bytes, n);
  return true;
}

// Index of the first table rate that is not above rate, so odd rates fall to the next lower entry:
// 44100 and 47999 both give 4. The order is that of the MPEG-4 sampling frequency index, where 11
// stands for 8000 Hz; everything below 11025 ends there.
int32_t RateIndex(int32_t rate) {
  static constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025};
  for (int32_t i = 0; i < 11; ++i)
    if (rate >= kRates[i]) return i;
  return 11;
}

enum class Match { EXACT, PREFIX, CONTAINS };

// prefix is the number of characters compared and matters only for Match::PREFIX. Left at 0 it
// would match every ID, so each prefix call has to pass its length.
bool Matches(const char* id, const char* text, Match how, size_t prefix = 0) {
  switch (how) {
    case Match::EXACT: return std::strcmp(id, text) == 0;
    case Match::PREFIX: return std::strncmp(id, text, prefix) == 0;
    case Match::CONTAINS: return std::strstr(id, text) != nullptr;
  }
  return false;
}

}  // namespace

// Builds the MPEG-4 AudioSpecificConfig for a track that has no CodecPrivate, from the CodecID and
// the two sampling rates. f must already come from SetAudio and CodecID must not be NULL. Two
// bytes describe plain AAC, five add the SBR extension. Stereo LC at 44100 Hz gives 12 10; stereo
// at 24000 Hz with output at 48000 Hz gives 13 10 56 E5 98.
bool Mkv_BuildAacConfig(const MkvTrackInfo* t, PacketFormat* f) {
  int32_t rate = f->Audio.SampleRate;
  const int32_t output = static_cast<int32_t>(t->Audio.OutputSamplingFrequency >> 32);
  bool sbr = false;
  // An output rate above the coded one means SBR, which doubles the rate while decoding. With
  // 24000 coded and 48000 output, rate stays at the core's 24000 and its index is 6.
  if (output > rate) {
    rate = output <= 24000 ? output : output / 2;
    sbr = true;
  }
  const int32_t index = RateIndex(rate);
  // "A_AAC/MPEG4/" is 12 characters long, and the profile follows: "LC", "LC/SBR" and so on. A
  // shorter ID has no profile and stays at object type 2, LC, with SBR decided by the rates alone.
  const char* profile = std::strlen(t->CodecID) > 12 ? t->CodecID + 12 : "";
  int32_t objectType = 2;
  // Whether to write the five-byte form. The rates give the default; MAIN, SSR, LTP and SBR turn
  // it off, LC/SBR turns it on even when the file gives no higher output rate.
  bool five = sbr;
  if (std::strcmp(profile, "MAIN") == 0) {
    objectType = 1, five = false;
  } else if (std::strcmp(profile, "SSR") == 0) {
    objectType = 3, five = false;
  } else if (std::strcmp(profile, "LTP") == 0) {
    objectType = 4, five = false;
  } else if (std::strcmp(profile, "SBR") == 0) {
    objectType = 5, five = false;
  } else if (std::strcmp(profile, "LC/SBR") == 0) {
    five = true;
  }
  uint8_t config[5];
  // The object type takes the top five bits, then come the four bits of the rate index, split over
  // both bytes: three here, the lowest in bit 7 of the next. For type 2 and index 6 this is 16 + 3
  // = 0x13.
  config[0] = static_cast<uint8_t>(objectType * 8 + (index >> 1));
  // The cast drops the index bits already stored in the first byte. The channel count sits in bits
  // 3 to 6, so two channels add 0x10.
  config[1] = static_cast<uint8_t>((index << 7) + f->Audio.Channels * 8);
  if (five) {
    // The extension names the rate after SBR, so a core rate of up to 24000 is doubled first:
    // 24000 becomes 48000, index 3, and the last byte is 0x80 + 0x18 = 0x98.
    if (rate <= 24000) rate *= 2;
    const int32_t extension = RateIndex(rate);
    // 0x56E5 is the 11-bit sync word 0x2B7 followed by object type 5, SBR. In the next byte the
    // top bit says that SBR is present and the extension's rate index follows.
    config[2] = 0x56;
    config[3] = 0xE5;
    config[4] = static_cast<uint8_t>(0x80 + (extension << 3));
  }
  // The stream is announced at the rate after SBR doubling, 48000 in the example above, not at the
  // core rate.
  f->Audio.SampleRate = rate;
  return SetExtra(f, config, five ? 5 : 2);
}

// Maps a CodecID to a packet format; the tests run in order, so narrower IDs must stand before
// prefixes that cover them. False means the track cannot be described, and f may then be partly
// filled: Mkv_Init clears it. The two Microsoft IDs take their format from the structure in
// CodecPrivate and return early, so that structure is not stored again as extra data.
bool Mkv_TrackFormat(const MkvTrackInfo* t, PacketFormat* f) {
  Packet_FormatClear(f);
  const char* id = t->CodecID ? t->CodecID : "";
  if (Matches(id, "V_MS/VFW/FOURCC", Match::EXACT)) {
    if (t->CodecPrivate) Format_VideoFromBitmapInfo(f, t->CodecPrivate, t->CodecPrivateSize);
    if (f->Type != PACKET_VIDEO) return false;
    AspectAndRate(t, f);
    return true;
  }
  if (Matches(id, "A_MS/ACM", Match::EXACT)) {
    if (t->CodecPrivate) Format_AudioFromWaveFormat(f, t->CodecPrivate, t->CodecPrivateSize);
    return f->Type == PACKET_AUDIO;
  }
  if (Matches(id, "V_REAL/RV", Match::PREFIX, 9) && std::strlen(id) >= 11) {
    // "V_REAL/RV40" has its FourCC at character 7. The length test of 11 guarantees the four
    // characters FourCCOf reads.
    SetVideo(t, f, FourCCOf(id + 7), 0);
  } else if (Matches(id, "V_THEORA", Match::PREFIX, 8)) {
    SetVideo(t, f, FOURCC("THEO"), 0);
  } else if (Matches(id, "V_MPEG4/ISO/AV", Match::PREFIX, 14)) {
    // This branch must stay ahead of the shorter "V_MPEG4/ISO" prefix, which matches AVC IDs too
    // and would label them MP4V.
    SetVideo(t, f, FOURCC("AVC1"), PF_FRAME_TIMES);
  } else if (Matches(id, "V_MPEG4/ISO", Match::PREFIX, 11)) {
    // Block times are presentation times: a reference picture held back
    // for the B-pictures after it keeps its own.
    SetVideo(t, f, FOURCC("MP4V"), PF_FRAME_TIMES);
  } else if (Matches(id, "V_MPEG4/MS/V3", Match::EXACT)) {
    SetVideo(t, f, FOURCC("MP43"), 0);
  } else if (Matches(id, "V_MPEG1", Match::EXACT) || Matches(id, "V_MPEG2", Match::EXACT)) {
    SetVideo(t, f, FOURCC("MPEG"), PF_FRAME_TIMES);
  } else if (Matches(id, "V_MJPEG", Match::EXACT)) {
    SetVideo(t, f, FOURCC("MJPG"), 0);
  } else if (Matches(id, "A_MPEG/L3", Match::EXACT)) {
    SetAudio(t, f, 0x55, 0);
  } else if (Matches(id, "A_MPEG/L2", Match::EXACT) || Matches(id, "A_MPEG/L1", Match::EXACT)) {
    SetAudio(t, f, 0x50, 0);
  } else if (Matches(id, "A_PCM/INT/LIT", Match::EXACT)) {
    SetAudio(t, f, WAVE_FORMAT_PCM, 0);
  } else if (Matches(id, "A_PCM/INT/BIG", Match::EXACT)) {
    SetAudio(t, f, WAVE_FORMAT_PCM, AF_BYTE_SWAPPED);
  } else if (Matches(id, "A_AC3", Match::CONTAINS) || Matches(id, "A_DTS", Match::EXACT)) {
    SetAudio(t, f, MKV_FORMAT_AC3, 0);
  } else if (Matches(id, "A_AAC", Match::CONTAINS)) {
    SetAudio(t, f, 0xAAC0, 0);
    // A CodecPrivate, when there is one, already holds the configuration and is stored at the end
    // of the function; otherwise it is built here.
    if (!t->CodecPrivate && !Mkv_BuildAacConfig(t, f)) return false;
  } else if (Matches(id, "A_VORBIS", Match::EXACT)) {
    SetAudio(t, f, MKV_FORMAT_VORBIS_PACKED, 0);
  } else if (Matches(id, "A_QUICKTIME/QDM2", Match::EXACT)) {
    SetAudio(t, f, MKV_FORMAT_QDM2, 0);
  } else if (Matches(id, "A_TTA1", Match::EXACT)) {
    SetAudio(t, f, MKV_FORMAT_TTA, 0);
  } else if (Matches(id, "S_TEXT/UTF8", Match::EXACT)) {
    SetSubtitle(f, FOURCC("UTF8"));
  } else if (Matches(id, "S_TEXT/SSA", Match::EXACT)) {
    SetSubtitle(f, FOURCC("SSA "));
  } else if (Matches(id, "S_TEXT/ASS", Match::EXACT)) {
    SetSubtitle(f, FOURCC("ASS "));
  } else if (Matches(id, "S_TEXT/USF", Match::EXACT)) {
    SetSubtitle(f, FOURCC("USF "));
  } else if (Matches(id, "A_", Match::PREFIX, 2) && id[2]) {
    // Sound of a codec the program does not know: the stream stays, named
    // by up to four characters of its codec after "A_" and before any "/"
    // (A_FLAC: FLAC, A_DTS/EXPRESS: DTS), so that the player says which
    // codec it cannot play.
    char name[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && id[2 + i] && id[2 + i] != '/'; ++i) name[i] = id[2 + i];
    SetAudio(t, f, static_cast<int32_t>(FourCCOf(name)), 0);
  } else {
    return false;
  }
  // Without a CodecPrivate, extra data set earlier, such as the built AAC configuration, is left
  // alone.
  if (t->CodecPrivate && !SetExtra(f, t->CodecPrivate, t->CodecPrivateSize)) {
    Packet_FormatClear(f);
    return false;
  }
  return true;
}

namespace {

// --- tags ---------------------------------------------------------------------------

void ReportTags(MkvReader* m) {
  // Tag targets are not looked at: a tag aimed at one track or chapter is reported like one for
  // the whole file. Names Tag_IdFromName does not know are skipped.
  Demuxer* d = Base(m);
  const MkvTag* tags;
  uint32_t count;
  Ebml_GetTags(m->Parser, &tags, &count);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t k = 0; k < tags[i].SimpleTags.Count; ++k) {
      const MkvSimpleTag& s = tags[i].SimpleTags.Items[k];
      char16_t name[kTagNameChars];
      Charset_FromUtf8(d, name, CountOf(name), s.Name);
      const FourCC id = Tag_IdFromName(name);
      if (id) Format_ReportKeyValueComment(d, id, nullptr, s.Value);
    }
  }
}

// Tests the first five characters, ignoring ASCII case, so "Image/PNG" passes. A shorter text
// fails at its terminator, before anything behind it is read.
bool IsImage(const char16_t* mime) {
  static constexpr char16_t kImage[] = u"image";
  for (size_t i = 0; i < 5; ++i) {
    const char16_t c = mime[i] >= u'A' && mime[i] <= u'Z' ? mime[i] - u'A' + u'a' : mime[i];
    if (c != kImage[i]) return false;
  }
  return true;
}

// Image attachments as urlpart URLs into the file. A MIME type that the
// URL cannot carry is not reported.
void ReportAttachments(MkvReader* m) {
  Demuxer* d = Base(m);
  Stream* input = Format_Primary(d)->Input;
  const MkvAttachment* attachments;
  uint32_t count;
  Ebml_GetAttachments(m->Parser, &attachments, &count);
  if (!input || count == 0) return;
  char16_t inner[URLPART_INNER_CHARS + 1];
  // The buffer holds one character more than is accepted. A URL that fills it may have been cut,
  // so it is refused rather than built into a link to something else.
  if (Node_GetString(&input->Base, STREAM_URL, inner, CountOf(inner)) != ERR_NONE || !inner[0] ||
      Wcs_Len(inner) >= URLPART_INNER_CHARS)
    return;
  for (uint32_t i = 0; i < count; ++i) {
    const MkvAttachment& a = attachments[i];
    // Positions and lengths are signed 64-bit; a Length above INT64_MAX would turn negative in the
    // cast below.
    if (!a.MimeType || a.Length == 0 || a.Length > static_cast<uint64_t>(INT64_MAX)) continue;
    char16_t mime[kMimeChars];
    Charset_FromUtf8(d, mime, CountOf(mime), a.MimeType);
    if (!IsImage(mime)) continue;
    char16_t url[kUrlChars];
    if (UrlPart_Format(d, url, CountOf(url), inner, a.Position, static_cast<filepos_t>(a.Length), mime) != ERR_NONE)
      continue;
    Format_ReportComment(d, TAG_PICTURE, nullptr, url);
  }
}

// Chapters of one level: numbered depth first, a chapter before its
// sub-chapters; a chapter without displays gets no number.
void ReportChapters(MkvReader* m, const MkvList<MkvChapter>& chapters, int32_t* number, int depth) {
  Demuxer* d = Base(m);
  // Nesting depth comes from the file, so the recursion is bounded; levels below 64 are left out.
  if (depth > 64) return;
  for (uint32_t i = 0; i < chapters.Count; ++i) {
    const MkvChapter& c = chapters.Items[i];
    if (c.Displays.Count > 0) {
      // The counter is shared by the whole recursion. A chapter with one sub-chapter, followed by
      // a second chapter, gives the numbers 1, 2 and 3.
      const int32_t n = ++*number;
      Format_ReportKeyValueComment(d, Tag_ChapterId(TAG_CHAPTER_NAME, n), nullptr, c.Displays.Items[0].String);
      char16_t time[32];
      Tag_FormatChapterTime(time, CountOf(time), c.Start / 1000000, 1);
      Format_ReportComment(d, Tag_ChapterId(TAG_CHAPTER_TIME, n), nullptr, time);
    }
    ReportChapters(m, c.Children, number, depth + 1);
  }
}

// --- frames -------------------------------------------------------------------------

std::vector<uint8_t> Bytes(const BlockRef* chain) {
  // Joins the pieces into one buffer, as both ways of rebuilding need contiguous bytes. A NULL
  // chain gives an empty vector.
  std::vector<uint8_t> out;
  for (; chain; chain = chain->Next) out.insert(out.end(), chain->Data, chain->Data + chain->Length);
  return out;
}

// The whole zlib stream of source, at most kMaxInflatedFrame bytes; false
// for a damaged, cut or too large one.
bool Inflate(const std::vector<uint8_t>& source, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(source.data());
  z.avail_in = static_cast<uInt>(source.size());
  int r = Z_OK;
  out->resize(std::max<size_t>(source.size() * 4, 1024));
  size_t produced = 0;
  while (r == Z_OK) {
    // The output is full but the stream has not ended: double the buffer up to the cap. A small
    // frame starts at 1024 bytes and reaches 16 MiB after 14 doublings; at the cap the loop stops
    // with r still Z_OK, which counts as failure.
    if (produced == out->size()) {
      if (out->size() >= kMaxInflatedFrame) break;
      out->resize(std::min(out->size() * 2, kMaxInflatedFrame));
    }
    z.next_out = out->data() + produced;
    z.avail_out = static_cast<uInt>(out->size() - produced);
    r = inflate(&z, Z_NO_FLUSH);
    produced = out->size() - z.avail_out;
    // Z_BUF_ERROR means no progress was possible. With output room left, the input must have run
    // out; with none left it only asks for a larger buffer, so the loop goes on.
    if (r == Z_BUF_ERROR && z.avail_out != 0) break;  // the input ended early
    if (r == Z_BUF_ERROR) r = Z_OK;
  }
  inflateEnd(&z);
  out->resize(produced);
  // Only a complete stream counts; out may hold a partial result when this is false.
  return r == Z_STREAM_END;
}

// A frame of a track stored compressed, rebuilt; NULL when it cannot be.
BlockRef* Decompress(MkvReader* m, const MkvTrackInfo* t, BlockRef* data) {
  // data is only read here and stays the caller's to release. Header stripping puts the track's
  // common leading bytes back: a 4-byte header and 96 stored bytes make a 100-byte frame. Any
  // other method is taken as zlib, so CompressionUndone must admit only methods handled here.
  Demuxer* d = Base(m);
  std::vector<uint8_t> frame = Bytes(data);
  std::vector<uint8_t> out;
  if (t->CompMethod == MKV_COMP_HEADER_STRIPPING) {
    out.assign(t->CompMethodPrivate, t->CompMethodPrivate + t->CompMethodPrivateSize);
    out.insert(out.end(), frame.begin(), frame.end());
  } else if (!Inflate(frame, &out)) {
    return nullptr;
  }
  if (out.empty() || out.size() > INT32_MAX) return nullptr;
  return Format_RefsFromBytes(d, out.data(), static_cast<int32_t>(out.size()));
}

// False for a compression Decompress cannot undo. Mkv_Init then clears the stream's format, and
// Mkv_ReadFrame leaves its frames as stored.
bool CompressionUndone(const MkvTrackInfo* t) {
  return !(t->Flags & MKV_TRACK_COMPRESSED) || t->CompMethod == MKV_COMP_ZLIB ||
         t->CompMethod == MKV_COMP_HEADER_STRIPPING;
}

// --- demuxer members ----------------------------------------------------------------

ErrorCode Mkv_Init(MkvReader* m) {
  Demuxer* d = Base(m);
  // The table must be in place before Ebml_Open, which reads through it at once.
  m->Input = kInput;
  m->Parser = Ebml_Open(&m->Input, nullptr, 0);
  if (!m->Parser) return ERR_INVALID_DATA;
  const MkvFileInfo* info = Ebml_GetFileInfo(m->Parser);
  // A duration of 0 means unknown, so the demuxer's own value is left untouched.
  if (info->Duration > 0) d->Duration = NanosToTicks(info->Duration);
  if (info->Title) Format_ReportKeyValueComment(d, TAG_TITLE, nullptr, info->Title);

  const uint32_t tracks = Ebml_GetTrackCount(m->Parser);
  for (uint32_t i = 0; i < tracks; ++i) {
    const MkvTrackInfo* t = Ebml_GetTrackInfo(m->Parser, i);
    DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
    // Stream i must stay track i.
    if (!s) return ERR_OUT_OF_MEMORY;
    // A track that cannot be described still gets its stream, with an empty format: Mkv_ReadFrame
    // finds streams by track index, and leaving one out would shift all later ones.
    if (!CompressionUndone(t) || !Mkv_TrackFormat(t, &s->Format)) Packet_FormatClear(&s->Format);
    // A codec of blocks (WMA, ADPCM: BlockAlign above a sample's bytes)
    // needs each frame whole; byte streams go on in pieces as stored.
    if (std::strcmp(t->CodecID ? t->CodecID : "", "A_MS/ACM") == 0 && s->Format.Type == PACKET_AUDIO &&
        s->Format.Audio.FormatTag != WAVE_FORMAT_PCM && s->Format.Audio.BlockAlign <= 4)
      s->Fragmented = 1;
    Format_CommitStream(d, s);
    if (t->Name) Format_ReportKeyValueComment(d, TAG_TITLE, s, t->Name);
    Format_ReportKeyValueComment(d, TAG_LANGUAGE, s, t->Language[0] ? t->Language : "eng");
  }

  // Tags, attachments and chapters are only converted when someone listens for them.
  if (d->MetaHook.Fn) {
    ReportTags(m);
    ReportAttachments(m);
    const MkvChapter* editions;
    uint32_t count;
    Ebml_GetChapters(m->Parser, &editions, &count);
    int32_t number = 0;
    // Only the first edition's chapters are reported; numbering starts at 1 because the counter is
    // raised before use.
    if (count > 0) ReportChapters(m, editions[0].Children, &number, 0);
  }
  Ebml_SetTrackMask(m->Parser, 0);
  d->HeaderDone = 1;
  return ERR_NONE;
}

// Ebml_Close releases queued frames through Input, so Input and its primary reader must still work
// here. A NULL parser, left by a failed open or an earlier call, is accepted.
void Mkv_Done(MkvReader* m) {
  Ebml_Close(m->Parser);
  m->Parser = nullptr;
  Base(m)->ParsedAhead = 0;
}

// The parser reads clusters in steps ahead of the frames it hands out.
void NoteParsedAhead(MkvReader* m) { Base(m)->ParsedAhead = m->Parser && Ebml_HasQueuedFrames(m->Parser); }

ErrorCode Mkv_ReadFrame(MkvReader* m, FormatReader*, QueueEntry* e) {
  Demuxer* d = Base(m);
  if (!m->Parser) return ERR_END_OF_FILE;
  MkvFrameInfo f;
  const int r = Ebml_ReadFrame(m->Parser, 0, &f);
  NoteParsedAhead(m);
  if (r == -1) return ERR_END_OF_FILE;
  if (r != 0) return ERR_INVALID_DATA;
  // A track without a stream yields a NULL stream, and its frame goes out belonging to none.
  DemuxStream* s = f.Track < static_cast<uint32_t>(d->StreamCount) ? d->Streams[f.Track] : nullptr;
  const MkvTrackInfo* t = Ebml_GetTrackInfo(m->Parser, f.Track);
  // A header-stripped frame may have been all header: its stored part is
  // then empty. Block additions are stored as they are.
  const bool addition = (f.Flags >> MKV_FRAME_ADD_ID_SHIFT) != 0;
  if (s && t && (t->Flags & MKV_TRACK_COMPRESSED) && s->Format.Type != 0 && !addition &&
      (f.Data || t->CompMethod == MKV_COMP_HEADER_STRIPPING)) {
    // The new chain is built from the old one, so the old one may be released only afterwards.
    BlockRef* rebuilt = Decompress(m, t, f.Data);
    Format_ReleaseBlockRefs(d, f.Data);
    f.Data = rebuilt;  // NULL: the frame is dropped
  }
  // Ownership of the chain passes to the queue entry. A frame without data gets no stream, yet the
  // call still succeeds, so one damaged frame does not end the reading.
  e->Refs = f.Data;
  e->Key = (f.Flags & MKV_FRAME_IS_KEY) ? PACKET_KEY : 0;
  e->Stream = f.Data ? s : nullptr;
  e->Time = TICK_NOT_SET;
  e->EndTime = TICK_NOT_SET;
  if (!(f.Flags & MKV_FRAME_NO_OWN_START)) {
    // Times count from the file's first block; a frame of another track
    // that starts before it (ffmpeg's AAC before its first picture) starts
    // the media with it instead of going untimed, which would drop it.
    e->Time = NanosToTicks(std::max<int64_t>(f.Start, 0));
    // Only subtitles carry an end time, and only when the file gives a known one; other entries
    // keep TICK_NOT_SET.
    if (s && s->Format.Type == PACKET_SUBTITLE && !(f.Flags & MKV_FRAME_OPEN_END)) e->EndTime = NanosToTicks(f.End);
  }
  return ERR_NONE;
}

ErrorCode Mkv_Seek(MkvReader* m, Tick time, filepos_t position, bool exact) {
  Demuxer* d = Base(m);
  if (!m->Parser) return ERR_NOT_SUPPORTED;
  int64_t target = time;
  // Without a time, the byte position is turned into one in proportion: the middle of the file
  // becomes half the duration. This needs both totals, otherwise the seek is declined.
  if (target < 0 && position >= 0 && d->Duration > 0 && d->FileSize > 0)
    target = MulDiv64(position, d->Duration, d->FileSize);
  if (target < 0) return ERR_NOT_SUPPORTED;
  // A time past what nanoseconds can hold (about six days) seeks there.
  target = std::min<int64_t>(target, (INT64_MAX - TICKSPERSEC / 2) / kNanosPerSecond);
  d->SmallReadCountdown = 0;
  // Ticks to nanoseconds, rounded to nearest by adding half the divisor. The shift by 14 divides
  // by 16384 and must agree with TICKSPERSEC: 16384 ticks give 1000000000 ns, one tick gives
  // 61035.
  Ebml_Seek(m->Parser, (target * kNanosPerSecond + TICKSPERSEC / 2) >> 14, exact ? MKV_SEEK_TO_KEY : 0);
  NoteParsedAhead(m);
  Format_FlushAll(d);
  return ERR_NONE;
}

}  // namespace

// MetaSize must name the whole MkvReader, or Input and Parser would have no room behind the
// demuxer base. The probe compares the EBML signature 1A 45 DF A3 as a little-endian number; other
// EBML formats such as WebM begin with it too, so the document type "matroska" is looked for as
// well.
const MetaEntry g_MatroskaReaderClasses[] = {
    MetaClass(MATROSKA_CLASS),
    MetaSize<MkvReader>(),
    MetaText(CTEXT_CONTENT_TYPES, u"video/x-matroska,audio/x-matroska"),
    MetaText(CTEXT_EXTENSIONS, u"mkv:V;mka:A;cipc:V"),
    MetaText(CTEXT_PROBE, u"and(eq(le32,0xA3DF451A),scan(64,and(eq(le32,'matr'),eq(le32(4),'oska')),0,fwd))=300"),
    META_FORMAT_MEMBER(Init, Mkv_Init),
    META_FORMAT_MEMBER(Done, Mkv_Done),
    META_FORMAT_MEMBER(Seek, Mkv_Seek),
    META_FORMAT_MEMBER(ReadFrame, Mkv_ReadFrame),
    MetaEnd(FORMAT_CLASS),
};
