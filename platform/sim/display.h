// The device's display hardware as the program drives it, simulated from
// the device profile (platform/os/device_profile.h):
//   - the screen's pixel at (0, 0), through which the program tells a 5:6:5
//     screen from a 5:5:5 one, and the system palette of 8-bit screens;
//   - the orientation the display driver answers when asked;
//   - the driver's display power escape (state 1 on, 4 off).
// Where a real display runs (SDL), its layer installs the screen-saver hook,
// so that keeping the screen on also keeps the host's screen saver away.
//
// Thread-safe.
#pragma once

#include <cstdint>

struct PlatDeviceProfile;

// Power states of the display power escape.
inline constexpr int32_t SIMDISPLAY_POWER_ON = 1;
inline constexpr int32_t SIMDISPLAY_POWER_OFF = 4;

// Starts over as the profile's device: screen content cleared, display on,
// screen saver not inhibited (the hook stays installed).
void SimDisplay_Reset(const PlatDeviceProfile& profile);

// Colours are 0x00BBGGRR. Sets the pixel at (0, 0) and answers what it now
// shows: the colour reduced to the screen's bits per component, each
// component widened back to 8 bits by a left shift, as the screen would
// read back. Palette screens keep the nearest palette entry.
uint32_t SimDisplay_SetPixel(uint32_t rgb);
uint32_t SimDisplay_GetPixel();
// The system palette of palette screens: 256 entries (a 3-3-2 colour cube).
void SimDisplay_GetPalette(uint32_t* entries, int count);

// The driver's answer to an orientation query: true with the angle in
// degrees (0, 90, 180, 270) when it answers one.
bool SimDisplay_QueryOrientation(int32_t* degrees);

// The display power escape; false when the driver does not take it.
bool SimDisplay_PowerEscape(int32_t state);
// The state last sent (SIMDISPLAY_POWER_ON after a reset).
int32_t SimDisplay_PowerState();

// Screen saver of the host.
using SimScreenSaverFn = void (*)(bool inhibit);
// Installed by a real display layer; NULL removes it.
void SimDisplay_SetScreenSaverHook(SimScreenSaverFn fn);
// Keeps the screen saver away (or lets it come back); the hook, when
// installed, is told each change.
void SimDisplay_InhibitScreenSaver(bool inhibit);
bool SimDisplay_ScreenSaverInhibited();
