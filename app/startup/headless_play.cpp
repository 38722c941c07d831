#include "app/startup/headless_play.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/runtime/thread.h"
#include "platform/audio/testdevice.h"
#include "platform/os/environment.h"
#include "platform/os/interrupt.h"
#include "platform/os/path.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"
#include "video_out/headless_output.h"

namespace {

constexpr FourCC kWindowClass = FOURCC("PWIN");
// The longest wait between two looks at the player, the window and the
// signals (a notification posted by the player ends the wait at once): a
// window on the desktop is presented and its events handled this often;
// the headless screen shows no one anything, so there the wait only
// bounds how late a signal or a key is seen.
constexpr int kPollMs = 2;
constexpr int kHeadlessPollMs = 20;
constexpr int kReopenWaitMs = 10000;

// The settings of a comparison run: the samples as decoded.
constexpr std::pair<uint32_t, int32_t> kComparable[] = {
    {PLAYER_VOLUME, 100}, {PLAYER_MUTE, 0}, {PLAYER_STEREO, 0}, {PLAYER_PREAMP, 0}, {PLAYER_AQUAL, 2},
};
// Every run: the list once, in its order.
constexpr std::pair<uint32_t, int32_t> kOnce[] = {{PLAYER_REPEAT, 0}, {PLAYER_SHUFFLE, 0}};

const MetaEntry kWindowClassBlock[] = {
    MetaClass(kWindowClass),
    MetaSize<Node>(),
    MetaEnd(FOURCC("NODE")),
};

// An error text and the URL the player had open when it arose.
struct Reported {
  std::u16string Text;
  std::u16string Url;
};

// What the worker threads hand to the calling thread.
struct Session {
  std::mutex Mutex;
  std::condition_variable Woken;  // something was posted
  std::vector<std::pair<Node*, uint32_t>> Posted;
  std::vector<Reported> Errors;
  std::set<std::u16string> Loaded;  // URLs of the media that opened and synchronised
  Node* Player = nullptr;
  int Signal = 0;        // the signal that ended the run
  bool Closed = false;   // the user closed the window
  bool Delivering = false;
};


// A media synchronised: noted at once on the thread that did it (the player
// may be on the next item by the time the notification is delivered).
void NoteLoaded(Session* s) {
  std::u16string url = HeadlessPlay_CurrentUrl(s->Player);
  std::lock_guard<std::mutex> lock(s->Mutex);
  s->Loaded.insert(std::move(url));
}

int PostHook(void* data, Node* node, uint32_t id) {
  auto* s = static_cast<Session*>(data);
  if (node == s->Player && id == FMNG_LOADED) NoteLoaded(s);
  {
    std::lock_guard<std::mutex> lock(s->Mutex);
    s->Posted.emplace_back(node, id);
  }
  s->Woken.notify_one();
  return 1;
}

int OnLoaded(void* data) {
  auto* s = static_cast<Session*>(data);
  if (!s->Delivering) NoteLoaded(s);  // raised on this thread
  return 0;
}

int OnError(void* data, FourCC, const char16_t* text) {
  auto* s = static_cast<Session*>(data);
  std::u16string url = HeadlessPlay_CurrentUrl(s->Player);
  std::lock_guard<std::mutex> lock(s->Mutex);
  s->Errors.push_back({text ? text : u"", std::move(url)});
  return 0;
}

bool Ended(const Session& s) { return s.Signal || s.Closed; }

// q and Escape in the device screen's window end the run as closing the
// window does: a hidden window of the calling thread takes them as hot keys.
constexpr char16_t kKeysClass[] = u"VelmoraPlayKeys";
constexpr uint32_t kQuitKeys[] = {'Q', PLATVK_ESCAPE};

intptr_t KeysProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != PLATWM_HOTKEY) return PlatWin_DefProc(window, message, wParam, lParam);
  if (auto* s = reinterpret_cast<Session*>(PlatWin_GetUserData(window))) s->Closed = true;
  return 0;
}

class QuitKeys {
 public:
  explicit QuitKeys(Session* s) {
    const PlatWindowClass keys{kKeysClass, 0, KeysProc, 0};
    registered_ = PlatWin_RegisterClass(&keys);
    window_ = PlatWin_Create(0, kKeysClass, u"", PLATWS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
    if (!window_) return;
    (void)PlatWin_SetUserData(window_, reinterpret_cast<intptr_t>(s));
    for (size_t i = 0; i < std::size(kQuitKeys); ++i)
      (void)PlatWin_RegisterHotKey(window_, static_cast<int32_t>(i), 0, kQuitKeys[i]);
  }
  ~QuitKeys() {
    if (window_) (void)PlatWin_Destroy(window_);
    if (registered_) (void)PlatWin_UnregisterClass(kKeysClass);
  }
  QuitKeys(const QuitKeys&) = delete;
  QuitKeys& operator=(const QuitKeys&) = delete;

 private:
  bool registered_ = false;
  PlatWindow* window_ = nullptr;
};

void Pump(Session* s) {
  // The device screen's window shows what the video output drew; closing
  // it ends the run, as Ctrl-C and termination do, and so do its keys.
  if (!s->Closed && !PlatScreen_Present()) s->Closed = true;
  (void)PlatMsg_Pump();
  if (!s->Signal) s->Signal = PlatInterrupt_Requested();
  if (Ended(*s)) (void)Node_SetInt(s->Player, PLAYER_PLAY, 0);
  for (;;) {
    std::vector<std::pair<Node*, uint32_t>> batch;
    {
      std::lock_guard<std::mutex> lock(s->Mutex);
      batch.swap(s->Posted);
    }
    if (batch.empty()) return;
    s->Delivering = true;
    for (const auto& [node, id] : batch) Node_DeliverPosted(node, id);
    s->Delivering = false;
  }
}

// Pumps until the player's param id has the value, the run is ended, or ms
// pass (< 0: no limit); answers whether it has the value.
bool WaitFor(Session* s, uint32_t id, int32_t value, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const int poll = PlatScreen_Backend() == PlatScreenBackend::Headless ? kHeadlessPollMs : kPollMs;
  for (;;) {
    Pump(s);
    if (Node_GetInt(s->Player, id) == value) return true;
    const auto now = std::chrono::steady_clock::now();
    if (Ended(*s) || (ms >= 0 && now >= deadline)) return false;
    auto until = now + std::chrono::milliseconds(poll);
    if (ms >= 0) until = std::min(until, deadline);
    std::unique_lock<std::mutex> lock(s->Mutex);
    s->Woken.wait_until(lock, until, [s] { return !s->Posted.empty(); });
  }
}

bool FreeRunningDevice() {
  const char* pace = PlatEnv_Get("VELMORA_AUDIO_PACE");
  return PlatAudioTest_Selected() && !(pace && std::strcmp(pace, "realtime") == 0);
}

std::string Utf8(Context* context, const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  Charset_ToUtf8(context, out.data(), out.size(), text.c_str());
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::u16string Utf16(Context* context, const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  Charset_FromUtf8(context, out.data(), out.size(), text.c_str());
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

int32_t ListCount(Node* player) { return Node_GetInt(player, PLAYER_LIST_COUNT); }

std::u16string ItemUrl(Node* player, int32_t index) {
  char16_t url[MAXPATH];
  return Node_GetString(player, PLAYER_ITEM_URL + static_cast<uint32_t>(index), url, MAXPATH) == ERR_NONE ? url
                                                                                                          : u"";
}

// How the user knows a URL of the list: as typed on the command line, a
// local path of a playlist as the host writes it.
class UserNames {
 public:
  UserNames(Context* context, std::vector<std::pair<std::u16string, std::u16string>> typed)
      : context_(context), names_(std::move(typed)) {}

  std::u16string Of(const std::u16string& url) const {
    for (const auto& [program, typed] : names_)
      if (program == url) return typed;
    char host[PLAT_HOST_PATH_MAX];
    if (url.size() > 1 && url[0] == u'\\' && url[1] != u'\\' &&
        PlatPath_ToHost(url.c_str(), host, sizeof(host)) == ERR_NONE)
      return Utf16(context_, host);
    return url;
  }

  // The error text on one line that starts with the item's name: a line
  // of the text that is a URL of the list names it, else the URL open when
  // it arose; a URL inside a line is named as the user knows it.
  std::u16string OneLine(const std::u16string& text, const std::u16string& openUrl,
                         const std::vector<std::u16string>& urls) const {
    std::vector<std::u16string> known = urls;
    for (const auto& [program, typed] : names_) known.push_back(program);
    std::u16string name, rest;
    bool namedInside = false;
    for (size_t from = 0; from <= text.size();) {
      const size_t end = std::min(text.find(u'\n', from), text.size());
      std::u16string line = text.substr(from, end - from);
      from = end + 1;
      if (line.empty()) continue;
      if (name.empty() && std::find(known.begin(), known.end(), line) != known.end()) {
        name = Of(line);
        continue;
      }
      for (const std::u16string& url : known) {
        const size_t at = url.empty() ? std::u16string::npos : line.find(url);
        if (at == std::u16string::npos) continue;
        line.replace(at, url.size(), Of(url));
        namedInside = true;
      }
      rest += (rest.empty() ? u"" : u" ") + line;
    }
    if (name.empty() && !namedInside && !openUrl.empty()) name = Of(openUrl);
    return name.empty() ? rest : name + u": " + rest;
  }

 private:
  Context* context_;
  std::vector<std::pair<std::u16string, std::u16string>> names_;
};

// Plays the list from item first until the player stops; answers the item
// it stopped at.
int32_t PlayFrom(Session* s, int32_t first) {
  if (Node_SetInt(s->Player, PLAYER_LIST_CURR, first) == ERR_NONE) {
    (void)Node_SetInt(s->Player, PLAYER_PLAY, 1);
    (void)WaitFor(s, PLAYER_PLAY, 0, -1);
  }
  Pump(s);
  return Node_GetInt(s->Player, PLAYER_LIST_CURR);
}

bool WasLoaded(Session* s, const std::u16string& url) {
  std::lock_guard<std::mutex> lock(s->Mutex);
  return s->Loaded.count(url) != 0;
}

bool Mentioned(Session* s, const std::u16string& url) {
  std::lock_guard<std::mutex> lock(s->Mutex);
  for (const Reported& e : s->Errors)
    if (e.Url == url || e.Text.find(url) != std::u16string::npos) return true;
  return false;
}

}  // namespace

HeadlessRun Headless_Play(Context* context, const std::vector<std::string>& arguments) {
  HeadlessRun run;
  Node* player = Node_FindSingleton(context, PLAYER_CLASS);
  Platform* platform = Platform_Of(context);
  if (!player || !platform) {
    run.ExitCode = 1;
    run.Messages.push_back("no player");
    return run;
  }
  std::vector<std::u16string> urls;
  std::vector<std::pair<std::u16string, std::u16string>> typed;
  for (const std::string& argument : arguments) {
    char16_t url[MAXPATH];
    if (PlatPath_FromArgument(argument.c_str(), url, MAXPATH) != ERR_NONE) {
      run.Messages.push_back(argument + ": the path is too long");
      continue;
    }
    urls.emplace_back(url);
    typed.emplace_back(url, Utf16(context, argument));
  }
  const UserNames names(context, std::move(typed));

  Session session;
  session.Player = player;
  const QuitKeys quitKeys(&session);
  const auto hooks = std::make_tuple(context->PostHook, context->PostData, platform->Errors.Callback,
                                     platform->Errors.CallbackData);
  context->MainThreadId = Thread_CurrentId();
  context->PostData = &session;
  context->PostHook = PostHook;
  platform->Errors.Callback = OnError;
  platform->Errors.CallbackData = &session;
  Node_AddListener(player, FMNG_LOADED, OnLoaded, &session);

  // The list once, in its order; comparable output with the test device:
  // the samples as decoded, and with the device running free every packet
  // reaches the outputs. The user's settings are put back before they are
  // saved. Played on a real device, the settings of config.xml hold (volume,
  // mute and the rest); the test device paced by the clock writes its file
  // as a comparison run does.
  std::vector<std::pair<uint32_t, int32_t>> saved;
  auto apply = [&](uint32_t id, int32_t value) {
    saved.emplace_back(id, Node_GetInt(player, id));
    (void)Node_SetInt(player, id, value);
  };
  for (const auto& [id, value] : kOnce) apply(id, value);
  const bool headless = FreeRunningDevice();
  if (PlatAudioTest_Selected())
    for (const auto& [id, value] : kComparable) apply(id, value);
  // VELMORA_VIDEO_OUT: the pictures go to the headless video output, whatever
  // output the settings name; that choice is put back afterwards too.
  const NodeClass* videoOut = Class_Find(context, HEADLESS_VIDEO_CLASS);
  const bool writesPictures = videoOut && videoOut->State == CLASS_READY;
  const int32_t vout = Node_GetInt(player, PLAYER_VOUT);
  const bool headlessVideo = writesPictures && static_cast<FourCC>(vout) != HEADLESS_VIDEO_CLASS;
  if (headlessVideo) (void)Node_SetInt(player, PLAYER_VOUT, static_cast<int32_t>(HEADLESS_VIDEO_CLASS));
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
  // The first item opens as a user's choice and the player steps through
  // the rest by itself, skipping what does not open, to the end of the
  // list. Where it stopped short of the end (an item it was asked to open
  // did not, or too many in a row failed), the list goes on after it.
  for (int32_t next = 0; next < ListCount(player) && !Ended(session);)
    next = std::max(PlayFrom(&session, next), next) + 1;

  // Items that did not play and said nothing are opened once more as a
  // user's choice, so that the player says what is wrong with them.
  bool failed = false;
  for (int32_t i = 0; i < ListCount(player) && !Ended(session); ++i) {
    const std::u16string url = ItemUrl(player, i);
    if (WasLoaded(&session, url)) continue;
    failed = true;
    if (Mentioned(&session, url)) continue;
    if (Node_SetInt(player, PLAYER_LIST_CURR, i) == ERR_NONE && WaitFor(&session, PLAYER_LOADING, 1, kReopenWaitMs))
      continue;
    if (!Mentioned(&session, url)) {
      std::lock_guard<std::mutex> lock(session.Mutex);
      session.Errors.push_back({u"could not be played", url});
    }
  }
  std::vector<std::u16string> listed;
  for (int32_t i = 0; i < ListCount(player); ++i) listed.push_back(ItemUrl(player, i));

  for (const auto& [id, value] : saved) (void)Node_SetInt(player, id, value);
  if (headlessVideo) (void)Node_SetInt(player, PLAYER_VOUT, vout);
  Context_SetAppWindow(context, nullptr);
  PlatScreen_Close();
  Node_Release(window);
  Node_RemoveListener(player, FMNG_LOADED, OnLoaded, &session);
  Pump(&session);
  std::tie(context->PostHook, context->PostData, platform->Errors.Callback, platform->Errors.CallbackData) = hooks;

  // Each text once, on one line, named after its item: "NAME: TEXT".
  std::vector<std::u16string> shown;
  for (const Reported& e : session.Errors) {
    const std::u16string text = names.OneLine(e.Text, e.Url, listed);
    if (std::find(shown.begin(), shown.end(), text) != shown.end()) continue;
    shown.push_back(text);
    run.Messages.push_back(Utf8(context, text));
  }
  if (session.Signal) {
    run.ExitCode = 128 + session.Signal;
  } else {
    // An output that could not show its stream fails the run (it said why).
    run.ExitCode = failed || !run.Messages.empty() || HeadlessVideo_LeftPicturesUnshown() ? 1 : 0;
  }
  return run;
}

std::u16string HeadlessPlay_CurrentUrl(Node* player) {
  char16_t url[MAXPATH];
  return Node_GetString(player, FMNG_URL, url, MAXPATH) == ERR_NONE ? url : u"";
}
