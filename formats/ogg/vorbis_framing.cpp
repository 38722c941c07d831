// The Vorbis framing codecs: both end in the same output, the library's
// parsed information lent through the output format and one packet record
// per Vorbis packet.
#include "formats/ogg/vorbis_framing.h"

#include <algorithm>
#include <vector>

#include "engine/tags/tag.h"
#include "formats/ogg/ogg.h"
#include "formats/ogg/ogg_framing.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

namespace {

constexpr int kHeaders = 3;           // identification, comment, set-up
constexpr size_t kCommentChars = 257;  // a comment's value: at most 256 characters

VorbisEmbedded* AsEmbedded(Codec* c) { return reinterpret_cast<VorbisEmbedded*>(c); }
VorbisPacked* AsPacked(Codec* c) { return reinterpret_cast<VorbisPacked*>(c); }

Tick ClampToTick(int64_t v) { return static_cast<Tick>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Each comment that names a known tag goes to the codec's tag hook.
void ReportComments(Codec* c, const vorbis_comment& comment) {
  if (!c->Meta.Fn) return;
  for (int i = 0; i < comment.comments; ++i) {
    const char* text = comment.user_comments ? comment.user_comments[i] : nullptr;
    if (!text || !*text) continue;
    char16_t value[kCommentChars];
    const FourCC key = Tag_ParseKeyValue(c, value, kCommentChars, text, 0);
    if (key) c->Meta.Fn(c->Meta.Data, key, c->Meta.Stream, value);
  }
}

// The output format of a stream whose headers are parsed (and the header's
// values back into the input format).
void SetOutput(Codec* c, vorbis_info* info) {
  PacketFormat& out = c->OutFormat;
  Packet_FormatClear(&out);
  out.Type = PACKET_AUDIO;
  out.Audio.FormatTag = OGG_VORBIS_FORMAT_TAG;
  out.ByteRate = static_cast<int32_t>(info->bitrate_nominal >> 3);
  out.Audio.Channels = info->channels;
  out.Audio.SampleRate = static_cast<int32_t>(info->rate);
  out.Extra = info;
  out.ExtraLength = -1;
  c->InFormat.ByteRate = out.ByteRate;
  c->InFormat.Audio.Channels = out.Audio.Channels;
  c->InFormat.Audio.SampleRate = out.Audio.SampleRate;
}

void InitInfo(vorbis_info* info, vorbis_comment* comment, int32_t* ready) {
  vorbis_info_init(info);
  vorbis_comment_init(comment);
  *ready = 1;
}
void FreeInfo(vorbis_info* info, vorbis_comment* comment, int32_t* ready) {
  if (!*ready) return;
  vorbis_comment_clear(comment);
  vorbis_info_clear(info);
  *ready = 0;
}

// Frees the information the output lends: the consumer hears first that
// the output has none any more (its decoder keeps pointing at it until then).
void ReleaseInfo(Codec* c, vorbis_info* info, vorbis_comment* comment, int32_t* ready) {
  if (c->OutFormat.Extra == info) {
    Packet_FormatClear(&c->OutFormat);
    (void)Codec_ReconnectOutput(c);
  }
  FreeInfo(info, comment, ready);
}

// The output packet: the record, with the given time and key flag.
void SetOutputPacket(Codec* c, ogg_packet* record, Tick time, int32_t key) {
  Packet& p = c->PendingPacket;
  p = Packet{};
  p.Data[0] = record;
  p.Length = static_cast<int32_t>(sizeof(ogg_packet));
  p.RefTime = time;
  p.Key = key;
}

// --- embedded ------------------------------------------------------------------------

void EmbeddedFree(VorbisEmbedded* e) {
  ReleaseInfo(&e->Base, &e->Info, &e->Comment, &e->InfoReady);
  e->Packet = ogg_packet{};
  e->Page = ogg_page{};
  if (e->StreamReady) ogg_stream_clear(&e->Stream);
  e->StreamReady = 0;
  if (e->SyncReady) ogg_sync_clear(&e->Sync);
  e->SyncReady = 0;
}

// A header packet of the embedded stream. Counting goes on once the first
// header was accepted; a stream whose three headers were not all accepted
// cannot be decoded, and its headers are looked for again.
void TakeEmbeddedHeader(VorbisEmbedded* e) {
  Codec* c = &e->Base;
  const bool accepted = Ogg_VorbisHeaderIn(&e->Info, &e->Comment, &e->Packet, e->HeaderCount);
  if (!accepted && e->HeaderCount == 0) return;
  e->Accepted += accepted ? 1 : 0;
  if (++e->HeaderCount < kHeaders) return;
  if (e->Accepted < kHeaders) {
    FreeInfo(&e->Info, &e->Comment, &e->InfoReady);
    InitInfo(&e->Info, &e->Comment, &e->InfoReady);
    e->HeaderCount = e->Accepted = 0;
    return;
  }
  ReportComments(c, e->Comment);
  SetOutput(c, &e->Info);
  (void)Codec_ReconnectOutput(c);
}

}  // namespace

ErrorCode Ogg_EmbeddedUpdateInput(Codec* c) {
  VorbisEmbedded* e = AsEmbedded(c);
  EmbeddedFree(e);
  if (c->InFormat.Type != PACKET_AUDIO) return ERR_NONE;
  Packet_FormatClear(&c->OutFormat);
  c->OutFormat.Type = PACKET_AUDIO;
  c->OutFormat.Audio.FormatTag = OGG_VORBIS_FORMAT_TAG;
  // What the container declares, until the headers say.
  c->OutFormat.Audio.Channels = c->InFormat.Audio.Channels;
  c->OutFormat.Audio.SampleRate = c->InFormat.Audio.SampleRate;
  SetOutputPacket(c, &e->Packet, TICK_NOT_SET, 0);
  e->NextTime = TICK_NOT_SET;
  e->Buffered = 0;
  e->Serial = 0;
  e->NeedPage = 1;
  e->HeaderCount = e->Accepted = 0;
  if (ogg_sync_init(&e->Sync) != 0) return ERR_OUT_OF_MEMORY;
  e->SyncReady = 1;
  InitInfo(&e->Info, &e->Comment, &e->InfoReady);
  return ERR_NONE;
}

int Ogg_EmbeddedProcess(Codec* c, const Packet* packet, const FlowState*) {
  VorbisEmbedded* e = AsEmbedded(c);
  if (!e->SyncReady) return ERR_NEED_MORE_DATA;
  const int32_t byteRate = c->InFormat.ByteRate;
  if (packet) {
    if (packet->RefTime >= 0) {
      // The time of the oldest byte still buffered.
      const int64_t back = byteRate > 0 ? MulDiv64(e->Buffered, TICKSPERSEC, byteRate) : 0;
      e->NextTime = ClampToTick(static_cast<int64_t>(packet->RefTime) - back);
    }
    if (packet->Length > 0 && packet->Data[0]) {
      if (!OggFraming_Feed(&e->Sync, static_cast<const uint8_t*>(packet->Data[0]), packet->Length))
        return ERR_OUT_OF_MEMORY;
      e->Buffered += packet->Length;
    }
    e->NeedPage = 1;
  }
  for (;;) {
    while (e->NeedPage) {
      const long got = ogg_sync_pageseek(&e->Sync, &e->Page);
      if (got == 0) {
        if (e->Buffered > VORBIS_EMBEDDED_BUFFER_LIMIT) {
          // Bytes that never form a page are dropped.
          ogg_sync_reset(&e->Sync);
          e->Buffered = 0;
        }
        return ERR_NEED_MORE_DATA;
      }
      e->Buffered = std::max<int32_t>(e->Buffered - static_cast<int32_t>(got < 0 ? -got : got), 0);
      if (got < 0) continue;  // bytes skipped to find a page
      const int serial = ogg_page_serialno(&e->Page);
      if (!e->StreamReady) {
        if (ogg_stream_init(&e->Stream, serial) != 0) return ERR_OUT_OF_MEMORY;
        e->StreamReady = 1;
        e->Serial = serial;
      }
      if (serial != e->Serial) continue;
      if (ogg_stream_pagein(&e->Stream, &e->Page) == 0) e->NeedPage = 0;
    }
    for (;;) {
      const int got = ogg_stream_packetout(&e->Stream, &e->Packet);
      if (got == 0) break;
      if (got < 0) continue;  // a hole: the lost packet is skipped
      if (e->HeaderCount < kHeaders) {
        TakeEmbeddedHeader(e);
        continue;
      }
      SetOutputPacket(c, &e->Packet, e->NextTime, PACKET_KEY);
      if (e->NextTime >= 0)
        e->NextTime = byteRate > 0 ? ClampToTick(e->NextTime + MulDiv64(e->Packet.bytes, TICKSPERSEC, byteRate))
                                   : TICK_NOT_SET;
      return 0;
    }
    e->NeedPage = 1;
  }
}

void Ogg_EmbeddedFlush(Codec* c) {
  VorbisEmbedded* e = AsEmbedded(c);
  if (e->SyncReady) ogg_sync_reset(&e->Sync);
  if (e->StreamReady) ogg_stream_reset_serialno(&e->Stream, e->Serial);
  e->Buffered = 0;
  e->NeedPage = 1;
}

// --- packed --------------------------------------------------------------------------

namespace {

struct Range {
  const uint8_t* Data;
  int64_t Length;
};

// Layout A: headers each after a 16-bit big-endian length, to the end of
// Extra. Empty when one runs past the end.
std::vector<Range> SplitLengthPrefixed(const uint8_t* p, int64_t n) {
  std::vector<Range> headers;
  for (int64_t at = 0; at < n;) {
    if (n - at < 2) return {};
    const int64_t length = p[at] << 8 | p[at + 1];
    at += 2;
    if (length > n - at) return {};
    headers.push_back({p + at, length});
    at += length;
  }
  return headers;
}

// Layout B (Xiph lacing): the header count - 1, the laced sizes of all but
// the last header, then the headers; the last takes the rest. Empty when a
// size or a header runs past the end.
std::vector<Range> SplitLaced(const uint8_t* p, int64_t n) {
  if (n < 1) return {};
  const int count = p[0] + 1;
  std::vector<int64_t> sizes;
  int64_t at = 1;
  for (int i = 0; i + 1 < count; ++i) {
    int64_t size = 0;
    for (;;) {
      if (at >= n) return {};
      const uint8_t b = p[at++];
      size += b;
      if (b < 255) break;
    }
    sizes.push_back(size);
  }
  std::vector<Range> headers;
  for (int64_t size : sizes) {
    if (size > n - at) return {};
    headers.push_back({p + at, size});
    at += size;
  }
  headers.push_back({p + at, n - at});
  return headers;
}

// Gives the headers to the library: the first must be accepted; the others
// must be as well, or the stream cannot be decoded (the library's set-up
// would be missing). Answers the headers accepted.
int ReadHeaders(VorbisPacked* v, const std::vector<Range>& headers) {
  int accepted = 0;
  for (const Range& h : headers) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(h.Data);
    op.bytes = static_cast<long>(h.Length);
    op.packetno = ++v->Packet.packetno;
    op.b_o_s = op.packetno == 0;
    op.granulepos = -1;
    if (Ogg_VorbisHeaderIn(&v->Info, &v->Comment, &op, static_cast<int>(op.packetno)))
      ++accepted;
    else if (op.packetno == 0)
      return 0;
  }
  return accepted;
}

bool ParsePackedHeaders(VorbisPacked* v, const uint8_t* extra, int64_t n) {
  if (extra[0] == 0) {
    const std::vector<Range> headers = SplitLengthPrefixed(extra, n);
    v->Packet.packetno = -1;
    if (!headers.empty() && ReadHeaders(v, headers) >= kHeaders) return true;
    // Not that layout after all: the other one from the start.
    FreeInfo(&v->Info, &v->Comment, &v->InfoReady);
    InitInfo(&v->Info, &v->Comment, &v->InfoReady);
  }
  const std::vector<Range> headers = SplitLaced(extra, n);
  v->Packet.packetno = -1;
  return !headers.empty() && ReadHeaders(v, headers) >= kHeaders;
}

// Points the record at the input packet; the output takes its time and key.
void WrapPacket(VorbisPacked* v, const Packet* packet) {
  ogg_packet& op = v->Packet;
  op.packet = static_cast<unsigned char*>(packet->Data[0]);
  op.bytes = packet->Data[0] && packet->Length > 0 ? packet->Length : 0;
  op.b_o_s = op.e_o_s = 0;
  op.granulepos = -1;
  ++op.packetno;
  SetOutputPacket(&v->Base, &op, packet->RefTime, packet->Key);
}

// The CODC Process member, for the synchronous slots: the packet wrapped
// is the output.
int PackedProcess(Codec* c, const Packet* packet, const FlowState*) {
  if (!packet || !AsPacked(c)->InfoReady) return ERR_NEED_MORE_DATA;
  WrapPacket(AsPacked(c), packet);
  return 0;
}

}  // namespace

ErrorCode Ogg_PackedUpdateInput(Codec* c) {
  VorbisPacked* v = AsPacked(c);
  ReleaseInfo(c, &v->Info, &v->Comment, &v->InfoReady);
  v->Packet = ogg_packet{};
  const PacketFormat& in = c->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  if (!in.Extra || in.ExtraLength <= 0) return ERR_INVALID_DATA;
  InitInfo(&v->Info, &v->Comment, &v->InfoReady);
  if (!ParsePackedHeaders(v, static_cast<const uint8_t*>(in.Extra), in.ExtraLength)) {
    FreeInfo(&v->Info, &v->Comment, &v->InfoReady);
    return ERR_INVALID_DATA;
  }
  ReportComments(c, v->Comment);
  SetOutput(c, &v->Info);
  v->Packet = ogg_packet{};
  SetOutputPacket(c, &v->Packet, TICK_NOT_SET, 0);
  c->InProcess = Ogg_PackedInputProcess;
  return ERR_NONE;
}

ErrorCode Ogg_PackedInputProcess(Node* node, const Packet* packet, const FlowState* state) {
  Codec* c = reinterpret_cast<Codec*>(node);
  VorbisPacked* v = AsPacked(c);
  if (packet && v->InfoReady) WrapPacket(v, packet);
  const PacketProcessFn fn = c->OutProcess ? c->OutProcess : Flow_DefaultProcess;
  return fn(c->Out.Node_, packet ? &c->PendingPacket : nullptr, state);
}

namespace {

ErrorCode EmbeddedCreate(VorbisEmbedded* e) {
  e->Base.UpdateInput = Ogg_EmbeddedUpdateInput;
  e->Base.Process = Ogg_EmbeddedProcess;
  e->Base.Flush = Ogg_EmbeddedFlush;
  return ERR_NONE;
}
void EmbeddedDelete(VorbisEmbedded* e) { EmbeddedFree(e); }

ErrorCode PackedCreate(VorbisPacked* v) {
  v->Base.UpdateInput = Ogg_PackedUpdateInput;
  v->Base.Process = PackedProcess;
  return ERR_NONE;
}
void PackedDelete(VorbisPacked* v) { ReleaseInfo(&v->Base, &v->Info, &v->Comment, &v->InfoReady); }

}  // namespace

const MetaEntry g_VorbisFramingClasses[] = {
    MetaClass(VORBIS_EMBEDDED_CLASS),
    MetaSize<VorbisEmbedded>(),
    MetaText(CTEXT_NAME, u"Vorbis Audio (Embedded)"),
    MetaText(CTEXT_CONTENT_TYPES,
             u"acodec/0x674F,acodec/0x676F,acodec/0x6750,acodec/0x6770,acodec/0x6751,acodec/0x6771"),
    MetaCreate<EmbeddedCreate>(),
    MetaDelete<EmbeddedDelete>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(VORBIS_PACKED_CLASS),
    MetaSize<VorbisPacked>(),
    MetaText(CTEXT_NAME, u"Vorbis Audio (Packed)"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x2674F"),
    MetaCreate<PackedCreate>(),
    MetaDelete<PackedDelete>(),
    MetaEnd(CODEC_CLASS),
};
