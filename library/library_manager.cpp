// The library manager DBHS (browsers, the player's listeners, play
// counting, the reader's results, change notices) and the browser DBHB
// with its panes (library_manager.h). The scan is library_scan.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "framework/text/date.h"
#include "library/library_manager_internal.h"
#include "library/media_info.h"

namespace {

// Releases the filter and sort-key arrays of a pane. Library_RemovePane and Browser_Free both come
// through here before the pane itself goes.
void FreePane(BrowserPane* pane) {
  Array_Free(&pane->PaneFilter);
  Array_Free(&pane->PaneSortKeys);
}

// --- the browser -----------------------------------------------------------------------

ErrorCode Browser_Init(LibraryBrowser* browser) {
  auto* core = new (std::nothrow) LibraryBrowserCore;
  if (!core) return ERR_OUT_OF_MEMORY;
  core->PaneLock = Lock_Create();
  // Core is attached to the browser only once its lock exists, so a failure here frees the
  // half-made core and leaves nothing for Browser_Free to find.
  if (!core->PaneLock) {
    delete core;
    return ERR_OUT_OF_MEMORY;
  }
  browser->Core = core;
  return ERR_NONE;
}

void Browser_Free(LibraryBrowser* browser) {
  LibraryBrowserCore* core = browser->Core;
  if (!core) return;
  for (BrowserPane& pane : core->Panes) FreePane(&pane);
  Lock_Destroy(core->PaneLock);
  delete core;
  browser->Core = nullptr;
}

}  // namespace

// Works in two passes: the ids are copied under the lock, then each pane is looked up again just
// before its call. With panes 1, 2 and 3 and exceptPane 2, ids holds 1 and 3; if the callback of 1
// removes 3, the second lookup leaves fn null and 3 is passed over. A pane added during the calls
// is not told.
void Library_NotifyPanes(LibraryBrowser* browser, int32_t event, int32_t exceptPane) {
  LibraryBrowserCore* core = browser->Core;
  std::vector<int32_t> ids;
  {
    LockGuard lock(core->PaneLock);
    for (const BrowserPane& pane : core->Panes)
      if (pane.PaneId != exceptPane) ids.push_back(pane.PaneId);
  }
  for (const int32_t id : ids) {
    PaneCallbackFn fn = nullptr;
    void* user = nullptr;
    {
      LockGuard lock(core->PaneLock);
      for (const BrowserPane& pane : core->Panes)
        if (pane.PaneId == id) {
          // Callback and user data are copied as a pair, because the call below runs after the
          // lock is released. That lets a callback add or remove panes, which takes the same lock.
          fn = pane.PaneCallback;
          user = pane.UserData;
        }
    }
    if (fn) fn(user, event);
  }
}

namespace {

// --- the manager's listeners ---------------------------------------------------------------

LibraryManager* AsManager(void* data) { return static_cast<LibraryManager*>(data); }

// The changed notice, on the UI thread: every pane of every browser.
int OnChanged(void* data) {
  LibraryManagerCore* c = Manager_Core(AsManager(data));
  std::vector<LibraryBrowser*> browsers;
  {
    LibraryLock lock(c->LibraryNode);
    for (const auto& [key, browser] : c->Browsers) {
      // The extra reference keeps the browser alive after the library lock is dropped; the loop
      // below gives it back once the panes are told.
      Node_AddRef(&browser->Base);
      browsers.push_back(browser);
    }
  }
  for (LibraryBrowser* browser : browsers) {
    // Pane ids start at 1, so 0 excludes no pane.
    Library_NotifyPanes(browser, PANE_LIBRARY_CHANGED, 0);
    Node_Release(&browser->Base);
  }
  return 0;
}

int OnPlayerLoaded(void* data) {
  LibraryManagerCore* c = Manager_Core(AsManager(data));
  if (c->PlayerNode) (void)Library_UpdateItemInfo(c->Self, c->PlayerNode, false);
  return 0;
}

// One play of the player's item (lock held).
void CountPlay(LibraryManagerCore* c) {
  Table* dict = c->LibraryNode ? c->LibraryNode->Dict : nullptr;
  const auto row = static_cast<uint32_t>(c->PlayerItem);
  // A row that is no longer live leaves PlayCounted false, so the next start of play tries again.
  if (!Table_IsLive(dict, row)) return;
  Column* plays = Table_FindColumn(dict, FOURCC("PLYC"));
  const uint32_t count = Table_GetInt(plays, row);
  // The count stops at its top: a wrap to 0 would read as never played.
  if (count < LIBRARY_MAX_PLAYS) (void)Table_SetInt(plays, row, count + 1);
  (void)Table_SetInt(Table_FindColumn(dict, FOURCC("PLYD")), row, static_cast<uint32_t>(Date_Now()));
  // Set even when PLYC already stands at its top: the date is still stamped and the play is taken
  // as counted.
  c->PlayCounted = true;
}

// Handles a change of item while the player runs: the new item is counted at once. An item that
// arrives while the player is stopped is counted by OnPlayChanged when play starts.
int OnTitleChanged(void* data) {
  LibraryManagerCore* c = Manager_Core(AsManager(data));
  if (!c->PlayerNode) return 0;
  int32_t item = -1;
  // A failed read is treated as -1, a title without a library item, which is never counted.
  if (Node_Get(c->PlayerNode, PLAYER_CURRENT_LIB_ID, &item, sizeof(item)) != ERR_NONE) item = -1;
  LibraryLock lock(c->LibraryNode);
  // A repeated notice for the same item must not reset PlayCounted, or one play would count twice.
  if (item == c->PlayerItem) return 0;
  c->PlayerItem = item;
  c->PlayCounted = false;
  if (c->PlayerPlaying && item != -1) CountPlay(c);
  return 0;
}

int OnPlayChanged(void* data) {
  LibraryManagerCore* c = Manager_Core(AsManager(data));
  if (!c->PlayerNode) return 0;
  const bool playing = Node_GetBool(c->PlayerNode, PLAYER_PLAY);
  LibraryLock lock(c->LibraryNode);
  if (playing == c->PlayerPlaying) return 0;
  c->PlayerPlaying = playing;
  // Item 7 loaded while stopped is counted at the first start; pausing and resuming adds nothing,
  // since PlayCounted stays true until OnTitleChanged sees another item.
  if (!c->PlayCounted && playing && c->PlayerItem != -1) CountPlay(c);
  return 0;
}

// The reader knows its item: the item is updated and the reader closed.
int OnInfoLoaded(void* data) {
  // The order matters: the tags are taken while the reader still has its URL and ReadingItem still
  // names the row to fill. Only then is the URL emptied and the item given up, which lets
  // Library_GetBusy drop to false unless a walk is pending.
  LibraryManagerCore* c = Manager_Core(AsManager(data));
  (void)Library_UpdateItemInfo(c->Self, c->InfoReader, true);
  (void)Node_SetString(c->InfoReader, MEDIA_INFO_URL, u"");
  LibraryLock lock(c->LibraryNode);
  c->ReadingItem = -1;
  return 0;
}

// --- life -------------------------------------------------------------------------------------

ErrorCode Manager_Init(LibraryManager* m) {
  auto* c = new (std::nothrow) LibraryManagerCore;
  if (!c) return ERR_OUT_OF_MEMORY;
  m->Core = c;
  c->Self = m;
  // May be null at this point; Library_GetBrowser looks again on each call until it finds the
  // library.
  c->LibraryNode = Library_Find(m);
  c->RecheckPending = true;
  // The first steps after the start re-check the items marked for it and
  // finish the walks of sources still marked.
  const Platform* p = Platform_Of(m);
  // Without a platform the walk is assumed to be pending, so the manager reports busy from its
  // start.
  c->WalkPending = p ? p->Database != 0 : true;
  Node_AddListener(&m->Base, LIBRARY_CHANGED, OnChanged, m);
  return ERR_NONE;
}

void Manager_Free(LibraryManager* m) {
  LibraryManagerCore* c = m->Core;
  if (!c) return;
  // Listeners come off before the state they use is freed. The player is only unhooked, while the
  // reader, which Library_GetBrowser created, is also released.
  Node_RemoveListener(&m->Base, LIBRARY_CHANGED, OnChanged, m);
  for (auto& [key, browser] : c->Browsers) Node_Release(&browser->Base);
  c->Browsers.clear();
  if (c->PlayerNode) {
    Node_RemoveListener(c->PlayerNode, FMNG_LOADED, OnPlayerLoaded, m);
    Node_RemoveListener(c->PlayerNode, PLAYER_PLAY, OnPlayChanged, m);
    Node_RemoveListener(c->PlayerNode, PLAYER_TITLE, OnTitleChanged, m);
  }
  if (c->InfoReader) {
    Node_RemoveListener(c->InfoReader, MEDIA_INFO_LOADED, OnInfoLoaded, m);
    Node_Release(c->InfoReader);
  }
  Library_FreeWalk(c);
  delete c;
  m->Core = nullptr;
}

ErrorCode GetBusyParam(LibraryManager* m, uint32_t, void* out, size_t size) {
  // The bool param travels as a 32-bit integer, and any other buffer size is refused.
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  const int32_t busy = Library_GetBusy(m) ? 1 : 0;
  std::memcpy(out, &busy, sizeof(busy));
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_LibraryManagerClasses[] = {
    MetaClass(LIBRARY_MANAGER_CLASS),
    MetaSize<LibraryManager>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaCreate<Manager_Init>(),
    MetaDelete<Manager_Free>(),
    MetaName(LIBRARY_BUSY, u"busy"),
    MetaType(LIBRARY_BUSY, TYPE_BOOL | TFLAG_READONLY),
    MetaGet<GetBusyParam>(LIBRARY_BUSY),
    MetaName(LIBRARY_SCOUT, u"scout"),
    MetaType(LIBRARY_SCOUT, TYPE_EVENT),
    MetaName(LIBRARY_SCAN, u"scan"),
    MetaType(LIBRARY_SCAN, TYPE_EVENT),
    MetaName(LIBRARY_CHANGED, u"changed"),
    MetaType(LIBRARY_CHANGED, TYPE_EVENT),
    MetaConst(LIBRARY_LINK, reinterpret_cast<uintptr_t>(&g_LibraryLink)),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(LIBRARY_BROWSER_CLASS),
    MetaSize<LibraryBrowser>(),
    MetaCreate<Browser_Init>(),
    MetaDelete<Browser_Free>(),
    MetaEnd(FOURCC("NODE")),
};

// Answers true when the thread cannot be judged: no node, no context, or a main thread id still 0.
bool Library_OnUiThread(const void* anyNode) {
  const Context* ctx = anyNode ? Context_Of(anyNode) : nullptr;
  return !ctx || ctx->MainThreadId == 0 || ctx->MainThreadId == Thread_CurrentId();
}

LibraryManager* Library_FindManager(const void* anyNode) {
  return anyNode ? reinterpret_cast<LibraryManager*>(Node_FindSingleton(anyNode, LIBRARY_MANAGER_CLASS)) : nullptr;
}

// Library, reader and player are each set up on demand, and one that is missing is tried again on
// the next call. A missing reader or player does not stop a browser from being returned, but a
// library that is off or fails to open does.
LibraryBrowser* Library_GetBrowser(LibraryManager* m, int32_t key) {
  LibraryManagerCore* c = Manager_Core(m);
  if (!c) return nullptr;
  if (!c->LibraryNode) c->LibraryNode = Library_Find(m);
  MediaLibrary* lib = c->LibraryNode;
  if (!lib || Library_IsOff(lib)) return nullptr;
  if (!c->InfoReader) {
    if (Library_Open(lib) != ERR_NONE) return nullptr;
    c->InfoReader = Node_Create(m, MEDIA_INFO_CLASS);
    if (c->InfoReader) Node_AddListener(c->InfoReader, MEDIA_INFO_LOADED, OnInfoLoaded, m);
  }
  if (!c->PlayerNode) {
    if (Node* player = Node_FindSingleton(m, PLAYER_CLASS)) {
      // Stored before the listeners are added, because OnTitleChanged and the others do nothing
      // while PlayerNode is null.
      c->PlayerNode = player;
      {
        LibraryLock lock(lib);
        // Starting from -1 makes the first title notice with a real item count as a change.
        c->PlayerItem = -1;
      }
      Node_AddListener(player, FMNG_LOADED, OnPlayerLoaded, m);
      Node_AddListener(player, PLAYER_PLAY, OnPlayChanged, m);
      Node_AddListener(player, PLAYER_TITLE, OnTitleChanged, m);
    }
  }
  // One lock spans the search and the insertion, so two callers with the same key cannot each add
  // a browser.
  LibraryLock lock(lib);
  for (const auto& [k, browser] : c->Browsers)
    if (k == key) return browser;
  auto* browser = reinterpret_cast<LibraryBrowser*>(Node_Create(m, LIBRARY_BROWSER_CLASS));
  if (!browser) return nullptr;
  browser->LibraryNode = lib;
  c->Browsers.emplace_back(key, browser);
  return browser;
}

bool Library_GetBusy(LibraryManager* m) {
  LibraryManagerCore* c = Manager_Core(m);
  if (!c) return false;
  LibraryLock lock(c->LibraryNode);
  return c->ReadingItem != -1 || c->WalkPending;
}

void Library_NotifyChanged(LibraryManager* m) {
  if (m) Node_NotifyOnMainThread(&m->Base, LIBRARY_CHANGED);
}

ErrorCode Library_AddPane(LibraryBrowser* browser, void* userData, PaneCallbackFn callback, int32_t* outId) {
  if (!browser || !browser->Core) return ERR_INVALID_PARAM;
  LibraryBrowserCore* core = browser->Core;
  LockGuard lock(core->PaneLock);
  // With panes 1 and 3 the new id is 4 and the gap at 2 stays. If 3 is removed first, the new id
  // is 2, so the id of a removed pane can come back for another one.
  int32_t top = 0;
  for (const BrowserPane& pane : core->Panes) top = std::max(top, pane.PaneId);
  BrowserPane pane;
  pane.PaneId = top + 1;
  pane.UserData = userData;
  pane.PaneCallback = callback;
  try {
    core->Panes.push_back(pane);
  } catch (const std::bad_alloc&) {
    // The vector's exception is turned into an error code here, and outId is left untouched.
    return ERR_OUT_OF_MEMORY;
  }
  if (outId) *outId = pane.PaneId;
  return ERR_NONE;
}

ErrorCode Library_RemovePane(LibraryBrowser* browser, int32_t paneId) {
  if (!browser || !browser->Core) return ERR_INVALID_PARAM;
  LibraryBrowserCore* core = browser->Core;
  LockGuard lock(core->PaneLock);
  for (auto it = core->Panes.begin(); it != core->Panes.end(); ++it)
    if (it->PaneId == paneId) {
      // The arrays are freed while the element still exists; erase then invalidates the iterator,
      // so the function returns at once.
      FreePane(&*it);
      core->Panes.erase(it);
      return ERR_NONE;
    }
  return ERR_DATA_NOT_FOUND;
}
