// MVES: MPEG video elementary streams (MPEG-1/2, MPEG-4 Part 2, H.263)
// without a container. One video stream whose FOURCC names the syntax found
// at the start; the input blocks go on as they lie, and the decoders find
// the pictures.
#include <cstring>

#include "engine/demux/demux_reader.h"
#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "video/mpeg1/mpeg1.h"

namespace {

constexpr int32_t kHeadBytes = 20;
constexpr int32_t kLiveReadSize = 4096;

}  // namespace

FourCC Mpeg1_StreamKind(const uint8_t* head, int32_t length, FourCC fallback) {
  if (length < kHeadBytes) return fallback;
  // An H.263 picture start code: 22 bits 0000 0000 0000 0000 1000 00.
  if (head[0] == 0 && head[1] == 0 && (head[2] & 0xFC) == 0x80) return FOURCC("H263");
  for (int i = 0; i < 16; ++i) {
    if (head[i] != 0 || head[i + 1] != 0 || head[i + 2] != 1) continue;
    if (head[i + 3] == 0xB0) return FOURCC("MP4V");
    if (head[i + 3] == 0xB3) return FOURCC("MPEG");
    break;  // the first start code decides
  }
  return fallback;
}

ErrorCode Mpeg1_OpenStream(MpegVideoStream* stream) {
  Demuxer* d = &stream->Base;
  FormatReader* r = Format_Primary(d);
  FourCC kind = FOURCC("MPEG");
  bool live = false;
  if (r->Input) {
    char16_t url[1024] = {};
    if (Node_GetString(&r->Input->Base, STREAM_URL, url, sizeof(url) / sizeof(url[0])) == ERR_NONE &&
        Url_ExtType(url, u"m4v:V"))
      kind = FOURCC("MP4V");
    filepos_t length = -1;
    live = Node_Get(&r->Input->Base, STREAM_LENGTH, &length, sizeof(length)) != ERR_NONE || length < 0;
  }
  if (live) {
    // Read in small pieces and never wait for a fill.
    d->ReadSize = kLiveReadSize;
    d->ReadAheadThreshold = 0;
  }
  uint8_t head[kHeadBytes] = {};
  const int32_t got = r->Read(r, head, kHeadBytes);
  // A file taken by its name (.m4v) that is an MP4 file, which the MP4
  // reader refused (its movie box missing): no stream to find pictures in.
  if (got >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0 && Mpeg1_StreamKind(head, got, 0) == 0)
    return ERR_INVALID_DATA;
  kind = Mpeg1_StreamKind(head, got, kind);
  (void)r->Seek(r, 0, SEEK_ORIGIN_START);
  DemuxStream* s = Format_RawVideoOpen(stream, kind);
  // A live stream's packets are neither dropped for lateness nor held back.
  if (s && live) s->NoLateCheck = 1;
  return ERR_NONE;
}

const MetaEntry g_MpegVideoStreamClass[] = {
    MetaClass(MPEG_VIDEO_STREAM_CLASS),
    MetaSize<MpegVideoStream>(),
    MetaPriority(995),
    MetaText(CTEXT_EXTENSIONS, u"m1v:V;m2v:V;m4v:V"),
    MetaText(CTEXT_PROBE,
             u"or(eq(mask(be32,~0x3FF),0x8000),scan(20,or(eq(be32,0x1B3),eq(be32,0x1B0)),eq(mask(be32,~0xFF),0x100),"
             u"fwd))=70:0"),
    META_FORMAT_MEMBER(Init, Mpeg1_OpenStream),
    META_FORMAT_MEMBER(Seek, Mpeg1_SeekStream),
    META_FORMAT_MEMBER(ReadPacket, Mpeg1_ReadPacket),
    META_DEFAULT(TYPE_INT, Demuxer, HeaderLimit, 0x20000),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
