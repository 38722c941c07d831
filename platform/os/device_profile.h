// The device the program runs as.
//
// The program was made for handhelds that differ in platform type, system
// version, maker, screen, shell libraries, telephone lines, storage cards
// and the files of their Windows folder, and it branches on those facts.
// Here they come from a device profile: by default the real host (a
// desktop of system version 5.02 with a mouse and a keyboard, its screen,
// locale, documents folder and mounted removable media), or, when
// $VELMORA_DEVICE names a profile file, the device that file describes (a
// Pocket PC with its shell unless the file says otherwise), so the same
// code runs as several devices in tests.
//
// Profile file: UTF-8 text, one "key = value" per line, '#' starts a
// comment line. Values may name environment variables as $NAME or ${NAME};
// a folder that is not absolute after that is taken relative to the
// profile file's own folder. Keys (all optional; what is not given keeps
// the host's value, except that a profile is a Pocket PC by default:
// platform PocketPC, desktop no, libraries aygshell ceshell,
// workarea_top 26):
//
//   platform      the platform-type text the system answers ("PocketPC",
//                 "Smartphone", anything else for a plain system)
//   desktop       yes | no: a desktop computer (the host) rather than a
//                 handheld: a mouse and a keyboard, and its screen is a
//                 window the user sizes
//   platform_error  denied | failed: the platform-type request fails,
//                 with access denied or otherwise
//   version       system version, major.minor ("4.21")
//   oem           the maker's text
//   locale        the user locale's abbreviated language name ("DEU")
//   libraries     shell libraries present: aygshell ceshell note_prj
//                 (space or comma separated; "none" for none)
//   missing       system entries the device lacks (names as in PlatEntry's
//                 table, e.g. lineGetCallInfo SetPowerRequirement)
//   workarea_top  top edge of the system work area, pixels
//   screen        WIDTHxHEIGHTxBITS ("240x320x16")
//   green_bits    bits of green in a 16-bit screen pixel (5 or 6)
//   orientation   0, 90, 180 or 270: how the display driver is turned
//   orientation_query  yes | no: whether the driver answers a query for it
//   display_power yes | no: the display driver takes the power escape
//   key_light     yes | no: the keyboard has a light that can be switched
//   lines         media-mode words of the telephone line devices, in order
//                 ("0x4 0x10"); "none" for none
//   windows       the Windows folder (host path)
//   documents     the documents folder (host path)
//   media_player  the system's media player: the program (host path)
//                 that a Bluetooth remote's hand-over starts; none by
//                 default
//   card          a storage card: "NAME : host folder"; one line per card
//   hardware      simulated display chips (platform/sim/hardware.h): qtv
//                 epson xscale imageon 2700g, ddraw (the DirectDraw library,
//                 classic layout) or ddraw-ce (CE layout) with ddraw-nokey
//                 for overlays without a colour key, or "none" (the host:
//                 none)
//   gx            the game display library gx.dll (platform/sim/gx.h):
//                 "WIDTHxHEIGHTxBITS PITCHX PITCHY FORMAT" as its display
//                 properties (pitches in signed bytes, 0 for none; FORMAT
//                 its format flags, "0x80" for 5:6:5), then optionally
//                 "dram" (system memory) and "windows" (found only in the
//                 Windows folder, not by name); "none" (the host: none)
//
// The loaded profile is process-wide: it is read again by each
// PlatDevice_Load (once per Context creation) and only read in between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

// System entries the program binds by name at start-up; any may be missing.
enum class PlatEntry : uint8_t {
  ChangeDisplaySettingsEx,
  RedrawWindow,
  SHGetSpecialFolderPath,
  SetPowerRequirement,
  ReleasePowerRequirement,
  SetDevicePower,
  GetDevicePower,
  ReadMsgQueue,
  CreateMsgQueue,
  CloseMsgQueue,
  RequestPowerNotifications,
  StopPowerNotifications,
  CryptAcquireContext,
  CryptReleaseContext,
  CryptGenRandom,
  CeGenRandom,
  LineInitializeEx,
  LineNegotiateAPIVersion,
  LineGetDevCaps,
  LineOpen,
  LineClose,
  LineShutdown,
  LineGetCallInfo,
  SetKMode,
  Count
};
// The entry's system name ("lineGetCallInfo"); NULL out of range.
const char* PlatEntry_Name(PlatEntry entry);

// Shell libraries (bits of PlatDeviceProfile::Libraries).
inline constexpr uint32_t PLATLIB_AYGSHELL = 0x1;  // menu bars, soft keys, full screen, idle-timer reset
inline constexpr uint32_t PLATLIB_CESHELL = 0x2;   // the documents folder
inline constexpr uint32_t PLATLIB_NOTE_PRJ = 0x4;  // storage-card enumeration

// How the system answers the platform-type request.
enum class PlatTypeAnswer : uint8_t {
  Text,          // with PlatformType
  AccessDenied,  // the request is refused with access denied
  Failed,        // the request fails otherwise
};

inline constexpr size_t PLATDEV_MAX_CARDS = 8;
inline constexpr size_t PLATDEV_MAX_LINES = 8;

struct PlatStorageCard {
  char16_t Name[64];        // as the shell shows it ("Storage Card")
  char16_t Folder[MAXPATH]; // the program's path of its root
};

// The simulated game display library of a profile.
struct PlatDeviceGx {
  bool Present;
  bool Dram;         // the display memory is system memory
  bool WindowsOnly;  // the library lies only in the Windows folder
  int32_t Width, Height, Bits;
  int32_t PitchX, PitchY;  // signed bytes
  uint32_t Format;         // format flags
};

struct PlatDeviceProfile {
  char16_t Name[64];  // "host", or the profile file's name
  bool Desktop;       // a desktop computer, not a handheld
  PlatTypeAnswer TypeAnswer;
  char16_t PlatformType[40];
  int32_t VersionMajor;
  int32_t VersionMinor;  // 0..99
  char16_t OemInfo[128];
  char16_t Locale[16];
  uint32_t Libraries;       // PLATLIB_*
  uint64_t MissingEntries;  // bit (1 << PlatEntry)
  int32_t WorkAreaTop;      // pixels
  int32_t ScreenWidth;      // pixels
  int32_t ScreenHeight;
  int32_t ScreenBits;       // bits per pixel
  int32_t GreenBits;        // 5 or 6 for 16-bit screens
  int32_t Orientation;      // degrees: 0, 90, 180, 270
  bool OrientationQuery;
  bool DisplayPower;
  bool KeyLight;
  int32_t LineCount;
  uint32_t LineModes[PLATDEV_MAX_LINES];
  char16_t WindowsFolder[MAXPATH];    // the program's path; empty: none
  char16_t DocumentsFolder[MAXPATH];  // empty: none
  int32_t CardCount;
  PlatStorageCard Cards[PLATDEV_MAX_CARDS];
  uint32_t SimChips;  // SIMHW_* bits
  PlatDeviceGx Gx;
  char16_t MediaPlayer[MAXPATH];  // the program's path; empty: none
};

// A profile file is read no further than this many bytes, and a line of
// more bytes is not understood.
inline constexpr size_t PLATDEV_PROFILE_MAX = 64 * 1024;
inline constexpr size_t PLATDEV_LINE_MAX = 1024;

// The real host's profile.
void PlatDevice_HostProfile(PlatDeviceProfile* out);
// Reads a profile file over the host's profile. ERR_FILE_NOT_FOUND when it
// cannot be read; ERR_INVALID_DATA for a line it does not understand or a
// file longer than PLATDEV_PROFILE_MAX (the file's other lines still count,
// and the fault is logged).
ErrorCode PlatDevice_ReadProfile(const char* hostPath, PlatDeviceProfile* out);

// Makes the current profile: the file named by $VELMORA_DEVICE when it is
// set, else the host's (a file that cannot be read is logged and the host
// stands in). Also sets the simulated display, power and telephone line
// services up for that device.
void PlatDevice_Load();
// The current profile (loaded on first use).
const PlatDeviceProfile* PlatDevice_Current();
bool PlatDevice_HasEntry(PlatEntry entry);
bool PlatDevice_HasLibrary(uint32_t library);

// The display layer tells the host's screen size and depth once it knows
// them (the host profile assumes 640 x 480 x 32 until then).
void PlatDevice_SetHostScreen(int32_t width, int32_t height, int32_t bits);
// A desktop's screen took another size (the user sized its window, or it
// went full screen): the current profile's screen follows, and the surface
// is made anew at that size (platform/gui/screen.h, PlatScreen_Reset).
void PlatDevice_ResizeScreen(int32_t width, int32_t height);
