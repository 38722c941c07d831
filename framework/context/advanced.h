// Advanced settings (class ADVP, a saved singleton shown as the settings
// page "Advanced"): tuning switches and tolerances that many components
// read, once or on every use, through Context_GetAdvanced. Listeners of
// ADVP_CHANGED are told after a change of any setting that notifies.
//
// Some values are members of the record (reached by the framework's own
// Get and Set, with their hooks); the others are instance words that only
// ADVP's Get and Set reach. Defaults depend on the device facts and the
// CPU capabilities known when the class registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/node.h"

// Parameters. Ticks are 1/16384 s.
inline constexpr uint32_t ADVP_SEPARATOR = 0x0c;      // a separator row on the page
inline constexpr uint32_t ADVP_OLD_SHELL = 0x1f;      // bool: use the old-style shell
inline constexpr uint32_t ADVP_NOLIGHT = 0x20;        // bool: never keep the backlight on
inline constexpr uint32_t ADVP_SLOW_VIDEO = 0x25;     // bool: slow video memory
inline constexpr uint32_t ADVP_LOOKUP = 0x26;         // bool: prefer lookup tables over arithmetic
inline constexpr uint32_t ADVP_IDCT_SWAP = 0x29;      // bool: less rotation tearing (slower)
inline constexpr uint32_t ADVP_DROP_TOL = 0x2a;       // tick, 0..0x4000
inline constexpr uint32_t ADVP_SKIP_TOL = 0x2b;       // tick, 0..0x14000
inline constexpr uint32_t ADVP_AV_OFFSET = 0x2c;      // tick, -0x8000..0x8000
inline constexpr uint32_t ADVP_HOMESCR = 0x2d;        // bool (Smartphone): leave the home screen's idle timer
inline constexpr uint32_t ADVP_CHANGED = 0x2e;        // notify id: a setting changed
inline constexpr uint32_t ADVP_BENCH_POS = 0x30;      // bool: the benchmark keeps the position
inline constexpr uint32_t ADVP_SYSTEM_VOLUME = 0x34;  // bool: the system's volume
inline constexpr uint32_t ADVP_AVI_FPS = 0x35;        // bool
inline constexpr uint32_t ADVP_PRIORITY = 0x36;       // bool: raised process-thread priority
inline constexpr uint32_t ADVP_KEY_DIR = 0x38;        // bool: keys follow the screen rotation
inline constexpr uint32_t ADVP_PARAM_39 = 0x39;       // int: always 0, never stored
inline constexpr uint32_t ADVP_WIDCOMM_AUDIO = 0x3a;  // bool: Bluetooth audio support
inline constexpr uint32_t ADVP_WIDCOMM_DLL = 0x3b;    // bool: the Bluetooth audio library is present
inline constexpr uint32_t ADVP_PARAM_3D = 0x3d;       // int
inline constexpr uint32_t ADVP_NO_DEBLOCK = 0x41;     // bool: H.264 deblocking off
inline constexpr uint32_t ADVP_ALL_KEYS = 0x43;       // bool
inline constexpr uint32_t ADVP_PAUSE_ON_CALL = 0x45;  // bool: pause playback during phone calls
inline constexpr uint32_t ADVP_RESUME_AFTER_CALL = 0x46;  // bool: resume playback after a call
inline constexpr uint32_t ADVP_SHELL_MENU = 0x47;     // bool, volatile: the launcher-menu entry
inline constexpr uint32_t ADVP_SKIN_ZOOM = 0x48;      // fraction, 1/2..2/1
inline constexpr uint32_t ADVP_AUDIO_PRIORITY = 0x4a; // bool
inline constexpr uint32_t ADVP_KEEP_AUDIO_DISPLAY = 0x4b;  // bool

inline constexpr int32_t ADVP_PRIORITY_CLASS = 10050;
// Parameter of the launcher-menu registration node (QYXR) behind ADVP_SHELL_MENU.
inline constexpr uint32_t ADVP_SHELL_MENU_TARGET = 256;

struct AdvancedSettings {
  Node Base;
  // Members.
  int32_t OldShell;
  int32_t NoLight;
  int32_t DropTol;
  int32_t SkipTol;
  int32_t AvOffset;
  int32_t HomeScr;
  int32_t BenchPos;
  int32_t KeyDir;
  int32_t WidAud;
  int32_t PauseOnCall;
  int32_t ResumeAfterCall;
  Fraction SkinZoom;
  // Instance words reached only through ADVP's Get and Set.
  int32_t SlowVid;
  int32_t Lookup;
  int32_t IdctSwap;
  int32_t SysVol;
  int32_t AviFps;
  int32_t Pri;
  int32_t WidDll;
  int32_t Param3d;
  int32_t NoDeblk;
  int32_t AllKeys;
  int32_t AudioPri;
  int32_t KeepAudioDisplay;
  Node* ShellMenu;  // the QYXR singleton once found; not owned
};
static_assert(std::is_standard_layout_v<AdvancedSettings>);

extern const MetaEntry g_AdvancedClass[];

// The 32-bit value of an advanced setting (Get of 4 bytes); 0 when there is
// no AdvancedSettings node or the Get fails. anyNode gives the Context.
int32_t Context_GetAdvanced(const void* anyNode, uint32_t id);

// Removes a listener from the AdvancedSettings node a caller kept, unless
// that node is gone already (it goes before some nodes at the Context's
// end, and its listeners with it). anyNode gives the Context.
void Advanced_RemoveListener(const void* anyNode, Node* advanced, ListenerFn fn, void* data);

// The ADVP operations and hooks.
uintptr_t Config_AdvancedMeta(Node* node, uint32_t id, uint32_t kind);
ErrorCode Config_AdvancedGet(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Config_AdvancedSet(Node* node, uint32_t id, const void* data, size_t size);
ErrorCode Config_AdvancedChanged(Node* node);
ErrorCode Config_AvOffsetChanged(Node* node);
ErrorCode Config_SkinZoomChanged(Node* node);
ErrorCode Config_AdvancedCreate(AdvancedSettings* settings);
ErrorCode Config_SetShellMenu(AdvancedSettings* settings, const void* data, size_t size);
ErrorCode Config_GetShellMenu(AdvancedSettings* settings, void* out, size_t size);
