// AVI reader (RAVI): the chunk walk, the stream headers and the packets.
// The indexes, the stream maps and seeking are in formats/avi_index.cpp.
#include "formats/avi.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "base/clamp.h"
#include "engine/tags/tag.h"
#include "formats/avi_internal.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/error.h"
#include "framework/runtime/muldiv.h"
#include "framework/text/format.h"

namespace avi {

namespace {

constexpr FourCC kRiff = FOURCC("RIFF");
constexpr FourCC kList = FOURCC("LIST");
constexpr FourCC kMovi = FOURCC("movi");
constexpr FourCC kAvih = FOURCC("avih");
constexpr FourCC kStrh = FOURCC("strh");
constexpr FourCC kStrf = FOURCC("strf");
constexpr FourCC kStrn = FOURCC("strn");
constexpr FourCC kIndx = FOURCC("indx");
constexpr FourCC kVids = FOURCC("vids");
constexpr FourCC kAuds = FOURCC("auds");
constexpr FourCC kDxsb = FOURCC("DXSB");

constexpr int32_t kGarbageLimit = 16383;     // bytes passed over in one call before giving up for now
constexpr uint32_t kLargeUnknown = 0x40000;  // an unknown chunk this large is taken for garbage
constexpr int32_t kWaitLimit = 0x40000;      // a data chunk up to this size waits until it is buffered
constexpr int32_t kSubtitleTextMax = 62;     // characters of a DXSB time text up to ']'
constexpr int32_t kMpegAudioTag = 0x55;
constexpr int32_t kOddMp3Rate = 4977;        // written for 4976.5625 (79625 / 16)
constexpr Tick kLagLimit = TICKSPERSEC;      // frame counts lagging more than this are re-derived

int64_t MulDivRound(int64_t value, int64_t num, int64_t den) {
  if (den == 0) return 0;
  return MulDivRound64(value, num, den);
}


// Numbers come from bytes of the input, so the range is checked before indexing. Null stands both
// for a number out of range and for one without a stream.
AviStream* StreamAt(AviReader* a, int number) {
  return number >= 0 && number < kStreamNumbers ? a->ByNumber[number] : nullptr;
}

// A data chunk id of an existing stream: two digits naming it, then two
// characters that are not both digits.
bool IsDataChunkId(AviReader* a, const uint8_t* id) {
  // With stream 1 present, "01wb" is a data chunk id, while "0123" is not, because its last two
  // characters are digits too.
  return StreamAt(a, StreamNumberOf(id)) && !(IsDigit(id[2]) && IsDigit(id[3]));
}

// --- the AviFps rule -------------------------------------------------------------------

void ApplyFpsRule(AviReader* a) {
  const Demuxer* d = Base(a);
  // The rule stretches video to the length of the audio. The audio fields are those of the last
  // audio stream header read, whichever stream that was.
  const bool on = Context_GetAdvanced(d, ADVP_AVI_FPS) != 0;
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<AviStream*>(d->Streams[i]);
    if (s->Base.Format.Type != PACKET_VIDEO) continue;
    if (on && a->AudioLength > 0 && a->AudioRate > 0 && s->Length > 0) {
      // TimeNum / TimeDen is the ticks of one frame. Audio of 441000 units at rate 44100 and scale
      // 1 lasts 10 seconds, so 250 video frames get 10 * TICKSPERSEC / 250 each, which is 25
      // frames a second.
      s->TimeNum = static_cast<int64_t>(a->AudioLength) * a->AudioScale * TICKSPERSEC / a->AudioRate;
      s->TimeDen = s->Length;
    } else {
      // Going back to the header's values makes the rule repeatable: switching the setting off
      // undoes an earlier change.
      s->TimeNum = s->HeaderTimeNum;
      s->TimeDen = s->HeaderTimeDen;
    }
  }
}

// Advanced settings thread: only marks the change, the reader's thread applies it.
int OnAdvancedChanged(void* data) {
  // The release store pairs with the acquire exchange in Avi_ReadFrame. Several changes between
  // two reads collapse into one update.
  std::atomic_ref<int32_t>(static_cast<AviReader*>(data)->FpsPending).store(1, std::memory_order_release);
  return 0;
}

// --- stream headers ----------------------------------------------------------------------

int32_t ReadInt(const uint8_t* h, int offset) { return static_cast<int32_t>(Le32(h + offset)); }

void ReadStreamHeader(AviReader* a, FormatReader* r, filepos_t padded) {
  // A short chunk leaves the rest of the buffer zero, so missing fields read as 0. The skip below
  // then puts the reader behind the chunk, pad byte included.
  uint8_t h[56] = {};
  const int32_t got = r->Read(r, h, static_cast<int32_t>(std::min<filepos_t>(padded, sizeof(h))));
  r->Skip(r, padded - std::max(got, 0));
  // Each stream header takes a number, even one of a kind that gets no stream, so that the numbers
  // still match the digits in the data chunk ids.
  a->HeaderNumber = a->StreamHeaders++;
  a->HeaderTaken = 0;
  a->LastKind = Le32(h);
  if (a->LastKind == kVids) {
    a->VideoHandler = Le32(h + 4);
    a->VideoScale = ReadInt(h, 20);
    a->VideoRate = ReadInt(h, 24);
    a->VideoStart = ReadInt(h, 28);
    a->VideoLength = ReadInt(h, 32);
    // Both values must be positive from here on, since they become divisors and frame times. A
    // header without usable ones counts as 25 frames a second.
    if (a->VideoScale <= 0 || a->VideoRate <= 0) {
      a->VideoScale = 1;
      a->VideoRate = 25;
    } else if (a->VideoScale == 1 && a->VideoRate >= 12000) {
      // Scale 1 with rate 25000 becomes 25000 / 1000, which is 25 frames a second.
      a->VideoScale = 1000;  // a rate written in thousandths
    }
  } else if (a->LastKind == kAuds) {
    a->AudioScale = ReadInt(h, 20);
    a->AudioRate = ReadInt(h, 24);
    a->AudioStart = ReadInt(h, 28);
    a->AudioLength = ReadInt(h, 32);
    a->AudioSampleSize = ReadInt(h, 44);
  }
}

// The number was range-checked in ReadStreamFormat. Data chunks find the stream through ByNumber
// from here on, so a stream whose format could not be read must not get this far.
void Commit(AviReader* a, AviStream* s) {
  s->Number = a->HeaderNumber;
  a->ByNumber[a->HeaderNumber] = s;
  Format_CommitStream(Base(a), &s->Base);
}

// Source 1 is video and 2 is audio. Video replaces an audio duration even when it is shorter, and
// audio no longer counts once video has given one. Audio of 12 seconds followed by video of 10
// leaves 10, and a later audio stream of 15 changes nothing.
void SetDuration(AviReader* a, int64_t duration, int source) {
  Demuxer* d = Base(a);
  if (duration <= 0) return;
  const Tick t = ClampToNonNegativeInt32(duration);
  if (source == 1 ? (t > d->Duration || a->DurationSource == 2) : (t > d->Duration && a->DurationSource != 1)) {
    d->Duration = t;
    a->DurationSource = source;
  }
}

void ReadVideoFormat(AviReader* a, AviStream* s, FormatReader* r, int32_t length) {
  if (!Format_ReadBitmapInfo(r, &s->Base.Format, length)) {
    Format_RemoveLastStream(Base(a));
    return;
  }
  PacketFormat& f = s->Base.Format;
  // DXSB subtitles are declared as video. The format is cleared before it becomes a subtitle
  // format, so that no video fields remain in it.
  if (f.Video.Pixel.FourCC == kDxsb) {
    Packet_FormatClear(&f);
    f.Type = PACKET_SUBTITLE;
    f.Subtitle.FourCC = kDxsb;
  } else if (f.Video.Pixel.FourCC == 4 || f.Video.Pixel.FourCC == 0) {
    // The bitmap header names no codec, so the handler from the stream header is used in upper
    // case: "divx" becomes "DIVX".
    uint8_t c[4];
    std::memcpy(c, &a->VideoHandler, 4);
    for (uint8_t& ch : c) ch = ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
    f.Video.Pixel.FourCC = Le32(c);
  }
  const int64_t scale = a->VideoScale, rate = a->VideoRate;
  // The header copies are what ApplyFpsRule returns to, so they must be set together with the
  // working values.
  s->HeaderTimeNum = s->TimeNum = scale * TICKSPERSEC;
  s->HeaderTimeDen = s->TimeDen = rate;
  s->StartTime = ClampToNonNegativeInt32(MulDivRound(a->VideoStart, scale * TICKSPERSEC, rate));
  s->Length = a->VideoLength;
  // INT32_MAX makes FramesOf count one frame for each chunk, whatever its size.
  s->BytesPerUnit = INT32_MAX;
  if (f.Type == PACKET_VIDEO) f.PacketRate = {static_cast<int32_t>(rate), static_cast<int32_t>(scale)};
  SetDuration(a, MulDivRound(a->VideoLength, scale * TICKSPERSEC, rate), 1);
  Commit(a, s);
  ApplyFpsRule(a);
}

void ReadAudioFormat(AviReader* a, AviStream* s, FormatReader* r, int32_t length) {
  if (!Format_ReadWaveFormat(r, &s->Base.Format, length)) {
    Format_RemoveLastStream(Base(a));
    return;
  }
  const AudioFormat& w = s->Base.Format.Audio;
  // Raised to at least 1, as ReadStreamHeader stores the audio fields unchecked and the rate is
  // used as a divisor.
  const int64_t scale = std::max(a->AudioScale, 1), rate = std::max(a->AudioRate, 1);
  int32_t sampleSize = std::max(a->AudioSampleSize, 0);
  // Sample size 0 normally means that chunks or units are counted, not bytes. A rate of 1000 or
  // more per scale unit is taken for plain samples: 44100 / 1 takes the block size, while 44100 /
  // 1152 stays at 0.
  if (sampleSize == 0 && rate >= scale * 1000) sampleSize = std::max(w.BlockAlign, 0);
  s->ByteMode = sampleSize != 0;
  // Tested before the size is raised to BlockAlign below, so the header's own small sample size
  // decides here, or BlockAlign where it stood in for 0.
  s->Base.Fragmented = sampleSize >= 1 && sampleSize <= 4;
  if (s->ByteMode) {
    sampleSize = std::max(sampleSize, w.BlockAlign);
    if (w.FormatTag == kMpegAudioTag && rate == kOddMp3Rate) {
      // The exact rate 79625 / 16 replaces 4977, with the 16 moved into the numerator. 262144 is
      // 16 * 16384, so this constant depends on a second of 16384 ticks and must change with
      // TICKSPERSEC.
      s->TimeNum = scale * 262144;
      s->TimeDen = static_cast<int64_t>(sampleSize) * 79625;
    } else {
      // In byte mode the count is in bytes: 4 byte samples at rate 44100 and scale 1 give 176400
      // bytes a second.
      s->TimeNum = scale * TICKSPERSEC;
      s->TimeDen = sampleSize * rate;
    }
    s->BytesPerUnit = 1;
  } else {
    s->TimeNum = scale * TICKSPERSEC;
    s->TimeDen = rate;
    // When the rate equals the sample rate, the scale serves as the size of a unit and large
    // chunks count as several. Otherwise a chunk is one unit.
    s->BytesPerUnit = rate == w.SampleRate ? static_cast<int32_t>(scale) : INT32_MAX;
  }
  s->SampleSize = sampleSize;
  s->HeaderTimeNum = s->TimeNum;
  s->HeaderTimeDen = s->TimeDen;
  s->StartTime = ClampToNonNegativeInt32(MulDivRound(a->AudioStart, scale * TICKSPERSEC, rate));
  s->Length = a->AudioLength;
  SetDuration(a, MulDivRound(a->AudioLength, scale * TICKSPERSEC, rate), 2);
  Commit(a, s);
}

void ReadStreamFormat(AviReader* a, FormatReader* r, filepos_t padded) {
  const int32_t length = static_cast<int32_t>(std::min<filepos_t>(padded, INT32_MAX));
  const bool video = a->LastKind == kVids, audio = a->LastKind == kAuds;
  AviStream* s = nullptr;
  // A format belongs to the stream header before it. HeaderTaken keeps a second format chunk from
  // making another stream with the same number.
  if ((video || audio) && !a->HeaderTaken && a->HeaderNumber >= 0 && a->HeaderNumber < kStreamNumbers)
    s = reinterpret_cast<AviStream*>(Format_AddStream(Base(a), sizeof(AviStream)));
  a->HeaderTaken = 1;
  if (!s) {
    r->Skip(r, padded);
    return;
  }
  // The arrays are set up before anything can fail, because Avi_ReleaseStream frees them.
  Array_InitOn(&s->PageFrames, nullptr);
  Array_InitOn(&s->SuperIndex, nullptr);
  Array_InitOn(&s->SkipFrames, nullptr);
  // No offset is recorded yet: the range starts empty, with its minimum above its maximum.
  s->LastOffset = -1;
  s->MinOffset = INT64_MAX;
  s->MaxOffset = 0;
  const filepos_t start = r->Position;
  if (video)
    ReadVideoFormat(a, s, r, length);
  else
    ReadAudioFormat(a, s, r, length);
  // The format readers may stop before the end of the chunk, so the rest is worked out from the
  // position. The stream may already have been removed here and must not be touched.
  r->Skip(r, start + padded - r->Position);
}

void EnterMovi(AviReader* a, FormatReader* r, uint32_t size) {
  Demuxer* d = Base(a);
  a->InMovi = 1;
  d->HeaderDone = 1;
  a->MoviStart = r->Position;
  // The list size includes the four bytes of "movi", which are already read. A list at 2000 with
  // size 1004 has its first child at 2012 and ends at 3012.
  a->MoviEnd = a->MoviStart + static_cast<filepos_t>(size) - 4;
  d->DataStart = a->MoviStart;
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<AviStream*>(d->Streams[i]);
    // The count goes back to 0 before the cursor is reset, because ResetSkipCursor places the
    // cursor by FrameCount.
    s->FrameCount = 0;
    ResetSkipCursor(s);
  }
  if (a->TailEntries > 255 && d->StreamCount >= 2) {
    for (int i = 0; i < kTailStreams; ++i)
      if (a->ByNumber[i] && a->Runs[i] < 2) a->NeedStreamMaps = 1;
  }
  if (a->NeedStreamMaps || a->DroppedFrames) BuildStreamMaps(a);
  // The audio headers usually follow the video's: only now are they all read.
  ApplyFpsRule(a);
}

// --- data chunks ---------------------------------------------------------------------------

// Hours, minutes, seconds and milliseconds of a DXSB time.
Tick SubtitleTime(const int32_t* v) {
  // The values 1, 2, 3 and 500 give 3723 seconds and half a second.
  const int64_t seconds = (static_cast<int64_t>(v[0]) * 60 + v[1]) * 60 + v[2];
  return ClampToNonNegativeInt32(seconds * TICKSPERSEC + static_cast<int64_t>(v[3]) * TICKSPERSEC / 1000);
}

// A DXSB chunk: "[h:m:s.ms-h:m:s.ms]" and the bitmap after the ']'. The
// text is looked for only inside the chunk; a chunk without it is passed over.
ErrorCode ReadSubtitle(AviReader* a, AviStream* s, FormatReader* r, uint32_t size, QueueEntry* e) {
  Demuxer* d = Base(a);
  // The cast cannot overflow, as ReadChunk has already rejected sizes above INT32_MAX.
  BlockRef* chunk = size > 0 ? r->ReadBlocks(r, static_cast<int32_t>(size)) : nullptr;
  if (size & 1) r->Skip(r, 1);
  char16_t text[kSubtitleTextMax + 1];
  int32_t length = 0, close = -1;
  // The text may run across several blocks, so the whole chain is walked. One character is stored
  // for each byte, which makes close both the text length and the offset of the ']' in the chunk.
  for (const BlockRef* ref = chunk; ref && close < 0 && length < kSubtitleTextMax; ref = ref->Next)
    for (int32_t i = 0; i < ref->Length && length < kSubtitleTextMax; ++i) {
      if (ref->Data[i] == ']') {
        close = length;
        break;
      }
      text[length++] = ref->Data[i];
    }
  int32_t v[8] = {};
  if (close >= 0) {
    text[close] = 0;
    if (Fmt_Scan(text, u"[%d:%d:%d.%d-%d:%d:%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 8)
      close = -1;
  }
  // Without a bracket, or with fewer than eight numbers, the chunk is released and e stays
  // untouched. ERR_NONE without an object lets the walk go on.
  if (close < 0) {
    Format_ReleaseBlockRefs(d, chunk);
    return ERR_NONE;
  }
  // For "[00:00:01.000-00:00:02.500]" the ']' is at 26, so the bitmap starts at 27 and has size -
  // 27 bytes. The slice keeps its own references, so the whole chunk can be released afterwards.
  e->Refs = Format_SliceBlockRefs(d, chunk, close + 1, static_cast<int32_t>(size) - close - 1);
  Format_ReleaseBlockRefs(d, chunk);
  e->Time = SubtitleTime(v);
  e->EndTime = SubtitleTime(v + 4);
  e->Stream = &s->Base;
  return ERR_NONE;
}

// Frames a chunk of a stream counts, and the listed frames without data.
void PassSkippedFrames(AviStream* s) {
  const int64_t* frames = Array_Data<int64_t>(&s->SkipFrames);
  const size_t n = Array_Count<int64_t>(&s->SkipFrames);
  while (s->SkipCursor < n && frames[s->SkipCursor] < s->FrameCount) ++s->SkipCursor;
  // The list must be in ascending order. At count 10 with 10, 11 and 14 listed, the count moves to
  // 12 and the cursor stops at 14.
  while (s->SkipCursor < n && frames[s->SkipCursor] == s->FrameCount) {
    ++s->FrameCount;
    ++s->SkipCursor;
  }
}

void CheckRepositionLag(AviReader* a, AviStream* s, FormatReader* r) {
  if (!s->CheckLag) return;
  // The check is made once, at the first data chunk after CheckLag was set.
  s->CheckLag = 0;
  const Tick target = a->RepositionTime[ReaderIndex(a, r)];
  if (target < 0) return;
  // A count more than a second behind the target is replaced by one derived from the target time.
  // The cursor has to be placed again, as the count has jumped.
  if (static_cast<int64_t>(TimeOfCount(s, s->FrameCount)) < static_cast<int64_t>(target) - kLagLimit) {
    s->FrameCount = CountAtTime(s, target);
    ResetSkipCursor(s);
  }
}

ErrorCode ReadData(AviReader* a, AviStream* s, FormatReader* r, uint32_t size, QueueEntry* e) {
  const filepos_t padded = static_cast<filepos_t>(size) + (size & 1);
  // A stream belongs to one reader. The other reader passes its chunks over without counting, or
  // the frames would be counted twice.
  if (s->Base.Reader != r) {
    r->Skip(r, padded);
    return ERR_NONE;
  }
  CheckRepositionLag(a, s, r);
  PassSkippedFrames(s);
  if (s->Base.Format.Type == PACKET_SUBTITLE) return ReadSubtitle(a, s, r, size, e);
  // The time is taken before the count moves on, since it is the start of this chunk. The lag
  // check and the skipped frames come earlier because both can change the count.
  const Tick time = TimeOfCount(s, s->FrameCount);
  s->FrameCount += FramesOf(s, size);
  if (size == 0) return ERR_NONE;  // a dropped frame: it only counts
  BlockRef* refs = r->ReadBlocks(r, static_cast<int32_t>(size));
  if (!refs) return ERR_END_OF_FILE;
  if (size & 1) r->Skip(r, 1);
  e->Refs = refs;
  e->Time = time;
  e->Stream = &s->Base;
  return ERR_NONE;
}

// --- the chunk walk ----------------------------------------------------------------------

// Bytes of a rejected chunk header that are read again while scanning.
struct ByteSource {
  // The reader stands behind the bytes in Pending. They must all be used up before anything reads
  // from Reader directly, or the chunk body would start at the wrong place.
  FormatReader* Reader;
  uint8_t Pending[8];
  int32_t Count = 0;
  int32_t Next = 0;

  int32_t Read() { return Next < Count ? Pending[Next++] : Reader->Read8(Reader); }
  // With the reader at 108 and 7 bytes pending, the next byte comes from 101.
  filepos_t Position() const { return Reader->Position - (Count - Next); }
  // New bytes go ahead of those still pending, and together they must fit in 8. ReadChunk pushes 7
  // back after taking 8, by which time the earlier ones are used up.
  void PushBack(const uint8_t* bytes, int32_t n) {
    uint8_t rest[8];
    const int32_t left = Count - Next;
    std::memcpy(rest, Pending + Next, static_cast<size_t>(left));
    std::memcpy(Pending, bytes, static_cast<size_t>(n));
    std::memcpy(Pending + n, rest, static_cast<size_t>(left));
    Count = n + left;
    Next = 0;
  }
};

// kTaken also covers chunks that were skipped and those that failed; the outcome is then in
// *result. The other two leave the body unread, so the header can still be scanned again.
enum class Chunk { kTaken, kUnknown, kGarbage };

// A header chunk, or any chunk once the header is done. kUnknown: not
// read, the caller decides whether it is skipped or taken for garbage.
Chunk ReadKnownChunk(AviReader* a, FormatReader* r, const uint8_t* header, ErrorCode* result, QueueEntry* e) {
  const FourCC id = Le32(header);
  const uint32_t size = Le32(header + 4);
  const filepos_t padded = static_cast<filepos_t>(size) + (size & 1);
  // Stream data is tested first. An id with digits but no stream falls through and ends as an
  // unknown chunk.
  if (AviStream* s = StreamAt(a, StreamNumberOf(header)); s && !(IsDigit(header[2]) && IsDigit(header[3]))) {
    *result = ReadData(a, s, r, size, e);
    return Chunk::kTaken;
  }
  if (id == kRiff || id == kList) {
    if (size < 4) return Chunk::kGarbage;
    // Just the list type is read, so the walk is flat and the end of a list is not tracked, apart
    // from that of the first movi.
    const FourCC type = static_cast<FourCC>(r->ReadLE32(r));
    if (r->Eof(r)) {
      *result = ERR_END_OF_FILE;
      return Chunk::kTaken;
    }
    if (id == kList && type == kMovi && !a->InMovi) EnterMovi(a, r, size);
    return Chunk::kTaken;  // the children are read as chunks
  }
  if (id == kIndx && !a->InMovi) {
    ReadIndxChunk(a, r, size);
    return Chunk::kTaken;
  }
  const bool indexChunk = id == FOURCC("idx1") || id == FOURCC("JUNK") ||
                          (header[0] == 'i' && header[1] == 'x' && IsDigit(header[2]) && IsDigit(header[3]));
  if (indexChunk) {
    r->Skip(r, padded);
    return Chunk::kTaken;
  }
  // Header chunks are not accepted once the movi list has begun. Anything left over there is the
  // caller's to skip or to scan.
  if (a->InMovi) return Chunk::kUnknown;
  if (id == kAvih) {
    uint8_t h[8] = {};
    const int32_t got = r->Read(r, h, static_cast<int32_t>(std::min<filepos_t>(padded, 8)));
    a->MicroSecPerFrame = ReadInt(h, 0);
    a->MaxBytesPerSec = ReadInt(h, 4);
    r->Skip(r, padded - std::max(got, 0));
  } else if (id == kStrh) {
    ReadStreamHeader(a, r, padded);
  } else if (id == kStrf) {
    ReadStreamFormat(a, r, padded);
  } else if (id == kStrn) {
    // The name goes to the stream of the last header, which exists once its format chunk has been
    // read. Without a stream the text is skipped.
    AviStream* s = StreamAt(a, a->HeaderNumber);
    const int32_t length = static_cast<int32_t>(std::min<filepos_t>(padded, INT32_MAX));
    const int32_t got = s ? Format_ReadCommentText(r, TAG_LANGUAGE, &s->Base, length) : 0;
    r->Skip(r, padded - std::max(got, 0));
  } else {
    return Chunk::kUnknown;
  }
  return Chunk::kTaken;
}

// The fast path: a whole data chunk of the stream's own reader not yet
// buffered waits for the input thread instead of reading on this thread.
bool MustWait(AviReader* a, FormatReader* r) {
  uint8_t h[8];
  // Waiting needs a trustworthy header at the current position, so a reader that is scanning, has
  // fewer than 8 bytes to peek at or stands at an odd position goes straight to ReadChunk.
  if (a->Scanning[ReaderIndex(a, r)] || !r->Peek(r, 0, h, 8) || (r->Position & 1)) return false;
  const uint32_t size = Le32(h + 4);
  // Never longer than the blocks the demuxer may hold could ever buffer.
  const int64_t limit = std::min<int64_t>(kWaitLimit, (static_cast<int64_t>(Base(a)->BlockLimit) - 2) * FORMAT_BLOCK_SIZE);
  if (!IsDataChunkId(a, h) || static_cast<int64_t>(size) > limit) return false;
  // The whole chunk counts, with header and pad byte: size 1001 needs 1010 bytes. The limit above
  // keeps this sum well inside 32 bits.
  return r->Available(r) < static_cast<int32_t>(size + 8 + (size & 1));
}

ErrorCode ReadChunk(AviReader* a, FormatReader* r, QueueEntry* e) {
  Demuxer* d = Base(a);
  const int ri = ReaderIndex(a, r);
  ByteSource in{r, {}, 0, 0};
  int32_t passed = 0;
  for (;;) {
    uint8_t h[8];
    int32_t have = 0;
    while (have < 8) {
      const int32_t c = in.Read();
      if (c < 0) return ERR_END_OF_FILE;
      if (have < 4) {
        // A byte that cannot be part of an id discards the characters collected so far, and the
        // search starts again with the next byte.
        if (!a->ChunkIdChars[c]) {
          have = 0;
          if (++passed > kGarbageLimit) {
            // The flag outlives the call, so the next one goes on scanning and neither waits in
            // MustWait nor skips unknown chunks.
            a->Scanning[ri] = 1;
            return ERR_DATA_NOT_FOUND;
          }
          continue;
        }
        h[have++] = static_cast<uint8_t>(c);
        // At an odd position only a data chunk of a known stream is taken.
        if (have == 4 && ((in.Position() - 4) & 1) && !IsDataChunkId(a, h)) {
          // The id window moves on by one byte: the last three characters stay and one more is
          // read.
          std::memmove(h, h + 1, 3);
          have = 3;
          ++passed;
        }
        continue;
      }
      h[have++] = static_cast<uint8_t>(c);
    }
    const filepos_t start = in.Position() - 8;
    const uint32_t size = Le32(h + 4);
    // The end of the file is tested once the header is done. Before that, a movi list in a
    // truncated file is still entered although its size runs past the end.
    bool garbage = size > static_cast<uint32_t>(INT32_MAX) ||
                   (d->HeaderDone && d->FileSize >= 0 && start + 8 + static_cast<filepos_t>(size) > d->FileSize);
    if (!garbage) {
      ErrorCode result = ERR_NONE;
      // All 8 header bytes have been taken from the source, so nothing is pending and r stands
      // exactly at the chunk's body.
      const Chunk c = ReadKnownChunk(a, r, h, &result, e);
      if (c == Chunk::kTaken) {
        a->Scanning[ri] = 0;
        return result;
      }
      // While scanning, an unknown id is more likely chance data, and its size must not be used to
      // jump ahead.
      if (c == Chunk::kUnknown && !a->Scanning[ri] && size <= kLargeUnknown) {
        r->Skip(r, static_cast<filepos_t>(size) + (size & 1));
        return ERR_NONE;
      }
    }
    a->Scanning[ri] = 1;
    // All but the first byte are tried again, so a real header that starts inside the rejected one
    // is still found.
    in.PushBack(h + 1, 7);
    if (++passed > kGarbageLimit) return ERR_DATA_NOT_FOUND;
  }
}

// --- members --------------------------------------------------------------------------------

// The advanced settings the base listens to are listened to for the AviFps
// rule as well.
ErrorCode Avi_Create(AviReader* a) {
  // The listener is given a itself, so Avi_Delete has to remove it with the same callback and
  // data.
  if (Node* advanced = a->Base.Advanced) Node_AddListener(advanced, ADVP_CHANGED, OnAdvancedChanged, a);
  return ERR_NONE;
}

void Avi_Delete(AviReader* a) {
  Advanced_RemoveListener(a, a->Base.Advanced, OnAdvancedChanged, a);
}

void ClearState(AviReader* a) {
  // Everything from ChunkIdChars on is cleared. IndexPage is allocated before this call and must
  // stay declared ahead of that field, or its block would be lost.
  const size_t from = offsetof(AviReader, ChunkIdChars);
  std::memset(reinterpret_cast<uint8_t*>(a) + from, 0, sizeof(AviReader) - from);
  // Zero is a valid offset, page and stream number, so -1 marks what is not known yet.
  a->MoviStart = a->MoviEnd = -1;
  a->Idx1Start = a->Idx1Base = -1;
  a->CurrentPage = -1;
  a->HeaderNumber = -1;
  a->InputSize = -1;
  a->RepositionTime[0] = a->RepositionTime[1] = -1;
  for (int c = 'A'; c <= 'Z'; ++c) a->ChunkIdChars[c] = a->ChunkIdChars[c + 'a' - 'A'] = 1;
  for (int c = '0'; c <= '9'; ++c) a->ChunkIdChars[c] = 1;
  a->ChunkIdChars[static_cast<uint8_t>('_')] = a->ChunkIdChars[static_cast<uint8_t>(' ')] = 1;
}

ErrorCode Avi_Init(AviReader* a) {
  Demuxer* d = Base(a);
  // The page is kept when the reader is initialised again and is freed in Avi_Done.
  if (!a->IndexPage.Data && !Mem_AllocBlock(a, kPageBytes, &a->IndexPage, false)) return ERR_OUT_OF_MEMORY;
  ClearState(a);
  FormatReader* r = Format_Primary(d);
  uint8_t head[12];
  if (r->Read(r, head, 12) < 12 || Le32(head) != kRiff) return ERR_INVALID_DATA;
  // The full length is kept before FileSize is cut to the RIFF list. A RIFF size of 1000 gives a
  // FileSize of 1008, counting the 8 header bytes, while sizes up to 256 are not believed.
  a->InputSize = d->FileSize;
  const uint32_t riffSize = Le32(head + 4);
  // Trailing bytes after the RIFF list are not read; an OpenDML index
  // gives the input's whole length back (AVIX lists follow the first).
  if (riffSize > 256 && (d->FileSize < 0 || d->FileSize > static_cast<filepos_t>(riffSize) + 8))
    d->FileSize = static_cast<filepos_t>(riffSize) + 8;
  // The walk starts over at the beginning, where ReadKnownChunk takes the RIFF header as a list.
  if (r->Seek(r, 0, SEEK_ORIGIN_START) != ERR_NONE) return ERR_INVALID_DATA;
  ScanIndexTail(a);
  return ERR_NONE;
}

void Avi_Done(AviReader* a) {
  FreeIndex(a);
  Mem_FreeBlock(a, &a->IndexPage);
}

void Avi_ReleaseStream(AviReader* a, DemuxStream* stream) {
  auto* s = reinterpret_cast<AviStream*>(stream);
  Array_Free(&s->PageFrames);
  Array_Free(&s->SuperIndex);
  Array_Free(&s->SkipFrames);
  // A cleared slot keeps later chunks with this number from reaching the released stream.
  for (AviStream*& slot : a->ByNumber)
    if (slot == s) slot = nullptr;
}

ErrorCode Avi_ReadFrame(AviReader* a, FormatReader* r, QueueEntry* e) {
  if (r->Position < 0) return ERR_NOT_SUPPORTED;
  // The exchange clears the mark before the rule runs, so a change arriving meanwhile is picked up
  // by the next read.
  if (std::atomic_ref<int32_t>(a->FpsPending).exchange(0, std::memory_order_acquire)) ApplyFpsRule(a);
  // With an OpenDML index more movi data may follow the first list, so its end does not stop the
  // reading.
  if (a->InMovi && !a->HasOdmlIndex && r->Position >= a->MoviEnd) return ERR_END_OF_FILE;
  // Once the input has ended no more bytes will arrive, so an incomplete chunk is read as it is
  // instead of being waited for.
  if (MustWait(a, r)) return r->EndOfInput ? ReadChunk(a, r, e) : ERR_NEED_MORE_DATA;
  return ReadChunk(a, r, e);
}

ErrorCode Avi_Seek(AviReader* a, Tick time, filepos_t position, bool exact) {
  Demuxer* d = Base(a);
  if (!a->InMovi) {
    // Before the movi list is found nothing is known to seek by, and a return to the start is all
    // that can be done.
    if (time > 0 || position > 0) return ERR_NOT_SUPPORTED;
    return Format_SeekInputForced(d, 0, SEEK_ORIGIN_START);
  }
  ErrorCode result = ERR_NONE;
  for (FormatReader* r : {Format_Primary(d), Format_Secondary(d)}) {
    if (!r->Input) continue;
    const ErrorCode e = SeekReader(a, r, time, position, exact);
    // An error does not stop the loop, so the second reader is still moved. The flush below runs
    // in either case, as one of them may have changed position.
    if (e != ERR_NONE) result = e;
  }
  Format_FlushAll(d);
  return result;
}

}  // namespace

// --- shared with formats/avi_index.cpp -----------------------------------------------------

int64_t FramesOf(const AviStream* s, uint32_t size) {
  if (s->ByteMode) return size;
  if (s->Base.Format.Type != PACKET_AUDIO || s->BytesPerUnit == INT32_MAX || s->BytesPerUnit <= 0) return 1;
  // Rounded up, and at least 1: with 1152 bytes to a unit, a chunk of 2000 counts as 2.
  return std::max<int64_t>((static_cast<int64_t>(size) + s->BytesPerUnit - 1) / s->BytesPerUnit, 1);
}

Tick TimeOfCount(const AviStream* s, int64_t count) {
  if (s->TimeDen == 0) return 0;
  return ClampToNonNegativeInt32(s->StartTime + MulDivRound(count, s->TimeNum, s->TimeDen));
}

int64_t CountAtTime(const AviStream* s, Tick time) {
  if (s->TimeNum == 0) return 0;
  // Times before the stream's start give count 0.
  return MulDiv64(std::max<int64_t>(static_cast<int64_t>(time) - s->StartTime, 0), s->TimeDen, s->TimeNum);
}

// Needed whenever FrameCount is set rather than counted up, because PassSkippedFrames moves the
// cursor forward and cannot go back.
void ResetSkipCursor(AviStream* s) {
  const int64_t* frames = Array_Data<int64_t>(&s->SkipFrames);
  const size_t n = Array_Count<int64_t>(&s->SkipFrames);
  s->SkipCursor = 0;
  while (s->SkipCursor < n && frames[s->SkipCursor] < s->FrameCount) ++s->SkipCursor;
}

void ReportIndexError(AviReader* a) {
  // A damaged index can be met many times over, and the flag limits this to one message.
  if (a->IndexErrorReported) return;
  a->IndexErrorReported = 1;
  Error_Report(a, &a->Base.Base, AVI_CLASS, AVI_TEXT_INDEX_CORRUPT);
}

}  // namespace avi

const MetaEntry g_AviReaderClasses[] = {
    MetaClass(AVI_CLASS),
    MetaSize<avi::AviReader>(),
    MetaCreate<avi::Avi_Create>(),
    MetaDelete<avi::Avi_Delete>(),
    MetaText(CTEXT_CONTENT_TYPES, u"video/x-msvideo,video/msvideo,video/avi"),
    MetaText(CTEXT_EXTENSIONS, u"avi:V;divx:V;gvi:V"),
    MetaText(CTEXT_PROBE, u"and(eq(le32,'RIFF'),or(eq(le32(8),'AVI '),eq(le32(8),'AVIX')))=200"),
    META_FORMAT_MEMBER(Init, avi::Avi_Init),
    META_FORMAT_MEMBER(Done, avi::Avi_Done),
    META_FORMAT_MEMBER(Seek, avi::Avi_Seek),
    META_FORMAT_MEMBER(ReadFrame, avi::Avi_ReadFrame),
    META_FORMAT_MEMBER(ReleaseStream, avi::Avi_ReleaseStream),
    MetaEnd(FORMAT_CLASS),
};
