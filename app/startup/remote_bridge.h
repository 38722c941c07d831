// The Bluetooth remote-control bridge: some devices' Bluetooth audio stack
// drives the system's media player by tapping the buttons of that player's
// skin in its window, found by class ("WMP for Mobile Devices") and title
// ("Windows Media"). The bridge is a hidden window of that class and title
// (also in the window directory, platform/os/instance.h, for other processes
// of the user) that reads the same skin descriptions (.skn files named by
// the registry) and turns a tap at a button's centre into a media key,
// pressed and released, at the key-owning window.
//
// On a Linux host a headset's buttons arrive through BlueZ as media keys
// already; the bridge serves the device profiles that carry the stack (its
// library in the Windows folder, whose file date tells the older from the
// newer kind). A copy of data handed to the bridge goes on to the system's
// media player: its window when one exists, else the profile's
// media_player program started with the text as its one argument (never
// through a shell; a text that fails the hand-over's checks, or is longer
// than REMOTE_MAX_COPY_BYTES, is ignored).
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/context.h"

struct PlatWindow;

inline constexpr const char16_t* REMOTE_CLASS_NAME = u"WMP for Mobile Devices";
inline constexpr const char16_t* REMOTE_TITLE = u"Windows Media";
inline constexpr size_t REMOTE_MAX_BUTTONS = 20;
inline constexpr uint32_t REMOTE_MAX_COPY_BYTES = 4096;
// An activation this soon after a hand-over to the media player is its own.
inline constexpr uint32_t REMOTE_FORWARD_QUIET_MS = 100;

// Media keys (virtual keys).
inline constexpr uint32_t REMOTE_KEY_NEXT = 176;
inline constexpr uint32_t REMOTE_KEY_PREV = 177;
inline constexpr uint32_t REMOTE_KEY_STOP = 178;
inline constexpr uint32_t REMOTE_KEY_PLAY_PAUSE = 179;

// Set up once per process while the advanced WidAud setting is on (later
// calls only count); Teardown's last call destroys the bridge.
void Remote_Setup(Context* context);
void Remote_Teardown();
// The key-owning window changed; the bridge is made again so that it is
// found first.
void Remote_SetTarget(PlatWindow* window);
// Whether a hand-over went to the media player less than
// REMOTE_FORWARD_QUIET_MS ago.
int Remote_WasForwarded();

// The buttons read (centres as x | y << 16, and their keys), for tests.
size_t Remote_GetButtons(uint32_t* centres, uint32_t* keys, size_t max);
PlatWindow* Remote_BridgeWindow();
