// AMR without a library: the .amr / .awb files over the raw-audio base.
#include <algorithm>
#include <cstring>

#include "audio/speech/amr.h"
#include "engine/demux/demux_reader.h"
#include "engine/tags/id3.h"
#include "framework/object/class.h"

namespace {

// Opens a raw AMR file by measuring it: after the tags are read, up to 64 frames are walked by
// their header bytes to estimate a byte rate, then the reader returns to the start and one mono
// stream is added. Both bands share the walk and differ in magic, frame table, format tag and
// sample rate.
constexpr uint8_t kNbMagic[] = {'#', '!', 'A', 'M', 'R', '\n'};
constexpr uint8_t kWbMagic[] = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
constexpr int kProbeFrames = 64;

ErrorCode OpenFile(RawAudioFormat* raw, bool wide) {
  Demuxer* d = &raw->Base;
  (void)Id3_ReadFileTags(raw);
  FormatReader* r = Format_Primary(d);
  // The walk ends by seeking back here, so the magic stays in the stream; the decoder drops it.
  const filepos_t start = d->DataStart;
  const uint8_t* magic = wide ? kWbMagic : kNbMagic;
  // The arrays have no terminator, so these sizes are exactly 9 and 6 bytes.
  const int32_t magicBytes = wide ? sizeof(kWbMagic) : sizeof(kNbMagic);
  uint8_t head[sizeof(kWbMagic)];
  const int32_t got = r->Read(r, head, magicBytes);
  int32_t frames = 0;
  filepos_t walked = 0;
  if (got == magicBytes && std::memcmp(head, magic, magicBytes) != 0) {
    // No magic: these bytes begin the first frame.
    const int32_t frame = wide ? AMR_WB_FRAME_BYTES[Amr_FrameType(head[0])] : AMR_NB_FRAME_DATA[Amr_FrameType(head[0])] + 1;
    if (frame > magicBytes) r->Skip(r, frame - magicBytes);
    ++frames;
    walked += std::max(frame, magicBytes);
  }
  if (got == magicBytes) {
    for (; frames < kProbeFrames; ++frames) {
      const int32_t header = r->Read8(r);
      if (header < 0) break;
      // Narrow band tables count the data, wide band ones the whole frame.
      const int ft = Amr_FrameType(static_cast<uint8_t>(header));
      const int32_t size = wide ? AMR_WB_FRAME_BYTES[ft] : AMR_NB_FRAME_DATA[ft];
      // A type without a frame size gives no way to find the next header, so the estimate uses the
      // frames walked so far.
      if (size == 0) break;
      const int32_t data = wide ? size - 1 : size;
      r->Skip(r, data);
      walked += 1 + data;
    }
  }
  (void)r->Seek(r, start, SEEK_ORIGIN_START);
  // Frames last 20 ms.
  const int32_t byteRate = frames > 0 ? static_cast<int32_t>(walked * 8000 / (frames * 160)) : 0;
  // 64 narrow band frames of 32 bytes give 2048 x 8000 / 10240 = 1600 bytes per second. The rate
  // is 0 when no frame was walked.
  return Format_RawAudioAddStream(raw, wide ? AMR_WB_FORMAT_TAG : AMR_NB_FORMAT_TAG, wide ? 16000 : 8000, 1,
                                  byteRate);
}

}  // namespace

ErrorCode Amr_NbOpenFile(RawAudioFormat* file) { return OpenFile(file, false); }
ErrorCode Amr_WbOpenFile(RawAudioFormat* file) { return OpenFile(file, true); }

const MetaEntry g_AmrFormatClasses[] = {
    MetaClass(AMR_NB_FILE_CLASS),
    MetaPriority(995),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/amr"),
    MetaText(CTEXT_EXTENSIONS, u"amr:A"),
    MetaConst(RAW_FORMAT_CODEC, AMR_NB_FORMAT_TAG),
    META_FORMAT_MEMBER(Init, Amr_NbOpenFile),
    MetaEnd(RAW_AUDIO_CLASS, true),

    MetaClass(AMR_WB_FILE_CLASS),
    MetaPriority(995),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/amr-wb"),
    MetaText(CTEXT_EXTENSIONS, u"awb:A"),
    MetaConst(RAW_FORMAT_CODEC, AMR_WB_FORMAT_TAG),
    META_FORMAT_MEMBER(Init, Amr_WbOpenFile),
    MetaEnd(RAW_AUDIO_CLASS),
};
