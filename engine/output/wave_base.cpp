/*
 * Gives wave outputs a shared format-opening routine: it closes the old device, chooses a device
 * format and tries fallbacks through the OpenDevice and CloseDevice slots, whose defaults here
 * only report ERR_NOT_SUPPORTED.
 */
#include "engine/output/wave_base.h"

#include "engine/output/wave_format.h"

namespace {

// With refused false, OpenFormat returns this error at once and tries no fallback.
ErrorCode NoOpenDevice(Node*, bool* refused) {
  if (refused) *refused = false;
  return ERR_NOT_SUPPORTED;
}

ErrorCode NoCloseDevice(Node*) { return ERR_NOT_SUPPORTED; }

ErrorCode OpenFormat(Node* node, const PacketFormat* format) {
  auto* w = reinterpret_cast<WaveOutBase*>(node);
  const WaveOutBaseVmt* vmt = WaveOutBase_Vmt(node);
  (void)vmt->CloseDevice(node);
  // Cleared before the checks, so an early return leaves no stale device format.
  Packet_FormatClear(&w->Device);
  if (!format || format->Type == PACKET_NONE) return ERR_NONE;
  if (format->Type != PACKET_AUDIO || format->Audio.FormatTag != WAVE_FORMAT_PCM) return ERR_INVALID_DATA;
  // PCM without channels or a sample rate counts as success, with no device opened.
  if (format->Audio.Channels <= 0 || format->Audio.SampleRate <= 0) return ERR_NONE;
  w->Device = WaveFormat_Choose(format->Audio, Node_GetInt(node, AOUT_QUALITY), Node_GetInt(node, AOUT_STEREO),
                                WaveRules::Base);
  int32_t step = 0;
  for (;;) {
    bool refused = false;
    const ErrorCode e = vmt->OpenDevice(node, &refused);
    if (e == ERR_NONE) return ERR_NONE;
    // Only a refusal leads to another format; running out of them gives ERR_DEVICE, while other
    // errors pass through unchanged.
    if (!refused || !WaveFormat_NextFallback(&w->Device, &step, WaveRules::Base)) {
      Packet_FormatClear(&w->Device);
      return refused ? ERR_DEVICE : e;
    }
  }
}

void DeleteWaveOutBase(WaveOutBase* w) { Packet_FormatClear(&w->Device); }

}  // namespace

const MetaEntry g_WaveBaseClass[] = {
    MetaClass(WAVE_BASE_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<WaveOutBase>(),
    MetaVmtSize<WaveOutBaseVmt>(),
    MetaDelete<DeleteWaveOutBase>(),
    META_METHOD(WaveOutBaseVmt, OpenDevice, NoOpenDevice),
    META_METHOD(WaveOutBaseVmt, CloseDevice, NoCloseDevice),
    META_METHOD(WaveOutBaseVmt, OpenFormat, OpenFormat),
    META_STORE(FLOW_LOW_DELAY, TYPE_BOOL, WaveOutBase, LowDelay),
    MetaEnd(AOUT_CLASS),
};
