// NSV reader (RNSV): the frame search, the payloads and their times.
#include "formats/nsv.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/byte_order.h"
#include "base/clamp.h"
#include "engine/demux/demux.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

namespace {

constexpr uint32_t kSyncHeader = 0x4E535673;  // "NSVs"
constexpr uint32_t kShortSync = 0xEFBE;       // 0xBEEF as stored (little-endian)
constexpr FourCC kNone = FOURCC("NONE");
constexpr FourCC kH264 = FOURCC("H264");
constexpr int32_t kSearchLimit = 32768;     // bytes without a header before giving up for now
constexpr int32_t kAudioMax = 32768;
constexpr int32_t kAuxMax = 32768;
constexpr int32_t kAuxBytesMax = 32774;     // one auxiliary chunk with its 6-byte head
constexpr int32_t kVideoBase = 524288;
constexpr int32_t kHeaderScanLimit = 131072;
constexpr int32_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr int32_t WAVE_FORMAT_AAC = 0xAAC0;
constexpr int32_t WAVE_FORMAT_SPEEX_PRIVATE = 0xCD00;
constexpr uint32_t kVideoPixelFlags = 0x81;

struct NsvStream {
  DemuxStream Base;
  FourCC Type;
  filepos_t FirstPosition;  // of its first payload after the open or a seek; -1 none
};
static_assert(std::is_standard_layout_v<NsvStream>);

struct NsvReader {
  Demuxer Base;
  filepos_t DataStart;   // after the NSVf header, else 0
  Tick SeekTime;         // time of the first packets after a seek; -1 none
  int64_t SyncOffset;    // ticks, from the last sync header
  int64_t SyncFrame;     // picture count at the last sync header; -1 once used
  int32_t SeekPending;   // payloads are dropped until a sync header's frame
  uint32_t ShiftWord;    // the last bytes seen while looking for a header
  FourCC VideoType;
  FourCC AudioType;
  int32_t Width, Height;
  int32_t RateNum, RateDen;
  int32_t AuxLeft;
  int32_t VideoLeft;     // bytes of the frame's video (auxiliary chunks included) still to read
  int32_t AudioLeft;
  int64_t PictureCount;
  int32_t CountingPictures;
  uint64_t StartCode;    // the last five video bytes
};
static_assert(std::is_standard_layout_v<NsvReader>);

Demuxer* Base(NsvReader* n) { return &n->Base; }


// The frame rate of a sync header's rate byte.
void ReadFrameRate(NsvReader* n, uint8_t r) {
  int64_t num = 1, den = 1;
  if (r < 0x80) {
    num = r;
  } else {
    const int32_t t = (r >> 2) & 31;
    if (r & 0x40)
      num = t - 15;
    else
      den = t + 1;
    switch (r & 3) {
      case 0: num *= 30; break;
      case 1: num *= 30000; den *= 1001; break;
      case 2: num *= 25; break;
      default: num *= 24000; den *= 1001; break;
    }
  }
  n->RateNum = static_cast<int32_t>(num);
  n->RateDen = static_cast<int32_t>(den);
}

// The ticks of picture count at the header's rate, to the nearest tick
// (products in 128 bits).
int64_t PictureTime(const NsvReader* n, int64_t count) {
  if (n->RateNum <= 0) return 0;
  return MulDivRound64(count, static_cast<int64_t>(n->RateDen) * TICKSPERSEC, n->RateNum);
}

void ClearFrame(NsvReader* n) { n->AuxLeft = n->VideoLeft = n->AudioLeft = 0; }

void DropFrame(NsvReader* n) {
  ClearFrame(n);
  n->SyncFrame = -1;
}

// Looks for the next frame header and reads it. ERR_NONE with a frame (or
// a dropped one) read.
ErrorCode FindFrame(NsvReader* n, FormatReader* r) {
  for (int32_t passed = 0;; ++passed) {
    if (passed > kSearchLimit) return ERR_DATA_NOT_FOUND;
    const int32_t c = r->Read8(r);
    if (c < 0) return ERR_END_OF_FILE;
    n->ShiftWord = n->ShiftWord << 8 | static_cast<uint32_t>(c);
    if (n->ShiftWord == kSyncHeader) {
      uint8_t h[15];
      if (r->Read(r, h, sizeof(h)) != sizeof(h)) return ERR_END_OF_FILE;
      n->VideoType = Le32(h);
      n->AudioType = Le32(h + 4);
      n->Width = static_cast<int32_t>(Le16(h + 8));
      n->Height = static_cast<int32_t>(Le16(h + 10));
      ReadFrameRate(n, h[12]);
      n->SyncOffset = static_cast<int64_t>(static_cast<int16_t>(Le16(h + 13))) * TICKSPERSEC / 1000;
      n->SyncFrame = n->PictureCount;
      break;
    }
    if ((n->ShiftWord & 0xFFFF) == kShortSync) break;
  }
  const bool sync = n->ShiftWord == kSyncHeader;
  n->ShiftWord = 0;
  uint8_t f[5];
  if (r->Read(r, f, sizeof(f)) != sizeof(f)) return ERR_END_OF_FILE;
  n->AuxLeft = f[0] & 15;
  n->VideoLeft = static_cast<int32_t>(Le16(f + 1) * 16 + (f[0] >> 4));
  n->AudioLeft = static_cast<int32_t>(Le16(f + 3));
  if (n->AudioLeft > kAudioMax || n->VideoLeft > n->AuxLeft * kAuxBytesMax + kVideoBase) {
    DropFrame(n);
    return ERR_NONE;
  }
  if (sync && (n->VideoLeft > 0 || n->AudioLeft > 0)) n->SeekPending = 0;
  return ERR_NONE;
}

// Counts the H.264 pictures of a video payload: a slice NAL unit (type 1
// or 5) whose first byte after the header has its top bit set starts at
// macroblock 0.
void CountPictures(NsvReader* n, const BlockRef* refs) {
  uint64_t code = n->StartCode;
  for (const BlockRef* ref = refs; ref; ref = ref->Next)
    for (int32_t i = 0; i < ref->Length; ++i) {
      const uint8_t b = ref->Data[i];
      const uint32_t nal = static_cast<uint32_t>(code) & 0x1F;
      if ((b & 0x80) && ((code >> 8) & 0xFFFFFF) == 1 && (nal == 1 || nal == 5)) ++n->PictureCount;
      code = (code << 8 | b) & 0xFFFFFFFFFFull;
    }
  n->StartCode = code;
}

NsvStream* FindStream(NsvReader* n, FourCC type) {
  Demuxer* d = Base(n);
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<NsvStream*>(d->Streams[i]);
    if (s->Type == type) return s;
  }
  return nullptr;
}

int32_t AudioTag(FourCC type) {
  if (type == FOURCC("MP3 ")) return WAVE_FORMAT_MPEGLAYER3;
  if (type == FOURCC("AAC ") || type == FOURCC("AACP")) return WAVE_FORMAT_AAC;
  if (type == FOURCC("SPX ")) return WAVE_FORMAT_SPEEX_PRIVATE;
  return 0;
}

NsvStream* MakeStream(NsvReader* n, FourCC type, bool video) {
  Demuxer* d = Base(n);
  const int32_t tag = video ? 0 : AudioTag(type);
  if (!video && tag == 0) return nullptr;  // no codec for it
  auto* s = reinterpret_cast<NsvStream*>(Format_AddStream(d, sizeof(NsvStream)));
  if (!s) return nullptr;
  s->Type = type;
  s->FirstPosition = -1;
  PacketFormat& f = s->Base.Format;
  if (video) {
    uint8_t c[4];
    std::memcpy(c, &type, 4);
    for (uint8_t& ch : c) ch = ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
    f.Type = PACKET_VIDEO;
    f.Video.Pixel.Flags = kVideoPixelFlags;
    f.Video.Pixel.FourCC = Le32(c);
    f.Video.Width = n->Width;
    f.Video.Height = n->Height;
    f.PacketRate = {n->RateNum, n->RateDen};
  } else {
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
  }
  s->Base.Fragmented = 1;
  Format_CommitStream(d, &s->Base);
  return s;
}

// One payload of bytes at the reader's position: its packet, or nothing.
ErrorCode Deliver(NsvReader* n, FormatReader* r, FourCC type, int32_t bytes, bool video, QueueEntry* e) {
  const filepos_t at = r->Position;
  if (type == kNone || type == 0 || n->SeekPending) {
    r->Skip(r, bytes);
    return ERR_NONE;
  }
  NsvStream* s = FindStream(n, type);
  if (!s) s = MakeStream(n, type, video);
  if (!s) {
    r->Skip(r, bytes);
    return ERR_NONE;
  }
  BlockRef* refs = r->ReadBlocks(r, bytes);
  if (!refs) return ERR_END_OF_FILE;
  if (s->FirstPosition < 0) s->FirstPosition = at;
  // Before the first seek the first payloads are at the start: time 0.
  const int64_t seek = std::max<Tick>(n->SeekTime, 0);
  Tick time = at == s->FirstPosition ? ClampToNonNegativeInt32(seek) : TICK_NOT_SET;
  if (video && type == kH264) n->CountingPictures = 1;
  if (n->CountingPictures) {
    if (video) {
      time = ClampToNonNegativeInt32(PictureTime(n, n->PictureCount) + seek);
    } else if (n->SyncFrame >= 0) {
      time = ClampToNonNegativeInt32(PictureTime(n, n->SyncFrame) + n->SyncOffset + seek);
      n->SyncFrame = -1;
    }
  }
  if (video && type == kH264) CountPictures(n, refs);
  e->Refs = refs;
  e->Time = time;
  e->Stream = &s->Base;
  return ERR_NONE;
}

ErrorCode Nsv_Init(NsvReader* n) {
  Demuxer* d = Base(n);
  FormatReader* r = Format_Primary(d);
  const size_t from = offsetof(NsvReader, DataStart);
  std::memset(reinterpret_cast<uint8_t*>(n) + from, 0, sizeof(NsvReader) - from);
  n->SeekPending = 1;
  n->SeekTime = -1;
  n->SyncFrame = -1;
  uint8_t h[24];
  const filepos_t start = r->Position;
  if (r->Read(r, h, 4) == 4 && std::memcmp(h, "NSVf", 4) == 0 && r->Read(r, h + 4, 20) == 20) {
    n->DataStart = start + Le32(h + 4);
    const int32_t ms = static_cast<int32_t>(Le32(h + 12));
    if (ms != -1 && ms > 0) d->Duration = ClampToNonNegativeInt32(static_cast<int64_t>(ms) * TICKSPERSEC / 1000);
  } else {
    n->DataStart = 0;
  }
  return r->Seek(r, n->DataStart, SEEK_ORIGIN_START) == ERR_NONE ? ERR_NONE : ERR_INVALID_DATA;
}

ErrorCode Nsv_ReadFrame(NsvReader* n, FormatReader* r, QueueEntry* e) {
  if (r->Position < 0) return ERR_NOT_SUPPORTED;
  if (n->AuxLeft == 0 && n->VideoLeft == 0 && n->AudioLeft == 0) return FindFrame(n, r);
  if (n->AuxLeft > 0) {
    uint8_t h[6];
    if (r->Read(r, h, 6) != 6) return ERR_END_OF_FILE;
    const int32_t length = static_cast<int32_t>(Le16(h));
    // A chunk longer than the video length it is part of drops the frame.
    if (length > kAuxMax || length + 6 > n->VideoLeft) {
      DropFrame(n);
      return ERR_NONE;
    }
    r->Skip(r, length);
    n->VideoLeft -= length + 6;
    --n->AuxLeft;
    return ERR_NONE;
  }
  if (n->VideoLeft > 0) {
    const int32_t bytes = n->VideoLeft;
    n->VideoLeft = 0;
    return Deliver(n, r, n->VideoType, bytes, true, e);
  }
  const int32_t bytes = n->AudioLeft;
  n->AudioLeft = 0;
  return Deliver(n, r, n->AudioType, bytes, false, e);
}

ErrorCode Nsv_Seek(NsvReader* n, Tick time, filepos_t position, bool) {
  Demuxer* d = Base(n);
  if (position < 0) {
    if (time <= 0) {
      position = n->DataStart;
    } else {
      if (d->Duration <= 0 || d->FileSize < n->DataStart) return ERR_NOT_SUPPORTED;
      position = n->DataStart + MulDiv64(time, d->FileSize - n->DataStart, d->Duration);
    }
  }
  n->SeekPending = 1;
  ClearFrame(n);
  n->ShiftWord = 0;
  n->StartCode = 0;
  n->PictureCount = 0;
  n->SyncFrame = -1;
  n->SeekTime = time > 0 ? time : -1;
  for (int i = 0; i < d->StreamCount; ++i) reinterpret_cast<NsvStream*>(d->Streams[i])->FirstPosition = -1;
  return Format_SeekInput(d, position, SEEK_ORIGIN_START);
}

}  // namespace

const MetaEntry g_NsvReaderClasses[] = {
    MetaClass(NSV_CLASS),
    MetaSize<NsvReader>(),
    MetaText(CTEXT_CONTENT_TYPES, u"video/nsv"),
    MetaText(CTEXT_EXTENSIONS, u"nsv:V"),
    MetaText(CTEXT_PROBE, u"or(eq(le32,'NSVf'),eq(le32,'NSVs'))=100:0"),
    META_FORMAT_MEMBER(Init, Nsv_Init),
    META_FORMAT_MEMBER(Seek, Nsv_Seek),
    META_FORMAT_MEMBER(ReadFrame, Nsv_ReadFrame),
    META_DEFAULT(TYPE_INT, Demuxer, HeaderLimit, kHeaderScanLimit),
    MetaEnd(FORMAT_CLASS),
};
