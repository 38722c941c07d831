// The device's telephone line layer, simulated: the line devices the device
// profile lists (each with the media modes it handles), an application's
// session on the layer, lines opened to watch calls, and calls whose state
// changes a test drives. The layer reports to its callback on a thread of
// its own, as the real one does.
//
// Thread-safe.
#pragma once

#include <cstdint>

struct PlatDeviceProfile;

// Messages of the line callback.
inline constexpr uint32_t SIMPHONE_MSG_CALL_STATE = 2;
inline constexpr uint32_t SIMPHONE_MSG_LINE_STATE = 8;
// Call states.
inline constexpr uint32_t SIMPHONE_CALL_IDLE = 0x1;
inline constexpr uint32_t SIMPHONE_CALL_OFFERING = 0x2;
inline constexpr uint32_t SIMPHONE_CALL_ACCEPTED = 0x4;
inline constexpr uint32_t SIMPHONE_CALL_DIALING = 0x10;
inline constexpr uint32_t SIMPHONE_CALL_CONNECTED = 0x100;
inline constexpr uint32_t SIMPHONE_CALL_DISCONNECTED = 0x4000;
// Media modes.
inline constexpr uint32_t SIMPHONE_MEDIA_INTERACTIVE_VOICE = 0x4;
inline constexpr uint32_t SIMPHONE_MEDIA_DATA_MODEM = 0x10;
// The line-layer version the program asks for.
inline constexpr uint32_t SIMPHONE_API_VERSION = 0x20000;
// Privilege of a line opened to watch calls without owning them.
inline constexpr uint32_t SIMPHONE_PRIVILEGE_MONITOR = 2;

// fn(instance, device, message, parameter 1 (the call state for call-state
// messages), call handle).
using SimPhoneCallbackFn = void (*)(void* instance, uint32_t device, uint32_t message, uint32_t param1,
                                    uintptr_t call);

// Starts over as the profile's device; sessions and lines are dropped.
void SimPhone_Reset(const PlatDeviceProfile& profile);

// A session: its handle (never 0) and the number of line devices; 0 when
// the layer cannot start.
uintptr_t SimPhone_Initialize(SimPhoneCallbackFn callback, uint32_t* deviceCount);
bool SimPhone_Shutdown(uintptr_t session);
// false when the device does not exist or does not speak the version.
bool SimPhone_NegotiateVersion(uintptr_t session, uint32_t device, uint32_t version);
// The media modes of a line device; false when it does not exist.
bool SimPhone_GetDevCaps(uintptr_t session, uint32_t device, uint32_t* mediaModes);
// Opens a line; its handle (never 0), or 0 when refused. Calls on that
// device are reported to the session's callback with instance.
uintptr_t SimPhone_Open(uintptr_t session, uint32_t device, uint32_t privileges, uint32_t mediaModes,
                        void* instance);
bool SimPhone_Close(uintptr_t line);
// The media mode of a call; false for a call that does not exist.
bool SimPhone_GetCallMediaMode(uintptr_t call, uint32_t* mediaMode);

// --- test side -----------------------------------------------------------------

// The call on a device changes state (a new call is made when the device
// has none; idle and disconnected end it after the report); the report
// reaches every line open on that device, on the layer's thread, before
// this returns. Answers the number of lines told.
int SimPhone_SetCallState(uint32_t device, uint32_t state, uint32_t mediaMode);
// Sends a message that is not about a call to the lines open on a device.
int SimPhone_SendLineMessage(uint32_t device, uint32_t message);
// Sessions and lines open now.
int SimPhone_OpenSessions();
int SimPhone_OpenLines();
