#include "app/headless_play.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/player/player.h"
#include "framework/context/context.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/runtime/thread.h"
#include "framework/text/charset.h"
#include "platform/audio_testdevice.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/screen.h"
#include "video_out/headless_output.h"

namespace {

constexpr FourCC kWindowClass = FOURCC("PWIN");
constexpr int kPollMs = 2;
constexpr int kReopenWaitMs = 10000;

// The settings of a comparison run: the list once, the samples as decoded.
constexpr std::pair<uint32_t, int32_t> kComparable[] = {
    {PLAYER_REPEAT, 0}, {PLAYER_VOLUME, 100}, {PLAYER_MUTE, 0},
    {PLAYER_PREAMP, 0}, {PLAYER_STEREO, 0},   {PLAYER_AQUAL, 2},
};

const MetaEntry kWindowClassBlock[] = {
    MetaClass(kWindowClass),
    MetaSize<Node>(),
    MetaEnd(FOURCC("NODE")),
};

// What the worker threads hand to the calling thread.
struct Session {
  std::mutex Mutex;
  std::vector<std::pair<Node*, uint32_t>> Posted;
  std::vector<std::u16string> Errors;
  int Loaded = 0;  // synchronisations of opened media
  Node* Player = nullptr;
};

int PostHook(void* data, Node* node, uint32_t id) {
  auto* s = static_cast<Session*>(data);
  std::lock_guard<std::mutex> lock(s->Mutex);
  s->Posted.emplace_back(node, id);
  return 1;
}

int OnError(void* data, FourCC, const char16_t* text) {
  auto* s = static_cast<Session*>(data);
  std::lock_guard<std::mutex> lock(s->Mutex);
  s->Errors.emplace_back(text ? text : u"");
  return 0;
}

int OnLoaded(void* data) {
  auto* s = static_cast<Session*>(data);
  std::lock_guard<std::mutex> lock(s->Mutex);
  ++s->Loaded;
  return 0;
}

size_t ErrorCount(Session* s) {
  std::lock_guard<std::mutex> lock(s->Mutex);
  return s->Errors.size();
}

void Pump(Session* s) {
  // The device screen's window shows what the video output drew; closing
  // it stops the list.
  if (!PlatScreen_Present() && s->Player) (void)Node_SetInt(s->Player, PLAYER_PLAY, 0);
  for (;;) {
    std::vector<std::pair<Node*, uint32_t>> batch;
    {
      std::lock_guard<std::mutex> lock(s->Mutex);
      batch.swap(s->Posted);
    }
    if (batch.empty()) return;
    for (const auto& [node, id] : batch) Node_DeliverPosted(node, id);
  }
}

// Pumps until the player's param id has the value, or ms pass (< 0: no
// limit); answers whether it has it.
bool WaitFor(Session* s, Node* player, uint32_t id, int32_t value, int ms) {
  for (int waited = 0;; waited += kPollMs) {
    Pump(s);
    if (Node_GetInt(player, id) == value) return true;
    if (ms >= 0 && waited >= ms) return false;
    Thread_Sleep(kPollMs);
  }
}

bool FreeRunningDevice() {
  const char* pace = PlatEnv_Get("VELMORA_AUDIO_PACE");
  return PlatAudioTest_Selected() && !(pace && std::strcmp(pace, "realtime") == 0);
}

void Print(Context* context, const std::u16string& text) {
  std::string line(text.size() * 3 + 1, '\0');
  Charset_ToUtf8(context, line.data(), line.size(), text.c_str());
  for (char& ch : line)
    if (ch == '\n') ch = ' ';
  Plat_WriteError(("velmora: " + std::string(line.c_str()) + "\n").c_str());
}

}  // namespace

int Headless_Play(Context* context, const std::vector<std::u16string>& urls) {
  Node* player = Node_FindSingleton(context, PLAYER_CLASS);
  Platform* platform = Platform_Of(context);
  if (!player || !platform) {
    Plat_Log("no player");
    return 1;
  }
  Session session;
  session.Player = player;
  context->MainThreadId = Thread_CurrentId();
  context->PostData = &session;
  context->PostHook = PostHook;
  platform->Errors.Callback = OnError;
  platform->Errors.CallbackData = &session;
  Node_AddListener(player, FMNG_LOADED, OnLoaded, &session);

  // Comparable output: the samples as decoded, the list played once, and
  // with the device running free every packet reaches the outputs. The
  // user's settings are put back before they are saved. Played on a real
  // device, the settings of config.xml hold (volume, mute, repeat mode and
  // the rest); the test device paced by the clock writes its file as a
  // comparison run does, once.
  const bool testDevice = PlatAudioTest_Selected();
  const bool headless = FreeRunningDevice();
  std::vector<std::pair<uint32_t, int32_t>> saved;
  if (testDevice)
    for (const auto& [id, value] : kComparable) {
      saved.emplace_back(id, Node_GetInt(player, id));
      (void)Node_SetInt(player, id, value);
    }
  // VELMORA_VIDEO_OUT: the pictures go to the headless video output, whatever
  // output the settings name; that choice is put back afterwards too.
  const NodeClass* videoOut = Class_Find(context, HEADLESS_VIDEO_CLASS);
  const bool writesPictures = videoOut && videoOut->State == CLASS_READY;
  const int32_t vout = Node_GetInt(player, PLAYER_VOUT);
  const bool headlessVideo = writesPictures && static_cast<FourCC>(vout) != HEADLESS_VIDEO_CLASS;
  if (headlessVideo) (void)Node_SetInt(player, PLAYER_VOUT, static_cast<int32_t>(HEADLESS_VIDEO_CLASS));
  // The pictures written are those of one pass over the list, also when the
  // sound goes to a real device: a repeating list would write them without end.
  if (writesPictures && !testDevice) {
    saved.emplace_back(PLAYER_REPEAT, Node_GetInt(player, PLAYER_REPEAT));
    (void)Node_SetInt(player, PLAYER_REPEAT, 0);
  }
  if (headless) (void)Node_SetInt(player, PLAYER_UNTIMED, 1);
  // Without a skin the video takes the whole device screen.
  PlatScreenFormat screen;
  PlatScreen_GetFormat(&screen);
  const Rect whole{0, 0, screen.Width, screen.Height};
  (void)Node_Set(player, PLAYER_SKIN_VIEWPORT, &whole, sizeof(whole));
  Class_Register(context, kWindowClassBlock, nullptr);
  Node* window = Node_Create(context, kWindowClass);
  Context_SetAppWindow(context, window);

  (void)Node_SetInt(player, PLAYER_LIST_COUNT, 0);
  for (size_t i = 0; i < urls.size(); ++i)
    (void)Node_Set(player, PLAYER_ITEM_URL + static_cast<uint32_t>(i), urls[i].c_str(),
                   (urls[i].size() + 1) * sizeof(char16_t));
  // The first item opens as a user's choice; the player steps through the
  // rest by itself and stops at the end of the list.
  if (Node_SetInt(player, PLAYER_LIST_CURR, 0) == ERR_NONE) {
    (void)Node_SetInt(player, PLAYER_PLAY, 1);
    (void)WaitFor(&session, player, PLAYER_PLAY, 0, -1);
  }
  Pump(&session);

  // Items the steps skipped are opened once more as a user's choice, so
  // that the player says what is wrong with them.
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(session.Mutex);
    failed = session.Loaded < static_cast<int>(urls.size());
  }
  if (failed) {
    for (size_t i = 0; i < urls.size(); ++i) {
      const size_t before = ErrorCount(&session);
      if (Node_SetInt(player, PLAYER_LIST_CURR, static_cast<int32_t>(i)) == ERR_NONE &&
          WaitFor(&session, player, PLAYER_LOADING, 1, kReopenWaitMs))
        continue;
      std::lock_guard<std::mutex> lock(session.Mutex);
      if (session.Errors.size() == before) session.Errors.push_back(urls[i] + u": could not be played");
    }
  }

  for (const auto& [id, value] : saved) (void)Node_SetInt(player, id, value);
  if (headlessVideo) (void)Node_SetInt(player, PLAYER_VOUT, vout);
  Context_SetAppWindow(context, nullptr);
  PlatScreen_Close();
  Node_Release(window);
  Node_RemoveListener(player, FMNG_LOADED, OnLoaded, &session);
  Pump(&session);
  context->PostHook = nullptr;
  context->PostData = nullptr;
  platform->Errors.Callback = nullptr;

  std::vector<std::u16string> shown;
  for (const std::u16string& text : session.Errors) {
    bool seen = false;
    for (const std::u16string& s : shown) seen |= s == text;
    if (seen) continue;
    shown.push_back(text);
    Print(context, text);
  }
  // An output that could not show its stream fails the run (it said why).
  return failed || !shown.empty() || HeadlessVideo_LeftPicturesUnshown() ? 1 : 0;
}
