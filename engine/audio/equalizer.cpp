/*
 * Turns incoming PCM packets into planar Q27 samples, filters them in place and passes them on as
 * the codec's pending packet. UpdateInput sets up the converter and a fresh filter state for each
 * audio format, and until that has succeeded Process asks for more data. Settings live in the
 * node's own fields, written through the class table or by Equalizer_SetAll. They reach the filter
 * only through Recompute, under the work lock that Process also holds while it converts and
 * filters.
 */
#include "engine/audio/equalizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/audio/pcm.h"
#include "framework/object/class.h"
#include "framework/object/value_text.h"

struct EqualizerWork {
  std::mutex Lock;
  PcmConverter* Converter = nullptr;  // input -> Q27 planes; NULL while no audio input is set up
  // Outgoing packets point into this storage, so their samples last only until the next Process
  // call or FreeConversion.
  std::vector<int32_t> Buffer;        // the converted planes, then the band input
  EqFilter Filter{};
};

namespace {

constexpr uint32_t kSetting = TFLAG_SAVE | TFLAG_SETTING | TFLAG_NOTIFIES;
constexpr uint32_t kGainType = TYPE_INT | TFLAG_OMIT_EMPTY | kSetting;
constexpr uint32_t kSwitchType = Type_WithFormat(TYPE_BOOL | TFLAG_OMIT_EMPTY | kSetting, DISPLAY_CHECKBOX);
constexpr int32_t kQ27Bits = 28;  // Packet_FormatSetPcm: 28 bits make FracBits 27
constexpr int32_t kMaxInputChannels = 4;

// These casts rely on Base being the first member of Equalizer, so nothing may be placed before
// it.
Equalizer* AsEqualizer(Node* node) { return reinterpret_cast<Equalizer*>(node); }
Equalizer* AsEqualizer(Codec* codec) { return reinterpret_cast<Equalizer*>(codec); }

// Under the work lock.
void Recompute(Equalizer* e) {
  // With normalisation on, NormGain survives this, so moving a band in mid-stream does not reset
  // the level reached so far.
  EqFilter_SetCoefficients(&e->Work->Filter, e->Bands, e->PreAmp, e->VolNorm != 0);
}

void FreeConversion(EqualizerWork* w) {
  PcmConv_Destroy(w->Converter);
  w->Converter = nullptr;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<int32_t>().swap(w->Buffer);
}


// Tears the old conversion down first, so every early return leaves Converter null and Process
// idle.
ErrorCode UpdateInput(Codec* codec) {
  Equalizer* e = AsEqualizer(codec);
  EqualizerWork* w = e->Work;
  std::lock_guard<std::mutex> lock(w->Lock);
  FreeConversion(w);
  const PacketFormat& in = codec->InFormat;
  if (in.Type != PACKET_AUDIO) return ERR_NONE;
  if (!e->Use || in.Audio.Channels > kMaxInputChannels) return ERR_INVALID_PARAM;  // the graph leaves it out
  PacketFormat& out = codec->OutFormat;
  Packet_FormatSetPcm(&out, &in, kQ27Bits);
  // Every channel of the input (up to four) keeps its own plane.
  out.Audio.Channels = in.Audio.Channels;
  out.Audio.ChannelMask = in.Audio.ChannelMask;
  // Widens only the word: the values stay Q27, which leaves room for peaks up to 16 times full
  // scale before 32 bits wrap.
  out.Audio.Bits = 32;
  out.Audio.Flags = AF_PLANAR;
  w->Converter = PcmConv_Create(nullptr);
  if (!w->Converter || PcmConv_Configure(w->Converter, &out.Audio, &in.Audio, false, false) != ERR_NONE) {
    FreeConversion(w);
    return ERR_OUT_OF_MEMORY;
  }
  // Must precede Recompute, which with normalisation on would carry over the attenuation reached
  // on the previous input.
  w->Filter.NormGain = EQ_ONE;
  Recompute(e);
  EqFilter_ClearHistory(&w->Filter);
  return ERR_NONE;
}

// Drops the delayed samples and resonator outputs, so audio from before the flush does not ring
// into what follows. Coefficients and NormGain stay.
void Flush(Codec* codec) {
  EqualizerWork* w = AsEqualizer(codec)->Work;
  std::lock_guard<std::mutex> lock(w->Lock);
  EqFilter_ClearHistory(&w->Filter);
}

int Process(Codec* codec, const Packet* packet, const FlowState*) {
  if (!packet) return ERR_NEED_MORE_DATA;
  EqualizerWork* w = AsEqualizer(codec)->Work;
  std::lock_guard<std::mutex> lock(w->Lock);
  if (!w->Converter) return ERR_NEED_MORE_DATA;
  const int32_t channels = std::clamp(codec->OutFormat.Audio.Channels, 1, MAXPLANES);
  const int32_t planeBytes = PcmConv_OutputSize(w->Converter, std::max(packet->Length, 0), PCM_RATE_ONE);
  const auto samples = static_cast<size_t>(planeBytes) / sizeof(int32_t);
  try {
    // One plane per channel plus one for the band input: 2 channels of 1000 samples need 3000
    // values, with planes at 0 and 1000 and the band input at 2000. The buffer only grows here.
    if (w->Buffer.size() < (channels + 1) * samples) w->Buffer.resize((channels + 1) * samples);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  int32_t* planes[MAXPLANES] = {};
  void* dst[MAXPLANES] = {};
  // Taken after the resize, since growing the vector moves its storage.
  for (int32_t c = 0; c < channels; ++c) dst[c] = planes[c] = w->Buffer.data() + c * samples;
  const void* src[MAXPLANES] = {packet->Data[0], packet->Data[1], packet->Data[2], packet->Data[3]};
  // Goes in as the room per plane in bytes and comes back as the bytes written, so count may be
  // smaller than samples.
  int32_t made = planeBytes;
  int32_t used = std::max(packet->Length, 0);
  PcmConv_Convert(w->Converter, dst, src, &made, &used, PCM_RATE_ONE, PCM_GAIN_ONE);
  const int32_t count = made / static_cast<int32_t>(sizeof(int32_t));
  if (count <= 0) return ERR_NEED_MORE_DATA;
  EqFilter_Run(&w->Filter, planes, channels, count, w->Buffer.data() + channels * samples);

  Packet& p = codec->PendingPacket;
  p = Packet{};
  for (int32_t c = 0; c < channels; ++c) p.Data[c] = planes[c];
  p.Length = count * static_cast<int32_t>(sizeof(int32_t));
  p.RefTime = packet->RefTime;
  return ERR_NONE;
}

ErrorCode Create(Equalizer* e) {
  e->Work = new (std::nothrow) EqualizerWork;
  if (!e->Work) return ERR_OUT_OF_MEMORY;
  // Filter{} leaves this at 0, which EqFilter_UpdateGains would raise only to 0x7FF, close to
  // silence.
  e->Work->Filter.NormGain = EQ_ONE;
  e->Base.UpdateInput = UpdateInput;
  e->Base.Flush = Flush;
  e->Base.Process = Process;
  return ERR_NONE;
}

// Runs before the codec base's destructor, which then finds no members to
// call.
void Delete(Equalizer* e) {
  e->Base.UpdateInput = nullptr;
  e->Base.Flush = nullptr;
  if (!e->Work) return;
  FreeConversion(e->Work);
  delete e->Work;
  e->Work = nullptr;
}

// Use and its toggle.
ErrorCode OnUse(Equalizer* e) {
  // EQ_TOGGLE shares the storage of Use, so a change through either is announced under the one id.
  Node_Notify(&e->Base.Base, EQ_USE);
  return ERR_NONE;
}

// Without a converter nothing is computed, because UpdateInput derives the coefficients from the
// stored fields later. The inner block releases the lock before notifying, so a handler may come
// back into this node without blocking on the non-recursive mutex.
ErrorCode OnGains(Equalizer* e) {
  {
    std::lock_guard<std::mutex> lock(e->Work->Lock);
    if (e->Work->Converter) Recompute(e);
  }
  Node* node = &e->Base.Base;
  Node_Notify(node, EQ_VOLNORM);
  // Relies on EQ_PREAMP (0x180) directly preceding the bands, so the loop covers 0x180 to 0x18a.
  for (uint32_t id = EQ_PREAMP; id < EQ_BAND1 + EQ_BANDS; ++id) Node_Notify(node, id);
  return ERR_NONE;
}

}  // namespace

// Returns the values as set, before the filter clamps them to its narrower dB range.
void Equalizer_GetSettings(Node* node, EqualizerSettings* out) {
  Equalizer* e = AsEqualizer(node);
  out->VolNorm = e->VolNorm;
  out->PreAmp = e->PreAmp;
  std::copy(std::begin(e->Bands), std::end(e->Bands), out->Bands);
}

void Equalizer_SetAll(Node* node, const EqualizerSettings* s) {
  Equalizer* e = AsEqualizer(node);
  // A profile of zeros switches Use off, while a single band at 3 is enough to switch it on.
  bool any = s->VolNorm != 0 || s->PreAmp != 0;
  for (int32_t b : s->Bands) any = any || b != 0;
  e->Use = any ? 1 : 0;
  e->VolNorm = s->VolNorm;
  e->PreAmp = s->PreAmp;
  std::copy(std::begin(s->Bands), std::end(s->Bands), e->Bands);
  {
    std::lock_guard<std::mutex> lock(e->Work->Lock);
    if (e->Work->Converter) Recompute(e);
  }
  Node_Notify(node, EQ_USE);
}

// Settings reach 20 dB either way but Eq_DbGain clamps at 18, so 19 and 20 sound the same as 18.
#define EQ_BAND_PARAM(k)                                  \
  MetaType(EQ_BAND1 + (k), kGainType),                    \
      META_STORE(EQ_BAND1 + (k), TYPE_INT, Equalizer, Bands[k]), \
      MetaPostSet<OnGains>(EQ_BAND1 + (k)),               \
      MetaMin(EQ_BAND1 + (k), EQ_MIN_SETTING),            \
      MetaMax(EQ_BAND1 + (k), EQ_MAX_SETTING)

// EQ_USE and EQ_TOGGLE store into the same field, but only EQ_USE carries the save flag.
const MetaEntry g_EqualizerClass[] = {
    MetaClass(EQUALIZER_CLASS),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(EQUALIZER_PRIORITY),
    MetaSize<Equalizer>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0001"),
    MetaText(CTEXT_PAGE, u"Equalizer"),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),

    MetaName(EQ_USE, u"Use"),
    MetaType(EQ_USE, kSwitchType),
    META_STORE(EQ_USE, TYPE_BOOL, Equalizer, Use),
    MetaPostSet<OnUse>(EQ_USE),
    MetaType(EQ_TOGGLE, TYPE_BOOL | TFLAG_HOTKEY),
    META_STORE(EQ_TOGGLE, TYPE_BOOL, Equalizer, Use),
    MetaPostSet<OnUse>(EQ_TOGGLE),
    MetaName(EQ_VOLNORM, u"VolNorm"),
    MetaType(EQ_VOLNORM, kSwitchType),
    META_STORE(EQ_VOLNORM, TYPE_BOOL, Equalizer, VolNorm),
    MetaPostSet<OnGains>(EQ_VOLNORM),
    MetaName(EQ_PREAMP, u"PreAmp"),
    MetaType(EQ_PREAMP, kGainType),
    META_STORE(EQ_PREAMP, TYPE_INT, Equalizer, PreAmp),
    MetaPostSet<OnGains>(EQ_PREAMP),
    MetaMin(EQ_PREAMP, EQ_MIN_SETTING),
    MetaMax(EQ_PREAMP, EQ_MAX_SETTING),
    MetaName(EQ_BAND1 + 0, u"f1"),
    MetaName(EQ_BAND1 + 1, u"f2"),
    MetaName(EQ_BAND1 + 2, u"f3"),
    MetaName(EQ_BAND1 + 3, u"f4"),
    MetaName(EQ_BAND1 + 4, u"f5"),
    MetaName(EQ_BAND1 + 5, u"f6"),
    MetaName(EQ_BAND1 + 6, u"f7"),
    MetaName(EQ_BAND1 + 7, u"f8"),
    MetaName(EQ_BAND1 + 8, u"f9"),
    MetaName(EQ_BAND1 + 9, u"f10"),
    EQ_BAND_PARAM(0),
    EQ_BAND_PARAM(1),
    EQ_BAND_PARAM(2),
    EQ_BAND_PARAM(3),
    EQ_BAND_PARAM(4),
    EQ_BAND_PARAM(5),
    EQ_BAND_PARAM(6),
    EQ_BAND_PARAM(7),
    EQ_BAND_PARAM(8),
    EQ_BAND_PARAM(9),
    MetaEnd(CODEC_CLASS),
};
