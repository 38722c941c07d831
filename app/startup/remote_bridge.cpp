/*
 * Turns mouse clicks sent to a zero-sized popup window into media keys for another window.
 * Remote_Setup reads button rectangles from the skin files named in the registry and creates the
 * popup; Remote_WindowProc then matches clicks against the button centres and posts keys to the
 * window given to Remote_SetTarget. Copied text goes to the system media player instead, and the
 * popup is then gone until Remote_SetTarget makes it again. Set-up and tear-down calls are counted
 * and must balance. All functions share g_bridge without a lock.
 */
#include "app/startup/remote_bridge.h"

#include <cctype>
#include <cstring>
#include <string>

#include "app/window/native_ui.h"
#include "framework/context/advanced.h"
#include "framework/device/device.h"
#include "framework/stream/stream.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"
#include "platform/os/clock.h"
#include "platform/os/device_profile.h"
#include "platform/os/instance.h"
#include "platform/os/registry_store.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"

namespace {

// Only the presence and date of this file are looked at, to tell the newer stack from the older;
// it is not loaded here.
constexpr const char16_t* kStackLibrary = u"BtCeAvIf.dll";
constexpr const char16_t* kDefaultSkin = u"widcommaudio.skn";
constexpr const char16_t* kMediaPlayer = u"wmplayer.exe";
constexpr size_t kSkinFileMax = 64 * 1024;  // a skin description is read no further

// The buttons of the default skin file, one blank before each line.
constexpr const char* kDefaultSkinText =
    " PlayPause      NA 200,100,0,0\n"
    " PlayPauseStop  NA 200,100,0,0\n"
    " Next           NA 216,100,0,0\n"
    " Prev           NA 232,100,0,0\n"
    " Play           NA 248,100,0,0\n"
    " Pause          NA 264,100,0,0\n"
    " Stop           NA 280,100,0,0\n";

struct Keyword {
  const char* Text;
  uint32_t Key;
  // True for a keyword that counts only when Bridge::NewerStack is set.
  bool NewerOnly;
};
// Tried in this order: a keyword only has to start the line.
constexpr Keyword kKeywords[] = {
    {"PLAYPAUSESTOP", REMOTE_KEY_PLAY_PAUSE, true}, {"PLAYPAUSE", REMOTE_KEY_PLAY_PAUSE, false},
    {"PLAY", REMOTE_KEY_PLAY_PAUSE, false},         {"PAUSE", REMOTE_KEY_PLAY_PAUSE, false},
    {"NEXT", REMOTE_KEY_NEXT, false},               {"PREV", REMOTE_KEY_PREV, false},
    {"STOP", REMOTE_KEY_STOP, false},
};

struct Bridge {
  // Centres and Keys run in parallel: entry i of both describes one button, and only the first
  // Count entries are valid. A centre holds x in the low 16 bits and y in the high 16.
  uint32_t Centres[REMOTE_MAX_BUTTONS];
  uint32_t Keys[REMOTE_MAX_BUTTONS];
  size_t Count = 0;
  PlatWindow* Window = nullptr;
  PlatWindow* Target = nullptr;
  Context* Ctx = nullptr;
  bool DefaultWritten = false;
  bool NewerStack = false;
  bool Forwarded = false;
  uint32_t LastForward = 0;
  int Users = -1;  // the set-up runs when this becomes 0
  bool ClassRegistered = false;
};
Bridge g_bridge;

// Leaves out empty on failure, which the callers take as "no such path". Needs g_bridge.Ctx to be
// set and room for MAXPATH units.
void WindowsPath(const char16_t* name, char16_t* out) {
  if (Platform_GetWindowsPath(g_bridge.Ctx, out, MAXPATH, name) != ERR_NONE) out[0] = 0;
}

// One skin line, upper-cased: a keyword, a second word, "x,y,w,h".
void AddButton(const std::string& line) {
  size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const Keyword* found = nullptr;
  for (const Keyword& k : kKeywords) {
    if (line.compare(at, std::strlen(k.Text), k.Text) == 0) {
      found = &k;
      break;
    }
  }
  // The older stack has no such button: the line is skipped, not read as
  // the shorter keyword it starts with.
  if (found && found->NewerOnly && !g_bridge.NewerStack) return;
  if (!found || g_bridge.Count >= REMOTE_MAX_BUTTONS) return;
  // The numbers follow the second word.
  size_t p = line.find_first_of(" \t", at);
  // For " PLAY NA 248,100,0,0" p moves from the blank after PLAY to the N of NA, then to the blank
  // after NA, where the numbers start. A line that ends earlier gives npos and is dropped.
  p = p == std::string::npos ? p : line.find_first_not_of(" \t", p);
  p = p == std::string::npos ? p : line.find_first_of(" \t", p);
  if (p == std::string::npos) return;
  int x, y, w, h;
  char rest;
  // Exactly 4 is wanted: the blank before %c swallows trailing white space such as a CR, and any
  // other character after the numbers makes the result 5, which rejects the line.
  if (std::sscanf(line.c_str() + p, " %d , %d , %d , %d %c", &x, &y, &w, &h, &rest) != 4) return;
  // Packed the way a mouse message packs its position, so that the window procedure can compare
  // whole values. 200,100,0,0 gives x 200 and y 100, stored as 0x006400C8; a width of 30 at x 10
  // gives 10 + 15 = 25.
  const uint32_t cx = static_cast<uint32_t>(x + w / 2) & 0xFFFF;
  const uint32_t cy = static_cast<uint32_t>(y + h / 2) & 0xFFFF;
  g_bridge.Centres[g_bridge.Count] = cx | cy << 16;
  g_bridge.Keys[g_bridge.Count] = found->Key;
  ++g_bridge.Count;
}

// True means that the file could be opened, even if no line in it gave a button. Buttons are
// appended to those of the skins parsed before.
bool ParseSkinFile(const char16_t* path) {
  Stream* s = path[0] ? Stream_Open(g_bridge.Ctx, path, SFLAG_READ | SFLAG_SILENT) : nullptr;
  if (!s) return false;
  std::string text;
  char buffer[1024];
  // The limit is tested before each read, so the text can pass it by less than one buffer. Bytes
  // that arrive together with an error are still kept.
  while (text.size() < kSkinFileMax) {
    size_t got = 0;
    const ErrorCode e = Stream_Read(s, buffer, sizeof(buffer), &got);
    text.append(buffer, got);
    if (e != ERR_NONE || !got) break;
  }
  Stream_Close(s);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is parsed too.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AddButton(line);
    start = end + 1;
  }
  return true;
}

void WriteDefaultSkin(const char16_t* path) {
  // Several values can fall back to the same file, so one successful write serves them all. A
  // failed write leaves the flag clear and the next fallback tries again.
  if (g_bridge.DefaultWritten) return;
  Stream* s = Stream_Open(g_bridge.Ctx, path, SFLAG_WRITE | SFLAG_CREATE | SFLAG_SILENT);
  if (!s) return;
  size_t written = 0;
  if (Stream_Write(s, kDefaultSkinText, std::strlen(kDefaultSkinText), &written) == ERR_NONE)
    g_bridge.DefaultWritten = true;
  Stream_Close(s);
}

// One skin named by the value (and a second value: its folder and file
// name); a value that leads to no file is pointed at the default skin.
void LoadSkin(const PlatRegKey* key, const char16_t* value, const char16_t* second) {
  char16_t path[MAXPATH] = {};
  bool read = PlatReg_ReadString(key, value, path, MAXPATH) == ERR_NONE;
  if (read && second) {
    char16_t name[MAXPATH];
    // The folder and the name are joined without a separator, so the folder value has to bring its
    // own. A pair too long for the buffer counts as unreadable and takes the fallback.
    read = PlatReg_ReadString(key, second, name, MAXPATH) == ERR_NONE && Wcs_Len(path) + Wcs_Len(name) < MAXPATH;
    if (read) Wcs_Cat(path, MAXPATH, name);
  }
  if (read && ParseSkinFile(path)) return;
  char16_t fallback[MAXPATH];
  WindowsPath(kDefaultSkin, fallback);
  if (!fallback[0]) return;
  (void)PlatReg_WriteString(key, value, fallback);
  if (second) (void)PlatReg_WriteString(key, second, u"");
  WriteDefaultSkin(fallback);
  (void)ParseSkinFile(fallback);
}

// The order matters: buttons are added until the table is full, and a click takes the first
// matching centre, so earlier skins win. At 90 degrees, for example, the landscape skin comes
// before the portrait one. The square shortcut needs the newer stack; otherwise a square screen
// goes by its angle.
void LoadSkins(const PlatRegKey* key, int32_t angle, bool square) {
  const bool older = !g_bridge.NewerStack;
  if (g_bridge.NewerStack && square) {
    for (const char16_t* v : {u"DefaultSquareSkin", u"DefaultPortraitSkin", u"DefaultLandscapeSkin"})
      LoadSkin(key, v, nullptr);
  } else if (angle == 0 || angle == 90 || angle == 180 || angle == 270) {
    const bool turned = angle == 90 || angle == 270;
    LoadSkin(key, turned ? u"DefaultLandscapeSkin" : u"DefaultPortraitSkin", nullptr);
    LoadSkin(key, turned ? u"DefaultPortraitSkin" : u"DefaultLandscapeSkin", nullptr);
    LoadSkin(key, u"DefaultSquareSkin", nullptr);
    if (older) LoadSkin(key, u"SkinDir", u"SkinFile");
  } else {
    // At any other angle the older stack's folder and file pair goes first instead of last.
    if (older) LoadSkin(key, u"SkinDir", u"SkinFile");
    for (const char16_t* v : {u"DefaultPortraitSkin", u"DefaultLandscapeSkin", u"DefaultSquareSkin"})
      LoadSkin(key, v, nullptr);
  }
}

// The system media player's own window: the last top-level window, other
// than the bridge and not a popup, titled exactly "Windows Media".
PlatWindow* FindMediaPlayer() {
  PlatWindow* windows[256];
  const size_t n = PlatWin_GetTopLevels(windows, 256);
  PlatWindow* found = nullptr;
  for (size_t i = 0; i < n; ++i) {
    // The bridge carries the same title that is searched for, so it has to be left out or it could
    // be taken for the player.
    if (windows[i] == g_bridge.Window || (PlatWin_GetStyle(windows[i]) & PLATWS_POPUP)) continue;
    char16_t title[65];
    (void)PlatWin_GetText(windows[i], title, 65);
    if (Wcs_Compare(title, REMOTE_TITLE) == 0) found = windows[i];
  }
  return found;
}

void DestroyBridge() {
  if (!g_bridge.Window) return;
  PlatWindow* w = g_bridge.Window;
  // Cleared before the window is destroyed, so that a message handled meanwhile no longer finds it
  // in g_bridge.
  g_bridge.Window = nullptr;
  PlatWinDir_Withdraw(w);
  (void)PlatWin_Destroy(w);
}

void CreateWindow() {
  PlatWindow* found = PlatWin_Find(REMOTE_CLASS_NAME, REMOTE_TITLE);
  // Kept only if the search by class and title finds this very window; in all other cases it is
  // destroyed and made anew.
  if (g_bridge.Window && found == g_bridge.Window) return;
  DestroyBridge();
  g_bridge.Window = PlatWin_Create(0, REMOTE_CLASS_NAME, REMOTE_TITLE, PLATWS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
  char16_t product[MAXPATH] = {};
  (void)Node_GetString(&g_bridge.Ctx->Base.Base, CONTEXT_PROJ_NAME, product, MAXPATH);
  // Published under the product name, so without a name the window exists but is not listed.
  // DestroyBridge withdraws the entry.
  if (g_bridge.Window && product[0])
    (void)PlatWinDir_Publish(product, g_bridge.Window, REMOTE_CLASS_NAME, REMOTE_TITLE, 0);
}

// A copy of data for the media player: its window gets it as it came,
// else its program starts with the text.
intptr_t HandOver(uintptr_t wParam, intptr_t lParam) {
  std::u16string text;
  // Data that gives no text within the size limit is answered with 0, and the bridge stays in
  // place.
  if (!Win_CopyDataText(lParam, REMOTE_MAX_COPY_BYTES, &text)) return 0;
  DestroyBridge();  // back when the key-owning window changes
  if (PlatWindow* player = FindMediaPlayer()) {
    (void)PlatWin_Send(player, PLATWM_COPYDATA, wParam, lParam);
    (void)PlatWin_SetActive(player);
  } else if (const PlatDeviceProfile* profile = PlatDevice_Current(); profile && profile->MediaPlayer[0]) {
    (void)PlatShell_StartProgram(profile->MediaPlayer, text.c_str());
  }
  g_bridge.LastForward = PlatClock_Ticks();
  g_bridge.Forwarded = true;
  return 1;
}

intptr_t Remote_WindowProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case PLATWM_LBUTTONDOWN:
    case PLATWM_LBUTTONUP:
      if (!g_bridge.Target) return 0;
      // Only a click exactly on a stored centre counts. Button down becomes key down and button up
      // becomes key up, the latter with bit 31 set as in a real key-up message. The search ends at
      // the first match, so a centre listed twice posts one key.
      for (size_t i = 0; i < g_bridge.Count; ++i) {
        if (g_bridge.Centres[i] != static_cast<uint32_t>(lParam)) continue;
        (void)PlatMsg_Post(g_bridge.Target, message == PLATWM_LBUTTONDOWN ? PLATWM_KEYDOWN : PLATWM_KEYUP,
                           g_bridge.Keys[i], message == PLATWM_LBUTTONDOWN ? 0 : static_cast<intptr_t>(0x80000000u));
        break;
      }
      return 0;
    case PLATWM_ACTIVATE:
      // The low word holds the activation state. When the bridge is activated it passes this on to
      // the media player if one is open; otherwise the default handling runs.
      if ((wParam & 0xFFFF) != PLATWA_INACTIVE) {
        if (PlatWindow* player = FindMediaPlayer()) {
          (void)PlatWin_SetActive(player);
          return 0;
        }
      }
      break;
    case PLATWM_COPYDATA:
      return HandOver(wParam, lParam);
    default:
      break;
  }
  return PlatWin_DefProc(window, message, wParam, lParam);
}

}  // namespace

void Remote_Setup(Context* context) {
  // Users starts at -1, so only the first call gets past this line; later ones just raise the
  // count.
  if (++g_bridge.Users != 0 || !context) return;
  g_bridge.Count = 0;
  g_bridge.Ctx = context;
  // With the setting off no class is registered, which also keeps Remote_SetTarget from creating a
  // window.
  if (!Context_GetAdvanced(&context->Base.Base, ADVP_WIDCOMM_AUDIO)) return;
  const PlatWindowClass cls{REMOTE_CLASS_NAME, PLATCS_HREDRAW | PLATCS_VREDRAW, Remote_WindowProc, 0};
  g_bridge.ClassRegistered = PlatWin_RegisterClass(&cls);

  uint32_t angle = 0;
  PlatRegKey key;
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"System\\GDI\\Rotation", false, &key) != ERR_NONE ||
      PlatReg_ReadDword(&key, u"Angle", &angle) != ERR_NONE)
    angle = 0;
  char16_t stack[MAXPATH];
  WindowsPath(kStackLibrary, stack);
  // A library dated after 1 January 2005 marks the newer stack. This must be known before the
  // skins load, since AddButton and LoadSkins both depend on it.
  const DateTime newer{2005, 1, 1, 0, 0, 0, 0};
  g_bridge.NewerStack = stack[0] && File_Exists(&context->Base.Base, stack) &&
                        File_GetDate(&context->Base.Base, stack) > Date_FromDateTime(&newer, false);
  bool opened = g_bridge.NewerStack &&
                PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Software\\Microsoft\\MediaPlayer\\Skins", false, &key) ==
                    ERR_NONE;
  // Also reached on the newer stack when its own key does not open; NewerStack stays set, so
  // LoadSkins still skips the SkinDir pair.
  if (!opened)
    opened = PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Software\\Microsoft\\Windows Media Player\\Parameters",
                             true, &key) == ERR_NONE;
  if (opened) {
    const PlatDeviceProfile* profile = PlatDevice_Current();
    const bool square = profile && profile->ScreenWidth == profile->ScreenHeight;
    LoadSkins(&key, static_cast<int32_t>(angle), square);
  }
  CreateWindow();
}

void Remote_Teardown() {
  // Acts only when the count falls back to -1, that is, on the call that matches the first
  // Remote_Setup; a surplus call changes nothing.
  if (g_bridge.Users < 0 || --g_bridge.Users >= 0) return;
  DestroyBridge();
  if (g_bridge.ClassRegistered) (void)PlatWin_UnregisterClass(REMOTE_CLASS_NAME);
  // Resets the target as well, so Remote_SetTarget has to be called again after a new set-up.
  g_bridge = Bridge{};
}

void Remote_SetTarget(PlatWindow* window) {
  g_bridge.Target = window;
  // Runs on every call, even for a null window, and so brings back a bridge that HandOver removed.
  // Before set-up only the target is stored.
  if (g_bridge.ClassRegistered && g_bridge.Ctx) CreateWindow();
}

int Remote_WasForwarded() {
  if (!g_bridge.Forwarded) return 0;
  const uint32_t now = PlatClock_Ticks();
  // A clock that reads less than at the hand-over, as after a wrap, answers 0 instead of giving a
  // huge difference.
  return now >= g_bridge.LastForward && now - g_bridge.LastForward < REMOTE_FORWARD_QUIET_MS ? 1 : 0;
}

// Either array may be null to skip it. Answers the number of entries copied, at most max, which
// may be fewer than there are buttons.
size_t Remote_GetButtons(uint32_t* centres, uint32_t* keys, size_t max) {
  const size_t n = g_bridge.Count < max ? g_bridge.Count : max;
  for (size_t i = 0; i < n; ++i) {
    if (centres) centres[i] = g_bridge.Centres[i];
    if (keys) keys[i] = g_bridge.Keys[i];
  }
  return n;
}

// Null before the window is created and after a hand-over; the bridge keeps ownership.
PlatWindow* Remote_BridgeWindow() { return g_bridge.Window; }
