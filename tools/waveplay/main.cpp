// waveplay: plays the PCM of a WAV file through the program's wave output
// (WAVE), fed as the player feeds it: packets of 20 ms with their times,
// the clock started at 0, the end of the stream waited for. On a desktop it
// is heard through SDL2; with VELMORA_AUDIO_OUT=out.wav the test device
// writes what it plays instead (see platform/audio/testdevice.h).
//   waveplay [--volume N] input.wav
// Volume 0..100, default 100 (the samples unchanged after the fade-in).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/startup/builtin_classes.h"
#include "base/byte_order.h"
#include "engine/readers/format_helpers.h"
#include "engine/output/wave.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/runtime/thread.h"

namespace {

constexpr int kRetryMs = 5;

// The format and the data chunk of a RIFF WAVE file; false when either is
// missing. A data chunk longer than the file is cut to what is there.
bool ParseWav(const std::string& file, PacketFormat* format, size_t* dataAt, size_t* dataSize) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false, haveData = false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint64_t size = Le32(bytes + at + 4);
    const size_t body = at + 8;
    const size_t present = static_cast<size_t>(std::min<uint64_t>(size, file.size() - body));
    if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
      haveFormat = present >= 16;  // shorter headers are not taken
      (void)Format_AudioFromWaveFormat(format, bytes + body, present);
    } else if (std::memcmp(bytes + at, "data", 4) == 0) {
      *dataAt = body;
      *dataSize = present;
      haveData = true;
    }
    at = body + static_cast<size_t>(std::min<uint64_t>(size + (size & 1), file.size() - body));
  }
  return haveFormat && haveData;
}

// Offers a packet (or the end of the stream) until the output takes it.
ErrorCode Offer(Node* wave, PacketProcessFn process, const Packet* packet) {
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  ErrorCode e;
  while ((e = process(wave, packet, &state)) == ERR_BUFFER_FULL) Thread_Sleep(kRetryMs);
  return e;
}

int Play(Context* context, const PacketFormat& format, const uint8_t* data, size_t size, int volume) {
  Node* wave = Node_FindSingleton(context, WAVE_CLASS);
  if (!wave) {
    std::fputs("waveplay: no audio output device\n", stderr);
    return 1;
  }
  (void)Node_SetInt(wave, AOUT_PRELOAD, TICKSPERSEC);
  (void)Node_SetInt(wave, AOUT_VOLUME, volume);
  if (const ErrorCode e = Node_Set(wave, OUTPUT_IN | PARAM_PIN_FORMAT, &format, sizeof(format))) {
    std::fprintf(stderr, "waveplay: the output refuses the format (error %d)\n", e);
    return 1;
  }
  PacketProcessFn process = nullptr;
  (void)Node_Get(wave, OUTPUT_IN | PARAM_PIN_PROCESS, &process, sizeof(process));
  Node* timer = Node_GetNode(wave, AOUT_TIMER);
  (void)Node_SetInt(timer, TIMER_TIME, 0);
  (void)Node_SetBool(timer, TIMER_PLAY, true);

  const AudioFormat& a = format.Audio;
  const size_t frame = static_cast<size_t>(a.BlockAlign);
  const size_t packet = frame * static_cast<size_t>(std::max(a.SampleRate / 50, 1));
  int result = 0;
  for (size_t at = 0; at + frame <= size; at += packet) {
    Packet p{};
    p.Data[0] = const_cast<uint8_t*>(data + at);
    p.Length = static_cast<int32_t>(std::min(packet, (size - at) / frame * frame));
    p.RefTime = static_cast<Tick>(static_cast<int64_t>(at / frame) * TICKSPERSEC / a.SampleRate);
    if (const ErrorCode e = Offer(wave, process, &p)) {
      std::fprintf(stderr, "waveplay: packet refused (error %d)\n", e);
      result = 1;
      break;
    }
  }
  (void)Offer(wave, process, nullptr);
  std::printf("waveplay: %zu bytes of %d Hz, %d channel(s), %d-bit PCM\n", size / frame * frame, a.SampleRate,
              a.Channels, a.Bits);
  (void)Node_Set(wave, OUTPUT_IN | PARAM_PIN_FORMAT, nullptr, 0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int volume = 100;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--volume") == 0) {
    volume = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (argc - arg != 1) {
    std::fputs("usage: waveplay [--volume N] input.wav\n", stderr);
    return 2;
  }
  std::ifstream in(argv[arg], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "waveplay: cannot open %s\n", argv[arg]);
    return 1;
  }
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PacketFormat format{};
  size_t dataAt = 0, dataSize = 0;
  if (!ParseWav(file, &format, &dataAt, &dataSize) || format.Type != PACKET_AUDIO ||
      format.Audio.FormatTag != WAVE_FORMAT_PCM || format.Audio.BlockAlign <= 0 || format.Audio.SampleRate <= 0) {
    std::fprintf(stderr, "waveplay: %s is not a PCM WAV file\n", argv[arg]);
    Packet_FormatClear(&format);
    return 1;
  }
  Context* context = Context_Create(nullptr, App_SetIdentity);
  if (!context) {
    std::fputs("waveplay: out of memory\n", stderr);
    return 1;
  }
  (void)Context_Start(context, App_RegisterBuiltInClasses);
  const int result =
      Play(context, format, reinterpret_cast<const uint8_t*>(file.data()) + dataAt, dataSize, volume);
  Packet_FormatClear(&format);
  Context_Destroy(context);
  return result;
}
