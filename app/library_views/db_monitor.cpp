/*
 * Keeps a list of card folders and offers to scan them into the media library. A card report
 * replaces the list with one folder, and the start of an application window fills it from the
 * device profile; both paths then go through Offer, which scans, asks or does nothing as the
 * library's setting says. The dialog's OK raises the Scan event, which scans what the list holds
 * at that moment. Start and Deregister work as a pair around the Registered flag and follow both
 * the window and the setting.
 */
#include "app/library_views/db_monitor.h"

#include <string>
#include <vector>

#include "app/window/native_ui.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"
#include "library/library_manager.h"
#include "library/media_library.h"
#include "platform/os/device_profile.h"
#include "platform/os/mount_watch.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/enum_box.h"
#include "ui/gadget/window_base.h"

// Kept between calls because the dialog's OK comes back later, as an event that carries no
// folders.
struct DbMonitorState {
  std::vector<std::u16string> Paths;
};

namespace {

constexpr FourCC kLibraryGroup = MEDIA_LIBRARY_CLASS;

// Without a library the answer is "never", so the callers need no check of their own.
int32_t ScanSetting(DbMonitor* m) {
  Node* library = Node_FindSingleton(m, MEDIA_LIBRARY_CLASS);
  return library ? Node_GetInt(library, LIBRARY_SCAN_ON_UPDATE) : LIBRARY_SCAN_NEVER;
}

// One Mode goes with the whole list, so whoever fills Paths must set Mode too before offering.
void ScanList(DbMonitor* m) {
  for (const std::u16string& path : m->State->Paths)
    (void)Library_ScanFolder(m, path.c_str(), static_cast<uint32_t>(m->Mode));
}

// Asks whether to scan: the skin's input dialog, whose OK scans; without
// one the question is only shown.
void Ask(DbMonitor* m, int32_t titleText) {
  Node* node = &m->Base;
  const char16_t* title = Node_GetLangText(node, kLibraryGroup, titleText);
  const char16_t* query = Node_GetLangText(node, kLibraryGroup, LIBRARY_TEXT_UPDATE_PROMPT);
  const ParamRef ok{node, DB_MONITOR_SCAN};
  // Only ERR_NOT_SUPPORTED leads to the message box. The query is passed as an argument to "%s",
  // so a percent sign in a translated text is not taken as a format.
  if (InputDialog_Popup(node, title, query, nullptr, &ok, nullptr) == ERR_NOT_SUPPORTED)
    Platform_MessageBox(Context_Of(node), PLATFORM_MB_FOREGROUND, title, u"%s", query);
}

void Offer(DbMonitor* m, int32_t titleText) {
  // With no folder listed there is nothing to ask about, so this comes before the setting is read.
  if (m->State->Paths.empty()) return;
  const int32_t setting = ScanSetting(m);
  if (setting == LIBRARY_SCAN_SILENT)
    ScanList(m);
  else if (setting == LIBRARY_SCAN_PROMPT)
    Ask(m, titleText);
}

void CardChanged(void* data, NativeWindow*, const char16_t* path, int removed) {
  auto* m = static_cast<DbMonitor*>(data);
  Platform* p = Platform_Of(m);
  // Without a database the report is dropped, and the earlier list and mode stay.
  if (!p || !p->Database) return;
  m->State->Paths.assign(1, path ? path : u"");
  m->Mode = removed ? DB_MONITOR_REMOVED : DB_MONITOR_INSERTED;
  Offer(m, removed ? LIBRARY_TEXT_CARD_REMOVED : LIBRARY_TEXT_CARD_INSERTED);
}

// A mount point that came or went, from the watcher's thread: to the
// application window, whose procedure debounces removals.
void MountChanged(void*, const char16_t* path, bool mounted) {
  (void)Win_PostCardEvent(mounted ? SHCNE_MEDIAINSERTED : SHCNE_MEDIAREMOVED, path);
}

void Deregister(DbMonitor* m) {
  if (!m->Registered) return;
  // The watcher stops before the reporter is cleared, so its thread posts no further reports by
  // then.
  PlatMountWatch_Stop(m->Watch);
  m->Watch = nullptr;
  Win_SetCardReporter(nullptr, nullptr);
  m->Registered = 0;
}

// Registers for card reports while the setting asks for them.
void Start(DbMonitor* m) {
  if (!m->Window) return;
  const int32_t setting = ScanSetting(m);
  // A change between asking and silent scanning keeps the registration, since Offer reads the
  // setting afresh for each report.
  if (m->Registered && setting == LIBRARY_SCAN_NEVER) Deregister(m);
  if (m->Registered || setting == LIBRARY_SCAN_NEVER) return;
  // The reporter is in place before the watcher starts, so the first mount change already has a
  // receiver.
  Win_SetCardReporter(CardChanged, m);
  m->Watch = PlatMountWatch_StartForUser(MountChanged, nullptr);
  m->Registered = 1;
}

// Every card of the device, offered at once.
void ScanCards(DbMonitor* m) {
  m->State->Paths.clear();
  const PlatDeviceProfile* profile = PlatDevice_Current();
  // No profile leaves the list empty, and Offer then returns at once; cards without a folder are
  // skipped.
  for (int32_t i = 0; profile && i < profile->CardCount; ++i)
    if (profile->Cards[i].Folder[0]) m->State->Paths.push_back(profile->Cards[i].Folder);
  m->Mode = DB_MONITOR_INSERTED;
  Offer(m, LIBRARY_TEXT_CARD_INSERTED);
}

int OnAppWindow(void* data) {
  auto* m = static_cast<DbMonitor*>(data);
  Platform* p = Platform_Of(m);
  Node* window = p ? p->AppWindow : nullptr;
  // A repeated notification for the same window must not register or offer the cards again.
  if (window == m->Window) return 0;
  Deregister(m);
  m->Window = window;
  if (!window) return 0;
  Start(m);
  Node* library = Node_FindSingleton(m, MEDIA_LIBRARY_CLASS);
  // This setting only starts the offer: Offer still obeys the update setting, so "never" there
  // also means no scan at startup.
  if (library && Node_GetInt(library, LIBRARY_SCAN_AT_STARTUP)) ScanCards(m);
  return 0;
}

// MediaScanUpdate changed: registered or not as it now says.
int OnSettingChanged(void* data) {
  Start(static_cast<DbMonitor*>(data));
  return 0;
}

ErrorCode DbMonitor_Construct(DbMonitor* m) {
  m->State = new DbMonitorState;
  Node_AddListener(&Context_Of(m)->Base.Base, PLATFORM_APP_WINDOW, OnAppWindow, m);
  if (Node* library = Node_FindSingleton(m, MEDIA_LIBRARY_CLASS))
    Node_AddListener(library, LIBRARY_SCAN_ON_UPDATE, OnSettingChanged, m);
  // The listener tells only of later changes, so a window that already exists is picked up here.
  // State must be made by then, as this call can fill the list.
  OnAppWindow(m);
  return ERR_NONE;
}

void DbMonitor_Destruct(DbMonitor* m) {
  // Listeners and the card reporter go before State is deleted, since their callbacks use it
  // through m.
  Node_RemoveListener(&Context_Of(m)->Base.Base, PLATFORM_APP_WINDOW, OnAppWindow, m);
  if (Node* library = Node_FindSingleton(m, MEDIA_LIBRARY_CLASS))
    Node_RemoveListener(library, LIBRARY_SCAN_ON_UPDATE, OnSettingChanged, m);
  Deregister(m);
  delete m->State;
  m->State = nullptr;
}

ErrorCode DbMonitor_Scan(DbMonitor* m) {
  ScanList(m);
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_DbMonitorClass[] = {
    MetaClass(DB_MONITOR_CLASS),
    MetaSize<DbMonitor>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS),
    MetaText(CTEXT_PAGE, u"DbMonitor"),
    MetaCreate<DbMonitor_Construct>(),
    MetaDelete<DbMonitor_Destruct>(),
    MetaName(DB_MONITOR_SCAN, u"Scan"),
    MetaType(DB_MONITOR_SCAN, TYPE_EVENT),
    MetaEvent<DbMonitor_Scan>(DB_MONITOR_SCAN),
    MetaEnd(FOURCC("NODE")),
};
