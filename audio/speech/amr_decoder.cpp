// AMR decoding through opencore-amr's decoder interfaces: frames are cut
// from the buffered input by their header byte and decoded one per output;
// the decoders conceal damaged frames themselves.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>

#include <cstring>

#include "audio/speech/adpcm.h"
#include "audio/speech/amr.h"
#include "framework/object/class.h"
#include "platform/os/system_library.h"

namespace {

// opencore-amr's decoders, each library loaded when the first file of its
// kind opens (a run that plays none does not load them at start-up); NULL
// when it cannot be.
#define AMRNB_FUNCTIONS(X) X(Decoder_Interface_init) X(Decoder_Interface_exit) X(Decoder_Interface_Decode)
#define AMRWB_FUNCTIONS(X) X(D_IF_init) X(D_IF_exit) X(D_IF_decode)
PLAT_CODEC_LIBRARY(AmrNbApi, AmrNb, AMRNB_FUNCTIONS, VELMORA_AMRNB_LIBRARY)
PLAT_CODEC_LIBRARY(AmrWbApi, AmrWb, AMRWB_FUNCTIONS, VELMORA_AMRWB_LIBRARY)

AmrDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<AmrDecoder*>(codec); }

constexpr size_t kInputGrow = 256;
constexpr char kNbMagic[] = "#!AMR\n";
constexpr char kWbMagic[] = "#!AMR-WB\n";

void* Open(bool wide) { return wide ? AmrWb()->D_IF_init() : AmrNb()->Decoder_Interface_init(); }

void Close(AmrDecoder* d) {
  if (!d->Library) return;
  if (d->Wide)
    AmrWb()->D_IF_exit(d->Library);
  else
    AmrNb()->Decoder_Interface_exit(d->Library);
  d->Library = nullptr;
}

ErrorCode UpdateInput(Codec* codec, bool wide) {
  AmrDecoder* d = AsDecoder(codec);
  Close(d);
  Buffer_Free(&d->Input);
  PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  d->Wide = wide;
  if (wide ? !AmrWb() : !AmrNb()) return ERR_NOT_SUPPORTED;
  d->Library = Open(wide);
  if (!d->Library) return ERR_OUT_OF_MEMORY;
  in.Audio.SampleRate = wide ? 16000 : 8000;
  in.Audio.Channels = 1;
  Packet_FormatSetPcm(&codec->OutFormat, &in, 16);
  return ERR_NONE;
}

int Process(Codec* codec, const Packet* packet) {
  AmrDecoder* d = AsDecoder(codec);
  if (!d->Library) return ERR_NEED_MORE_DATA;
  ByteBuffer& in = d->Input;
  if (const ErrorCode e = Adpcm_BufferInput(codec, &in, packet, kInputGrow)) return e;
  const size_t magic = d->Wide ? sizeof(kWbMagic) - 1 : sizeof(kNbMagic) - 1;
  size_t held = static_cast<size_t>(in.Write - in.Read);
  if (held < 1) return ERR_NEED_MORE_DATA;
  if (held > magic && std::memcmp(in.Read, d->Wide ? kWbMagic : kNbMagic, magic) == 0) {
    in.Read += magic;
    held -= magic;
  }
  const int32_t frame = d->Wide ? Amr_WbFrameBytes(in.Read[0]) : Amr_NbFrameBytes(in.Read[0]);
  const uint8_t* bits = Buffer_Read(&in, static_cast<size_t>(frame));
  if (!bits) return ERR_NEED_MORE_DATA;
  // The decoders may read a frame's full size for its type: the buffer
  // keeps BUFFER_SPARE readable bytes after its data.
  if (d->Wide)
    AmrWb()->D_IF_decode(d->Library, bits, d->Pcm, 0);
  else
    AmrNb()->Decoder_Interface_Decode(d->Library, bits, d->Pcm, 0);
  Packet& out = codec->PendingPacket;
  out.Data[0] = d->Pcm;
  out.Length = (d->Wide ? 320 : 160) * 2;
  out.Key = 0;
  return 0;
}

void Flush(Codec* codec) {
  AmrDecoder* d = AsDecoder(codec);
  if (d->Input.Block) Buffer_Clear(&d->Input);
  if (!d->Library) return;
  // The decoder interfaces have no reset: a new decoder starts afresh.
  const bool wide = d->Wide != 0;
  Close(d);
  d->Library = Open(wide);
}

ErrorCode NbCreate(AmrDecoder* d) {
  d->Base.UpdateInput = Amr_NbUpdateInput;
  d->Base.Flush = Amr_NbFlush;
  d->Base.Process = Amr_NbProcess;
  return ERR_NONE;
}

ErrorCode WbCreate(AmrDecoder* d) {
  d->Base.UpdateInput = Amr_WbUpdateInput;
  d->Base.Flush = Amr_WbFlush;
  d->Base.Process = Amr_WbProcess;
  d->Wide = 1;
  return ERR_NONE;
}

void AmrDelete(AmrDecoder* d) {
  Close(d);
  Buffer_Free(&d->Input);
}

}  // namespace

ErrorCode Amr_NbUpdateInput(Codec* codec) { return UpdateInput(codec, false); }
ErrorCode Amr_WbUpdateInput(Codec* codec) { return UpdateInput(codec, true); }
int Amr_NbProcess(Codec* codec, const Packet* packet, const FlowState*) { return Process(codec, packet); }
int Amr_WbProcess(Codec* codec, const Packet* packet, const FlowState*) { return Process(codec, packet); }
void Amr_NbFlush(Codec* codec) { Flush(codec); }
void Amr_WbFlush(Codec* codec) { Flush(codec); }

const MetaEntry g_AmrDecoderClasses[] = {
    MetaClass(AMR_NB_DECODER_CLASS),
    MetaSize<AmrDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0057"),
    MetaCreate<NbCreate>(),
    MetaDelete<AmrDelete>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(AMR_WB_DECODER_CLASS),
    MetaSize<AmrDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0058"),
    MetaCreate<WbCreate>(),
    MetaDelete<AmrDelete>(),
    MetaEnd(CODEC_CLASS),
};
