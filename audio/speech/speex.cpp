// Speex decoding: the header checked and the decoder set up from it, then
// frames decoded one per output from the packet held in the bits buffer.
#include "audio/speech/speex.h"

#include <speex/speex.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>

#include <cstring>
#include <utility>

#include "framework/object/class.h"
#include "platform/os/system_library.h"

namespace {

// libspeex's functions, loaded when the first such file opens (a run that
// plays none does not load the library at start-up); NULL when it cannot be.
// speex.h makes speex_lib_get_mode a macro too: calls name the function in
// parentheses.
#define SPEEX_FUNCTIONS(X)                                                                                             \
  X(speex_decoder_destroy)                                                                                             \
  X(speex_bits_destroy) X(speex_stereo_state_destroy) X(speex_packet_to_header) X(speex_header_free)                   \
      X(speex_init_header) X(speex_lib_get_mode) X(speex_decoder_init) X(speex_decoder_ctl) X(speex_stereo_state_init) \
          X(speex_bits_init) X(speex_bits_read_from) X(speex_decode_int) X(speex_bits_remaining)                       \
              X(speex_decode_stereo_int) X(speex_std_stereo_request_handler)
// Decodes Speex packets, each of which may hold several frames, into one PCM frame per call.
// Setting the input validates the header and builds the decoder, the stereo state and two bit
// buffers. Processing reads frames from Bits, while a packet that arrives before those are used up
// waits in Held and is swapped in afterwards. FramesLeft counts what Bits still owes and DropCount
// the frames to discard after a flush. Output points at Frame in the node, so the next decoded
// frame overwrites it.
PLAT_CODEC_LIBRARY(SpeexApi, Speex, SPEEX_FUNCTIONS, VELMORA_SPEEX_LIBRARY)

SpeexDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<SpeexDecoder*>(codec); }

constexpr char kHeaderMagic[] = "Speex   ";
// Eight bytes, without the string's terminating zero.
constexpr int32_t kMagicBytes = sizeof(kHeaderMagic) - 1;

void Close(SpeexDecoder* d) {
  if (d->Decoder) Speex()->speex_decoder_destroy(d->Decoder);
  d->Decoder = nullptr;
  // One flag covers both bit buffers, as they are initialised together.
  if (d->BitsReady) {
    Speex()->speex_bits_destroy(&d->Bits);
    Speex()->speex_bits_destroy(&d->Held);
  }
  d->BitsReady = d->HeldWaiting = 0;
  if (d->Stereo) Speex()->speex_stereo_state_destroy(static_cast<SpeexStereoState*>(d->Stereo));
  d->Stereo = nullptr;
}

// The stream's header: from the extra data, or made for the format.
// False when the extra data is not a Speex header.
bool ReadHeader(const PacketFormat& in, SpeexHeader* header) {
  const auto* extra = static_cast<const char*>(in.Extra);
  // Extra data under 8 bytes cannot hold the magic and is treated as absent; from 8 bytes on it
  // must be a full, valid header.
  if (extra && in.ExtraLength > kMagicBytes - 1) {
    if (in.ExtraLength < SPEEX_HEADER_BYTES || std::memcmp(extra, kHeaderMagic, kMagicBytes) != 0) return false;
    SpeexHeader* parsed = Speex()->speex_packet_to_header(const_cast<char*>(extra), in.ExtraLength);
    if (!parsed) return false;
    *header = *parsed;
    // The header was copied by value above, so the library's allocation can go at once.
    Speex()->speex_header_free(parsed);
    return true;
  }
  const int32_t rate = in.Audio.SampleRate;
  // Example: 32000 Hz picks ultra-wideband, 16000 wideband and 8000 narrowband.
  const int mode = rate > 25000 ? SPEEX_MODEID_UWB : rate > 12500 ? SPEEX_MODEID_WB : SPEEX_MODEID_NB;
  Speex()->speex_init_header(header, rate, in.Audio.Channels, (Speex()->speex_lib_get_mode)(mode));
  return true;
}

ErrorCode SpeexCreate(SpeexDecoder* d) {
  d->Base.UpdateInput = Speex_UpdateInput;
  d->Base.Flush = Speex_Flush;
  d->Base.Process = Speex_Process;
  return ERR_NONE;
}

void SpeexDelete(SpeexDecoder* d) { Close(d); }

}  // namespace

ErrorCode Speex_UpdateInput(Codec* codec) {
  SpeexDecoder* d = AsDecoder(codec);
  Close(d);
  const PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  if (!Speex()) return ERR_NOT_SUPPORTED;
  SpeexHeader header{};
  if (!ReadHeader(in, &header)) return ERR_NOT_SUPPORTED;
  // The mode comes from the file, so its range is checked before it is used to look up a mode.
  if (header.mode < 0 || header.mode >= SPEEX_NB_MODES || header.speex_version_id > 1) return ERR_NOT_SUPPORTED;
  const SpeexMode* mode = (Speex()->speex_lib_get_mode)(header.mode);
  if (!mode || header.mode_bitstream_version != mode->bitstream_version) return ERR_NOT_SUPPORTED;
  // The frame buffer holds two channels.
  if (header.nb_channels < 1 || header.nb_channels > 2 || header.rate <= 0) return ERR_NOT_SUPPORTED;
  d->Decoder = Speex()->speex_decoder_init(mode);
  if (!d->Decoder) return ERR_OUT_OF_MEMORY;
  // A count of zero or less still means one frame, otherwise no packet would ever be decoded.
  d->FramesPerPacket = header.frames_per_packet > 1 ? header.frames_per_packet : 1;
  // Speex_Process discards this many packets before it decodes any audio.
  d->ExtraHeaders = header.extra_headers > 0 ? header.extra_headers : 0;
  int enhance = 1;
  Speex()->speex_decoder_ctl(d->Decoder, SPEEX_SET_ENH, &enhance);
  int frameSize = 0;
  Speex()->speex_decoder_ctl(d->Decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
  // Frame has room for SPEEX_MAX_FRAME samples per channel, so a larger frame size would overrun
  // it.
  if (frameSize <= 0 || frameSize > SPEEX_MAX_FRAME) return ERR_NOT_SUPPORTED;
  d->FrameSize = frameSize;
  d->Channels = header.nb_channels;
  if (d->Channels > 1) {
    auto* stereo = Speex()->speex_stereo_state_init();
    if (!stereo) return ERR_OUT_OF_MEMORY;
    d->Stereo = stereo;
    d->StereoHandler = {};
    d->StereoHandler.callback_id = SPEEX_INBAND_STEREO;
    d->StereoHandler.func = Speex()->speex_std_stereo_request_handler;
    // Stereo messages inside the bit stream update this state through the handler; Speex_Process
    // uses the same state to spread each decoded frame over two channels.
    d->StereoHandler.data = stereo;
    Speex()->speex_decoder_ctl(d->Decoder, SPEEX_SET_HANDLER, &d->StereoHandler);
  }
  spx_int32_t rate = header.rate;
  Speex()->speex_decoder_ctl(d->Decoder, SPEEX_SET_SAMPLING_RATE, &rate);
  Speex()->speex_bits_init(&d->Bits);
  Speex()->speex_bits_init(&d->Held);
  d->BitsReady = 1;
  d->FramesLeft = 0;
  // The output format is taken from the Speex header, whose rate and channels may differ from
  // those of the input format.
  PacketFormat source{};
  source.Type = PACKET_AUDIO;
  source.Audio.SampleRate = header.rate;
  source.Audio.Channels = header.nb_channels;
  // The library's integer decoder gives full-scale 16-bit samples: said to
  // be 15-bit, they would play twice as loud and clip.
  Packet_FormatSetPcm(&codec->OutFormat, &source, 16);
  return ERR_NONE;
}

void Speex_Flush(Codec* codec) {
  SpeexDecoder* d = AsDecoder(codec);
  // The decoder's own memory is not reset here, so the first frames after a flush still build on
  // the old position; they are decoded but not output.
  d->DropCount = SPEEX_DROP_AFTER_FLUSH;
  d->FramesLeft = d->HeldWaiting = 0;
}

int Speex_Process(Codec* codec, const Packet* packet, const FlowState*) {
  SpeexDecoder* d = AsDecoder(codec);
  if (!d->Decoder) return ERR_NEED_MORE_DATA;
  Packet& out = codec->PendingPacket;
  if (packet) {
    // A packet at time 0 is the start of the stream, where nothing should be lost.
    if (packet->RefTime == 0) d->DropCount = 0;
    if (d->ExtraHeaders > 0) {
      --d->ExtraHeaders;
      return ERR_NEED_MORE_DATA;
    }
    const int length = packet->Data[0] && packet->Length > 0 ? packet->Length : 0;
    const Tick time = packet->RefTime >= 0 ? packet->RefTime : TICK_NOT_SET;
    // Bits still has frames to give, so the new packet must wait. The frame output next belongs to
    // the older packet and so carries no time.
    if (d->FramesLeft > 0 && !d->HeldWaiting) {
      Speex()->speex_bits_read_from(&d->Held, static_cast<const char*>(packet->Data[0]), length);
      d->HeldWaiting = 1;
      d->HeldTime = time;
      out.RefTime = TICK_NOT_SET;
    } else {
      Speex()->speex_bits_read_from(&d->Bits, static_cast<const char*>(packet->Data[0]), length);
      d->FramesLeft = d->FramesPerPacket;
      out.RefTime = time;
    }
  } else {
    // Without a new packet the call goes on with the bits already held, and only the first frame
    // after a packet is taken up gets a time.
    out.RefTime = TICK_NOT_SET;
  }
  for (;;) {
    if (d->FramesLeft <= 0 && d->HeldWaiting) {
      // Exchanges the two structures with the storage they own, so no bits are copied and both
      // remain valid for reuse and for Close.
      std::swap(d->Bits, d->Held);
      d->HeldWaiting = 0;
      d->FramesLeft = d->FramesPerPacket;
      // The time kept with the waiting packet now goes to its first frame.
      out.RefTime = d->HeldTime;
    }
    if (d->FramesLeft <= 0) return ERR_NEED_MORE_DATA;
    const int result = Speex()->speex_decode_int(d->Decoder, &d->Bits, d->Frame);
    if (result == -1) {
      // A packet may hold fewer frames than the header says; clearing the count lets the next
      // packet be read straight into Bits.
      d->FramesLeft = 0;  // the end of the stream's bits
      return ERR_NEED_MORE_DATA;
    }
    // -2 reports a corrupt stream; the other two tests catch a frame that read past the end of its
    // packet. The rest of the packet is given up.
    if (result == -2 || d->Bits.overflow || Speex()->speex_bits_remaining(&d->Bits) < 0) {
      d->FramesLeft = 0;
      return ERR_INVALID_DATA;
    }
    if (d->Channels > 1)
      Speex()->speex_decode_stereo_int(d->Frame, d->FrameSize, static_cast<SpeexStereoState*>(d->Stereo));
    // Counted before the drop test, since a discarded frame has used its bits too.
    --d->FramesLeft;
    if (d->DropCount > 0) {
      --d->DropCount;
      // Goes on to the next frame within the same call, moving to the held packet if this one is
      // used up.
      continue;
    }
    out.Data[0] = d->Frame;
    // Samples per channel, times channels, times two bytes: 160 samples in stereo make 640 bytes.
    out.Length = d->FrameSize * d->Channels * 2;
    out.Key = 0;
    return 0;
  }
}

// A single class is enough, as the band and channel count come from the header and not from the
// content type.
const MetaEntry g_SpeexDecoderClasses[] = {
    MetaClass(SPEEX_DECODER_CLASS),
    MetaSize<SpeexDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0xCD00"),
    MetaCreate<SpeexCreate>(),
    MetaDelete<SpeexDelete>(),
    MetaEnd(CODEC_CLASS),
};
