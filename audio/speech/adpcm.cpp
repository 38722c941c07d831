// The ADPCM codec family: block gathering and timing in the base, one
// block decoder per class.
#include "audio/speech/adpcm.h"

#include <algorithm>
#include <cstdlib>

#include "base/byte_order.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

namespace {

// Turns buffered packet bytes into 16-bit PCM, one block per Adpcm_Process call. Adpcm_UpdateInput
// has to accept the format first: it sets BlockSize, without which Adpcm_Process does nothing, and
// sizes the one output array that each decoded block overwrites. Adpcm_BufferInput then times and
// appends the packet, and the node's class id picks the block decoder. G.726 and QuickTime IMA4
// carry state from block to block in the node, which Adpcm_Flush resets; MS and WAV IMA start from
// each block's own header.
AdpcmDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<AdpcmDecoder*>(codec); }

constexpr size_t kInputGrow = 1024;

constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the low three bits of a code: small differences shrink the step slowly, large ones
// raise it fast.
constexpr int8_t kImaIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaMaxIndex = 88;

// Predictor weights with 8 fraction bits, so 256 is 1.0. The pair 512, -256 extends a line:
// samples 90 then 100 predict 110.
constexpr int16_t kMsCoef1[7] = {256, 512, 0, 192, 240, 460, 392};
constexpr int16_t kMsCoef2[7] = {0, -256, 0, 64, 0, -208, -232};
// Step factors with 8 fraction bits, indexed by the raw nibble: entries 8 to 15 belong to the
// codes -8 to -1, so the largest factor, 768, goes with -8.
constexpr int16_t kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Without a floor a delta of 0 would stay 0 through every later multiplication.
constexpr int32_t kMsMinDelta = 16;
// Keeps delta x adaptation and code x delta within 32 bits on any input.
constexpr int32_t kMsMaxDelta = INT32_MAX / 768;

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

struct ImaState {
  int32_t Predictor;
  int32_t Index;
  // Scales the step by one multiplication, (2 x code + 1) / 8, and truncates once. At step 7, code
  // 7 gives 7 x 15 >> 3 = 13, where the shifts in Adpcm_DecodeImaQt give 0 + 7 + 3 + 1 = 11, so
  // the two are not interchangeable.
  int16_t Next(int code) {
    const int32_t step = kImaSteps[Index];
    const int32_t diff = step * (2 * (code & 7) + 1) >> 3;
    Predictor = Clamp16((code & 8) ? Predictor - diff : Predictor + diff);
    Index = std::clamp(Index + kImaIndexAdjust[code & 7], 0, kImaMaxIndex);
    return static_cast<int16_t>(Predictor);
  }
};

// Header fields can exceed the step table, which ends at 88; callers pass unsigned fields, so no
// lower bound is needed.
int HeaderIndex(int index) { return std::min(index, kImaMaxIndex); }

FourCC ClassOf(const AdpcmDecoder* d) { return Node_ClassId(&d->Base.Base); }

// The block size the format asks for, or 0 when the format cannot be
// decoded safely: a block too short for its headers, an IMA stereo block
// whose data is not whole groups of 4 bytes per channel, more channels than
// the output carries.
int32_t CheckedBlockSize(FourCC id, const PacketFormat& in) {
  const int32_t channels = in.Audio.Channels;
  if (channels < 1 || channels > 2) return 0;
  // The format's block alignment is ignored here. 120 bytes are 960 bits, a whole and even number
  // of codes at 2, 3, 4 or 5 bits (480, 320, 240, 192), so no code straddles two blocks and each
  // full block starts on the first channel.
  if (id == G726_DECODER_CLASS) return ADPCM_G726_BLOCK;
  if (id == IMA_QT_ADPCM_CLASS) return ADPCM_IMA4_BLOCK * channels;
  const int32_t block = in.Audio.BlockAlign != 0 ? in.Audio.BlockAlign : ADPCM_DEFAULT_BLOCK;
  if (block <= 0 || block > ADPCM_MAX_BLOCK) return 0;
  // The MS header takes 7 bytes per channel: coefficient index, delta and two samples.
  if (id == MS_ADPCM_CLASS) return block >= 7 * channels ? block : 0;
  if (block < 4 * channels) return 0;
  if (channels == 2 && (block - 8) % 8 != 0) return 0;
  return block;
}

ErrorCode AdpcmCreate(AdpcmDecoder* d) {
  d->Base.UpdateInput = Adpcm_UpdateInput;
  d->Base.Flush = Adpcm_Flush;
  d->Base.Process = Adpcm_Process;
  return ERR_NONE;
}

// Frees what Adpcm_UpdateInput and Adpcm_BufferInput allocated; creation itself allocates nothing.
void AdpcmDelete(AdpcmDecoder* d) {
  Buffer_Free(&d->Input);
  Array_FreeStorage(&d->Output);
}

}  // namespace

int32_t Adpcm_DecodeIma(const uint8_t* block, int32_t size, int channels, int16_t* out) {
  ImaState state[2];
  int16_t* o = out;
  bool damaged = false;
  for (int c = 0; c < channels; ++c) {
    const uint8_t* h = block + 4 * c;
    // Only noted here: decoding goes on with the clamped index, so a damaged block still yields
    // its full number of samples and the timing holds.
    damaged = damaged || h[2] > kImaMaxIndex;
    state[c] = {static_cast<int16_t>(Le16(h)), HeaderIndex(h[2])};
    *o++ = static_cast<int16_t>(state[c].Predictor);
  }
  const uint8_t* p = block + 4 * channels;
  const uint8_t* end = block + size;
  if (channels == 1) {
    for (; p < end; ++p) {
      *o++ = state[0].Next(*p & 15);
      *o++ = state[0].Next(*p >> 4);
    }
  } else {
    // Groups of 4 bytes per channel: left group, right group.
    for (; p + 8 <= end; p += 8) {
      // The bytes hold eight codes of one channel, then eight of the other, so a group is decoded
      // into frames before it is written interleaved.
      int16_t frames[8][2];
      for (int i = 0; i < 4; ++i) {
        frames[2 * i][0] = state[0].Next(p[i] & 15);
        frames[2 * i][1] = state[1].Next(p[4 + i] & 15);
        frames[2 * i + 1][0] = state[0].Next(p[i] >> 4);
        frames[2 * i + 1][1] = state[1].Next(p[4 + i] >> 4);
      }
      for (const auto& frame : frames) {
        *o++ = frame[0];
        *o++ = frame[1];
      }
    }
  }
  // A step index no encoder writes marks a damaged block: its codes would
  // be read at the largest steps, a burst at full scale. It plays silent.
  if (damaged) std::fill(out, o, int16_t{0});
  return static_cast<int32_t>(o - out);
}

int32_t Adpcm_DecodeImaQt(AdpcmImaState* states, const uint8_t* block, int channels, int16_t* out) {
  constexpr int kFrames = 64;
  constexpr int32_t kHeaderPrecision = 0x7F;  // the predictor bits the header drops
  for (int c = 0; c < channels; ++c) {
    const uint8_t* p = block + ADPCM_IMA4_BLOCK * c;
    AdpcmImaState& s = states[c];
    // The header packs the predictor's top 9 bits and a 7-bit index. Bytes 0x12 0x94 give
    // predictor 0x1280 = 4736 and index 20; a running state of 4800 at index 20 differs by 64 and
    // is kept, preserving the low bits.
    const int32_t predictor = static_cast<int16_t>(p[0] << 8 | (p[1] & 0x80));
    const int32_t index = p[1] & 0x7F;
    // An index above 88 cannot equal the running one, which stays clamped, so it always leads to a
    // reload through HeaderIndex.
    if (index != s.Index || std::abs(predictor - s.Predictor) > kHeaderPrecision) {
      s.Predictor = predictor;
      s.Index = HeaderIndex(index);
    }
    auto next = [&s](int code) {
      const int32_t step = kImaSteps[s.Index];
      int32_t diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      s.Predictor = Clamp16((code & 8) ? s.Predictor - diff : s.Predictor + diff);
      s.Index = std::clamp(s.Index + kImaIndexAdjust[code & 7], 0, kImaMaxIndex);
      return static_cast<int16_t>(s.Predictor);
    };
    for (int i = 0; i < kFrames / 2; ++i) {
      out[(2 * i) * channels + c] = next(p[2 + i] & 15);
      out[(2 * i + 1) * channels + c] = next(p[2 + i] >> 4);
    }
  }
  return kFrames * channels;
}

int32_t Adpcm_DecodeMs(const uint8_t* block, int32_t size, int channels, int16_t* out) {
  struct MsState {
    int32_t Coef1, Coef2, Delta, Sample1, Sample2;
  } state[2];
  const uint8_t* p = block;
  for (int c = 0; c < channels; ++c) {
    // Seven coefficient pairs exist; a larger index is held to the last one to stay inside the
    // tables.
    const int index = std::min<int>(*p++, 6);
    state[c].Coef1 = kMsCoef1[index];
    state[c].Coef2 = kMsCoef2[index];
  }
  for (int c = 0; c < channels; ++c, p += 2)
    state[c].Delta = std::min<int32_t>(static_cast<int16_t>(Le16(p)), kMsMaxDelta);
  for (int c = 0; c < channels; ++c, p += 2) state[c].Sample1 = static_cast<int16_t>(Le16(p));
  for (int c = 0; c < channels; ++c, p += 2) state[c].Sample2 = static_cast<int16_t>(Le16(p));
  int16_t* o = out;
  // Sample2 is the older of the two header samples, so it is output first.
  for (int c = 0; c < channels; ++c) *o++ = static_cast<int16_t>(state[c].Sample2);
  for (int c = 0; c < channels; ++c) *o++ = static_cast<int16_t>(state[c].Sample1);
  auto next = [](MsState& s, int nibble) {
    // The nibble is a signed 4-bit code: 13 means -3.
    const int32_t code = nibble >= 8 ? nibble - 16 : nibble;
    const int32_t predictor = Clamp16(((s.Sample1 * s.Coef1 + s.Sample2 * s.Coef2) >> 8) + code * s.Delta);
    s.Sample2 = s.Sample1;
    s.Sample1 = predictor;
    // Delta 100 with nibble 7 becomes 100 x 614 >> 8 = 239, with nibble 3 it shrinks to 89. A
    // negative delta from the header also ends at the floor, as its product is below it.
    const int32_t product = s.Delta * kMsAdaptation[nibble];
    s.Delta = product < kMsMinDelta << 8 ? kMsMinDelta : std::min(product >> 8, kMsMaxDelta);
    return static_cast<int16_t>(predictor);
  };
  // In mono this is channel 0 again, so a byte holds two successive samples; in stereo it holds
  // one frame.
  const int second = channels - 1;  // the low nibble's channel
  for (const uint8_t* end = block + size; p < end; ++p) {
    *o++ = next(state[0], *p >> 4);
    *o++ = next(state[second], *p & 15);
  }
  return static_cast<int32_t>(o - out);
}

int32_t Adpcm_DecodeG726(G726State* states, G726VariantState* variant, const uint8_t* block, int32_t size,
                         int channels, int bits, int16_t* out) {
  if (bits < 2 || bits > 5) return 0;
  // Codes are packed most significant first, across byte boundaries for 3
  // and 5 bits (eight codes in 3 or 5 bytes).
  int16_t* o = out;
  int channel = 0;
  const int mask = (1 << bits) - 1;
  uint32_t held = 0;
  int heldBits = 0;
  for (int32_t at = 0; at < size; ++at) {
    // At most 4 bits are left over from the byte before, so 12 bits are in use and the 16-bit mask
    // loses none. With 3-bit codes, three bytes yield 2, 3 and 3 codes.
    held = (held << 8 | block[at]) & 0xFFFF;
    heldBits += 8;
    while (heldBits >= bits) {
      heldBits -= bits;
      const int code = static_cast<int>(held >> heldBits) & mask;
      *o++ = Clamp16(variant ? G726Variant_Decode(&variant[channel], code, bits)
                             : G726_Decode(&states[channel], code, bits));
      channel = channel + 1 < channels ? channel + 1 : 0;
    }
  }
  return static_cast<int32_t>(o - out);
}

ErrorCode Adpcm_BufferInput(Codec* codec, ByteBuffer* in, const Packet* packet, size_t grow) {
  Packet& out = codec->PendingPacket;
  // Cleared first, so a call without a packet, or with an untimed one, leaves the output untimed.
  out.RefTime = TICK_NOT_SET;
  if (!packet) return ERR_NONE;
  if (packet->RefTime >= 0) {
    // The time of the first buffered byte.
    int64_t time = packet->RefTime;
    // Has to run before the packet is appended, while the buffer holds only older bytes. 500 bytes
    // held at 8000 bytes per second move the time back by 1/16 second.
    if (codec->InFormat.ByteRate > 0) time -= MulDiv64(in->Write - in->Read, TICKSPERSEC, codec->InFormat.ByteRate);
    out.RefTime = static_cast<Tick>(std::max<int64_t>(time, 0));
  }
  Buffer_Consume(in, 0);
  if (packet->Length > 0 && packet->Data[0] && !Buffer_Write(in, packet->Data[0], static_cast<size_t>(packet->Length), grow))
    return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

ErrorCode Adpcm_UpdateInput(Codec* codec) {
  AdpcmDecoder* d = AsDecoder(codec);
  Buffer_Free(&d->Input);
  Array_FreeStorage(&d->Output);
  // Stays 0 for a non-audio or refused format, which keeps Adpcm_Process from decoding.
  d->BlockSize = 0;
  const PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  const int32_t block = CheckedBlockSize(ClassOf(d), in);
  if (block <= 0) return ERR_INVALID_DATA;
  Packet_FormatSetPcm(&codec->OutFormat, &in, 16);
  d->BlockSize = block;
  d->Channels = in.Audio.Channels;
  d->CodeBits = in.Audio.Bits;
  for (G726State& s : d->G726) G726_Init(&s);
  for (G726VariantState& s : d->G726Variant) G726Variant_Init(&s);
  d->G726UsesVariant = ClassOf(d) == G726_DECODER_CLASS &&
                       G726Variant_Marked(in.Audio.BlockAlign, in.Audio.Bits, in.Audio.Channels);
  for (AdpcmImaState& s : d->ImaQt) s = {};
  // Eight bytes per input byte is the densest case: 2-bit G.726 codes give four 16-bit samples per
  // byte. The decoders do not check the output's end, so a denser codec would need a larger
  // factor.
  if (!Array_Resize(&d->Output, static_cast<size_t>(block) * 8, 0)) return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

void Adpcm_Flush(Codec* codec) {
  AdpcmDecoder* d = AsDecoder(codec);
  for (G726State& s : d->G726) G726_Init(&s);
  for (G726VariantState& s : d->G726Variant) G726Variant_Init(&s);
  for (AdpcmImaState& s : d->ImaQt) s = {};
  if (d->Input.Block) Buffer_Clear(&d->Input);
}

// Answers ERR_NEED_MORE_DATA until a whole block is buffered. A call without a packet decodes a
// block left over from earlier packets.
int Adpcm_Process(Codec* codec, const Packet* packet, const FlowState* state) {
  AdpcmDecoder* d = AsDecoder(codec);
  if (d->BlockSize <= 0) return ERR_NEED_MORE_DATA;
  ByteBuffer& in = d->Input;
  if (const ErrorCode e = Adpcm_BufferInput(codec, &in, packet, kInputGrow)) return e;
  int32_t blockSize = d->BlockSize;
  const uint8_t* block = Buffer_Read(&in, static_cast<size_t>(blockSize));
  // At the end of the stream (no packet, but a state) G.726's last block
  // is what is left: its blocks are only this decoder's unit, not the
  // stream's.
  const auto left = static_cast<int32_t>(in.Write - in.Read);
  if (!block && !packet && state && ClassOf(d) == G726_DECODER_CLASS && left > 0) {
    blockSize = left;
    block = Buffer_Read(&in, static_cast<size_t>(blockSize));
  }
  if (!block) return ERR_NEED_MORE_DATA;
  auto* pcm = Array_Data<int16_t>(&d->Output);
  int32_t samples = 0;
  switch (ClassOf(d)) {
    case MS_ADPCM_CLASS:
      samples = Adpcm_DecodeMs(block, d->BlockSize, d->Channels, pcm);
      break;
    case IMA_ADPCM_CLASS:
      samples = Adpcm_DecodeIma(block, d->BlockSize, d->Channels, pcm);
      break;
    case IMA_QT_ADPCM_CLASS:
      samples = Adpcm_DecodeImaQt(d->ImaQt, block, d->Channels, pcm);
      break;
    case G726_DECODER_CLASS:
      samples = Adpcm_DecodeG726(d->G726, d->G726UsesVariant ? d->G726Variant : nullptr, block, blockSize, d->Channels,
                                 d->CodeBits, pcm);
      break;
    default:
      break;
  }
  Packet& out = codec->PendingPacket;
  // Points into the node's own array, so the samples last only until the next block is decoded or
  // the input changes.
  out.Data[0] = pcm;
  out.Length = samples * 2;
  out.Key = 0;
  return 0;
}

// Size, create and delete stand only on the abstract base. A further codec also needs its class id
// in CheckedBlockSize and in the switch of Adpcm_Process.
const MetaEntry g_AdpcmDecoderClasses[] = {
    MetaClass(ADPCM_DECODER_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<AdpcmDecoder>(),
    MetaCreate<AdpcmCreate>(),
    MetaDelete<AdpcmDelete>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(MS_ADPCM_CLASS),
    MetaText(CTEXT_NAME, u"MS ADPCM"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0002"),
    MetaEnd(ADPCM_DECODER_CLASS, true),

    MetaClass(IMA_ADPCM_CLASS),
    MetaText(CTEXT_NAME, u"IMA ADPCM"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0011"),
    MetaEnd(ADPCM_DECODER_CLASS, true),

    MetaClass(IMA_QT_ADPCM_CLASS),
    MetaText(CTEXT_NAME, u"IMA QuickTime ADPCM"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x10011"),
    MetaEnd(ADPCM_DECODER_CLASS, true),

    MetaClass(G726_DECODER_CLASS),
    MetaText(CTEXT_NAME, u"G.726 ADPCM"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0045"),
    MetaEnd(ADPCM_DECODER_CLASS),
};
