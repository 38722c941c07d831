// The test wave-out device: a queue of written buffers consumed by a play
// head that follows a manual clock, a pacing thread or nothing at all, and
// the file that receives what plays.
#include "platform/audio/testdevice.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/audio/backend.h"
#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "platform/os/threads.h"

namespace {

constexpr uint32_t kWavHeaderBytes = 44;
// A free-running device brings the WAV header up to date after this many
// bytes (and when the device closes, the file changes or the program
// ends), not after every buffer.
constexpr uint64_t kFreeHeaderBytes = 1 << 20;
constexpr int kPacerPeriodMs = 5;
// The widest rate the device plays.
constexpr int32_t kMaxRate = 768000;

class TestStream;

// The output file: kept open across closes so that a reopen in the same
// format appends to it.
struct OutputFile {
  int Fd = -1;
  bool Wav = false;
  PlatAudioFormat Format{};
  uint64_t DataBytes = 0;  // written to the file so far
  int Index = 1;  // 1 for the named file, 2, 3 ... for the later ones
  uint64_t HeaderBytes = 0;  // the data size the header on the file gives
};

struct TestState {
  std::mutex Lock;  // guards everything here and the open stream's queue
  bool Installed = false;
  bool FromEnvironment = false;
  PlatAudioTestConfig Config;
  std::atomic<bool> FailWrites{false};
  std::vector<PlatAudioFormat> Attempts;
  std::string Played;
  OutputFile File;
  TestStream* Open = nullptr;
};
TestState g;

bool EndsWithWav(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".wav") == 0;
}

// The file name of output number index: "a.wav", "a.2.wav", "a.3.wav" ...
std::string IndexedPath(const std::string& path, int index) {
  if (index <= 1) return path;
  const size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "." + std::to_string(index) + path.substr(dot);
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

bool WriteAll(int fd, const void* data, size_t size, off_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size) {
    const ssize_t n = offset >= 0 ? pwrite(fd, p, size, offset) : write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

// Writes the pieces in order at the file's position, as few calls as the
// system allows.
bool WriteAllV(int fd, iovec* pieces, size_t count) {
  while (count) {
    const int n = static_cast<int>(std::min<size_t>(count, IOV_MAX));
    ssize_t done = writev(fd, pieces, n);
    if (done <= 0) return false;
    while (count && static_cast<size_t>(done) >= pieces->iov_len) {
      done -= static_cast<ssize_t>(pieces->iov_len);
      ++pieces;
      --count;
    }
    if (done > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
      pieces->iov_len -= static_cast<size_t>(done);
    }
  }
  return true;
}

// The RIFF header with the sizes of what was written so far (a WAV larger
// than the format can say keeps the largest sizes).
void WriteWavHeader(const OutputFile& file) {
  const uint32_t data = file.DataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(file.DataBytes);
  uint8_t h[kWavHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, static_cast<uint32_t>(file.Format.Channels));
  Put32(h + 24, static_cast<uint32_t>(file.Format.SampleRate));
  Put32(h + 28, static_cast<uint32_t>(PlatAudio_ByteRate(file.Format)));
  Put16(h + 32, static_cast<uint32_t>(PlatAudio_BlockAlign(file.Format)));
  Put16(h + 34, static_cast<uint32_t>(file.Format.Bits));
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
  if (!WriteAll(file.Fd, h, sizeof h, 0)) Plat_Log("audio output file: header not written");
}

// Brings the header up to date with what was written.
void FlushFile(OutputFile& file) {
  if (file.Fd < 0 || !file.Wav || file.HeaderBytes == file.DataBytes) return;
  WriteWavHeader(file);
  file.HeaderBytes = file.DataBytes;
}

void CloseFile(OutputFile& file) {
  FlushFile(file);
  if (file.Fd >= 0) close(file.Fd);
  file = OutputFile{};
}

// What a free-running device gathered reaches the file when the program
// ends with the device still open.
struct FlushAtExit {
  ~FlushAtExit() {
    std::lock_guard lock(g.Lock);
    FlushFile(g.File);
  }
};
FlushAtExit g_flushAtExit;  // made after g, so it runs first at the end

// Makes the file ready for a device opened in format; false when it cannot
// be created. Under g.Lock.
bool PrepareFile(const PlatAudioFormat& format) {
  const std::string& path = g.Config.Path;
  if (path.empty()) return true;
  OutputFile& file = g.File;
  if (file.Fd >= 0 && file.Format.Channels == format.Channels && file.Format.SampleRate == format.SampleRate &&
      file.Format.Bits == format.Bits)
    return true;
  // A device reopened in another format before anything played (a decoder
  // that learns the stream's format from its first frame) starts the same
  // file over; after played bytes, the next file of the series is made.
  int index = 1;
  if (file.Fd >= 0) {
    index = file.DataBytes > 0 ? file.Index + 1 : file.Index;
    CloseFile(file);
  }
  const std::string name = IndexedPath(path, index);
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Plat_Log("audio output file %s cannot be created", name.c_str());
    return false;
  }
  file.Fd = fd;
  file.Wav = EndsWithWav(path);
  file.Format = format;
  file.DataBytes = 0;
  file.Index = index;
  if (file.Wav) {
    WriteWavHeader(file);
    lseek(fd, kWavHeaderBytes, SEEK_SET);
  }
  return true;
}

// Records pieces that played, in order. Under g.Lock.
void Record(iovec* pieces, size_t count) {
  uint64_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    size += pieces[i].iov_len;
    if (g.Config.Capture) g.Played.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
  }
  OutputFile& file = g.File;
  if (file.Fd < 0 || !size) return;
  if (!WriteAllV(file.Fd, pieces, count)) {
    Plat_Log("audio output file: write failed");
    return;
  }
  file.DataBytes += size;
  // A paced device's file can be read whole while it plays; a free-running
  // one's header catches up every so often.
  if (g.Config.Pace != PlatAudioPace::Free || file.DataBytes - file.HeaderBytes >= kFreeHeaderBytes) FlushFile(file);
}

bool Playable(const PlatAudioFormat& f) {
  return f.Channels >= 1 && f.Channels <= 8 && f.SampleRate >= 1 && f.SampleRate <= kMaxRate &&
         (f.Bits == 8 || f.Bits == 16 || f.Bits == 24 || f.Bits == 32);
}

class TestStream final : public plataudio::Stream {
 public:
  TestStream(const PlatAudioFormat& format, plataudio::Sink* sink)
      : format_(format), sink_(sink), blockAlign_(PlatAudio_BlockAlign(format)),
        byteRate_(PlatAudio_ByteRate(format)) {}

  // Starts the pacing thread of the real-time pace; false when it cannot.
  bool StartPacer() {
    pacer_ = PlatThread_Start(&TestStream::PacerMain, this);
    return pacer_ != nullptr;
  }

  const PlatAudioFormat& Format() const { return format_; }

  int Queued() const { return queue_.Count(); }  // under g.Lock

  bool Write(PlatAudioBuffer* first) override {
    if (g.FailWrites.load()) return false;
    std::lock_guard lock(g.Lock);
    queue_.Push(first);
    if (g.Config.Pace == PlatAudioPace::Free) sink_->Played(Play(UINT64_MAX));
    return true;
  }

  void Reset() override {
    std::lock_guard lock(g.Lock);
    if (PlatAudioBuffer* chain = queue_.TakeAll()) sink_->Dropped(chain);
  }

  PlatAudioBuffer* Close() override {
    if (pacer_) {
      stopPacer_.store(true);
      PlatThread_TimedJoin(pacer_, -1, nullptr);
      pacer_ = nullptr;
    }
    std::lock_guard lock(g.Lock);
    if (g.Open == this) g.Open = nullptr;
    FlushFile(g.File);  // a closed device has written all it played
    return queue_.TakeAll();
  }

  // The clock moves by ms: the play head consumes what that time allows.
  // Answers the buffers finished. Under g.Lock.
  PlatAudioBuffer* Tick(uint32_t ms) {
    clockMs_ += ms;
    const uint64_t due = clockMs_ * static_cast<uint64_t>(byteRate_) / 1000 / blockAlign_ * blockAlign_;
    const uint64_t budget = due - clockBytes_;
    clockBytes_ = due;
    return Play(budget);
  }

  plataudio::Sink* Sink() const { return sink_; }

 private:
  // Plays up to budget bytes (what the queue lacks passes in silence) and
  // answers the buffers finished; what played is recorded in one go.
  // Under g.Lock.
  PlatAudioBuffer* Play(uint64_t budget) {
    pieces_.clear();
    PlatAudioBuffer* done = queue_.Play(budget, [this](const uint8_t* data, uint32_t size) {
      pieces_.push_back(iovec{const_cast<uint8_t*>(data), size});
    });
    Record(pieces_.data(), pieces_.size());
    return done;
  }

  static int PacerMain(void* self) {
    auto* s = static_cast<TestStream*>(self);
    uint32_t last = PlatClock_Ticks();
    while (!s->stopPacer_.load()) {
      PlatThread_Sleep(kPacerPeriodMs);
      const uint32_t now = PlatClock_Ticks();
      const uint32_t ms = now - last;
      last = now;
      std::lock_guard lock(g.Lock);
      s->sink_->Played(s->Tick(ms));
    }
    return 0;
  }

  PlatAudioFormat format_;
  plataudio::Sink* sink_;
  int32_t blockAlign_;
  int32_t byteRate_;
  plataudio::Queue queue_;
  std::vector<iovec> pieces_;  // what one play recorded (kept for its capacity)
  uint64_t clockMs_ = 0;     // play time the clock has given since the open
  uint64_t clockBytes_ = 0;  // bytes that time allowed
  PlatThread* pacer_ = nullptr;
  std::atomic<bool> stopPacer_{false};
};

class TestBackend final : public plataudio::Backend {
 public:
  int DeviceCount() override {
    std::lock_guard lock(g.Lock);
    return g.Config.DeviceCount;
  }

  bool GetCaps(int device, PlatAudioCaps* caps) override {
    std::lock_guard lock(g.Lock);
    if (device < 0 || device >= g.Config.DeviceCount) return false;
    caps->SeparateVolume = g.Config.SeparateVolume;
    caps->PlaysWhenWritten = g.Config.Pace == PlatAudioPace::Free;
    return true;
  }

  PlatAudioOpenResult Open(const PlatAudioFormat& format, plataudio::Sink* sink, plataudio::Stream** out) override {
    TestStream* stream;
    bool paced;
    {
      std::lock_guard lock(g.Lock);
      g.Attempts.push_back(format);
      if (g.Config.DeviceCount <= 0 || g.Config.FailOpen || g.Open) return PlatAudioOpenResult::Failed;
      if (!Playable(format) || (g.Config.Refuses && g.Config.Refuses(format))) return PlatAudioOpenResult::BadFormat;
      if (!PrepareFile(format)) return PlatAudioOpenResult::Failed;
      stream = new TestStream(format, sink);
      g.Open = stream;
      paced = g.Config.Pace == PlatAudioPace::Realtime;
    }
    if (paced && !stream->StartPacer()) {
      delete stream;
      std::lock_guard lock(g.Lock);
      g.Open = nullptr;
      return PlatAudioOpenResult::Failed;
    }
    *out = stream;
    return PlatAudioOpenResult::Ok;
  }
};
TestBackend g_backend;

// Under g.Lock.
void InstallLocked(const PlatAudioTestConfig& config) {
  if (g.Open) Plat_Log("audio test device replaced while open");
  CloseFile(g.File);
  g.Config = config;
  g.FailWrites.store(config.FailWrites);
  g.Attempts.clear();
  g.Played.clear();
  plataudio::ResetVolume();
}

}  // namespace

namespace plataudio {
Backend* TestDevice() { return &g_backend; }
}  // namespace plataudio

void PlatAudioTest_Install(const PlatAudioTestConfig& config) {
  std::lock_guard lock(g.Lock);
  InstallLocked(config);
  g.Installed = true;
}

void PlatAudioTest_Uninstall() {
  std::lock_guard lock(g.Lock);
  InstallLocked(PlatAudioTestConfig{});
  g.Installed = false;
  g.FromEnvironment = false;
}

bool PlatAudioTest_Selected() {
  std::lock_guard lock(g.Lock);
  if (g.Installed) return true;
  const char* path = getenv("VELMORA_AUDIO_OUT");
  if (!path || !*path) return false;
  if (!g.FromEnvironment) {
    PlatAudioTestConfig config;
    config.Path = path;
    config.Capture = false;
    const char* pace = getenv("VELMORA_AUDIO_PACE");
    config.Pace = pace && strcasecmp(pace, "realtime") == 0 ? PlatAudioPace::Realtime : PlatAudioPace::Free;
    InstallLocked(config);
    g.FromEnvironment = true;
  }
  return true;
}

void PlatAudioTest_Advance(int ms) {
  if (ms <= 0) return;
  plataudio::Sink* sink;
  {
    std::lock_guard lock(g.Lock);
    if (!g.Open) return;
    sink = g.Open->Sink();
    sink->Played(g.Open->Tick(static_cast<uint32_t>(ms)));
  }
  sink->WaitDelivered();
}

void PlatAudioTest_SetFailWrites(bool fail) { g.FailWrites.store(fail); }

std::vector<PlatAudioFormat> PlatAudioTest_OpenAttempts() {
  std::lock_guard lock(g.Lock);
  return g.Attempts;
}

std::string PlatAudioTest_Played() {
  std::lock_guard lock(g.Lock);
  return g.Played;
}

int PlatAudioTest_Queued() {
  std::lock_guard lock(g.Lock);
  return g.Open ? g.Open->Queued() : 0;
}

bool PlatAudioTest_OpenFormat(PlatAudioFormat* format) {
  std::lock_guard lock(g.Lock);
  if (!g.Open) return false;
  if (format) *format = g.Open->Format();
  return true;
}
