// The player window ('UPLY', element "app", below the Application): the
// skin's main window with the player attached. It reads the command line,
// restores the previous run's playlist, offers the open actions of the
// skin's buttons and menus (files, folders, URLs, playlists, saving a
// playlist), keeps the player's video area in step with the viewport,
// shows a busy indication while the player opens media for more than half
// a second, keeps the device awake while playing, runs the benchmark and
// steps the media library's scan.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "app/window/native_ui.h"

struct Array;
struct TickEntry;
struct Viewport;

inline constexpr FourCC CLASS_PLAYER_APP = FOURCC("UPLY");

// Params of 'UPLY'.
inline constexpr uint32_t PLAYER_APP_BENCHMARK_DIALOG = 0x400;  // node: shown when a benchmark ends
inline constexpr uint32_t PLAYER_APP_BENCHMARK_ENDED = 0x403;   // notified
inline constexpr uint32_t PLAYER_APP_OPEN_MEDIA = 0x410;        // events ...
inline constexpr uint32_t PLAYER_APP_ADD_MEDIA = 0x411;
inline constexpr uint32_t PLAYER_APP_OPEN_PLAYLIST = 0x412;
inline constexpr uint32_t PLAYER_APP_SAVE_PLAYLIST = 0x413;
inline constexpr uint32_t PLAYER_APP_OPEN_MODE = 0x414;         // node: the mode to switch to after an open
inline constexpr uint32_t PLAYER_APP_OPEN_UPNP = 0x415;
inline constexpr uint32_t PLAYER_APP_ON_OPEN = 0x416;           // script; notified after an open
inline constexpr uint32_t PLAYER_APP_OPEN_SINGLE_MEDIA = 0x417;
inline constexpr uint32_t PLAYER_APP_BUSY = 0x418;              // bool, notified
inline constexpr uint32_t PLAYER_APP_TYPE_FILTER = 0x419;       // text: media type letters
inline constexpr uint32_t PLAYER_APP_TYPE_VIDEO = 0x41a;        // "V"
inline constexpr uint32_t PLAYER_APP_TYPE_AUDIO = 0x41b;        // "A"
inline constexpr uint32_t PLAYER_APP_TYPE_IMAGE = 0x41c;        // "I"
inline constexpr uint32_t PLAYER_APP_OPEN_URL = 0x41d;          // text setter; its value list: the recent URLs
inline constexpr uint32_t PLAYER_APP_BENCHMARK_START = 0x426;   // event; notified when one starts

// The recent URL list in config.xml, and its length.
inline constexpr const char16_t* PLAYER_APP_RECENT_URLS = u"OpenURL";
inline constexpr int PLAYER_APP_RECENT_MAX = 50;

// Ticks (1/16384 s): opening shows as busy after this; the device is kept
// awake this often while playing.
inline constexpr Tick PLAYER_APP_BUSY_DELAY = 8192;
inline constexpr Tick PLAYER_APP_KEEP_AWAKE = 81920;
// Milliseconds between two paints that moved the video.
inline constexpr uint32_t PLAYER_APP_PAINT_GAP_MS = 5;

inline constexpr size_t PLAYER_APP_TYPE_CHARS = 16;

struct PlayerApp {
  NativeWindow Base;
  int32_t BenchmarkRunning;
  Node* Player;
  int32_t RotationPending;
  int32_t AreaPending;
  int32_t ActiveAtCall;
  uint32_t LastPaint;  // ms
  Node* OpenMode;
  Node* ViewportStyle;
  Node* BenchmarkDialog;
  int32_t Busy;
  TickEntry* LibraryTicker;
  Node* LibraryManager;
  char16_t TypeFilter[PLAYER_APP_TYPE_CHARS];
};

inline Gadget* PlayerApp_Gadget(PlayerApp* a) { return &a->Base.Base.Base.Base; }
inline Node* PlayerApp_Node(PlayerApp* a) { return Gadget_Node(PlayerApp_Gadget(a)); }
PlayerApp* PlayerApp_From(Node* node);

// Reads a command line (app/startup/player_command_line.h); 1 when an option asks
// the window to close.
int PlayerApp_ParseCommandLine(PlayerApp* app, const char16_t* text);

// The open actions: the file dialog for media (replacing the list, adding
// to it, one file, UPnP), for a playlist, and for saving the list.
ErrorCode PlayerApp_OpenMedia(PlayerApp* app);
ErrorCode PlayerApp_OpenSingleMedia(PlayerApp* app);
ErrorCode PlayerApp_OpenUPnP(PlayerApp* app);
ErrorCode PlayerApp_AddMedia(PlayerApp* app);
ErrorCode PlayerApp_OpenPlaylist(PlayerApp* app);
ErrorCode PlayerApp_SavePlaylist(PlayerApp* app);
// Opens a URL as the list and puts it first among the recent ones.
ErrorCode PlayerApp_OpenUrl(PlayerApp* app, const char16_t* url);

// The file dialog's callbacks (owner: the PlayerApp).
void PlayerApp_OnFilesChosen(void* owner, const char16_t* path, const Array* results);
void PlayerApp_OnFilesAdded(void* owner, const char16_t* path, const Array* results);
void PlayerApp_OnPlaylistSaveChosen(void* owner, const char16_t* path, const Array* results);
// Inserts the results (folders with their media files) at index; answers
// the next index.
int32_t PlayerApp_AddChosen(PlayerApp* app, const Array* results, int32_t index);

// The first viewport in the subtree, skipping skipped gadgets.
Viewport* PlayerApp_FindViewport(Gadget* g);
// Hands the viewport's screen rectangle to the player (app or viewport may
// be NULL: found from the other).
void PlayerApp_UpdateVideoArea(PlayerApp* app, Viewport* viewport, bool force);
// Tells the player a pending area or rotation; true when the area was
// pending.
bool PlayerApp_FlushVideoArea(PlayerApp* app);
// The screen position of the window's client area.
Point PlayerApp_ClientOrigin(Gadget* window);

// How the paint after a video move waits (a test may count instead).
extern void (*g_PlayerAppSleep)(int ms);

// The class block of 'UPLY' (after the Application's).
extern const MetaEntry g_PlayerAppClass[];
