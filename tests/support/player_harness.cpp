/*
 * Drives a player inside a real Context from the test's thread and records what it reports. The
 * constructor hooks up posts and errors, finds the player and puts a listener on each counted
 * parameter; a test then attaches the window, sets the list and starts. From there playback
 * advances on the player's worker threads while WaitFor polls, or through rounds the test runs
 * itself. Notifications from other threads are counted when Pump delivers them, so the waiting
 * loops pump on every pass. errors_ and counts_ are guarded by mutex_. PlayUrlToEnd wraps the
 * whole sequence around a test audio device.
 */
#include "tests/support/player_harness.h"

#include <chrono>
#include <thread>

#include "engine/player/player.h"
#include "engine/player/player_internal.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "framework/text/wcs.h"
#include "platform/os/path.h"

namespace testsupport {

namespace {

constexpr FourCC kWindowClass = FOURCC("HWIN");

// Adds no parameters and no storage beyond Node: the object serves only as the window handed to
// Context_SetAppWindow.
const MetaEntry kWindowClassBlock[] = {
    MetaClass(kWindowClass),
    MetaSize<Node>(),
    MetaEnd(FOURCC("NODE")),
};

}  // namespace

// A parameter that is not listed here gets no listener, so Notified answers 0 for it however often
// it changes.
const std::vector<uint32_t>& PlayerHarnessCountedIds() {
  static const std::vector<uint32_t> ids = {
      PLAYER_PLAY,         PLAYER_STATE,   PLAYER_LOAD_MODE,  PLAYER_PERCENT,      PLAYER_TIMER,
      PLAYER_AUTO_TITLE,   FMNG_LOADED,    PLAYER_DURATION_SET, PLAYER_LIST_CHANGED, PLAYER_LOADING,
      PLAYER_ASTREAM,      PLAYER_VSTREAM, PLAYER_SPEED,      PLAYER_BENCHMARK,    PLAYER_LIST_POS,
  };
  return ids;
}

PlayerHarness::PlayerHarness(const Options& options) {
  context_ = Context_Create(nullptr, App_SetIdentity);
  if (!context_) return;
  // The post queue and the error callback go in before Context_Start, so that reports made during
  // start-up can be collected too.
  posts_.Install(context_);
  if (Platform* p = Platform_Of(context_)) {
    p->Errors.Callback = OnError;
    p->Errors.CallbackData = this;
  }
  (void)Context_Start(context_, options.Registrar);
  Class_Register(context_, kWindowClassBlock, nullptr);
  // The result of Context_Start is not examined; ok() depends on whether the player is found here.
  player_ = Node_FindSingleton(context_, PLAYER_CLASS);
  if (!player_) return;
  // Has to precede Attach, which is what starts the worker threads.
  if (options.ManualWorkers) Player_SetManualWorkers(player_, true);
  if (options.Untimed) (void)SetInt(PLAYER_UNTIMED, 1);
  for (uint32_t id : PlayerHarnessCountedIds()) {
    // Each counter is allocated on its own because its address is the listener's data: it must
    // stay put while counters_ grows, and the destructor passes the same pointer to remove the
    // listener.
    auto* counter = new Counter{this, id};
    counters_.push_back(counter);
    Node_AddListener(player_, id, OnNotify, counter);
  }
}

// The order matters. Detaching comes first, then the listeners go, then Pump delivers posts that
// may still carry a Counter pointer; only after that are the counters deleted. posts_ is a member,
// so it outlives the Context destroyed here.
PlayerHarness::~PlayerHarness() {
  if (!context_) return;
  Detach();
  if (player_)
    for (Counter* counter : counters_) Node_RemoveListener(player_, counter->Id, OnNotify, counter);
  (void)Pump();
  for (Counter* counter : counters_) delete counter;
  Context_Destroy(context_);
}

bool PlayerHarness::AttachForComparison() {
  Attach();
  // With Repeat on, the list would start over and WaitForStop would run into its time-out.
  return SetInt(PLAYER_REPEAT, 0) == ERR_NONE && SetInt(PLAYER_VOLUME, 100) == ERR_NONE;
}

std::u16string ProgramPath(const std::string& hostPath) {
  char16_t path[4 * MAXPATH];
  return PlatPath_FromHost(hostPath.c_str(), path, CountOf(path)) == ERR_NONE ? path : u"";
}

void PlayerHarness::Attach() {
  // A second call keeps the existing window; creating another would lose the pointer that Detach
  // releases.
  if (window_ || !context_) return;
  window_ = Node_Create(context_, kWindowClass);
  Context_SetAppWindow(context_, window_);
}

void PlayerHarness::Detach() {
  if (!window_) return;
  // The Context lets go of the window before it is released, so it is not left pointing at a
  // released node.
  Context_SetAppWindow(context_, nullptr);
  Node_Release(window_);
  window_ = nullptr;
  (void)Pump();
}

int PlayerHarness::OnError(void* data, FourCC, const char16_t* text) {
  auto* h = static_cast<PlayerHarness*>(data);
  std::lock_guard<std::mutex> lock(h->mutex_);
  // A report without text is stored as an empty string, so it still shows up in the number of
  // errors.
  h->errors_.emplace_back(text ? text : u"");
  return 0;
}

int PlayerHarness::OnNotify(void* data) {
  auto* counter = static_cast<Counter*>(data);
  PlayerHarness* h = counter->Owner;
  std::lock_guard<std::mutex> lock(h->mutex_);
  // An entry appears with the first delivery: two deliveries of PLAYER_PLAY leave one pair with
  // the count 2.
  for (auto& [id, n] : h->counts_) {
    if (id == counter->Id) {
      ++n;
      return 0;
    }
  }
  h->counts_.emplace_back(counter->Id, 1);
  return 0;
}

int PlayerHarness::Pump() { return posts_.Pump(); }

bool PlayerHarness::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    (void)Pump();
    // Tested before the deadline, so even a time-out of 0 gets one pump and one check. mutex_ is
    // not held here, so done may call Errors or Notified.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PlayerHarness::RunInput() { (void)Player_InputRound(Player_Core(player_)); }
void PlayerHarness::RunProcess() { (void)Player_ProcessRound(Player_Core(player_)); }

bool PlayerHarness::RunUntil(const std::function<bool()>& done, int maxRounds) {
  for (int i = 0; i < maxRounds; ++i) {
    (void)Pump();
    if (done()) return true;
    RunInput();
    RunProcess();
  }
  (void)Pump();
  // Sees the effect of the last round. With maxRounds 2, done is asked before each of the two
  // rounds and once more here; with 0, only here.
  return done();
}

bool PlayerHarness::RunUntilStopped(int processRounds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The deadline is checked between batches only, so a long batch can overrun it. Since Play is
  // read after each batch, a player that was never started counts as stopped after the first one.
  while (std::chrono::steady_clock::now() < deadline) {
    (void)Pump();
    for (int k = 0; k < processRounds; ++k) RunProcess();
    RunInput();
    if (GetInt(PLAYER_PLAY) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void PlayerHarness::SetList(const std::vector<std::u16string>& urls) {
  (void)SetInt(PLAYER_LIST_COUNT, 0);
  // The list was emptied above; item i is then set through the id PLAYER_ITEM_URL + i. The size is
  // in bytes and includes the terminating zero: u"ab" passes (2 + 1) * 2 = 6.
  for (size_t i = 0; i < urls.size(); ++i)
    (void)Node_Set(player_, PLAYER_ITEM_URL + static_cast<uint32_t>(i), urls[i].c_str(),
                   (urls[i].size() + 1) * sizeof(char16_t));
}

bool PlayerHarness::Start(int32_t index) {
  // Selecting the item opens it, so a failure ends here and Play is not set.
  if (SetInt(PLAYER_LIST_CURR, index) != ERR_NONE) return false;
  return SetInt(PLAYER_PLAY, 1) == ERR_NONE;
}

bool PlayerHarness::WaitForStop(int timeoutMs) {
  // Looks only at Play being off, so it also answers true at once when nothing was started.
  return WaitFor([this] { return GetInt(PLAYER_PLAY) == 0; }, timeoutMs);
}

int32_t PlayerHarness::GetInt(uint32_t id) { return Node_GetInt(player_, id); }
ErrorCode PlayerHarness::SetInt(uint32_t id, int32_t value) { return Node_SetInt(player_, id, value); }

std::vector<std::u16string> PlayerHarness::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void PlayerHarness::ClearErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.clear();
}

int PlayerHarness::Notified(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [counted, n] : counts_)
    if (counted == id) return n;
  return 0;
}

PlayedFile PlayToEnd(void (*registrar)(Context*), const std::string& hostPath, int timeoutMs) {
  return PlayUrlToEnd(registrar, ProgramPath(hostPath), timeoutMs);
}

PlayedFile PlayUrlToEnd(void (*registrar)(Context*), const std::u16string& url, int timeoutMs) {
  return PlayUrlToEnd(registrar, url, PlatAudioTestConfig{}, timeoutMs);
}

PlayedFile PlayUrlToEnd(void (*registrar)(Context*), const std::u16string& url, PlatAudioTestConfig device,
                        int timeoutMs) {
  PlayedFile out;
  // device is a copy, so the caller's configuration keeps its own pace.
  device.Pace = PlatAudioPace::Free;
  const ScopedTestDevice installed(device);
  {
    // The harness lives in an inner scope: it is torn down while the test device is still
    // installed, and before the played PCM is read.
    PlayerHarness::Options options;
    options.Registrar = registrar;
    options.Untimed = true;
    PlayerHarness h(options);
    if (h.ok() && h.AttachForComparison()) {
      h.SetList({url});
      // A start is refused when the item fails at once (its message said
      // why): the run has ended all the same.
      const bool started = h.Start();
      out.Errors = h.Errors();
      // A start refused without any error text leaves Stopped false without waiting. The errors
      // are read again afterwards to include those reported during playback.
      out.Stopped = (started || !out.Errors.empty()) && h.WaitForStop(timeoutMs);
      out.Errors = h.Errors();
    }
  }
  out.Played = PlatAudioTest_Played();
  out.Opens = PlatAudioTest_OpenAttempts();
  return out;
}

}  // namespace testsupport
