// The scan list (the library's source folders, each with a check box; the
// checked ones are marked for scanning when its dialog closes with OK)
// and the sources dialog (a rescan of the whole library).
#include <cassert>
#include <cstring>

#include "app/library_views/library_lists.h"
#include "app/library_views/library_view_common.h"
#include "app/window/open_dialog.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "library/query.h"

namespace {

// Keeps the library's source ids and their check marks in two parallel arrays, which Load rebuilds
// from a query on activation and after a folder is added or removed. Ticking a box changes only
// the array; the marks reach the library when the window closes with OK, and any other close drops
// them. The sources dialog works the same way with three options held as node values: reset on
// activation, read on closing, and passed to a full rescan.
ScanList* AsScan(ListView* l) { return reinterpret_cast<ScanList*>(l); }
Node* ScanNode(ScanList* s) { return ListView_Node(&s->Base); }
int32_t SourceCount(const ScanList* s) { return static_cast<int32_t>(Array_Count<int32_t>(&s->Sources)); }
int32_t* Sources(ScanList* s) { return Array_Data<int32_t>(&s->Sources); }
int32_t* Checks(ScanList* s) { return Array_Data<int32_t>(&s->Checks); }

// The sources again, by path: a source pending a scan is checked, one
// listed before keeps its check, the new one (when given) is checked.
void Load(ScanList* s, int32_t added) {
  assert(LibraryView_OnUiThread(ScanNode(s)));
  // Built aside, because the old Sources and Checks are still read below to carry the checks over.
  Array ids, checks;
  Array_InitOn(&ids, nullptr);
  Array_InitOn(&checks, nullptr);
  const SortKey byPath{FOURCC("PATH"), 0};
  Array keys;
  Array_InitOn(&keys, nullptr);
  // If there is no browser or a step fails, both arrays end up empty. Rows therefore exist only
  // while Browser is set, which the cell code relies on.
  if (s->Browser && Array_Append(&keys, &byPath, sizeof(byPath), 0) &&
      Library_QuerySources(s->Browser, nullptr, &keys, &ids) == ERR_NONE &&
      Array_Resize(&checks, Array_Size(&ids), 0)) {
    for (size_t i = 0; i < Array_Count<int32_t>(&ids); ++i) {
      const int32_t id = Array_Data<int32_t>(&ids)[i];
      int32_t pending = 0;
      (void)Library_GetSourceInt(s->Browser, id, FOURCC("SCNP"), &pending);
      // Matching goes by id, since a new source can shift the rows. With old ids 7, 9 checked 1,
      // 0, nothing pending and 12 added, a query result of 9, 12, 7 gives checks 0, 1, 1.
      int32_t check = pending != 0 || id == added;
      for (int32_t k = 0; k < SourceCount(s) && !check; ++k)
        if (Sources(s)[k] == id) check = Checks(s)[k];
      Array_Data<int32_t>(&checks)[i] = check;
    }
  } else {
    Array_Clear(&ids);
    Array_Clear(&checks);
  }
  Array_Free(&keys);
  Array_Free(&s->Sources);
  Array_Free(&s->Checks);
  // The list takes over the local arrays' storage, so ids and checks must not be freed here; the
  // old contents were freed just above.
  s->Sources = ids;
  s->Checks = checks;
  (void)Node_SetInt(ScanNode(s), LIST_PARAM_ROWS, SourceCount(s));
  // Checks or paths can differ even when the row count is the same, so the repaint is asked for in
  // any case.
  Gadget_Invalidate(ListView_Gadget(&s->Base), nullptr);
}

ErrorCode ScanCreate(ScanList* s) {
  Array_InitOn(&s->Sources, nullptr);
  Array_InitOn(&s->Checks, nullptr);
  return ERR_NONE;
}

// Clearing the id makes a second call harmless: deactivation leaves the pane, and deletion may
// call this again. It also lets the next activation add a new pane.
void LeavePane(ScanList* s) {
  if (s->Browser && s->PaneId) (void)Library_RemovePane(s->Browser, s->PaneId);
  s->PaneId = 0;
}

void ScanDelete(ScanList* s) {
  LeavePane(s);
  Array_Free(&s->Sources);
  Array_Free(&s->Checks);
}

void ScanActivate(Gadget* g) {
  ScanList* s = reinterpret_cast<ScanList*>(g);
  s->Browser = Library_GetBrowser(Library_FindManager(g), SCAN_LIST_KEY);
  // A pane that can't be added isn't fatal: the id stays 0 and the sources are still loaded.
  if (s->Browser && !s->PaneId && Library_AddPane(s->Browser, nullptr, nullptr, &s->PaneId) != ERR_NONE) s->PaneId = 0;
  // Needs Browser set first. The -1 matches no source, and deactivation emptied the old arrays, so
  // on reopening only sources pending a scan start checked.
  Load(s, -1);
  s->Base.Multiple = 1;
  LibraryView_InheritedGadgetVmt(g, CLASS_SCAN_LIST)->Activate(g);
}

// Closed with OK: every source is marked, or unmarked, for a scan.
void ScanDeactivate(Gadget* g) {
  ScanList* s = reinterpret_cast<ScanList*>(g);
  Gadget* window = Gadget_GetWindow(g);
  WindowBase* w = window ? Window_From(window) : nullptr;
  // Must run before the arrays are cleared below. Unchecked sources are sent too, with 0, so that
  // an earlier mark is taken back.
  if (w && w->CloseReason == WINDOW_PARAM_OK)
    for (int32_t i = 0; i < SourceCount(s); ++i) Library_RequestSourceScan(g, Sources(s)[i], Checks(s)[i]);
  LeavePane(s);
  Array_Clear(&s->Sources);
  Array_Clear(&s->Checks);
  LibraryView_InheritedGadgetVmt(g, CLASS_SCAN_LIST)->Deactivate(g);
}

Gadget* ScanCell(ListView* l, int32_t row, int32_t column, char16_t* text, size_t size) {
  ScanList* s = AsScan(l);
  if (!text || !size) return nullptr;
  // Emptied first, so a bad row, another column or a failed lookup shows as blank text. The null
  // result goes with every case: this list supplies text, not a gadget.
  text[0] = 0;
  char16_t path[MAXPATH];
  if (column == 0 && row >= 0 && row < SourceCount(s) &&
      Library_GetSourceText(s->Browser, Sources(s)[row], FOURCC("PATH"), path, MAXPATH) == ERR_NONE)
    LibraryView_ShownPath(path, text, size);
  return nullptr;
}

uint32_t ScanRowStyle(ListView*, int32_t) { return ROW_CHECK_BOX; }

bool ScanIsChecked(ListView* l, int32_t row) {
  ScanList* s = AsScan(l);
  return row >= 0 && row < SourceCount(s) && Checks(s)[row] != 0;
}

// Takes effect in memory only, until the window closes with OK.
void ScanSetChecked(ListView* l, int32_t row, bool checked) {
  ScanList* s = AsScan(l);
  if (row < 0 || row >= SourceCount(s)) return;
  Checks(s)[row] = checked;
  Gadget_Invalidate(ListView_Gadget(l), nullptr);
}

// The folder chosen in the file dialog (the one it closed in, as for the
// settings' folder params): a source of every media kind, with a closing
// separator, listed checked.
void FolderChosen(void* owner, const char16_t* path, const Array*) {
  auto* s = static_cast<ScanList*>(owner);
  // Without a path nothing is added and the list stays as it is.
  if (!s->Browser || !path || !path[0]) return;
  char16_t folder[MAXPATH];
  Wcs_Copy(folder, MAXPATH, path);
  Path_AddSeparator(folder, MAXPATH);
  const int32_t id = Library_FindOrAddSource(s->Browser->LibraryNode, folder, true, true, true, true);
  // A negative id means the source could not be found or added, and the current rows are kept.
  // Otherwise the reload checks this id and leaves the other rows' checks in place.
  if (id >= 0) Load(s, id);
}

ErrorCode AddDir(ScanList* s) {
  if (!s->Browser) return ERR_INVALID_PARAM;
  // The adding itself happens in FolderChosen, which gets s back as its owner; s must still exist
  // when the callback runs.
  return g_PlayerOpenFile(ScanNode(s), FileDialogCallback{FolderChosen, s}, nullptr, OPEN_FILE_FOLDER, 0, nullptr);
}

ErrorCode RemoveDir(ScanList* s) {
  const int32_t row = s->Base.Current;
  if (!s->Browser || row < 0 || row >= SourceCount(s)) return ERR_INVALID_PARAM;
  const ErrorCode err = Library_DeleteSource(s->Browser, Sources(s)[row]);
  // Reloaded even when the delete failed, so the rows match what the library holds; the delete's
  // error is still what the caller gets.
  Load(s, -1);
  return err;
}

// --- the sources dialog ----------------------------------------------------------------------

Node* AsNode(Gadget* g) { return Gadget_Node(g); }

void SourcesDialogActivate(Gadget* g) {
  (void)Node_SetInt(AsNode(g), SOURCES_DIALOG_PARAM_CLEAN_ALL, 0);
  // Tells listeners about the reset, so anything that follows this option starts from off. Choices
  // from an earlier opening are never kept: both delete options start on.
  Node_Notify(AsNode(g), SOURCES_DIALOG_PARAM_CLEAN_ALL);
  (void)Node_SetInt(AsNode(g), SOURCES_DIALOG_PARAM_DEL_FILES, 1);
  (void)Node_SetInt(AsNode(g), SOURCES_DIALOG_PARAM_DEL_URLS, 1);
  LibraryView_InheritedGadgetVmt(g, CLASS_SOURCES_DIALOG)->Activate(g);
}

// Closed with OK and something to check: the whole library is rescanned.
void SourcesDialogDeactivate(Gadget* g) {
  WindowBase* w = Window_From(g);
  const bool files = Node_GetInt(AsNode(g), SOURCES_DIALOG_PARAM_DEL_FILES) != 0;
  const bool urls = Node_GetInt(AsNode(g), SOURCES_DIALOG_PARAM_DEL_URLS) != 0;
  // With both delete options off, OK does nothing, even if CleanAll is on.
  if (w && w->CloseReason == WINDOW_PARAM_OK && (files || urls))
    Library_RescanAll(g, Node_GetInt(AsNode(g), SOURCES_DIALOG_PARAM_CLEAN_ALL) != 0, files, urls);
  LibraryView_InheritedGadgetVmt(g, CLASS_SOURCES_DIALOG)->Deactivate(g);
}

}  // namespace

ScanList* ScanList_From(Node* node) {
  // The cast holds because ScanList is standard layout with its ListView base first, so node and
  // list share one address.
  return node && Node_IsA(node, CLASS_SCAN_LIST) ? reinterpret_cast<ScanList*>(node) : nullptr;
}

// The list's block declares a size for its added fields; the dialog's declares none, as its
// options are stored as node values.
const MetaEntry g_ScanListClasses[] = {
    MetaClass(CLASS_SCAN_LIST),
    MetaSize<ScanList>(),
    MetaText(CTEXT_NAME, u"scanlist"),
    MetaCreate<ScanCreate>(),
    MetaDelete<ScanDelete>(),
    MetaName(SCAN_LIST_PARAM_ADD_DIR, u"AddDir"),
    MetaType(SCAN_LIST_PARAM_ADD_DIR, TYPE_EVENT),
    MetaEvent<AddDir>(SCAN_LIST_PARAM_ADD_DIR),
    MetaName(SCAN_LIST_PARAM_REMOVE_DIR, u"RemoveDir"),
    MetaType(SCAN_LIST_PARAM_REMOVE_DIR, TYPE_EVENT),
    MetaEvent<RemoveDir>(SCAN_LIST_PARAM_REMOVE_DIR),
    META_METHOD(GadgetVmt, Activate, ScanActivate),
    META_METHOD(GadgetVmt, Deactivate, ScanDeactivate),
    META_METHOD(ListViewVmt, GetCell, ScanCell),
    META_METHOD(ListViewVmt, GetRowStyle, ScanRowStyle),
    META_METHOD(ListViewVmt, IsChecked, ScanIsChecked),
    META_METHOD(ListViewVmt, SetChecked, ScanSetChecked),
    MetaEnd(CLASS_LIST_VIEW, true),

    // Below the dialog class: registered once that class is.
    MetaClass(CLASS_SOURCES_DIALOG),
    MetaText(CTEXT_NAME, u"SourcesDialog"),
    MetaName(SOURCES_DIALOG_PARAM_CLEAN_ALL, u"CleanAll"),
    MetaType(SOURCES_DIALOG_PARAM_CLEAN_ALL, TYPE_BOOL | TFLAG_NOTIFIES),
    MetaStoreValue(SOURCES_DIALOG_PARAM_CLEAN_ALL, TYPE_BOOL),
    MetaName(SOURCES_DIALOG_PARAM_DEL_FILES, u"DelFiles"),
    MetaType(SOURCES_DIALOG_PARAM_DEL_FILES, TYPE_BOOL),
    MetaStoreValue(SOURCES_DIALOG_PARAM_DEL_FILES, TYPE_BOOL),
    MetaName(SOURCES_DIALOG_PARAM_DEL_URLS, u"DelUrls"),
    MetaType(SOURCES_DIALOG_PARAM_DEL_URLS, TYPE_BOOL),
    MetaStoreValue(SOURCES_DIALOG_PARAM_DEL_URLS, TYPE_BOOL),
    META_METHOD(GadgetVmt, Activate, SourcesDialogActivate),
    META_METHOD(GadgetVmt, Deactivate, SourcesDialogDeactivate),
    MetaEnd(CLASS_DIALOG),
};
