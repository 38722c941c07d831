// Device facts and the small services the Platform builds on the host.
//
// At creation the Platform records what kind of device the program runs
// as (system version, platform type, a model number derived from the
// maker's text, UI capability bits, the media-decoder version) from the
// device profile (platform/os/device_profile.h), and binds the system entries
// the device has. The services here stand on those facts: the Windows,
// documents and storage-card folders, where optional libraries were found,
// the screen and its rotation, random numbers, opening URLs and help, the
// clipboard and message boxes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/text/format.h"

struct Context;
struct Node;
struct PhoneMonitor;

// --- PLAT parameters of the device facts (all read-only) -----------------------
inline constexpr uint32_t PLATFORM_CPU = 0x11;          // string (32 characters): the CPU text
inline constexpr uint32_t PLATFORM_MODEL = 0x12;        // int: DeviceModel, 0 = unknown
inline constexpr uint32_t PLATFORM_CPU_CAPS = 0x13;     // int (shown in hexadecimal): CpuCaps
inline constexpr uint32_t PLATFORM_TYPE_NAME = 0x17;    // string (20 characters)
inline constexpr uint32_t PLATFORM_OEM_INFO = 0x18;     // string (64 characters)
inline constexpr uint32_t PLATFORM_VER = 0x19;          // int: major * 100 + minor
inline constexpr uint32_t PLATFORM_TYPE = 0x1a;         // int: DEVICE_TYPE_*
inline constexpr uint32_t PLATFORM_VER_NAME = 0x1b;     // string (20 characters): "%d.%02d"
inline constexpr uint32_t PLATFORM_WMV = 0x25;          // int: 10 or 9
inline constexpr uint32_t PLATFORM_MOUSE = 0x27;        // bits of the UI capability word
inline constexpr uint32_t PLATFORM_DESKTOP = 0x29;
inline constexpr uint32_t PLATFORM_HIDDEN_MENU = 0x2c;
inline constexpr uint32_t PLATFORM_SYSTEM_MENU = 0x2d;
inline constexpr uint32_t PLATFORM_DPAD = 0x30;
inline constexpr uint32_t PLATFORM_NUMPAD = 0x31;
inline constexpr uint32_t PLATFORM_BLANKING = 0x32;

// Platform types.
inline constexpr int32_t DEVICE_TYPE_CE = 1;
inline constexpr int32_t DEVICE_TYPE_POCKETPC = 2;
inline constexpr int32_t DEVICE_TYPE_SMARTPHONE = 3;

// UI capability bits.
inline constexpr uint32_t DEVICE_CAP_RGB444 = 0x01;     // twelve-bit display in 16-bit pixels
inline constexpr uint32_t DEVICE_CAP_JORNADA = 0x02;    // Jornada family
inline constexpr uint32_t DEVICE_CAP_IPAQ = 0x04;       // iPAQ or Toshiba family
inline constexpr uint32_t DEVICE_CAP_OLD_SHELL = 0x08;  // old-style shell
inline constexpr uint32_t DEVICE_CAP_MOUSE = 0x40;
inline constexpr uint32_t DEVICE_CAP_DESKTOP = 0x80;
inline constexpr uint32_t DEVICE_CAP_HIDDEN_MENU = 0x100;
inline constexpr uint32_t DEVICE_CAP_SYSTEM_MENU = 0x200;
inline constexpr uint32_t DEVICE_CAP_DPAD = 0x400;
inline constexpr uint32_t DEVICE_CAP_NUMPAD = 0x800;
inline constexpr uint32_t DEVICE_CAP_BLANKING = 0x1000;
// Every device starts with Mouse, DPad and Blanking.
inline constexpr uint32_t DEVICE_CAPS_INITIAL = DEVICE_CAP_MOUSE | DEVICE_CAP_DPAD | DEVICE_CAP_BLANKING;

// DeviceModel numbers the program tests (0 = not recognised).
inline constexpr int32_t DEVICE_MODEL_IPAQ_H3800 = 3;
inline constexpr int32_t DEVICE_MODEL_IPAQ_H3900 = 4;
inline constexpr int32_t DEVICE_MODEL_AXIM_X5 = 38;
inline constexpr int32_t DEVICE_MODEL_AXIM_X50 = 39;
inline constexpr int32_t DEVICE_MODEL_NEXIO_XP40 = 63;
inline constexpr int32_t DEVICE_MODEL_NOVOGO = 68;
inline constexpr int32_t DEVICE_MODEL_EMULATOR = 72;
inline constexpr int32_t DEVICE_MODEL_NEONODE = 73;

// Screen rotation as a Direction code: 0 normal, 5 turned 90 degrees,
// 6 turned 180 degrees, 3 turned 270 degrees; -1 not read yet.
inline constexpr int32_t DEVICE_ROTATION_UNKNOWN = -1;
// A video output that knows the panel's rotation installs this; it answers
// a direction code, or a negative value for "don't know".
using RotationFn = int32_t (*)(void* data);

// The facts the Platform keeps, and what Device_Detect bound for the run.
struct DeviceFacts {
  FourCC Lang;  // the UI language (saved in config.xml)
  int32_t Model;
  uint32_t UiCaps;
  int32_t Type;
  int32_t Ver;
  int32_t Wmv;  // the Windows Media version: 10 or 9
  char16_t OemInfo[64];
  char16_t TypeName[20];
  char16_t VerName[20];

  uint64_t Entries;   // system entries present: bit (1 << PlatEntry)
  uint32_t Libraries; // shell libraries present: PLATLIB_*
  bool DisplayOffEvent;  // the "TIMEOUTDISPLAYOFF" event exists
  bool Crypto;           // the random source was acquired
  int32_t Rotation;      // cached direction code, DEVICE_ROTATION_UNKNOWN until read
  RotationFn RotationHook;
  void* RotationData;
  uintptr_t BacklightRequirement;  // held while the screen is kept on, 0 when none
  PhoneMonitor* Phone;             // the telephony monitor while the application window exists
};

// The facts of the Platform of any node; NULL when its Context is not a
// Platform.
DeviceFacts* Device_Of(const void* anyNode);
// Whether the device has a system entry (a PlatEntry value) bound at
// detection.
bool Device_HasEntry(const DeviceFacts* facts, int entry);

// Fills the facts from the current device (the device profile is read
// again); called once while the Platform is created, after the identity is
// set. Ends by turning keep-screen-on off, which puts back the power
// settings a run that crashed left overridden.
void Device_Detect(Context* context, DeviceFacts* facts);
// Turns the display and the keyboard light back on and puts back any power
// setting still overridden; called while the Platform is destroyed.
void Platform_Shutdown(Context* context, DeviceFacts* facts);
// The UI language of the user's locale.
FourCC Platform_DefaultLanguage();
// The program's instance handle (never NULL).
void* Platform_GetInstance();

// The DeviceModel and the family bits (DEVICE_CAP_RGB444, _JORNADA, _IPAQ)
// that a maker's text gives.
int32_t Device_ModelFromOem(const char16_t* oemInfo, uint32_t* capBits);

// --- folders (the program's paths; count in characters) ------------------------

// "<Windows folder>\<name>"; the Windows folder is "\Windows" where the
// device names none. ERR_BUFFER_FULL (out empty) when it does not fit.
ErrorCode Platform_GetWindowsPath(Context* context, char16_t* out, size_t count, const char16_t* name);
// The documents folder; the empty text when the device has none.
void Platform_GetDocumentsFolder(Context* context, char16_t* out, size_t count);
// Without cardsOnly n = 0 is the documents folder and n >= 1 the (n-1)-th
// storage card; with cardsOnly n counts cards from 0. False (out empty)
// when there is no such folder or it does not fit.
bool Platform_GetStorageFolder(Context* context, int n, char16_t* out, size_t count, bool cardsOnly);
// Whether a library can be loaded, as Platform_LoadLibrary would: a
// remembered path (registry, machine hive, "SOFTWARE\<ProjName>\DLLPath",
// value named after the library) that still loads, a built-in module of
// that name (nothing is remembered for it), or a copy registered in the
// Windows folder, then in the program's folder, whose path is then
// remembered. A file of that name that no module stands for is not a
// library that can be loaded. A remembered path that no longer loads is
// forgotten.
bool Platform_FindDll(Context* context, const char16_t* dllName);

// --- libraries -----------------------------------------------------------------------

// Libraries the program loads by name are the platform's built-in modules
// (platform/media/modules.h): names compare case-insensitively by their last
// path component. A handle is NULL when no library is loaded.
// Loads a library; NULL when there is none of that name.
void* Platform_LoadLibrary(const char16_t* dllName);
// Frees the library *handle and clears the handle (NULL allowed for both).
void Platform_FreeLibrary(void** handle);
// Looks the entry name (compared exactly) up in the library *handle and
// stores it in *fnOut, which it also answers (NULL without a library or
// when missing). A missing entry that is not optional frees the library
// and clears the handle: a caller that binds several entries of a library
// checks only the handle at the end.
void* Platform_GetProc(void** handle, void** fnOut, const char* name, bool optional);

// --- screen ------------------------------------------------------------------------

// The screen as the device shows it. 16-bit screens are told apart (5:6:5
// or 5:5:5) by writing grey levels to the first pixel and reading them
// back; RGB 4:4:4 on the devices with DEVICE_CAP_RGB444. Palette screens
// (8 bits or fewer) point at the system palette (for more than 4 bits).
struct DeviceScreen {
  int32_t Width;
  int32_t Height;
  int32_t Bits;  // bits per pixel
  bool Palette;
  uint32_t RMask, GMask, BMask;  // RGB screens
  const uint8_t* PaletteEntries; // 256 entries of R, G, B and an unused byte; NULL when none
};
void Platform_GetScreen(Context* context, DeviceScreen* out);
// The screen rotation as a direction code; computed once and cached. The
// system's answer where its version is above 4.20 and it answers one, else
// the installed rotation hook, else the registry (machine hive,
// "System\GDI\ROTATION", "Angle": 0, 90, 180, 270), else 0.
int32_t Platform_GetRotation(Context* context);
// Installs (fn NULL: removes) the rotation hook and forgets the cached
// rotation.
void Platform_SetRotationHook(Context* context, RotationFn fn, void* data);

// Has the windows repaint a screen rectangle: on the application window
// (in its client coordinates) when onAppWindow is set and that window
// exists, otherwise on every window it covers. A second rectangle, when
// given and not empty, is then validated on the application window (the
// part the video shows, which the windows must not paint over).
void Platform_RedrawRect(Context* context, const Rect* rect, bool onAppWindow, const Rect* validate);
// The application window paints what waits now; nothing without one.
void Platform_UpdateAppWindow(Context* context);
// Whether the application window has a native window, which repaints what
// Platform_RedrawRect asks of it.
bool Platform_HasAppWindow(Context* context);
// Invalidates the part of a screen rectangle that each visible window of a
// tree covers: the window, its children, then its following siblings.
void Platform_InvalidateWindowTree(void* window, const Rect* rect);

// --- shell and data ---------------------------------------------------------------

// Opens a URL (or a path in the program's form) with the desktop.
void Platform_ShellOpen(const char16_t* url);
// Handler of the Platform's Help event: opens the help file named by
// HelpFile, beside the program or, copied out of the resources into the
// data folder, from there.
ErrorCode Platform_ShowHelp(Node* platform);
// Setter of the Platform's CopyToClipboard: an empty text does nothing;
// ERR_NOT_SUPPORTED when the clipboard refuses it.
ErrorCode Clipboard_SetText(Node* platform, uint32_t id, const void* data, size_t size);
// Getter of its has-choices sub-query: answers 0 (no choices).
ErrorCode Platform_GetClipboardParam(Node* platform, uint32_t id, void* out, size_t size);

// Longest message-box text, terminator included.
inline constexpr size_t PLATFORM_MESSAGE_CHARS = 1024;
// Message boxes come to the front and stay on top.
inline constexpr uint32_t PLATFORM_MB_FOREGROUND = 0x50000;
void Platform_VMessageBox(Context* context, uint32_t iconFlags, const char16_t* title, const char16_t* format,
                          FmtArgs args);
template <typename... A>
void Platform_MessageBox(Context* context, uint32_t iconFlags, const char16_t* title, const char16_t* format,
                         A... args) {
  if constexpr (sizeof...(A) == 0) {
    Platform_VMessageBox(context, iconFlags, title, format, FmtArgs{nullptr, 0});
  } else {
    const FmtArg items[] = {Fmt_MakeArg(args)...};
    Platform_VMessageBox(context, iconFlags, title, format, FmtArgs{items, sizeof...(A)});
  }
}

// A 32-bit random number from the kernel's generator.
uint32_t Platform_Random();
// Random numbers never come from a seeded generator: nothing to seed. Kept
// for callers that seed at start-up.
void Platform_SeedRandom(uint32_t seed);
// Answers 0: a do-nothing operation for method tables.
int Platform_ReturnZero();
