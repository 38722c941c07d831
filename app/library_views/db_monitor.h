// DbMonitor (UDSB): offers to update the media library when a storage card
// comes or goes. It serves the application window: while that exists and
// the library's MediaScanUpdate (CTDB 0x104) is not 0, the card reports of
// the window procedure (native_ui.h: Win_SetCardReporter; a removal only
// when the card stays away two seconds) come here, fed by a watcher of the
// kernel's mount table (platform/os/mount_watch.h) for the user's media
// folders and the device's card folders. A report scans the card's folder
// at once (MediaScanUpdate 2) or asks first (1): with the skin's input
// dialog "DialogInput" when the skin has one, else with a message box.
// MediaScanStartup (CTDB 0x103) offers every card at the window's start.
#pragma once

#include <type_traits>

#include "framework/object/node.h"

inline constexpr FourCC DB_MONITOR_CLASS = FOURCC("UDSB");
inline constexpr uint32_t DB_MONITOR_SCAN = 0x100;  // event: scans the listed folders

// How the listed folders changed.
inline constexpr int32_t DB_MONITOR_INSERTED = 1;
inline constexpr int32_t DB_MONITOR_REMOVED = 2;

struct DbMonitorState;
struct PlatMountWatch;

struct DbMonitor {
  Node Base;
  int32_t Registered;  // card reports come here
  Node* Window;        // the application window served; not owned
  DbMonitorState* State;  // the listed folders
  int32_t Mode;        // DB_MONITOR_INSERTED or DB_MONITOR_REMOVED
  PlatMountWatch* Watch;
};
static_assert(std::is_standard_layout_v<DbMonitor>);

extern const MetaEntry g_DbMonitorClass[];
