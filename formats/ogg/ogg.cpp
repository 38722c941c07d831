// Ogg reader: pages from the framing layer go to their logical stream's
// stream state; each stream's packets are taken in its own SendStream, so
// that a Vorbis packet can go out as the library's packet record without
// being queued.
#include "formats/ogg/ogg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "base/clamp.h"
#include "engine/demux/demux_internal.h"
#include "formats/ogg/ogg_framing.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

using namespace demux;

namespace {

constexpr int64_t kTimeDenLimit = 0x40000000;
constexpr Tick kTimeJumpSmall = 0x4000;
constexpr size_t kGatherStep = 16384;
constexpr int32_t kSpeexHeaderBytes = 80;
constexpr int32_t kTheoraHeaderBytes = 42;
constexpr uint32_t kFraction31 = 0x80000000u;

OggStream* AsOgg(DemuxStream* s) { return reinterpret_cast<OggStream*>(s); }

// A rate fraction brought below 2^31 in both terms.
Fraction ReducedRate(uint64_t num, uint64_t den) {
  while (num >= kFraction31 || den >= kFraction31) {
    num >>= 1;
    den >>= 1;
  }
  return Fraction{static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

// An owned copy of bytes as the format's Extra (nothing when n <= 0).
bool SetExtra(PacketFormat* f, const uint8_t* data, int64_t n) {
  if (n <= 0) return true;
  if (n > OGG_GATHER_LIMIT || !Packet_FormatSetExtra(f, static_cast<int32_t>(n))) return false;
  std::memcpy(f->Extra, data, static_cast<size_t>(n));
  return true;
}

constexpr int64_t kOgmTimeUnits = 10000000;  // 100 ns units per second
constexpr int32_t kOgmMinimum = 40;
constexpr int32_t kOgmNewHeader = 57;
constexpr uint32_t kOgmOldVideo = 0x05589F80;
constexpr uint32_t kOgmOldAudio = 0x05589F81;
constexpr int32_t kOgmOldVideoEnd = 188;  // through the bitmap header's bit count
constexpr int32_t kOgmOldVideoExtra = 212;  // codec bytes after the 40-byte bitmap header
constexpr int32_t kOgmOldAudioEnd = 142;  // through the wave format's extra count

// An old-form OGM header: a media type and its format block, every field
// checked against the packet's length.
bool ParseOldOgm(OggStream* s, const uint8_t* p, int32_t n) {
  if (n < 100) return false;
  PacketFormat& f = s->Base.Format;
  const uint32_t kind = Le32(p + 96);
  if (kind == kOgmOldVideo) {
    if (n < kOgmOldVideoEnd) return false;
    const uint32_t perFrame = Le32(p + 164);
    Packet_FormatClear(&f);
    f.Type = PACKET_VIDEO;
    f.Video.Pixel.Flags = PF_FOURCC;
    f.Video.Pixel.FourCC = Le32(p + 68);
    f.Video.Pixel.BitCount = Le16(p + 186);
    f.Video.Width = static_cast<int32_t>(Le32(p + 176));
    f.Video.Height = static_cast<int32_t>(Le32(p + 180));
    if (perFrame > 0) f.PacketRate = ReducedRate(kOgmTimeUnits, perFrame);
    s->TimeNum = static_cast<int64_t>(perFrame) * TICKSPERSEC;
    s->TimeDen = kOgmTimeUnits;
    if (!SetExtra(&f, p + kOgmOldVideoExtra, n - kOgmOldVideoExtra)) return false;
  } else if (kind == kOgmOldAudio) {
    if (n < kOgmOldAudioEnd) return false;
    const int32_t extra = Le16(p + 140);
    if (extra > n - kOgmOldAudioEnd) return false;
    Packet_FormatClear(&f);
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = Le16(p + 124);
    f.Audio.Channels = Le16(p + 126);
    f.Audio.SampleRate = static_cast<int32_t>(Le32(p + 128));
    f.ByteRate = static_cast<int32_t>(Le32(p + 132));
    f.Audio.BlockAlign = Le16(p + 136);
    f.Audio.Bits = Le16(p + 138);
    s->TimeNum = TICKSPERSEC;
    s->TimeDen = f.Audio.SampleRate > 0 ? f.Audio.SampleRate : 0;
    if (!SetExtra(&f, p + kOgmOldAudioEnd, extra)) return false;
  } else {
    return false;
  }
  s->DefaultDuration = 1;
  return true;
}

// The audio subtype: up to four hexadecimal digits, NUL characters skipped.
int32_t HexTag(const uint8_t* p) {
  int32_t tag = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = p[i];
    if (c == 0) continue;
    const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (digit < 0) break;
    tag = tag << 4 | digit;
  }
  return tag;
}

// A new-form OGM header: the 56-byte stream header after the type byte.
bool ParseNewOgm(OggStream* s, const uint8_t* p, int32_t n) {
  if (n < kOgmNewHeader) return false;
  const uint8_t* h = p + 1;
  const int64_t timeUnit = Le64(h + 16), perUnit = Le64(h + 24);
  PacketFormat& f = s->Base.Format;
  Packet_FormatClear(&f);
  if (std::memcmp(h, "video", 5) == 0) {
    f.Type = PACKET_VIDEO;
    f.Video.Pixel.Flags = PF_FOURCC;
    f.Video.Pixel.FourCC = Le32(h + 8);
    f.Video.Pixel.BitCount = Le16(h + 40);
    f.Video.Width = static_cast<int32_t>(Le32(h + 44));
    f.Video.Height = static_cast<int32_t>(Le32(h + 48));
    if (timeUnit > 0 && perUnit > 0 && perUnit <= INT64_MAX / kOgmTimeUnits)
      f.PacketRate = ReducedRate(static_cast<uint64_t>(perUnit * kOgmTimeUnits), static_cast<uint64_t>(timeUnit));
  } else if (std::memcmp(h, "audio", 5) == 0) {
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = HexTag(h + 8);
    f.Audio.Channels = Le16(h + 44);
    f.Audio.SampleRate = static_cast<int32_t>(perUnit);
    f.Audio.Bits = Le16(h + 40);
    f.Audio.BlockAlign = Le16(h + 46);
    f.ByteRate = static_cast<int32_t>(Le32(h + 48));
  } else if (std::memcmp(h, "text", 4) == 0) {
    f.Type = PACKET_SUBTITLE;
    f.Subtitle.FourCC = FOURCC("OEM ");
  } else {
    return false;
  }
  // Granule units to ticks; a time base out of range gives no times.
  const bool timed = timeUnit > 0 && perUnit > 0 && timeUnit <= INT64_MAX / TICKSPERSEC &&
                     perUnit <= INT64_MAX / kOgmTimeUnits;
  s->TimeNum = timed ? timeUnit * TICKSPERSEC : 0;
  s->TimeDen = timed ? perUnit * kOgmTimeUnits : 0;
  s->DefaultDuration = static_cast<int32_t>(Le32(h + 32));
  return SetExtra(&f, p + kOgmNewHeader, n - kOgmNewHeader);
}

OggStream* FindStream(Demuxer* d, int32_t serial) {
  for (int i = 0; i < d->StreamCount; ++i) {
    OggStream* s = AsOgg(d->Streams[i]);
    if (s->Serial == serial && s->StateReady) return s;
  }
  return nullptr;
}

void FreeCodecState(OggStream* s) {
  if (s->InfoReady) {
    vorbis_comment_clear(&s->Comment);
    vorbis_info_clear(&s->Info);
    s->InfoReady = 0;
  }
  if (s->StateReady) {
    ogg_stream_clear(&s->State);
    s->StateReady = 0;
  }
  s->Packet = ogg_packet{};
}

// Ticks of a granule position; unknown (-1) without a time base.
int64_t TicksOf(const OggStream* s, int64_t granule) {
  if (s->TimeDen <= 0 || granule < 0) return -1;
  return MulDiv64(granule, s->TimeNum, s->TimeDen);
}

void ReportComments(Demuxer* d, OggStream* s) {
  for (int i = 0; i < s->Comment.comments; ++i) {
    const char* text = s->Comment.user_comments[i];
    const int length = s->Comment.comment_lengths ? s->Comment.comment_lengths[i] : 0;
    if (!text || length <= 0) continue;
    // The library's texts end with a zero byte; one inside cuts the text.
    Format_ReportKeyValueComment(d, 0, &s->Base, text);
  }
}

// Re-sends the stream's format to its consumer.
void Reconnect(Demuxer* d, OggStream* s) {
  if (!s->Base.Pin.Node_) return;
  (void)Pin_Connect(&d->Base, FORMAT_STREAM_PIN + static_cast<uint32_t>(s->Base.Index), s->Base.Pin.Node_,
                    s->Base.Pin.Id);
}

// A Vorbis packet waiting for its consumer points into the stream state,
// which the next page moves: its bytes go to the copy buffer first.
bool DetachPendingPacket(OggStream* s) {
  if (!s->IsVorbis || s->Base.PendingState == STREAM_PENDING_NONE || !s->Packet.packet) return true;
  const uint8_t* bytes = s->Packet.packet;
  if (bytes >= s->Base.CopyBuffer.Read && bytes < s->Base.CopyBuffer.Write) return true;
  Buffer_Clear(&s->Base.CopyBuffer);
  if (!Buffer_Write(&s->Base.CopyBuffer, bytes, static_cast<size_t>(s->Packet.bytes), kGatherStep)) return false;
  s->Packet.packet = s->Base.CopyBuffer.Read;
  return true;
}

// The single audio stream that a new logical stream continues (a chained
// file); nullptr when the new one is a stream of its own.
OggStream* ChainedStream(Demuxer* d) {
  if (d->StreamCount != 1) return nullptr;
  OggStream* only = AsOgg(d->Streams[0]);
  return only->Base.Format.Type == PACKET_AUDIO && only->Base.LastTime > 0 ? only : nullptr;
}

// Makes a new logical stream's record ready (a new one, or the single audio
// stream of a chained file reused).
OggStream* StartStream(Demuxer* d, int32_t serial) {
  OggStream* s = ChainedStream(d);
  if (s) {
    // A chained file: the consumer sees the old set-up go, then the new one.
    if (s->IsVorbis) {
      s->Base.Format.Extra = nullptr;
      s->Base.Format.ExtraLength = 0;
      Reconnect(d, s);
    }
    s->Base.PendingState = STREAM_PENDING_NONE;
    FreeCodecState(s);
  } else {
    s = AsOgg(Format_AddStream(d, sizeof(OggStream)));
    if (!s) return nullptr;
  }
  s->Serial = serial;
  if (ogg_stream_init(&s->State, serial) != 0) {
    s->Failed = 1;
    return s;
  }
  s->StateReady = 1;
  vorbis_info_init(&s->Info);
  vorbis_comment_init(&s->Comment);
  s->InfoReady = 1;
  s->NeedPacket = 1;
  s->Granule = 0;
  s->Failed = s->IsVorbis = s->RawPackets = s->SplitGranule = s->HeaderCount = 0;
  return s;
}

// The first packet of a stream: recognised, or the stream is ignored.
void TakeFirstPacket(Demuxer* d, OggStream* s, ogg_packet* op) {
  PacketFormat& f = s->Base.Format;
  const auto length = static_cast<int32_t>(op->bytes);
  if (Ogg_ParseOgmHeader(s, op->packet, length) || Ogg_ParseSpeexHeader(s, op->packet, length) ||
      Ogg_ParseTheoraHeader(s, op->packet, length) || Ogg_ParseUnreadHeader(s, op->packet, length)) {
    Packet_FormatNormalize(&f);
    s->HeaderCount = 3;
  } else if (!Ogg_VorbisHeaderIn(&s->Info, &s->Comment, op, 0)) {
    s->Failed = 1;
    return;
  } else {
    Packet_FormatClear(&f);
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = OGG_VORBIS_FORMAT_TAG;
    f.Audio.Channels = s->Info.channels;
    f.Audio.SampleRate = static_cast<int32_t>(s->Info.rate);
    f.ByteRate = static_cast<int32_t>(s->Info.bitrate_nominal >> 3);
    s->IsVorbis = 1;
    s->TimeNum = TICKSPERSEC;
    s->TimeDen = s->Info.rate;
  }
  while (s->TimeDen > kTimeDenLimit) {
    s->TimeDen >>= 1;
    s->TimeNum >>= 1;
  }
  Format_CommitStream(d, &s->Base);
}

// A header packet of a stream still in its header phase.
void TakeHeaderPackets(Demuxer* d, OggStream* s) {
  ogg_packet op;
  while (!s->Failed && s->HeaderCount < 3) {
    const int got = ogg_stream_packetout(&s->State, &op);
    if (got == 0) return;
    if (got < 0) {
      s->Failed = 1;  // a hole in the headers
      return;
    }
    if (op.bytes > OGG_GATHER_LIMIT) {
      s->Failed = 1;
      return;
    }
    ++s->HeaderCount;
    if (s->HeaderCount == 1) {
      TakeFirstPacket(d, s, &op);
      continue;
    }
    if (!Ogg_VorbisHeaderIn(&s->Info, &s->Comment, &op, s->HeaderCount - 1)) {
      s->Failed = 1;
      return;
    }
    if (s->HeaderCount == 3) {
      s->Base.Format.Extra = &s->Info;
      s->Base.Format.ExtraLength = -1;
      Reconnect(d, s);
      ReportComments(d, s);
    }
  }
}

// The bytes the reader holds in its current block (or the next queued one)
// to the sync state; ERR_NEED_MORE_DATA when it holds none.
ErrorCode FeedHeld(Demuxer* d, ogg_sync_state* sync, FormatReader* r) {
  BlockRef* refs = r->ReadBlocks(r, -FORMAT_BLOCK_SIZE);
  if (!refs) return ERR_NEED_MORE_DATA;
  bool ok = true;
  for (const BlockRef* ref = refs; ref && ok; ref = ref->Next) ok = OggFraming_Feed(sync, ref->Data, ref->Length);
  Format_ReleaseBlockRefs(d, refs);
  return ok ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// Hands the reader's next bytes (the rest of its current block, or the
// next queued block) to the sync state.
ErrorCode FeedNextBlock(OggReader* o, FormatReader* r) {
  Demuxer* d = &o->Base;
  const bool resyncing = d->ResyncPending && d->SmallReadCountdown > 0;
  if (Held(r) == 0) {
    if (!resyncing || Ended(r)) return ERR_NEED_MORE_DATA;
    (void)Reader_LoadBlock(r, true);
  }
  return FeedHeld(d, &o->Sync, r);
}

// The packet's bytes into the stream's copy buffer; false for a packet
// over the gathering limit or when memory runs out.
bool Gather(OggStream* s, const ogg_packet& op) {
  Buffer_Clear(&s->Base.CopyBuffer);
  if (op.bytes < 0 || op.bytes > OGG_GATHER_LIMIT) return false;
  return Buffer_Write(&s->Base.CopyBuffer, op.packet, static_cast<size_t>(op.bytes), kGatherStep);
}

// A Speex comment packet: a comment list without a packet header (vendor
// text, count, then each text with its 32-bit length). Reading stops at the
// first entry that runs past the packet.
void ReportSpeexComments(Demuxer* d, OggStream* s, const ogg_packet& op) {
  const uint8_t* p = op.packet;
  const int64_t size = op.bytes;
  if (!p || size < 8) return;
  int64_t at = 4 + static_cast<int64_t>(Le32(p));
  if (at + 4 > size) return;
  const uint32_t count = Le32(p + at);
  at += 4;
  std::string text;
  for (uint32_t i = 0; i < count && at + 4 <= size; ++i) {
    const int64_t length = Le32(p + at);
    at += 4;
    if (length > size - at) return;
    text.assign(reinterpret_cast<const char*>(p + at), static_cast<size_t>(length));
    at += length;
    Format_ReportKeyValueComment(d, 0, &s->Base, text.c_str());
  }
}

// An OGM stream's comment packet (a Vorbis comment header): its comments
// are reported; false when the packet is no comment header.
bool ReportOgmComments(Demuxer* d, OggStream* s, ogg_packet* op) {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  info.rate = 1;  // the reader takes a comment header only once it has the information
  const bool taken = Ogg_VorbisHeaderIn(&info, &comment, op, 1);
  if (taken) {
    const vorbis_comment saved = s->Comment;
    s->Comment = comment;
    ReportComments(d, s);
    s->Comment = saved;
  }
  vorbis_comment_clear(&comment);
  info.rate = 0;
  vorbis_info_clear(&info);
  return taken;
}

// An OGM data packet: its header byte (a header packet is dropped: false),
// the length field after it, the key flag; the granule then advances by the
// length field, or by the default duration without one.
bool TakeOgmHeader(OggStream* s, Packet* p) {
  const auto* bytes = static_cast<const uint8_t*>(p->Data[0]);
  if (p->Length < 1 || (bytes[0] & 1)) return false;
  const int h = bytes[0];
  const int n = ((h & 2) << 1) | (h >> 6);
  if (1 + n > p->Length) return false;
  int64_t duration = s->DefaultDuration;
  if (n > 0) {
    duration = 0;
    for (int i = n; i >= 1; --i) duration = duration << 8 | bytes[i];
  }
  p->Data[0] = const_cast<uint8_t*>(bytes + 1 + n);
  p->Length -= 1 + n;
  p->Key = (h & 8) ? PACKET_KEY : 0;
  if (s->Granule >= 0) s->Granule += duration;
  return true;
}

}  // namespace

bool Ogg_ParseSpeexHeader(OggStream* s, const uint8_t* data, int32_t length) {
  if (!data || length < kSpeexHeaderBytes || std::memcmp(data, "Speex   ", 8) != 0) return false;
  PacketFormat& f = s->Base.Format;
  Packet_FormatClear(&f);
  f.Type = PACKET_AUDIO;
  f.Audio.FormatTag = OGG_SPEEX_FORMAT_TAG;
  f.Audio.Channels = static_cast<int32_t>(Le32(data + 48));
  f.Audio.SampleRate = static_cast<int32_t>(Le32(data + 36));
  f.ByteRate = static_cast<int32_t>(Le32(data + 52)) / 8;
  if (!Packet_FormatSetExtra(&f, length)) return false;
  std::memcpy(f.Extra, data, static_cast<size_t>(length));
  s->TimeNum = TICKSPERSEC;
  s->TimeDen = f.Audio.SampleRate > 0 ? f.Audio.SampleRate : 0;
  s->RawPackets = 1;
  return true;
}

bool Ogg_ParseOgmHeader(OggStream* s, const uint8_t* data, int32_t length) {
  if (!data || length < kOgmMinimum || (data[0] & 7) != 1) return false;
  if (std::memcmp(data + 1, "Direct Show Samples embedded in Ogg", 35) == 0) return ParseOldOgm(s, data, length);
  return ParseNewOgm(s, data, length);
}

bool Ogg_ParseTheoraHeader(OggStream* s, const uint8_t* data, int32_t length) {
  if (!data || length < kTheoraHeaderBytes || data[0] != 0x80 || std::memcmp(data + 1, "theora", 6) != 0) return false;
  const uint32_t rateNum = Be32(data + 22), rateDen = Be32(data + 26);
  PacketFormat& f = s->Base.Format;
  Packet_FormatClear(&f);
  f.Type = PACKET_VIDEO;
  f.Video.Pixel.Flags = PF_FOURCC;
  f.Video.Pixel.FourCC = FOURCC("THEO");
  f.Video.Width = static_cast<int32_t>(Be24(data + 14));
  f.Video.Height = static_cast<int32_t>(Be24(data + 17));
  f.PacketRate = ReducedRate(rateNum, rateDen);
  // One zero byte, then the whole header packet.
  if (!Packet_FormatSetExtra(&f, length + 1)) return false;
  std::memcpy(static_cast<uint8_t*>(f.Extra) + 1, data, static_cast<size_t>(length));
  s->TheoraShift = (data[40] & 3) << 3 | data[41] >> 5;
  s->TheoraMask = (int64_t{1} << s->TheoraShift) - 1;
  s->TheoraOffset = data[9] != 0 ? 1 : 0;
  s->TimeDen = rateNum;
  s->TimeNum = static_cast<int64_t>(rateDen) * TICKSPERSEC;
  s->RawPackets = 1;
  s->SplitGranule = 1;
  return true;
}

bool Ogg_ParseUnreadHeader(OggStream* s, const uint8_t* data, int32_t length) {
  // Ogg FLAC: 0x7F "FLAC", version, header count, "fLaC", then the
  // STREAMINFO block (its 4-byte header first): rate in the 20 bits at
  // byte 27, channels - 1 in the 3 bits after it. Opus: "OpusHead",
  // version, channels at byte 9; decoded at 48 kHz whatever rate it names.
  constexpr int32_t kFlacPrefixBytes = 13, kFlacInfoBytes = kFlacPrefixBytes + 4 + 18;
  constexpr int32_t kOpusHeadBytes = 19, kOpusRate = 48000;
  int32_t tag = 0, channels = 0, rate = 0;
  if (data && length >= kFlacPrefixBytes && data[0] == 0x7F && std::memcmp(data + 1, "FLAC", 4) == 0 &&
      std::memcmp(data + 9, "fLaC", 4) == 0) {
    tag = static_cast<int32_t>(FOURCC("FLAC"));
    if (length >= kFlacInfoBytes) {
      const uint8_t* info = data + kFlacPrefixBytes + 4;
      rate = static_cast<int32_t>(Be24(info + 10) >> 4);
      channels = ((info[12] >> 1) & 7) + 1;
    }
  } else if (data && length >= kOpusHeadBytes && std::memcmp(data, "OpusHead", 8) == 0) {
    tag = static_cast<int32_t>(FOURCC("Opus"));
    channels = data[9];
    rate = kOpusRate;
  } else {
    return false;
  }
  PacketFormat& f = s->Base.Format;
  Packet_FormatClear(&f);
  f.Type = PACKET_AUDIO;
  f.Audio.FormatTag = tag;
  f.Audio.Channels = channels;
  f.Audio.SampleRate = rate;
  s->TimeNum = TICKSPERSEC;
  s->TimeDen = rate;
  s->RawPackets = 1;
  return true;
}

int64_t Ogg_TheoraFrame(const OggStream* s, int64_t granule) {
  return (granule >> s->TheoraShift) + (granule & s->TheoraMask) - s->TheoraOffset;
}

bool Ogg_VorbisHeaderIn(vorbis_info* info, vorbis_comment* comment, ogg_packet* op, int index) {
  if (index < 0 || index > 2 || !op->packet || op->bytes < 1 || op->packet[0] != 2 * index + 1) return false;
  return vorbis_synthesis_headerin(info, comment, op) == 0;
}

bool Ogg_VorbisPacketBytes(const PacketFormat* format, const Packet* packet, const void** data, int32_t* length) {
  if (!format || format->Type != PACKET_AUDIO || format->Audio.FormatTag != OGG_VORBIS_FORMAT_TAG ||
      format->ExtraLength != -1 || !packet || !packet->Data[0] ||
      packet->Length != static_cast<int32_t>(sizeof(ogg_packet)))
    return false;
  const auto* op = static_cast<const ogg_packet*>(packet->Data[0]);
  if (op->bytes < 0 || op->bytes > INT32_MAX) return false;
  *data = op->packet;
  *length = static_cast<int32_t>(op->bytes);
  return true;
}

ErrorCode Ogg_Init(OggReader* o) {
  Demuxer* d = &o->Base;
  o->Page = ogg_page{};
  o->PageHeld = 0;
  if (ogg_sync_init(&o->Sync) != 0) return ERR_OUT_OF_MEMORY;
  o->SyncReady = 1;
  if (ogg_sync_init(&o->ScanSync) != 0) return ERR_OUT_OF_MEMORY;
  o->ScanSyncReady = 1;
  o->ScanEnd = -1;
  d->AbsoluteTimes = 1;
  d->PacketSent = nullptr;  // SendStream keeps the delivery state itself
  FormatReader* r = Format_Primary(d);
  (void)Reader_LoadBlock(r, false);
  BufferBlock* b = Reader_TakeBlock(r);
  if (!b) return ERR_INVALID_DATA;
  const uint8_t* bytes = b->Memory.Data;
  const int32_t n = b->Length;
  bool found = false;
  for (int32_t i = 0; i + 4 <= n && !found; ++i) found = std::memcmp(bytes + i, "OggS", 4) == 0;
  if (n >= 3 && !found) {
    Format_ReleaseBlock(d, b);
    return ERR_INVALID_DATA;
  }
  const bool ok = OggFraming_Feed(&o->Sync, b->Memory.Data, b->Length);
  Ogg_ReleaseBlockHook(d, b);
  if (r->Position >= 0) r->Position += n;
  return ok ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

void Ogg_Done(OggReader* o) {
  o->Page = ogg_page{};
  o->PageHeld = 0;
  if (o->SyncReady) ogg_sync_clear(&o->Sync);
  o->SyncReady = 0;
  if (o->ScanSyncReady) ogg_sync_clear(&o->ScanSync);
  o->ScanSyncReady = 0;
}

ErrorCode Ogg_ReadPacket(OggReader* o, FormatReader* r) {
  Demuxer* d = &o->Base;
  if (!o->SyncReady) return ERR_END_OF_FILE;
  for (;;) {
    const long got = o->PageHeld ? 1 : ogg_sync_pageseek(&o->Sync, &o->Page);
    o->PageHeld = 0;
    if (got == 0) {
      const ErrorCode e = FeedNextBlock(o, r);
      if (e != ERR_NONE) return e;
      continue;
    }
    if (got < 0) continue;  // bytes skipped to find a page again

    const int32_t serial = ogg_page_serialno(&o->Page);
    OggStream* s = FindStream(d, serial);
    if (!s) {
      // The next part of a chained file: the last part's end reaches its
      // consumer first and plays, else what the decoder still holds of it
      // would go with the old set-up. The page waits meanwhile.
      OggStream* chained = ChainedStream(d);
      if (chained && chained->Base.Pin.Node_ && Format_SendStreamEnd(d, &chained->Base) == ERR_BUFFER_FULL) {
        o->PageHeld = 1;
        return ERR_BUFFER_FULL;
      }
      s = StartStream(d, serial);
    }
    if (!s || s->Failed) continue;

    const bool headersDone = s->HeaderCount > 2;
    if (headersDone) {
      if (!d->HeaderDone) {
        // The first data page ends the header phase; it is kept.
        d->HeaderDone = 1;
      } else if (!s->Base.Pin.Node_) {
        continue;
      }
      const int64_t granule = ogg_page_granulepos(&o->Page);
      if (d->SeekingByEstimate && granule >= 0) {
        s->Granule = s->SplitGranule ? Ogg_TheoraFrame(s, granule) : granule;
        int64_t t = TicksOf(s, s->Granule);
        if (t >= 0) {
          if (s->Base.Format.Type == PACKET_AUDIO) t = std::max<int64_t>(t + Tolerance(d->AVOffset), 0);
          s->Base.LastTime = ClampToInt32(t);
        }
      }
    }
    if (!DetachPendingPacket(s)) return ERR_OUT_OF_MEMORY;
    if (s->State.body_fill - s->State.body_returned > OGG_GATHER_LIMIT) {
      // A packet that never ends within the limit: dropped as a hole.
      s->Base.PendingState = STREAM_PENDING_NONE;
      ogg_stream_reset_serialno(&s->State, s->Serial);
    }
    if (ogg_stream_pagein(&s->State, &o->Page) != 0) continue;
    if (headersDone) {
      s->NeedPacket = 0;
      return ERR_NONE;
    }
    TakeHeaderPackets(d, s);
  }
}

// The greatest time among the whole pages the input holds from its
// position on. A page cut off by the end of what is held is completed by
// the next call when that one goes on from here, however the input's
// blocks fall against the pages.
ErrorCode Ogg_ReadFrame(OggReader* o, FormatReader* r, QueueEntry* entry) {
  Demuxer* d = &o->Base;
  if (!o->ScanSyncReady) return ERR_END_OF_FILE;
  ogg_sync_state& sync = o->ScanSync;
  if (r->Position < 0 || r->Position != o->ScanEnd) ogg_sync_reset(&sync);
  while (Held(r) > 0 && FeedHeld(d, &sync, r) == ERR_NONE) {
  }
  o->ScanEnd = r->Position;
  ogg_page page;
  int64_t best = -1;
  for (;;) {
    const long got = ogg_sync_pageseek(&sync, &page);
    if (got == 0) break;
    if (got < 0) continue;
    const int64_t granule = ogg_page_granulepos(&page);
    if (granule < 0) continue;
    OggStream* s = FindStream(d, ogg_page_serialno(&page));
    if (!s || s->Failed) continue;
    const int64_t t = TicksOf(s, s->SplitGranule ? Ogg_TheoraFrame(s, granule) : granule);
    if (t > best) {
      best = t;
      entry->Time = ClampToInt32(t);
      entry->Stream = &s->Base;
    }
  }
  return ERR_NONE;
}

void Ogg_ReleaseStream(OggReader*, DemuxStream* stream) {
  OggStream* s = AsOgg(stream);
  if (s->Base.Format.ExtraLength < 0) {
    s->Base.Format.Extra = nullptr;
    s->Base.Format.ExtraLength = 0;
  }
  FreeCodecState(s);
}

// A stream alone is flushed when its consumer goes: the pages already taken
// stay with it (the input does not move). A flush of every stream comes
// with a move of the input (a seek, dropped buffers): then the framing
// state starts again as well.
void Ogg_StreamFlushed(OggReader*, DemuxStream* stream) {
  OggStream* s = AsOgg(stream);
  s->Granule = stream->Reader->Position <= 0 || s->HeaderCount <= 3 ? 0 : -1;
}

void Ogg_AfterFlush(OggReader* o) {
  Demuxer* d = &o->Base;
  o->PageHeld = 0;
  if (o->SyncReady) ogg_sync_reset(&o->Sync);
  for (int i = 0; i < d->StreamCount; ++i) {
    OggStream* s = AsOgg(d->Streams[i]);
    if (s->StateReady) ogg_stream_reset_serialno(&s->State, s->Serial);
    s->NeedPacket = 1;
  }
}

ErrorCode Ogg_SendStream(OggReader* o, DemuxStream* stream) {
  Demuxer* d = &o->Base;
  OggStream* s = AsOgg(stream);
  // An ignored stream never delivers: it ends at once, so that the others
  // decide when the input is done.
  if (s->Failed || !s->StateReady) return Format_SendStreamEnd(d, stream);
  if (stream->PendingState != STREAM_PENDING_NONE) {
    const ErrorCode r = Format_SendStreamPacket(d, stream);
    if (r == ERR_BUFFER_FULL || r == ERR_SYNCHRONIZED) return r;
  }
  int rounds = std::max(stream->PacketsPerRound, 1);
  for (int n = 0; n < rounds; ++n) {
    while (s->NeedPacket) {
      // Whether the input had ended before the read: then all of its data
      // was queued and a reader wanting more is at the end; an end reported
      // during the read may have queued data the read did not see.
      const bool ended = Ended(stream->Reader);
      const ErrorCode e = d->ReadPacket(d, stream->Reader);
      if (e == ERR_NEED_MORE_DATA) return ended ? Format_SendStreamEnd(d, stream) : e;
      if (e != ERR_NONE) return e;
      if (s->Failed || !s->StateReady) return Format_SendStreamEnd(d, stream);
      if (d->NoClock && s->NeedPacket) return ERR_NONE;
    }
    if (d->ResyncPending && d->ResyncStream && d->ResyncStream != stream) return ERR_NEED_MORE_DATA;

    const int got = ogg_stream_packetout(&s->State, &s->Packet);
    if (got == 0) {
      s->NeedPacket = 1;
      if (d->NoClock) break;
      --n;
      continue;
    }
    if (got < 0) continue;  // a hole: the lost packet is skipped

    if (s->HeaderCount == 3 && !s->IsVorbis && !s->SplitGranule) {
      s->HeaderCount = 4;
      if (s->RawPackets) {
        ReportSpeexComments(d, s, s->Packet);
        continue;
      }
      if (ReportOgmComments(d, s, &s->Packet)) continue;
    }
    if (s->Packet.granulepos >= 0)
      s->Granule = s->SplitGranule ? Ogg_TheoraFrame(s, s->Packet.granulepos) : s->Packet.granulepos;

    Packet& p = stream->Packet;
    p = Packet{};
    const int64_t ticks = TicksOf(s, s->Granule);  // -1: no time (granule unknown, or no time base)
    if (ticks < 0) {
      if (stream->LastTime < 0) continue;
      p.RefTime = TICK_NOT_SET;
    } else {
      int64_t t = static_cast<int64_t>(d->TimeOffset) + ticks;
      if (stream->Format.Type == PACKET_AUDIO) t = std::max<int64_t>(t + Tolerance(d->AVOffset), 0);
      if (TimeKnown(stream->LastTime) && t < stream->LastTime && t - d->TimeOffset < kTimeJumpSmall) {
        // Times that start again (a chained file): they go on from the last.
        d->TimeOffset = ClampToInt32(static_cast<int64_t>(stream->LastTime) - t + d->TimeOffset);
        t = stream->LastTime;
        d->AbsoluteTimes = 0;
      }
      p.RefTime = ClampToInt32(t);
      stream->LastTime = p.RefTime;
    }
    p.Key = PACKET_KEY;
    if (s->IsVorbis) {
      p.Data[0] = &s->Packet;
      p.Length = static_cast<int32_t>(sizeof(ogg_packet));
      s->Granule = -1;
    } else {
      if (!Gather(s, s->Packet)) continue;
      p.Data[0] = stream->CopyBuffer.Read;
      p.Length = static_cast<int32_t>(stream->CopyBuffer.Write - stream->CopyBuffer.Read);
      if (s->RawPackets) {
        s->Granule = -1;
      } else if (!TakeOgmHeader(s, &p)) {
        continue;
      }
    }
    stream->PendingState = STREAM_PENDING_PACKET;
    const ErrorCode r = Format_SendStreamPacket(d, stream);
    if (r == ERR_BUFFER_FULL) return ERR_NONE;
    if (r == ERR_SYNCHRONIZED) return r;
    if (stream->FlowState.DropLevel == DROP_VERY_LATE && rounds < 64) rounds *= 2;
  }
  return ERR_NONE;
}

const MetaEntry g_OggReaderClasses[] = {
    MetaClass(OGG_CLASS),
    MetaSize<OggReader>(),
    MetaText(CTEXT_NAME, u"Ogg Vorbis files (OGG,OGM)"),
    MetaText(CTEXT_CONTENT_TYPES, u"application/ogg"),
    MetaText(CTEXT_EXTENSIONS, u"ogg:A;ogm:V"),
    MetaText(CTEXT_PROBE, u"eq(le32,'OggS')=100"),
    META_FORMAT_MEMBER(Init, Ogg_Init),
    META_FORMAT_MEMBER(Done, Ogg_Done),
    META_FORMAT_MEMBER(Seek, Format_SeekByEstimate),
    META_FORMAT_MEMBER(ReadPacket, Ogg_ReadPacket),
    META_FORMAT_MEMBER(ReadFrame, Ogg_ReadFrame),
    META_FORMAT_MEMBER(ReleaseStream, Ogg_ReleaseStream),
    META_FORMAT_MEMBER(StreamFlushed, Ogg_StreamFlushed),
    META_FORMAT_MEMBER(AfterFlush, Ogg_AfterFlush),
    META_FORMAT_MEMBER(SendStream, Ogg_SendStream),
    MetaEnd(FORMAT_CLASS),

    MetaClass(SPEEX_FILE_CLASS),
    MetaText(CTEXT_NAME, u"Speex files (SPX)"),
    MetaText(CTEXT_EXTENSIONS, u"spx:A;speex:A"),
    MetaEnd(OGG_CLASS),
};
