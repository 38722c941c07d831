// A started program Context with a player, as the application runs it but
// headless: a dummy application window makes the player attach and start its
// threads, notifications raised on the worker threads are queued and
// delivered on the test's thread when it pumps, and error texts are
// collected instead of shown. End-to-end tests of readers and codecs build
// on it: put items in the list, play, wait for the end of the list.
//
// No GoogleTest here, so fuzz targets can use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "platform/audio/testdevice.h"
#include "tests/support/post_queue.h"

struct Context;
struct Node;

namespace testsupport {

class PlayerHarness {
 public:
  struct Options {
    // Registers the classes beside the framework's own (the program's list,
    // or a test's own blocks). Must register the player's classes.
    void (*Registrar)(Context*) = nullptr;
    // Attaching starts no worker threads; the test runs the rounds
    // (RunInput, RunProcess) itself.
    bool ManualWorkers = false;
    // Every packet goes to the pipeline without lateness (the headless
    // developer switch of the player).
    bool Untimed = false;
  };

  explicit PlayerHarness(const Options& options);
  ~PlayerHarness();
  PlayerHarness(const PlayerHarness&) = delete;
  PlayerHarness& operator=(const PlayerHarness&) = delete;

  Context* ctx() const { return context_; }
  Node* player() const { return player_; }
  bool ok() const { return context_ && player_; }

  // Sets (and clears) the dummy application window.
  void Attach();
  void Detach();
  // Attaches and sets what an end-to-end comparison needs: the list plays
  // once (Repeat off) at volume 100. False when a setting is refused.
  bool AttachForComparison();

  // Delivers the notifications queued by other threads; answers how many.
  int Pump();
  // Pumps (and sleeps a little between rounds) until done() holds or
  // timeoutMs pass; answers whether it held.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);

  // With manual workers: one round of each (their waits are skipped).
  void RunInput();
  void RunProcess();
  // Rounds of both until done() holds (at most maxRounds); answers whether
  // it held.
  bool RunUntil(const std::function<bool()>& done, int maxRounds);
  // While the audio device plays on its own thread: batches of rounds
  // (processRounds of the process to one of the input), a millisecond
  // between them for the device, until Play is off (at most a minute);
  // answers whether the player stopped.
  bool RunUntilStopped(int processRounds);

  // The list becomes these items.
  void SetList(const std::vector<std::u16string>& urls);
  // Opens item index (as a user's choice), then Play; false when the open
  // failed.
  bool Start(int32_t index = 0);
  // Waits until playback stopped (Play off after the end of the list, or
  // an open that failed); false on time-out.
  bool WaitForStop(int timeoutMs);

  int32_t GetInt(uint32_t id);
  ErrorCode SetInt(uint32_t id, int32_t value);

  // Error texts reported since the start (or the last ClearErrors).
  std::vector<std::u16string> Errors();
  void ClearErrors();
  // Notifications of a player parameter delivered so far.
  int Notified(uint32_t id);

 private:
  static int OnError(void* data, FourCC classId, const char16_t* text);
  static int OnNotify(void* data);

  Context* context_ = nullptr;
  Node* player_ = nullptr;
  Node* window_ = nullptr;
  PostQueue posts_;
  std::mutex mutex_;
  std::vector<std::u16string> errors_;
  std::vector<std::pair<uint32_t, int>> counts_;
  struct Counter {
    PlayerHarness* Owner;
    uint32_t Id;
  };
  std::vector<Counter*> counters_;
};

// The test audio device installed at a pace for a scope.
class ScopedTestDevice {
 public:
  explicit ScopedTestDevice(PlatAudioPace pace) : ScopedTestDevice(PaceOnly(pace)) {}
  explicit ScopedTestDevice(const PlatAudioTestConfig& config) { PlatAudioTest_Install(config); }
  ~ScopedTestDevice() { PlatAudioTest_Uninstall(); }
  ScopedTestDevice(const ScopedTestDevice&) = delete;
  ScopedTestDevice& operator=(const ScopedTestDevice&) = delete;

 private:
  static PlatAudioTestConfig PaceOnly(PlatAudioPace pace) {
    PlatAudioTestConfig config;
    config.Pace = pace;
    return config;
  }
};

// What playing one file to its end left: whether the player stopped in
// time, the error texts, the PCM the test audio device played and the
// formats it was asked to open.
struct PlayedFile {
  bool Stopped = false;
  std::vector<std::u16string> Errors;
  std::string Played;
  std::vector<PlatAudioFormat> Opens;
};
// Plays the file at hostPath once, untimed, with the comparison settings,
// into the free-running test audio device (installed for the call);
// registrar as in Options.
PlayedFile PlayToEnd(void (*registrar)(Context*), const std::string& hostPath, int timeoutMs = 60000);
// The same for a URL in the program's form (a network stream).
PlayedFile PlayUrlToEnd(void (*registrar)(Context*), const std::u16string& url, int timeoutMs = 60000);
// The same into a test audio device of this configuration (its pace is
// made Free).
PlayedFile PlayUrlToEnd(void (*registrar)(Context*), const std::u16string& url, PlatAudioTestConfig device,
                        int timeoutMs = 60000);

// A host path in the program's form (empty when it has none).
std::u16string ProgramPath(const std::string& hostPath);

// The parameters whose notifications the harness counts.
const std::vector<uint32_t>& PlayerHarnessCountedIds();

}  // namespace testsupport
