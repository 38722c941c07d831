// WAV and AIFF readers (RWAV, RAIF). One chunk header is read per call
// until the sample data starts, then one packet per call.
#include "formats/wav.h"
#include "base/byte_order.h"
#include "framework/runtime/muldiv.h"

#include <algorithm>
#include <climits>

#include "engine/demux/demux.h"
#include "engine/tags/tag.h"
#include "framework/object/class.h"

namespace {

constexpr FourCC kRiff = FOURCC("RIFF");
constexpr FourCC kRmp3 = FOURCC("RMP3");
constexpr FourCC kSdss = FOURCC("SDSS");
constexpr FourCC kFormat = FOURCC("fmt ");
constexpr FourCC kFact = FOURCC("fact");
constexpr FourCC kData = FOURCC("data");
constexpr FourCC kForm = FOURCC("FORM");
constexpr FourCC kCommon = FOURCC("COMM");
constexpr FourCC kSound = FOURCC("SSND");
constexpr FourCC kName = FOURCC("NAME");
constexpr FourCC kAuthor = FOURCC("AUTH");
constexpr FourCC kCopyright = FOURCC("(c) ");

constexpr int32_t kPacketMax = 4096;
constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;  // what streamed files carry as sizes
constexpr int kTextBytes = 255;                // of an AIFF text chunk
constexpr int kTextChars = 256;
constexpr int kCommonBytes = 18;               // channels, frames, sample size, 80-bit rate
constexpr int kExtendedBias = 16383 + 63;      // exponent of an 80-bit number whose mantissa is an integer

constexpr int32_t WAVE_FORMAT_ALAW = 0x0006;
constexpr int32_t WAVE_FORMAT_MULAW = 0x0007;
constexpr int32_t WAVE_FORMAT_G726 = 0x0045;

struct WavReader {
  Demuxer Base;
  filepos_t ContainerEnd;   // end of the RIFF or FORM chunk (padded); 0 until read
  filepos_t DataStart;      // first sample byte; -1 until the sample data is found
  filepos_t DataEnd;        // INT64_MAX when neither the data's size nor the file's is known
  int64_t FrameCount;       // fact sample count or AIFF frame count; -1 when absent
  int32_t BigEndian;        // IFF chunks (any class but RWAV)
  int32_t ContainerSized;   // the outer chunk's size is a size, not a streaming mark
  int32_t FramesPerBlock;   // sample frames of one block (AIFF-C packet formats), else 1
  int32_t PacketBytes;      // bytes of one packet: whole blocks
  // Bytes per second of the sample data as RateBytes / RateSeconds; 0 bytes: unknown.
  int64_t RateBytes;
  int64_t RateSeconds;
};
static_assert(std::is_standard_layout_v<WavReader>);

Demuxer* Base(WavReader* w) { return &w->Base; }
DemuxStream* TheStream(WavReader* w) { return w->Base.StreamCount > 0 ? w->Base.Streams[0] : nullptr; }

// Skips n bytes (64-bit: a chunk may be up to 4 GB).
void SkipBytes(FormatReader* r, filepos_t n) {
  if (n > 0) r->Skip(r, n);
}

int32_t ClampInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Formats whose byte rate follows from their block (every block one frame).
bool IsPcm(int32_t tag) {
  return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE;
}

// --- the sample data -----------------------------------------------------------------

// How data bytes become ticks and how they are cut into packets, once the
// data chunk is found. A WAV with a sample count (fact) whose coding is not
// PCM is timed by that count over the data's size: the header's byte rate
// of block codings (ADPCM) is often wrong. The stream's byte rate follows.
void SetupTiming(WavReader* w, uint32_t declaredSize, bool sizeKnown) {
  DemuxStream* s = TheStream(w);
  if (!s) return;
  PacketFormat& f = s->Format;
  const int32_t block = std::max(f.Audio.BlockAlign, 1);
  w->PacketBytes = w->FramesPerBlock > 1 ? block : std::max(block, kPacketMax / block * block);
  w->RateBytes = std::max(f.ByteRate, 0);
  w->RateSeconds = 1;
  if (!w->BigEndian && w->FrameCount > 0 && !IsPcm(f.Audio.FormatTag) && sizeKnown && declaredSize > 0 &&
      f.Audio.SampleRate > 0) {
    w->RateBytes = static_cast<int64_t>(declaredSize) * f.Audio.SampleRate;
    w->RateSeconds = w->FrameCount;
  } else if (w->FramesPerBlock > 1 && f.Audio.SampleRate > 0) {
    w->RateBytes = static_cast<int64_t>(block) * f.Audio.SampleRate;
    w->RateSeconds = w->FramesPerBlock;
  }
  if (w->RateBytes > 0) f.ByteRate = ClampInt(MulDivRound64(w->RateBytes, 1, w->RateSeconds));
}

// The sample data starts at the reader's position. sizeKnown false: a
// streamed file's mark, the data runs to the end of the file.
void StartData(WavReader* w, FormatReader* r, uint32_t declaredSize, bool sizeKnown) {
  Demuxer* d = Base(w);
  w->DataStart = r->Position;
  filepos_t end = sizeKnown ? w->DataStart + declaredSize : INT64_MAX;
  if (d->FileSize >= 0) end = std::min(end, std::max(d->FileSize, w->DataStart));
  w->DataEnd = end;
  d->DataStart = w->DataStart;
  d->HeaderDone = 1;
  SetupTiming(w, declaredSize, sizeKnown);
  const DemuxStream* s = TheStream(w);
  if (!s) return;
  int64_t duration = -1;
  if (w->FrameCount >= 0) {
    const int32_t rate = s->Format.Audio.SampleRate;
    duration = rate > 0 ? MulDivRound64(w->FrameCount, TICKSPERSEC, rate) : 0;
  } else if (w->RateBytes > 0 && w->DataEnd != INT64_MAX) {
    duration = MulDivRound64(w->DataEnd - w->DataStart, TICKSPERSEC * w->RateSeconds, w->RateBytes);
  }
  if (duration > 0 && duration > d->Duration) d->Duration = static_cast<Tick>(std::min<int64_t>(duration, INT32_MAX));
}

ErrorCode ReadSamples(WavReader* w, FormatReader* r, QueueEntry* e) {
  const filepos_t at = r->Position;
  if (at >= w->DataEnd) return ERR_END_OF_FILE;
  const int32_t n = static_cast<int32_t>(std::min<filepos_t>(w->DataEnd - at, w->PacketBytes));
  // Only what is buffered: the input thread reads, not the parser.
  if (r->Available(r) < n) return ERR_NEED_MORE_DATA;
  BlockRef* refs = r->ReadBlocks(r, n);
  if (!refs) return ERR_END_OF_FILE;
  e->Refs = refs;
  e->Stream = TheStream(w);  // none: the data is passed over
  if (at == w->DataStart)
    e->Time = 0;
  else if (w->RateBytes > 0)
    e->Time = static_cast<Tick>(
        std::min<int64_t>(MulDivRound64(at - w->DataStart, TICKSPERSEC * w->RateSeconds, w->RateBytes), INT32_MAX));
  else
    e->Time = TICK_NOT_SET;
  return ERR_NONE;
}

// --- chunks --------------------------------------------------------------------------

// A chunk that ends inside the container is skipped; one that would reach
// or pass its end is not, and its body is read as the next chunk header.
void SkipChunk(WavReader* w, FormatReader* r, filepos_t padded) {
  if (r->Position + padded < w->ContainerEnd) SkipBytes(r, padded);
}

void ReadContainer(WavReader* w, FormatReader* r, filepos_t start, uint32_t size) {
  w->ContainerEnd = start + 8 + size + (size & 1);
  w->ContainerSized = size != 0 && size != kSizeUnknown;
  uint8_t formType[4];
  (void)r->Read(r, formType, 4);
}

// fmt: the stream, from the wave-format header.
void ReadWaveFormatChunk(WavReader* w, FormatReader* r, filepos_t padded) {
  Demuxer* d = Base(w);
  DemuxStream* s = TheStream(w) ? nullptr : Format_AddStream(d, sizeof(DemuxStream));
  if (!s) {
    SkipBytes(r, padded);  // one stream only, or none could be had
    return;
  }
  const int32_t length = static_cast<int32_t>(std::min<filepos_t>(padded, INT32_MAX));
  const bool taken = Format_ReadWaveFormat(r, &s->Format, length);
  SkipBytes(r, padded - length);
  if (!taken) {
    Format_RemoveLastStream(d);  // too short to describe anything
    return;
  }
  s->Fragmented = 0;
  Format_CommitStream(d, s);
}

void ReadFactChunk(WavReader* w, FormatReader* r, filepos_t padded) {
  uint8_t count[4];
  if (padded >= 4 && r->Read(r, count, 4) == 4) {
    w->FrameCount = Le32(count);
    padded -= 4;
  }
  SkipBytes(r, padded);
}

struct Compression {
  FourCC Type;           // upper-cased
  int32_t Tag;           // 0: not supported
  int32_t Flags;         // AF_BYTE_SWAPPED for big-endian PCM
  int32_t BlockPerChannel;  // bytes of one block per channel (0: from the sample size)
  int32_t FramesPerBlock;
  bool CountsBlocks;     // the frame count of COMM counts blocks
};
constexpr Compression kCompressions[] = {
    {FOURCC("NONE"), WAVE_FORMAT_PCM, AF_BYTE_SWAPPED, 0, 1, false},
    {FOURCC("TWOS"), WAVE_FORMAT_PCM, AF_BYTE_SWAPPED, 0, 1, false},
    {FOURCC("SOWT"), WAVE_FORMAT_PCM, 0, 0, 1, false},
    {FOURCC("IMA4"), WAVE_FORMAT_QT_IMA4, AF_BYTE_SWAPPED, 34, 64, true},
    {FOURCC("ULAW"), WAVE_FORMAT_MULAW, AF_BYTE_SWAPPED, 1, 1, false},
    {FOURCC("ALAW"), WAVE_FORMAT_ALAW, AF_BYTE_SWAPPED, 1, 1, false},
    {FOURCC("G726"), WAVE_FORMAT_G726, AF_BYTE_SWAPPED, 0, 1, false},
    {FOURCC("GSM "), WAVE_FORMAT_AIFF_GSM, AF_BYTE_SWAPPED, 33, 160, false},
};
constexpr Compression kUnsupported = {0, 0, 0, 0, 1, false};

const Compression& FindCompression(const uint8_t* type) {
  uint8_t upper[4];
  for (int i = 0; i < 4; ++i) upper[i] = type[i] >= 'a' && type[i] <= 'z' ? type[i] - 'a' + 'A' : type[i];
  const FourCC id = Le32(upper);
  for (const Compression& c : kCompressions)
    if (c.Type == id) return c;
  return kUnsupported;
}

// The integer part of an 80-bit extended number; 0 when it has none that
// a rate can be (negative, below 1, or beyond 32 bits).
int32_t ExtendedToRate(const uint8_t* p) {
  const int shift = kExtendedBias - static_cast<int>(Be16(p));
  if (shift < 0 || shift > 63) return 0;
  const uint64_t value = Be64(p + 2) >> shift;
  return value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

// COMM: the stream, from the channels, frames, sample size, rate and (AIFF-C)
// compression type.
void ReadCommonChunk(WavReader* w, FormatReader* r, filepos_t padded) {
  Demuxer* d = Base(w);
  uint8_t c[kCommonBytes + 4];
  const int32_t want = static_cast<int32_t>(std::min<filepos_t>(padded, sizeof(c)));
  const int32_t got = TheStream(w) ? 0 : r->Read(r, c, want);
  SkipBytes(r, padded - got);
  if (got < kCommonBytes) return;
  const Compression& type = got >= kCommonBytes + 4 ? FindCompression(c + kCommonBytes) : kCompressions[0];
  const int32_t rate = ExtendedToRate(c + 8);
  w->FrameCount = static_cast<int64_t>(Be32(c + 2)) * (type.CountsBlocks ? type.FramesPerBlock : 1);
  if (rate <= 0) return;  // no usable stream
  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (!s) return;
  PacketFormat& f = s->Format;
  f.Type = PACKET_AUDIO;
  // A compression no decoder takes keeps its type as the tag, so that the
  // refusal can name it.
  const int32_t code = got >= kCommonBytes + 4 ? static_cast<int32_t>(Le32(c + kCommonBytes)) : 0;
  f.Audio.FormatTag = type.Tag ? type.Tag : AudioTagIsFourCC(code) ? code : 0;
  f.Audio.Flags = type.Flags;
  f.Audio.Channels = static_cast<int32_t>(Be16(c));
  f.Audio.Bits = static_cast<int32_t>((Be16(c + 6) + 7) & ~7u);
  f.Audio.SampleRate = rate;
  Packet_FormatNormalize(&f);
  f.Audio.Flags &= ~AF_UNSIGNED;  // 8-bit AIFF samples are signed
  if (type.BlockPerChannel > 0) {
    f.Audio.BlockAlign = ClampInt(static_cast<int64_t>(type.BlockPerChannel) * f.Audio.Channels);
    f.ByteRate = ClampInt(MulDivRound64(f.Audio.BlockAlign, rate, type.FramesPerBlock));
  }
  w->FramesPerBlock = type.FramesPerBlock;
  s->Fragmented = 0;
  Format_CommitStream(d, s);
}

// SSND: a data offset and a block size, then the sample data.
void ReadSoundChunk(WavReader* w, FormatReader* r, uint32_t size) {
  uint8_t head[8];
  const int32_t got = r->Read(r, head, 8);
  const uint32_t offset = got == 8 ? Be32(head) : 0;
  SkipBytes(r, offset);
  const bool known = size != kSizeUnknown;
  const int64_t bytes = std::max<int64_t>(static_cast<int64_t>(size) - offset - 8, 0);
  StartData(w, r, static_cast<uint32_t>(std::min<int64_t>(bytes, UINT32_MAX)), known);
}

// NAME, AUTH, "(c) ": a tag of the whole file in the system code page.
void ReadTextChunk(WavReader* w, FormatReader* r, FourCC key, filepos_t padded) {
  uint8_t bytes[kTextBytes];
  const int32_t got = r->Read(r, bytes, static_cast<int32_t>(std::min<filepos_t>(padded, kTextBytes)));
  SkipBytes(r, padded - got);
  char16_t text[kTextChars + 1];
  Tag_BytesToWide(w, false, text, CountOf(text), bytes, static_cast<size_t>(std::max(got, 0)));
  Format_ReportComment(Base(w), key, nullptr, text);
}

ErrorCode ReadChunk(WavReader* w, FormatReader* r) {
  const filepos_t start = r->Position;
  uint8_t header[8];
  if (r->Read(r, header, 8) < 8) return ERR_END_OF_FILE;
  const FourCC id = Le32(header);  // the four characters in file order
  const uint32_t size = w->BigEndian ? Be32(header + 4) : Le32(header + 4);
  const filepos_t padded = static_cast<filepos_t>(size) + (size & 1);
  // A streamed file's data size: 0xFFFFFFFF, or 0 when its outer size is
  // no size either.
  const bool dataSized = size != kSizeUnknown && (size != 0 || w->ContainerSized);
  if (w->BigEndian) {
    if (id == kForm)
      ReadContainer(w, r, start, size);
    else if (id == kCommon)
      ReadCommonChunk(w, r, padded);
    else if (id == kSound)
      ReadSoundChunk(w, r, dataSized ? size : kSizeUnknown);
    else if ((id == kName || id == kAuthor || id == kCopyright) && w->Base.MetaHook.Fn)
      ReadTextChunk(w, r, id == kName ? TAG_TITLE : id == kAuthor ? TAG_ARTIST : TAG_COPYRIGHT, padded);
    else
      SkipChunk(w, r, padded);
    return ERR_NONE;
  }
  if (id == kRiff || id == kRmp3 || id == kSdss)
    ReadContainer(w, r, start, size);
  else if (id == kFormat)
    ReadWaveFormatChunk(w, r, padded);
  else if (id == kFact)
    ReadFactChunk(w, r, padded);
  else if (id == kData)
    StartData(w, r, size, dataSized);
  else
    SkipChunk(w, r, padded);
  return ERR_NONE;
}

// --- members -------------------------------------------------------------------------------

ErrorCode Wav_Init(WavReader* w) {
  w->ContainerEnd = 0;
  w->DataStart = w->DataEnd = -1;
  w->FrameCount = -1;
  w->BigEndian = Class_Id(Node_Class(&w->Base.Base)) != WAV_CLASS;
  w->ContainerSized = 0;
  w->FramesPerBlock = 1;
  w->PacketBytes = kPacketMax;
  w->RateBytes = 0;
  w->RateSeconds = 1;
  return ERR_NONE;
}

ErrorCode Wav_ReadFrame(WavReader* w, FormatReader* r, QueueEntry* e) {
  if (r->Position < 0) return ERR_NOT_SUPPORTED;
  if (w->DataStart >= 0 && r->Position >= w->DataStart) return ReadSamples(w, r, e);
  return ReadChunk(w, r);
}

ErrorCode Wav_Seek(WavReader* w, Tick time, filepos_t position, bool) {
  Demuxer* d = Base(w);
  const DemuxStream* s = TheStream(w);
  if (w->DataStart < 0 || !s) {
    // Only back to the start, where the header is read again.
    if (time > 0 || position > 0) return ERR_NOT_SUPPORTED;
    return Format_SeekInput(d, 0, SEEK_ORIGIN_START);
  }
  int64_t offset = 0;
  if (position >= 0) {
    offset = position;
  } else if (time > 0) {
    if (w->RateBytes <= 0) return ERR_NOT_SUPPORTED;
    offset = MulDiv64(time, w->RateBytes, static_cast<int64_t>(TICKSPERSEC) * w->RateSeconds);
  }
  const int32_t block = s->Format.Audio.BlockAlign;
  if (block > 1) offset = offset / block * block;
  offset = std::clamp<int64_t>(offset, 0, w->DataEnd - w->DataStart);
  return Format_SeekInput(d, w->DataStart + offset, SEEK_ORIGIN_START);
}

}  // namespace

const MetaEntry g_WavReaderClasses[] = {
    MetaClass(WAV_CLASS),
    MetaSize<WavReader>(),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"wav:A;rmp:A"),
    MetaText(CTEXT_PROBE, u"and(eq(le32(8),'WAVE'),or(eq(le32,'RIFF'),eq(le32,'RMP3'),eq(le32,'SDSS')))=200"),
    META_FORMAT_MEMBER(Init, Wav_Init),
    META_FORMAT_MEMBER(Seek, Wav_Seek),
    META_FORMAT_MEMBER(ReadFrame, Wav_ReadFrame),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS, true),

    // AIFF and AIFF-C (form type AIFC): a probe that missed AIFF-C would
    // rate it below zero whatever its extension.
    MetaClass(AIFF_CLASS),
    MetaSize<WavReader>(),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"aiff:A;aif:A;aifc:A"),
    MetaText(CTEXT_PROBE, u"and(eq(le32,'FORM'),or(eq(le32(8),'AIFF'),eq(le32(8),'AIFC')))=200"),
    MetaEnd(WAV_CLASS),
};
