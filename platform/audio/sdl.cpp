// The SDL2 back end of the wave-out layer: the default output device,
// opened for exactly the asked format (SDL converts for the hardware), fed
// from the queue of written buffers by SDL's pull callback, which also
// applies the device volume.
#include <cstring>
#include <mutex>

#include "platform/audio/backend.h"
#include "platform/os/log.h"
#include "platform/gui/sdl_api.h"

namespace {

// SDL's audio subsystem is started for each use and stopped after it;
// SDL counts the starts.
std::mutex g_sdlLock;

bool StartSdlAudio() {
  std::lock_guard lock(g_sdlLock);
  if (!PlatSdl_Api()) return false;
  if (PlatSdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  Plat_Log("SDL audio: %s", PlatSdl().SDL_GetError());
  return false;
}

void StopSdlAudio() {
  std::lock_guard lock(g_sdlLock);
  PlatSdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Samples per SDL period: the largest power of two within 25 ms, at least
// 64, so that a completion is heard soon after it is reported.
Uint16 PeriodFrames(int32_t rate) {
  Uint16 frames = 64;
  while (frames < 0x4000 && frames * 2 <= rate / 40) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

// Scales the samples of interleaved frames by the device volume: 0xFFFF is
// unity; channel 0, 2 ... take the left half, 1, 3 ... the right.
template <typename T, int Bias>
void ScaleSamples(Uint8* data, int bytes, int channels, uint32_t volume) {
  const int32_t left = static_cast<int32_t>(volume & 0xFFFF);
  const int32_t right = static_cast<int32_t>(volume >> 16);
  const int64_t factor[2] = {left + (left >> 15), right + (right >> 15)};  // 0..0x10000
  const int count = bytes / static_cast<int>(sizeof(T));
  for (int i = 0; i < count; ++i) {
    T s;
    std::memcpy(&s, data + i * sizeof(T), sizeof(T));
    const int64_t v = (static_cast<int64_t>(s) - Bias) * factor[(i % channels) & 1] >> 16;
    s = static_cast<T>(v + Bias);
    std::memcpy(data + i * sizeof(T), &s, sizeof(T));
  }
}

class SdlStream final : public plataudio::Stream {
 public:
  SdlStream(plataudio::Sink* sink, int bits, int channels) : sink_(sink), bits_(bits), channels_(channels) {}

  bool Start(const SDL_AudioSpec& want) {
    SDL_AudioSpec spec = want;
    spec.callback = &SdlStream::Callback;
    spec.userdata = this;
    SDL_AudioSpec have{};
    device_ = PlatSdl().SDL_OpenAudioDevice(nullptr, 0, &spec, &have, 0);
    if (!device_) {
      Plat_Log("SDL audio device: %s", PlatSdl().SDL_GetError());
      return false;
    }
    silence_ = have.silence;
    PlatSdl().SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  bool Write(PlatAudioBuffer* first) override {
    PlatSdl().SDL_LockAudioDevice(device_);
    queue_.Push(first);
    PlatSdl().SDL_UnlockAudioDevice(device_);
    return true;
  }

  void Reset() override {
    PlatSdl().SDL_LockAudioDevice(device_);
    // What went out whole is heard; the queue is not.
    if (held_) sink_->Played(held_);
    held_ = nullptr;
    if (PlatAudioBuffer* chain = queue_.TakeAll()) sink_->Dropped(chain);
    PlatSdl().SDL_UnlockAudioDevice(device_);
  }

  PlatAudioBuffer* Close() override {
    PlatSdl().SDL_CloseAudioDevice(device_);  // ends SDL's audio thread
    device_ = 0;
    StopSdlAudio();
    return TakeAll();
  }

 private:
  PlatAudioBuffer* TakeAll() {
    PlatAudioBuffer* chain = plataudio::Append(held_, queue_.TakeAll());
    held_ = nullptr;
    return chain;
  }

  // SDL's audio thread, under SDL's device lock. A buffer whose last byte
  // goes out in one period is reported at the start of the next, when
  // that period is being heard.
  static void SDLCALL Callback(void* self, Uint8* out, int length) {
    static_cast<SdlStream*>(self)->Fill(out, length);
  }

  void Fill(Uint8* out, int length) {
    if (held_) {
      sink_->Played(held_);
      held_ = nullptr;
    }
    int pos = 0;
    held_ = queue_.Play(static_cast<uint64_t>(length), [&](const uint8_t* data, uint32_t n) {
      std::memcpy(out + pos, data, n);
      pos += static_cast<int>(n);
    });
    std::memset(out + pos, silence_, static_cast<size_t>(length - pos));
    const uint32_t volume = plataudio::Volume();
    if (volume == 0xFFFFFFFF) return;
    if (bits_ == 8) ScaleSamples<uint8_t, 128>(out, pos, channels_, volume);
    else if (bits_ == 16) ScaleSamples<int16_t, 0>(out, pos, channels_, volume);
    else ScaleSamples<int32_t, 0>(out, pos, channels_, volume);
  }

  plataudio::Sink* sink_;
  int bits_;
  int channels_;
  SDL_AudioDeviceID device_ = 0;
  Uint8 silence_ = 0;
  // Under SDL's device lock:
  plataudio::Queue queue_;
  PlatAudioBuffer* held_ = nullptr;  // finished in the last period
};

class SdlBackend final : public plataudio::Backend {
 public:
  int DeviceCount() override {
    if (!StartSdlAudio()) return 0;
    // -1: SDL cannot list the devices, but its driver runs and has a default.
    const int count = PlatSdl().SDL_GetNumAudioDevices(0);
    StopSdlAudio();
    return count != 0 ? 1 : 0;
  }

  bool GetCaps(int device, PlatAudioCaps* caps) override {
    if (device != 0) return false;
    caps->SeparateVolume = true;  // the volume is applied per channel here
    caps->PlaysWhenWritten = false;
    return true;
  }

  PlatAudioOpenResult Open(const PlatAudioFormat& format, plataudio::Sink* sink, plataudio::Stream** out) override {
    SDL_AudioSpec want{};
    switch (format.Bits) {
      case 8: want.format = AUDIO_U8; break;
      case 16: want.format = AUDIO_S16LSB; break;
      case 32: want.format = AUDIO_S32LSB; break;
      default: return PlatAudioOpenResult::BadFormat;
    }
    if (format.Channels < 1 || format.Channels > 8 || format.SampleRate < 1 || format.SampleRate > 384000)
      return PlatAudioOpenResult::BadFormat;
    want.freq = format.SampleRate;
    want.channels = static_cast<Uint8>(format.Channels);
    want.samples = PeriodFrames(format.SampleRate);
    if (!StartSdlAudio()) return PlatAudioOpenResult::Failed;
    auto* stream = new SdlStream(sink, format.Bits, format.Channels);
    if (!stream->Start(want)) {
      delete stream;
      StopSdlAudio();
      return PlatAudioOpenResult::Failed;
    }
    *out = stream;
    return PlatAudioOpenResult::Ok;
  }
};
SdlBackend g_backend;

}  // namespace

namespace plataudio {
Backend* Sdl() { return &g_backend; }
}  // namespace plataudio
