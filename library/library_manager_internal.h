// State of the library manager shared by its files (library_manager.cpp,
// library_scan.cpp, library_import.cpp). Guarded by the library's lock,
// except what the comments say belongs to the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/library_link.h"
#include "library/library_manager.h"

struct Stream;
struct CritSection;

// One folder of a walk: the folder without its trailing separator, its
// directory stream once listed, and which host folder it is (a folder
// reached again through a link is not walked twice).
struct WalkFrame {
  std::u16string Folder;
  Stream* Dir = nullptr;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  size_t Listed = 0;  // entries listed so far, ".." not counted
};

// One pane of a browser.
struct BrowserPane {
  int32_t PaneId = 0;
  void* UserData = nullptr;
  PaneCallbackFn PaneCallback = nullptr;
  Array PaneFilter{};      // query words; empty: no filter
  FourCC FilterColumn = 0;
  Array PaneSortKeys{};    // {column, flags} pairs
  uint32_t PaneLimit = 0;  // 0: no limit
};

struct LibraryBrowserCore {
  std::vector<BrowserPane> Panes;  // in the order they were added
  CritSection* PaneLock = nullptr;
};

// Calls every pane of the browser but exceptPane (0: none) with event, in
// the order the panes were added; each is looked up when its turn comes,
// so a pane removed by an earlier callback is not called. The caller holds
// neither the pane lock nor the library's lock.
void Library_NotifyPanes(LibraryBrowser* browser, int32_t event, int32_t exceptPane);

struct LibraryManagerCore {
  LibraryManager* Self = nullptr;
  MediaLibrary* LibraryNode = nullptr;
  Node* PlayerNode = nullptr;                       // borrowed; hooked once
  Node* InfoReader = nullptr;                       // owned; UI thread only
  std::vector<std::pair<int32_t, LibraryBrowser*>> Browsers;
  int32_t ReadingItem = -1;
  int32_t ReadCalls = 0;                            // processing calls on ReadingItem so far
  uint32_t RefreshKinds = 0;                        // bit 0 local, bit 1 network
  bool RecheckPending = false;
  bool WalkPending = false;
  int32_t WalkSource = -1;
  std::u16string WalkFilter;
  std::vector<WalkFrame> WalkStack;
  // Source folders found unreachable or newly empty, to be reported once
  // the step ends (reports are silenced within it).
  std::vector<std::u16string> AwaySources;
  // Folders under a source that a walk of this run found on a file system
  // of their own (mount points): newly empty, they are away, not emptied.
  std::set<std::u16string> MountPoints;
  // The import in progress: list-level and entry values by tag, keywords.
  bool Importing = false;
  std::map<FourCC, std::u16string> ListValues;
  std::map<FourCC, std::u16string> EntryValues;
  std::vector<std::u16string> ImportKeywords;
  // Play counting.
  int32_t PlayerItem = -1;
  bool PlayerPlaying = false;
  bool PlayCounted = false;
};

inline LibraryManagerCore* Manager_Core(LibraryManager* m) { return m ? m->Core : nullptr; }
inline Node* Manager_Node(LibraryManagerCore* c) { return &c->Self->Base; }

// The player's way into the library (the manager's LIBRARY_LINK constant).
extern const LibraryLink g_LibraryLink;

// Whether the caller runs on the UI thread.
bool Library_OnUiThread(const void* anyNode);

// Deletes a DICT row with the rows that refer to it (lock held).
void Library_DeleteItemLocked(MediaLibrary* library, uint32_t row);
// Find-or-add under the held lock; *scout tells whether "scout" is due.
int32_t Library_FindOrAddItemLocked(MediaLibrary* library, const char16_t* url, bool add, bool skipLookup,
                                    int32_t strt, bool notifyLocal, bool notifyRemote, bool* scout);
// The folder form of a source or item path: normalised, with its separator
// (false when it does not fit).
bool Library_FolderForm(const char16_t* path, char16_t* out, size_t size);
// Whether a normalised path is local (not a remote URL).
bool Library_IsLocalPath(const char16_t* path);
// The DICT rows whose PATH lies under folder (folder form): local folders
// compare exactly, URLs ignoring case. Lock held.
std::vector<uint32_t> Library_ItemsUnder(MediaLibrary* library, const char16_t* folder);
// Integer value of a decimal text (leading blanks and sign allowed; the
// digits up to the first other character); false when there is none.
bool Library_ParseNumber(const char16_t* text, int32_t* out);
// Ends a walk: its frames' streams released, stack and filter freed.
void Library_FreeWalk(LibraryManagerCore* core);
