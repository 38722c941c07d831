// The player (class PLAY, a singleton derived from the abstract FMNG).
//
// It keeps the playlist, opens the current item (its stream, then the
// reader chosen by content type, extension and probe expression), builds
// the pipeline of codecs and outputs on the reader's streams and moves the
// data with two worker threads: the input thread reads the stream into the
// reader's blocks, the process thread hands packets to the pipeline at the
// clock's time. Everything is controlled through its parameters.
//
// Nothing here names a concrete reader, codec or output: every class is
// found through the class registry (by base class, content type, extension,
// probe expression or class id), so whatever the other subsystems register
// is used.
//
// The parts, one concern per file:
//   player.cpp          the class, its parameters, start-up defaults
//   player_open.cpp     opening and probing an item, tags, closing
//   player_threads.cpp  locks and gates, the worker threads, state, attach
//   player_graph.cpp    the pipeline graph on the reader's streams
//   player_control.cpp  play state, speed, seeking, position, benchmark
//   player_list.cpp     the playlist, play order and stepping
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "engine/graph/format_manager.h"
#include "engine/readers/playlist_format.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"

inline constexpr FourCC CONTROLLER_CLASS = FOURCC("CTRL");       // asked first at the end of media
inline constexpr int32_t PLAYER_PRIORITY = 10600;

// --- parameters of the media session (FMNG's ids) ---------------------------------------
inline constexpr uint32_t FMNG_URL = 0x201;     // string: the current item's URL
inline constexpr uint32_t FMNG_LOADED = 0x203;  // notified after each synchronisation

// --- PLAY parameters -------------------------------------------------------------------
inline constexpr uint32_t PLAYER_BUF_SIZE = 0x20;        // int, KB (blocks x 32)
inline constexpr uint32_t PLAYER_MD_MODE = 0x21;         // bool: the large buffer that lets a drive sleep
inline constexpr uint32_t PLAYER_REPEAT = 0x22;          // int: 0 off, 1 all, 2 track
inline constexpr uint32_t PLAYER_SHUFFLE = 0x23;         // bool
inline constexpr uint32_t PLAYER_PLAY_AT_OPEN = 0x24;    // bool: an opened item starts playing
inline constexpr uint32_t PLAYER_PERCENT = 0x25;         // Fraction: position in the media
inline constexpr uint32_t PLAYER_DURATION_SET = 0x27;    // notify: an item's length became known
inline constexpr uint32_t PLAYER_CHANNEL_CLASS = 0x26;     // FOURCC, read-only: the stream class's channel class
inline constexpr uint32_t PLAYER_POSITION = 0x28;        // tick
inline constexpr uint32_t PLAYER_AUTO_TITLE = 0x29;      // string, read-only: the display title
inline constexpr uint32_t PLAYER_AOUT_SAMPLES = 0x2a;      // int, read-only: samples the audio output took
inline constexpr uint32_t PLAYER_RELOAD_NETWORK = 0x2b;  // bool: network streams reopen
inline constexpr uint32_t PLAYER_VOUT_FRAMES = 0x2c;       // int, read-only: pictures the video output took
inline constexpr uint32_t PLAYER_VOUT_DROPPED = 0x2d;      // int, read-only: pictures it dropped
inline constexpr uint32_t PLAYER_LIST_COUNT = 0x2e;      // int: items in the list
inline constexpr uint32_t PLAYER_LIST_CURR = 0x2f;       // int: index of the current item
inline constexpr uint32_t PLAYER_POSITION_APPROX = 0x30; // tick: as Position, seeking not exactly
inline constexpr uint32_t PLAYER_CONT_PLAY = 0x31;       // bool: playback stopped in the background resumes
inline constexpr uint32_t PLAYER_PLAY = 0x32;            // bool
inline constexpr uint32_t PLAYER_ONE_CLICK_PAUSE = 0x3a; // bool
inline constexpr uint32_t PLAYER_SPEED = 0x3f;           // Fraction
inline constexpr uint32_t PLAYER_VOLUME = 0x40;          // int 0..100
inline constexpr uint32_t PLAYER_MUTE = 0x41;            // bool
inline constexpr uint32_t PLAYER_AQUAL = 0x42;           // int: 0 low, 1 medium, 2 high (PLAQ texts)
inline constexpr uint32_t PLAYER_DURATION = 0x46;        // tick, read-only
inline constexpr uint32_t PLAYER_KEEP_LIST = 0x48;       // bool
inline constexpr uint32_t PLAYER_FFWD = 0x49;            // bool: fast forward
inline constexpr uint32_t PLAYER_FF_SPEED = 0x4a;        // Fraction
inline constexpr uint32_t PLAYER_BENCHMARK = 0x55;       // bool
inline constexpr uint32_t PLAYER_KEEP_PLAY_AUDIO = 0x63; // bool: sound plays on in the background
inline constexpr uint32_t PLAYER_VUNDERRUN = 0x67;       // int 0..1024: refill target with video
inline constexpr uint32_t PLAYER_BWD_STEP = 0x68;        // tick: Backward steps back by it
inline constexpr uint32_t PLAYER_KEEP_PLAY_VIDEO = 0x72; // bool: video plays on in the background
inline constexpr uint32_t PLAYER_STEREO = 0x74;          // int: AOUT_STEREO's values (PLAS texts)
inline constexpr uint32_t PLAYER_LIST_HOOK = 0x78;        // PlayerListHook: called after every list change
inline constexpr uint32_t PLAYER_VSTREAM = 0x76;         // int: selected video stream (-1 the first)
inline constexpr uint32_t PLAYER_ASTREAM = 0x77;         // int: selected audio stream
inline constexpr uint32_t PLAYER_PLAY_AT_OPEN_FULL = 0x7b; // bool: an opened item plays in full screen
inline constexpr uint32_t PLAYER_FWD_STEP = 0x7c;        // tick: Forward steps on by it
inline constexpr uint32_t PLAYER_TIMER = 0x7e;           // string: position (or remaining time)
inline constexpr uint32_t PLAYER_TIMER_LEFT = 0x7f;      // bool: Timer shows the remaining time
inline constexpr uint32_t PLAYER_MD_SIZE = 0x80;         // int, KB
inline constexpr uint32_t PLAYER_SYNCING = 0x81;         // bool, read-only
inline constexpr uint32_t PLAYER_SSTREAM = 0x82;         // int: selected subtitle stream
inline constexpr uint32_t PLAYER_AOUT = 0x83;            // FOURCC: audio output class, 0 none
inline constexpr uint32_t PLAYER_VOUT = 0x84;            // FOURCC: video output class, 0 none
inline constexpr uint32_t PLAYER_COLOR_CHANGED = 0x90;   // event: the colour profile changed; the video layout follows
inline constexpr uint32_t PLAYER_LOAD_MODE = 0x96;       // bool, read-only: buffering pause
inline constexpr uint32_t PLAYER_PARAM_HOOK = 0x97;      // PlayerParamHook
inline constexpr uint32_t PLAYER_BACKWARD = 0x9a;        // event: step back by BwdStep (else as Prev)
inline constexpr uint32_t PLAYER_FORWARD = 0x9b;         // event: step on by FwdStep (else as Next)
inline constexpr uint32_t PLAYER_HOLD_BITS = 0x9c;       // int: 1 slider, 2 backward, 4 forward held
inline constexpr uint32_t PLAYER_BALANCE = 0x9d;         // int: handed to the audio output as it stands
inline constexpr uint32_t PLAYER_PREAMP = 0x9e;          // int -100..100: pre-amplification
inline constexpr uint32_t PLAYER_AOUT_MAX = 0xa0;        // FOURCC: the best audio output class
inline constexpr uint32_t PLAYER_VOUT_MAX = 0xa1;        // FOURCC: the best video output class
inline constexpr uint32_t PLAYER_LIST_IDX = 0xa2;        // int: play-order position of the current item
inline constexpr uint32_t PLAYER_MD_START = 0xa3;        // int, KB: refill level in that mode
inline constexpr uint32_t PLAYER_NEXT = 0xb0;            // event: the next chapter, else the next item
inline constexpr uint32_t PLAYER_PREV = 0xb1;            // event: restart the item, else the previous one
inline constexpr uint32_t PLAYER_STOP = 0xb2;            // event: stop and rewind (a live media closes)
inline constexpr uint32_t PLAYER_IS_LIVE = 0xb8;         // bool, read-only
inline constexpr uint32_t PLAYER_EXIT_AT_END = 0xb9;      // bool: notified when the list ends by itself
inline constexpr uint32_t PLAYER_AUNDERRUN = 0xbb;       // int, KB: refill target without video
inline constexpr uint32_t PLAYER_ONE_CLICK_FULL = 0xc0;  // bool
inline constexpr uint32_t PLAYER_TIMER_TOTAL = 0xc1;     // string: the duration
inline constexpr uint32_t PLAYER_NEXT_FILE = 0xc3;       // event: the next item in play order
inline constexpr uint32_t PLAYER_PREV_FILE = 0xc4;       // event: the previous item in play order
inline constexpr uint32_t PLAYER_TIMER_AND_TOTAL = 0xc6; // string: "position / duration"
inline constexpr uint32_t PLAYER_FIND_FILES = 0xcb;      // event: the list becomes the media of the storage folders
inline constexpr uint32_t PLAYER_LIST_POS = 0xcc;        // string: "current / count"
inline constexpr uint32_t PLAYER_ARTIST = 0xcd;          // string, read-only
inline constexpr uint32_t PLAYER_ALBUM = 0xce;           // string, read-only
inline constexpr uint32_t PLAYER_LIST_CHANGED = 0xcf;    // notify: the list changed
inline constexpr uint32_t PLAYER_TITLE = 0xd1;           // string, read-only
inline constexpr uint32_t PLAYER_CHAPTER = 0xd3;         // int: the current chapter (-1 none); Set seeks to one
inline constexpr uint32_t PLAYER_OPEN_MORE = 0xd2;       // array of 4-byte elements: accepted, does nothing
inline constexpr uint32_t PLAYER_CLOSE_MEDIA = 0xd5;     // event: stop and close
inline constexpr uint32_t PLAYER_OPEN_POD = 0xd9;        // string: append a feed URL and play it
inline constexpr uint32_t PLAYER_LOADING = 0xd4;         // bool, read-only: a media is open
inline constexpr uint32_t PLAYER_BENCH_TIME = 0xdc;      // tick: the last benchmark's time; Set acts as Play
// The same id set to 1 by the views that open media: play once the pending
// open completes (Set acts as Play without starting another open).
inline constexpr uint32_t PLAYER_PLAY_WHEN_OPEN = PLAYER_BENCH_TIME;
inline constexpr uint32_t PLAYER_OPEN = 0xde;            // string: append a URL (or a list's entries) and play it
inline constexpr uint32_t PLAYER_FILE_POS = 0xdf;        // filepos_t, read-only
inline constexpr uint32_t PLAYER_BULK_INSERT = 0xe0;     // PlayerBulkInsert
inline constexpr uint32_t PLAYER_FILE_SIZE = 0xe1;       // filepos_t, read-only
inline constexpr uint32_t PLAYER_DEMUX_STREAMS = 0xe2;   // int, read-only
inline constexpr uint32_t PLAYER_DEMUX_CLASS = 0xe3;     // FOURCC, read-only
inline constexpr uint32_t PLAYER_NEXT_AUTO = 0xe4;       // event: the next item as at the end of media
inline constexpr uint32_t PLAYER_SELECT_AT_START = 0xe5; // int: select an item at start-up, silently
inline constexpr uint32_t PLAYER_STATE = 0xe7;           // int, read-only: PLAYER_STATE_*
inline constexpr uint32_t PLAYER_LOW_DELAY = 0xe9;       // bool
inline constexpr uint32_t PLAYER_CURRENT_LIB_ID = 0xf1;  // int: media library id of the current item, -1 none
inline constexpr uint32_t PLAYER_BUF_PRELOAD = 0xef;     // tick: the audio output's queue bound
inline constexpr uint32_t PLAYER_START_PERCENT = 0xf2;   // Fraction: where the next open starts
inline constexpr uint32_t PLAYER_LIBRARY_LIST = 0xfff;   // the list as media library ids
inline constexpr uint32_t PLAYER_REPLACE_REQUEST = 0x200;  // Pin: a pipeline node asks for its replacement
// Video settings and the layout the player pushes to the video output.
inline constexpr uint32_t PLAYER_DITHER = 0x34;          // bool; ERR_NOT_SUPPORTED when the output cannot dither
inline constexpr uint32_t PLAYER_FULL_ZOOM = 0x35;       // Fraction: zoom in full screen
inline constexpr uint32_t PLAYER_SKIN_ZOOM = 0x36;       // Fraction: zoom in the skin's viewport
inline constexpr uint32_t PLAYER_DEINTERLACE = 0x37;     // int: 0 none, 1 blend (PLAI texts)
inline constexpr uint32_t PLAYER_FULL_DIR = 0x39;        // int: Direction in full screen (PLAD), -1 none
inline constexpr uint32_t PLAYER_CLIPPING = 0x3b;        // bool: the video may be covered
inline constexpr uint32_t PLAYER_SKIN_VIEWPORT = 0x3c;   // Rect: the skin's video rectangle in screen pixels
inline constexpr uint32_t PLAYER_AUTO_PREROTATE = 0x3d;  // bool
inline constexpr uint32_t PLAYER_FULLSCREEN = 0x3e;      // bool
inline constexpr uint32_t PLAYER_VOUT_ACCEL = 0x44;      // bool: the video output's own decoder may be used
inline constexpr uint32_t PLAYER_SKIN_DIR = 0x45;        // int: Direction in the skin (PLAD)
inline constexpr uint32_t PLAYER_SMOOTH = 0x47;          // int: 0 off, 1 only for 50 %, 2 on (PLAO texts)
inline constexpr uint32_t PLAYER_CURRENT_DIR = 0x6d;     // string (node value): the folder files are opened from
inline constexpr uint32_t PLAYER_NETWORK_DIR = 0x6e;     // string (node value): the last network folder
inline constexpr uint32_t PLAYER_APPLIED_DIR = 0x7d;     // int, read-only: the direction the output got
inline constexpr uint32_t PLAYER_HIDE_VIDEO = 0x91;      // event: the video is hidden
inline constexpr uint32_t PLAYER_SHOW_VIDEO = 0x92;      // event: shown again
inline constexpr uint32_t PLAYER_RESET_VIDEO = 0x93;     // event: the video output resets its surface
inline constexpr uint32_t PLAYER_BACKGROUND = 0x98;      // bool: the program is in the background
inline constexpr uint32_t PLAYER_RESYNC_AT_POSITION = 0xb3;  // event
inline constexpr uint32_t PLAYER_FOREGROUND = 0xb4;      // bool: the program's window is in front
inline constexpr uint32_t PLAYER_SUSPEND_VIDEO = 0xb5;   // bool: video disconnected while set
inline constexpr uint32_t PLAYER_BENCH_SRC_SIZE = 0xb6;  // Point, read-only
inline constexpr uint32_t PLAYER_BENCH_OUT_SIZE = 0xb7;  // Point, read-only
inline constexpr uint32_t PLAYER_LIST_NOT_RESTORED = 0xba;  // bool
inline constexpr uint32_t PLAYER_VQUAL = 0xbc;           // int: 0 low, 1 medium, 2 high (PLAQ texts)
inline constexpr uint32_t PLAYER_IS_OVERLAY = 0xbd;      // bool, read-only
inline constexpr uint32_t PLAYER_ASPECT = 0xbe;          // Fraction (PLAA): 0/1 automatic, negative: the screen's
inline constexpr uint32_t PLAYER_SHOW_IN_BACK = 0xbf;    // bool: the video shows while in the background
inline constexpr uint32_t PLAYER_HAS_VIDEO = 0xc2;       // bool, read-only: a moving picture is shown
inline constexpr uint32_t PLAYER_IS_VIEWPORT = 0xc5;     // bool, read-only: a video output draws on the screen
inline constexpr uint32_t PLAYER_FULLSCREEN_PLAY = 0xc7; // bool: full screen and play toggled together
inline constexpr uint32_t PLAYER_INVALIDATE = 0xc8;      // notify: listeners redraw
inline constexpr uint32_t PLAYER_PAUSE_NO_PREROLL = 0xc9;  // event
inline constexpr uint32_t PLAYER_ZOOM = 0xca;            // Fraction (PLAZ): FullZ in full screen, else SkinZ
inline constexpr uint32_t PLAYER_DUMP = 0xd0;            // event: writes dump.xml in the documents folder
inline constexpr uint32_t PLAYER_COVER_STREAM = 0xd6;    // pointer, read-only: the reader's cover stream
inline constexpr uint32_t PLAYER_VOUT_OPTION = 0xda;     // handed to the video output as it stands
inline constexpr uint32_t PLAYER_CLIPPING2 = 0xe8;       // bool: as Clipping
// The same id as the window's busy flag: on while the busy indication shows
// over the video, which is clipped around it as Clipping does.
inline constexpr uint32_t PLAYER_BUSY = PLAYER_CLIPPING2;
inline constexpr uint32_t PLAYER_RESYNC_FLUSH = 0xea;    // event: resynchronise in place, buffers dropped

// The settings pages that show part of the player's params (and forward
// them to it).
inline constexpr FourCC PLAYER_BUFFER_PAGE = FOURCC("PLAB");
inline constexpr FourCC PLAYER_AUDIO_PAGE = FOURCC("AUDI");
inline constexpr FourCC PLAYER_VIDEO_PAGE = FOURCC("VIDE");

// Headless runs (developer switch, not saved): every packet goes to the
// pipeline as if no clock ran, so nothing is dropped as late while the
// outputs keep their own pace (the test audio device runs free).
inline constexpr uint32_t PLAYER_UNTIMED = 0x2f0;
// Item i (i below PLAYER_MAX_ITEMS).
inline constexpr uint32_t PLAYER_ITEM_URL = 0x1000;
inline constexpr uint32_t PLAYER_ITEM_TITLE = 0x2000;
inline constexpr uint32_t PLAYER_ITEM_LENGTH = 0x4000;
inline constexpr uint32_t PLAYER_ITEM_DISPLAY = 0x5000;  // the title, or one made from the URL
inline constexpr uint32_t PLAYER_ITEM_USER = 0x6000;
// Demuxer stream i (i below 64).
inline constexpr uint32_t PLAYER_STREAM_CLASS = 0x7000;
inline constexpr uint32_t PLAYER_STREAM_FORMAT = 0x8000;
// Hold bits one at a time: a non-zero value sets the bit.
inline constexpr uint32_t PLAYER_HOLD_PERCENT = 0x80025;
inline constexpr uint32_t PLAYER_HOLD_BACKWARD = 0x8009a;
inline constexpr uint32_t PLAYER_HOLD_FORWARD = 0x8009b;

inline constexpr int32_t PLAYER_MAX_ITEMS = 4096;
inline constexpr int32_t PLAYER_MAX_CHAPTERS = 99;

// PlayerState, the State parameter.
inline constexpr int32_t PLAYER_STATE_NO_INPUT = 0;
inline constexpr int32_t PLAYER_STATE_NO_READER = 1;
inline constexpr int32_t PLAYER_STATE_SYNCING = 2;   // synchronising after an open or a seek
inline constexpr int32_t PLAYER_STATE_BUFFERING = 3; // pre-roll or buffering pause while play is wanted
inline constexpr int32_t PLAYER_STATE_STOPPED = 4;   // the clock does not run
inline constexpr int32_t PLAYER_STATE_RUNNING = 5;
// Opening, synchronising or buffering: the player is at work on its media.
inline constexpr bool Player_IsBusyState(int32_t state) {
  return state >= PLAYER_STATE_NO_READER && state <= PLAYER_STATE_BUFFERING;
}

// Hold bits.
inline constexpr int32_t PLAYER_HOLD_BIT_PERCENT = 1;
inline constexpr int32_t PLAYER_HOLD_BIT_BACKWARD = 2;
inline constexpr int32_t PLAYER_HOLD_BIT_FORWARD = 4;

// Called after Percent, Play, AutoTitle, DurationSet, Fullscreen, LoadMode,
// IsViewport, Benchmark and ExitAtEnd are notified, with the parameter's
// 32-bit value (for Percent the position in thousandths, -1 when unknown).
struct PlayerParamHook {
  void (*Fn)(void* data, uint32_t id, int32_t value);
  void* Data;
};

// Called after every change of the list with (data, 0, 0).
struct PlayerListHook {
  void (*Fn)(void* data, int32_t, int32_t);
  void* Data;
};

// Items start..start+number-1 are set from the arrays (number URLs and as
// many start offsets in units of 16 ticks); the list grows to hold them
// (at most PLAYER_MAX_ITEMS items).
struct PlayerBulkInsert {
  int32_t Start;
  int32_t Number;
  const char16_t* const* Urls;
  const int32_t* StartOffsets;
  uintptr_t Reserved;  // not read
};

// What the window code needs to place the video.
struct PlayerVideoArea {
  Rect Viewport;
  Rect Output;
  int32_t ColorKey;  // -1 none
  int32_t VideoPresent;
  int32_t Overlay;
};

struct PlayerCore;

// The FMNG record is the node itself; the player adds the current item's
// URL (param FMNG_URL) and its state.
struct Player {
  Node Base;
  char16_t Url[MAXPATH];
  PlayerCore* Core;  // made by the constructor, freed by the destructor
};
static_assert(std::is_standard_layout_v<Player>);

struct PlayerVmt {
  FormatManagerVmt Base;
  void (*GetVideoArea)(Node* player, PlayerVideoArea* area);
  // Exchanges two items of the list.
  void (*SwapListItems)(Node* player, int32_t a, int32_t b);
};

// Inserts url (or the entries of the playlist file it names) at index;
// answers the index after what was inserted, -1 for an empty URL.
int32_t Player_InsertFile(Node* player, int32_t index, const char16_t* url, const char16_t* title, int32_t refresh);
// Inserts the media files of a folder (extensions: "ext:L" items separated
// by ';'; types: the type letters taken, empty for all) at index, its
// sub-folders too down to depth 10; answers the index after the last.
int32_t Player_AddDirectory(Node* player, int32_t index, const char16_t* folder, const char16_t* extensions,
                            const char16_t* types, int32_t depth);
// Writes the list to a playlist file through the writer of a playlist
// class (each URL relative to the file's folder). A local file is replaced
// whole: a failed save keeps the old file and answers the failure.
ErrorCode Player_SavePlaylist(Node* player, const char16_t* url, FourCC playlistClass);
// The same for a given list: count URLs (with their lengths in ticks,
// TICK_NOT_SET unknown) and no titles.
ErrorCode Player_WritePlaylist(Node* player, const char16_t* url, FourCC playlistClass, const char16_t* const* urls,
                               const Tick* lengths, size_t count);

// Class block of PLAY (after FMNG and the engine's base classes).
extern const MetaEntry g_PlayerClasses[];
// Class block of the settings pages PLAB, AUDI and VIDE (after PLAY's).
extern const MetaEntry g_PlayerPageClasses[];
