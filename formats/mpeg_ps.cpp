// MPEG program stream reader (MPEG, and MVCD for Video CD files): the
// start-code scan, PES headers, private stream 1 sub-streams and the
// codec guess of new streams.
#include "formats/mpeg_ps.h"

#include <algorithm>
#include <cstring>

#include "engine/demux/demux.h"
#include "formats/mpeg_pes.h"
#include "framework/object/class.h"
#include "framework/object/error.h"

namespace {

constexpr int32_t kScanLimit = 16384;      // bytes without a start code before a call gives up for now
constexpr int32_t kHeaderScanLimit = 131072;
constexpr uint32_t kNoCode = 0xFFFFFFFF;
constexpr uint32_t kPrivate1 = 0x1BD;
constexpr uint32_t kPadding = 0x1BE;
constexpr uint32_t kPrivate2 = 0x1BF;
constexpr uint32_t kVideoPixelFlags = 0x81;
constexpr int32_t kTagAc3 = 0x2000;
constexpr int32_t kTagDts = 0x2001;
constexpr int32_t kTagPrivateCB = 0xCB00;
constexpr int32_t kTagPrivateCF = 0xCF00;
constexpr int32_t kTagMpegAudio = 0x0050;
constexpr int32_t kTagMp3 = 0x0055;
constexpr int32_t kTagAac = 0xAAC0;

struct PsStream {
  DemuxStream Base;
  uint32_t Id;  // the sub-stream number of private stream 1, else the start code
  // Packets are timed by their presentation stamp (H.264), not by the
  // decoding stamp: packets cut across pictures, whose decoder ties each
  // stamp to the picture starting first in its packet.
  int32_t PresentationTimes;
};
static_assert(std::is_standard_layout_v<PsStream>);

struct MpegPsReader {
  Demuxer Base;
  PesClock Clock;
  int32_t EncryptedReported;
  int32_t Ended;       // a scrambled stream ended the file
  uint32_t ShiftWord;  // the last four bytes of the start-code scan
};
static_assert(std::is_standard_layout_v<MpegPsReader>);

PsStream* FindStream(Demuxer* d, uint32_t id) {
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<PsStream*>(d->Streams[i]);
    if (s->Id == id) return s;
  }
  return nullptr;
}

// Reads PES bytes while *left allows; -1 when none is left.
int32_t Next(FormatReader* r, int32_t* left) {
  if (*left <= 0) return -1;
  --*left;
  return r->Read8(r);
}

// The stamps of a PES header; -1 for one it lacks.
struct PesStamps {
  int64_t Pts = -1;
  int64_t Dts = -1;
};

// A 33-bit stamp whose first byte is first; false when the packet ends.
bool ReadStamp(FormatReader* r, int32_t first, int32_t* left, int64_t* stamp) {
  uint8_t b[5] = {static_cast<uint8_t>(first)};
  if (*left < 4 || r->Read(r, b + 1, 4) != 4) return false;
  *left -= 4;
  *stamp = Pes_ReadStamp(b);
  return true;
}

// The PES header after the length field: stuffing, the STD buffer, the
// MPEG-1 or MPEG-2 header. False when the packet ended inside it.
bool ReadPesHeader(FormatReader* r, int32_t* left, PesStamps* stamps, bool* scrambled) {
  int32_t b;
  do {
    b = Next(r, left);
    if (b < 0) return false;
  } while (b == 0xFF);
  if ((b & 0xC0) == 0x40) {  // STD buffer
    if (Next(r, left) < 0) return false;
    b = Next(r, left);
    if (b < 0) return false;
  }
  if ((b & 0xE0) == 0x20) {  // MPEG-1: PTS, and for 0011 a DTS
    if (!ReadStamp(r, b, left, &stamps->Pts)) return false;
    if ((b & 0xF0) == 0x30) {
      const int32_t d = Next(r, left);
      if (d < 0 || !ReadStamp(r, d, left, &stamps->Dts)) return false;
    }
    return true;
  }
  if ((b & 0xC0) != 0x80) return true;  // no time stamp
  *scrambled = (b & 0x30) != 0;
  const int32_t flags = Next(r, left);
  int32_t header = Next(r, left);
  if (header < 0 || header > *left) return false;  // a header running past the packet ends it
  *left -= header;
  if ((flags & 0x80) && header >= 5) {
    if (!ReadStamp(r, r->Read8(r), &header, &stamps->Pts)) return false;
    --header;
    if ((flags & 0x40) && header >= 5) {
      if (!ReadStamp(r, r->Read8(r), &header, &stamps->Dts)) return false;
      --header;
    }
  }
  r->Skip(r, header);
  return true;
}

// The format of a private stream 1 sub-stream; false for ids without one.
bool PrivateFormat(uint32_t id, int32_t lpcm, PacketFormat* f) {
  f->Type = PACKET_AUDIO;
  if ((id >= 0x80 && id <= 0x87) || (id >= 0xC0 && id <= 0xCF)) {
    f->Audio.FormatTag = kTagAc3;
  } else if ((id >= 0x88 && id <= 0x8F) || (id >= 0x98 && id <= 0x9F)) {
    f->Audio.FormatTag = kTagDts;
  } else if (id >= 0x90 && id <= 0x97) {
    f->Audio.FormatTag = kTagPrivateCB;
  } else if (id >= 0xB0 && id <= 0xBF) {
    f->Audio.FormatTag = kTagPrivateCF;
  } else if (id >= 0xA0 && id <= 0xAF) {
    // DVD LPCM. Only 16-bit samples have a format here; 20- and 24-bit
    // ones are left without a tag, so no decoder plays them as noise.
    static constexpr int32_t kRates[4] = {48000, 96000, 44100, 32000};
    f->Audio.Channels = (lpcm & 7) + 1;
    f->Audio.SampleRate = kRates[(lpcm >> 4) & 3];
    if ((lpcm >> 6) == 0) {
      f->Audio.FormatTag = WAVE_FORMAT_PCM;
      f->Audio.Flags = AF_BYTE_SWAPPED;
      f->Audio.Bits = 16;
      f->Audio.FracBits = 15;
      f->Audio.BlockAlign = f->Audio.Channels * 2;
      f->ByteRate = f->Audio.SampleRate * f->Audio.Channels * 2;
    }
  } else {
    f->Type = PACKET_NONE;
    return false;
  }
  return true;
}

// Calls fn(byte, next byte) over a chain's bytes until it answers true.
template <typename Fn>
void ForEachPair(const BlockRef* refs, Fn fn) {
  int32_t previous = -1;
  for (const BlockRef* ref = refs; ref; ref = ref->Next)
    for (int32_t i = 0; i < ref->Length; ++i) {
      if (previous >= 0 && fn(previous, ref->Data[i])) return;
      previous = ref->Data[i];
    }
}

// MPEG audio: ADTS or the layer of the first frame header.
int32_t AudioTagOf(const BlockRef* refs) {
  int32_t tag = kTagMpegAudio;
  ForEachPair(refs, [&](int32_t a, int32_t b) {
    if (a != 0xFF) return false;
    if ((b & 0xF6) == 0xF0) {
      tag = kTagAac;
      return true;
    }
    if (b >= 0xE0) {
      tag = (b & 6) == 2 ? kTagMp3 : kTagMpegAudio;
      return true;
    }
    return false;
  });
  return tag;
}

// Video: the first of an H.264 SPS-like NAL unit, an MPEG-4 video object
// layer or an MPEG sequence header.
FourCC VideoFourCCOf(const BlockRef* refs) {
  FourCC fourcc = FOURCC("MPEG");
  uint32_t code = kNoCode;
  for (const BlockRef* ref = refs; ref; ref = ref->Next)
    for (int32_t i = 0; i < ref->Length; ++i) {
      code = code << 8 | ref->Data[i];
      if ((code & 0xFFFFFF00) != 0x100) continue;
      if ((code & 0x1F) == 7) return FOURCC("H264");
      if (code == 0x120) return FOURCC("MP4V");
      if (code == 0x1B3) return fourcc;
    }
  return fourcc;
}

ErrorCode MpegPs_Init(MpegPsReader* m) {
  m->Clock = PesClock{};
  m->EncryptedReported = 0;
  m->Ended = 0;
  m->ShiftWord = kNoCode;
  return ERR_NONE;
}

ErrorCode MpegPs_ReadFrame(MpegPsReader* m, FormatReader* r, QueueEntry* e) {
  Demuxer* d = &m->Base;
  if (m->Ended) return ERR_END_OF_FILE;
  uint32_t code = m->ShiftWord;
  for (int32_t passed = 0; (code & 0xFFFFFF00) != 0x100; ++passed) {
    if (passed >= kScanLimit) {
      m->ShiftWord = code;
      return ERR_NONE;
    }
    // The end of the input ends the call with nothing done; the demuxer
    // base ends the streams once the reader is at its end.
    const int32_t c = r->Read8(r);
    if (c < 0) {
      m->ShiftWord = code;
      return ERR_NONE;
    }
    code = code << 8 | static_cast<uint32_t>(c);
  }
  m->ShiftWord = kNoCode;
  const filepos_t start = r->Position >= 0 ? r->Position - 4 : -1;  // of the start code
  const bool pes = code == kPrivate1 || (code >= 0x1C0 && code <= 0x1EF);
  if (!pes && code != kPadding && code != kPrivate2) return ERR_NONE;  // packs, system headers and the rest
  int32_t left = r->ReadBE16(r);
  if (r->Eof(r)) return ERR_NONE;
  if (!pes) {
    r->Skip(r, left);
    return ERR_NONE;
  }
  PesStamps stamps;
  bool scrambled = false;
  if (!ReadPesHeader(r, &left, &stamps, &scrambled)) {
    r->Skip(r, left);
    return ERR_NONE;
  }
  uint32_t id = code;
  int32_t lpcm = 0;
  if (code == kPrivate1) {
    const int32_t sub = Next(r, &left);
    if (sub < 0) return ERR_NONE;
    id = static_cast<uint32_t>(sub);
    int32_t skip = 0;
    if (id >= 0x80 && id <= 0xCF) skip = id >= 0xB0 && id <= 0xBF ? 4 : 3;
    if (id >= 0xA0 && id <= 0xAF) {
      skip += 1;
      r->Skip(r, std::min(skip, left));
      left -= std::min(skip, left);
      lpcm = std::max(Next(r, &left), 0);
      skip = 1;
    }
    r->Skip(r, std::min(skip, left));
    left -= std::min(skip, left);
  }
  // The decoding stamp where there is one, as decoders of whole pictures
  // per packet time their pictures.
  const int64_t stamp = stamps.Dts >= 0 ? stamps.Dts : stamps.Pts;
  PsStream* s = FindStream(d, id);
  PacketFormat format{};
  const bool known = s || (code == kPrivate1 ? PrivateFormat(id, lpcm, &format) : true);
  if (known && (s || stamp >= 0) && scrambled) {
    if (!m->EncryptedReported) Error_Report(d, &d->Base, MPEG_PS_CLASS, MPEG_TEXT_ENCRYPTED);
    m->EncryptedReported = 1;
    m->Ended = 1;
    return ERR_END_OF_FILE;
  }
  // A new id starts at its first time stamp.
  if (!s && (!known || stamp < 0)) {
    r->Skip(r, left);
    return ERR_NONE;
  }
  BlockRef* refs = left > 0 ? r->ReadBlocks(r, left) : nullptr;
  if (!s) {
    s = reinterpret_cast<PsStream*>(Format_AddStream(d, sizeof(PsStream)));
    if (!s) {
      Format_ReleaseBlockRefs(d, refs);
      return ERR_NONE;
    }
    s->Id = id;
    PacketFormat& f = s->Base.Format;
    if (code == kPrivate1) {
      f = format;
    } else if (code <= 0x1DF) {
      f.Type = PACKET_AUDIO;
      f.Audio.FormatTag = AudioTagOf(refs);
    } else {
      f.Type = PACKET_VIDEO;
      f.Video.Pixel.Flags = kVideoPixelFlags;
      f.Video.Pixel.FourCC = VideoFourCCOf(refs);
      if (f.Video.Pixel.FourCC == FOURCC("H264")) {
        s->PresentationTimes = 1;
        f.Video.Pixel.Flags |= PF_FRAME_TIMES;
      }
    }
    Format_CommitStream(d, &s->Base);
    // The packet is read again on the next call: the player connects the
    // new stream after this round, and packets of a stream without a
    // consumer are dropped.
    if (start >= 0 && r->Seek(r, start, SEEK_ORIGIN_START) == ERR_NONE) {
      Format_ReleaseBlockRefs(d, refs);
      return ERR_NONE;
    }
  }
  if (!refs) return ERR_NONE;
  const int64_t shown = s->PresentationTimes && stamps.Pts >= 0 ? stamps.Pts : stamp;
  e->Refs = refs;
  e->Time = shown >= 0 ? PesClock_Time(&m->Clock, shown) : TICK_NOT_SET;
  e->Stream = &s->Base;
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_MpegPsClasses[] = {
    MetaClass(MPEG_PS_CLASS),
    MetaSize<MpegPsReader>(),
    MetaText(CTEXT_EXTENSIONS, u"mpeg:V;mpg:V;mpv:V"),
    MetaText(CTEXT_PROBE,
             u"scan(20,or(eq(be32,0x1BA),eq(be32,0x1BB),eq(be32,0x1BC),eq(be32,0x1BD),eq(be32,0x1BE),eq(be32,0x1BF),"
             u"eq(mask(be32,~0xF),0x1E0),eq(mask(be32,~0xF),0x1C0)),eq(mask(be32,~0xFF),0x100),fwd)=60:0"),
    META_FORMAT_MEMBER(Init, MpegPs_Init),
    META_FORMAT_MEMBER(Seek, Format_SeekByEstimate),
    META_FORMAT_MEMBER(ReadFrame, MpegPs_ReadFrame),
    META_DEFAULT(TYPE_INT, Demuxer, HeaderLimit, kHeaderScanLimit),
    MetaEnd(FORMAT_CLASS, true),

    // Video CD files: the same reader.
    MetaClass(MPEG_VCD_CLASS),
    MetaSize<MpegPsReader>(),
    MetaText(CTEXT_PROBE, u"and(eq(le32,'RIFF'),eq(le32(8),'CDXA'))=100:0"),
    MetaEnd(MPEG_PS_CLASS),
};
