// GSM 06.10 through libgsm: block gathering as the ADPCM codecs do it, one
// gsm_decode per 33-byte frame (two per WAV49 block).
#include "audio/speech/gsm.h"

#include <gsm/gsm.h>

#include "audio/speech/adpcm.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"
#include "platform/os/system_library.h"

namespace {

// libgsm's functions, loaded when the first such file opens (a run that
// plays none does not load the library at start-up); NULL when it cannot be.
#define GSM_FUNCTIONS(X) X(gsm_destroy) X(gsm_create) X(gsm_option) X(gsm_decode)
// Turns a byte stream of GSM frames into mono 16-bit PCM, one block per call. Setting the input
// rebuilds the libgsm state and fixes the block size from the node's class; processing then
// collects packet bytes in Input, takes a block once enough have arrived and decodes it into Pcm
// inside the node. The output packet points at Pcm, so its samples last only until the next block
// is decoded.
PLAT_CODEC_LIBRARY(GsmApi, Gsm, GSM_FUNCTIONS, VELMORA_GSM_LIBRARY)

GsmDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<GsmDecoder*>(codec); }

constexpr size_t kInputGrow = 1024;

void Close(GsmDecoder* d) {
  // A non-null handle means the library was loaded, so Gsm() needs no test here. Clearing the
  // handle lets Close run again, as on a new input followed by deletion.
  if (d->Library) Gsm()->gsm_destroy(static_cast<gsm>(d->Library));
  d->Library = nullptr;
}

ErrorCode GsmCreate(GsmDecoder* d) {
  d->Base.UpdateInput = Gsm_UpdateInput;
  d->Base.Flush = Gsm_Flush;
  d->Base.Process = Gsm_Process;
  return ERR_NONE;
}

void GsmDelete(GsmDecoder* d) {
  Close(d);
  Buffer_Free(&d->Input);
}

}  // namespace

ErrorCode Gsm_UpdateInput(Codec* codec) {
  GsmDecoder* d = AsDecoder(codec);
  Buffer_Free(&d->Input);
  // Done before the type test, so an input that is not audio leaves no handle and Gsm_Process just
  // asks for more data.
  Close(d);
  PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  if (!Gsm()) return ERR_NOT_SUPPORTED;
  gsm library = Gsm()->gsm_create();
  if (!library) return ERR_OUT_OF_MEMORY;
  d->Library = library;
  // in refers to the codec's own InFormat, so the mono channel count and the byte rate below are
  // written back to it.
  in.Audio.Channels = 1;
  const bool wav49 = Node_ClassId(&codec->Base) == GSM_MS_DECODER_CLASS;
  if (wav49) {
    int on = 1;
    (void)Gsm()->gsm_option(library, GSM_OPT_WAV49, &on);
  }
  d->BlockSize = wav49 ? GSM_MS_BLOCK_BYTES : GSM_FRAME_BYTES;
  const int32_t samples = wav49 ? 2 * GSM_FRAME_SAMPLES : GSM_FRAME_SAMPLES;
  // Example: at 8000 Hz, 33 bytes per 160 samples make 1650 bytes a second, and 65 per 320 make
  // 1625.
  in.ByteRate = static_cast<int32_t>(MulDiv64(in.Audio.SampleRate, d->BlockSize, samples));
  Packet_FormatSetPcm(&codec->OutFormat, &in, 16);
  return ERR_NONE;
}

void Gsm_Flush(Codec* codec) {
  GsmDecoder* d = AsDecoder(codec);
  // Drops a partly gathered block, so bytes from before the flush are not joined to those after
  // it; the libgsm state is kept.
  if (d->Input.Block) Buffer_Clear(&d->Input);
}

int Gsm_Process(Codec* codec, const Packet* packet, const FlowState*) {
  GsmDecoder* d = AsDecoder(codec);
  if (!d->Library) return ERR_NEED_MORE_DATA;
  if (const ErrorCode e = Adpcm_BufferInput(codec, &d->Input, packet, kInputGrow)) return e;
  uint8_t* block = Buffer_Read(&d->Input, static_cast<size_t>(d->BlockSize));
  if (!block) return ERR_NEED_MORE_DATA;
  const auto library = static_cast<gsm>(d->Library);
  if (Gsm()->gsm_decode(library, block, d->Pcm) != 0) return ERR_INVALID_DATA;
  int32_t samples = GSM_FRAME_SAMPLES;
  if (d->BlockSize == GSM_MS_BLOCK_BYTES) {
    // The second frame of a WAV49 block takes the remaining 32 bytes.
    if (Gsm()->gsm_decode(library, block + GSM_FRAME_BYTES, d->Pcm + GSM_FRAME_SAMPLES) != 0) return ERR_INVALID_DATA;
    samples *= 2;
  }
  Packet& out = codec->PendingPacket;
  out.Data[0] = d->Pcm;
  // Two bytes a sample: 320 bytes for a plain frame, 640 for a WAV49 block.
  out.Length = samples * 2;
  out.Key = 0;
  return 0;
}

// GSMS adds only its name and content type to GSMC; its class id is what makes Gsm_UpdateInput
// choose the 65-byte blocks.
const MetaEntry g_GsmDecoderClasses[] = {
    MetaClass(GSM_DECODER_CLASS),
    MetaSize<GsmDecoder>(),
    MetaText(CTEXT_NAME, u"GSM610"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x10031"),
    MetaCreate<GsmCreate>(),
    MetaDelete<GsmDelete>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(GSM_MS_DECODER_CLASS),
    MetaText(CTEXT_NAME, u"GSM610 MS"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0031"),
    MetaEnd(GSM_DECODER_CLASS),
};
