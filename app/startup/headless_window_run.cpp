#include "app/startup/headless_window_run.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "app/startup/headless_play.h"
#include "app/player/app.h"
#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/object/context_charset.h"
#include "platform/os/environment.h"
#include "platform/os/log.h"
#include "ui/gadget/gadget.h"
#include "ui/gadget/timer.h"

namespace {

constexpr Tick kCheckPeriod = 4096;  // a quarter second
constexpr int kIdleChecks = 8;

struct Run {
  PlayerApp* App = nullptr;
  Context* Ctx = nullptr;
  ErrorOutput SavedErrors{};
  PostHookFn SavedPost = nullptr;
  void* SavedPostData = nullptr;
  int32_t SavedExitAtEnd = 0;
  int32_t SavedRepeat = 0;
  std::mutex Mutex;
  std::set<std::u16string> Loaded;     // URLs that synchronised
  std::set<std::u16string> Mentioned;  // URLs an error text was about
  int PostedLoads = 0;                 // load notifications posted, not delivered yet
  // An error came since the player last played: once it has stopped on it,
  // the run goes on with the next item, or ends after the last.
  bool StoppedOnError = false;
  int IdleChecks = 0;
  bool Failed = false;
};
Run g_Run;
std::atomic<bool> g_LastFailed{false};

void WriteLine(Node* anyNode, std::u16string text) {
  for (size_t at; (at = text.find(u'\n')) != std::u16string::npos;) text.replace(at, 1, u": ");
  std::string bytes(text.size() * 3 + 1, '\0');
  Charset_ToUtf8(anyNode, bytes.data(), bytes.size(), text.c_str());
  bytes.resize(std::strlen(bytes.c_str()));
  Plat_WriteError(("Velmora: " + bytes + "\n").c_str());
}

// A load is noted on the thread that raised it: by the time its post is
// delivered the player may be on the next item.
int PostHook(void* data, Node* node, uint32_t id) {
  const bool load = g_Run.App && node == g_Run.App->Player && id == FMNG_LOADED;
  if (load) {
    std::lock_guard<std::mutex> lock(g_Run.Mutex);
    g_Run.Loaded.insert(HeadlessPlay_CurrentUrl(node));
  }
  const int posted = g_Run.SavedPost ? g_Run.SavedPost(g_Run.SavedPostData, node, id) : 0;
  if (load && posted) {
    std::lock_guard<std::mutex> lock(g_Run.Mutex);
    ++g_Run.PostedLoads;
  }
  (void)data;
  return posted;
}

int OnLoaded(void* data) {
  Node* player = static_cast<PlayerApp*>(data)->Player;
  std::lock_guard<std::mutex> lock(g_Run.Mutex);
  if (g_Run.PostedLoads > 0)
    --g_Run.PostedLoads;  // the delivery of one noted at once
  else
    g_Run.Loaded.insert(HeadlessPlay_CurrentUrl(player));  // raised on this thread
  return 0;
}

int OnError(void* data, FourCC, const char16_t* text) {
  Node* player = static_cast<Node*>(data);
  WriteLine(player, text ? text : u"");
  std::lock_guard<std::mutex> lock(g_Run.Mutex);
  g_Run.Mentioned.insert(HeadlessPlay_CurrentUrl(player));
  g_Run.StoppedOnError = true;
  g_Run.Failed = true;
  return 0;
}

void Close(PlayerApp* a) {
  WindowBase* window = &a->Base.Base;
  (void)Window_Vmt(window)->Close(window);
}

// The end of the list: an item that neither played nor said why fails the
// run too.
void Finish(PlayerApp* a) {
  const int32_t count = Node_GetInt(a->Player, PLAYER_LIST_COUNT);
  for (int32_t i = 0; i < count; ++i) {
    char16_t url[MAXPATH];
    if (Node_GetString(a->Player, PLAYER_ITEM_URL + static_cast<uint32_t>(i), url, MAXPATH) != ERR_NONE) continue;
    std::lock_guard<std::mutex> lock(g_Run.Mutex);
    if (g_Run.Loaded.count(url) || g_Run.Mentioned.count(url)) continue;
    g_Run.Failed = true;
    WriteLine(a->Player, std::u16string(url) + u"\ncould not be played");
  }
  Close(a);
}

int OnListEnded(void* data) {
  Finish(static_cast<PlayerApp*>(data));
  return 0;
}

void Check(Gadget* g, GadgetTimer* timer) {
  PlayerApp* a = PlayerApp_From(Gadget_Node(g));
  const int32_t state = Node_GetInt(a->Player, PLAYER_STATE);
  bool stepOn = false;
  {
    std::lock_guard<std::mutex> lock(g_Run.Mutex);
    if (state == PLAYER_STATE_RUNNING || Player_IsBusyState(state)) {
      g_Run.StoppedOnError = false;
      g_Run.IdleChecks = 0;
    } else if (g_Run.StoppedOnError || (state == PLAYER_STATE_NO_INPUT && ++g_Run.IdleChecks >= kIdleChecks)) {
      // Stopped on an error, or nothing open for a while (the player gave
      // up stepping): the next item, as a user would choose it.
      g_Run.StoppedOnError = false;
      g_Run.IdleChecks = 0;
      stepOn = true;
    }
  }
  if (stepOn) {
    const int32_t next = Node_GetInt(a->Player, PLAYER_LIST_CURR) + 1;
    if (next >= Node_GetInt(a->Player, PLAYER_LIST_COUNT) || Node_SetInt(a->Player, PLAYER_LIST_CURR, next) != ERR_NONE) {
      Finish(a);
      return;
    }
    (void)Node_SetInt(a->Player, PLAYER_PLAY, 1);
  }
  (void)Timer_Start(timer, kCheckPeriod);
}

}  // namespace

bool HeadlessRun_Requested() {
  const char* value = PlatEnv_Get("VELMORA_EXIT_AT_END");
  return value && *value && std::strcmp(value, "0") != 0;
}

void HeadlessRun_Start(PlayerApp* a) {
  Context* context = Node_Context(PlayerApp_Node(a));
  Platform* platform = Platform_Of(context);
  if (!HeadlessRun_Requested() || g_Run.App || !platform) return;
  g_LastFailed = false;
  g_Run.App = a;
  g_Run.Ctx = context;
  g_Run.SavedErrors = platform->Errors;
  platform->Errors.Callback = OnError;
  platform->Errors.CallbackData = a->Player;
  g_Run.SavedPost = context->PostHook;
  g_Run.SavedPostData = context->PostData;
  context->PostHook = PostHook;
  // The list plays once to its end. The settings are the user's: they are
  // given back before the window goes.
  g_Run.SavedExitAtEnd = Node_GetInt(a->Player, PLAYER_EXIT_AT_END);
  g_Run.SavedRepeat = Node_GetInt(a->Player, PLAYER_REPEAT);
  (void)Node_SetInt(a->Player, PLAYER_EXIT_AT_END, 1);
  (void)Node_SetInt(a->Player, PLAYER_REPEAT, 0);
  Node_AddListener(a->Player, PLAYER_EXIT_AT_END, OnListEnded, a);
  Node_AddListener(a->Player, FMNG_LOADED, OnLoaded, a);
  if (GadgetTimer* t = Gadget_GetTimer(PlayerApp_Gadget(a), Check)) (void)Timer_Start(t, kCheckPeriod);
}

void HeadlessRun_End(PlayerApp* a) {
  if (g_Run.App != a) return;
  Node_RemoveListener(a->Player, PLAYER_EXIT_AT_END, OnListEnded, a);
  Node_RemoveListener(a->Player, FMNG_LOADED, OnLoaded, a);
  if (GadgetTimer* t = Gadget_GetTimer(PlayerApp_Gadget(a), Check)) (void)Timer_Stop(t);
  (void)Node_SetInt(a->Player, PLAYER_EXIT_AT_END, g_Run.SavedExitAtEnd);
  (void)Node_SetInt(a->Player, PLAYER_REPEAT, g_Run.SavedRepeat);
  Platform* platform = Platform_Of(g_Run.Ctx);
  if (platform && platform->Errors.Callback == OnError) {
    platform->Errors.Callback = g_Run.SavedErrors.Callback;
    platform->Errors.CallbackData = g_Run.SavedErrors.CallbackData;
  }
  if (g_Run.Ctx->PostHook == PostHook) {
    g_Run.Ctx->PostHook = g_Run.SavedPost;
    g_Run.Ctx->PostData = g_Run.SavedPostData;
  }
  {
    std::lock_guard<std::mutex> lock(g_Run.Mutex);
    g_LastFailed = g_Run.Failed;
    g_Run.App = nullptr;
    g_Run.Ctx = nullptr;
    g_Run.Loaded.clear();
    g_Run.Mentioned.clear();
    g_Run.PostedLoads = 0;
    g_Run.StoppedOnError = false;
    g_Run.IdleChecks = 0;
    g_Run.Failed = false;
  }
}

bool HeadlessRun_Failed() { return g_LastFailed; }
