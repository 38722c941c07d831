// The file dialog 'UIFD' and its file list 'UIFL': listing a folder
// through the stream class of its scheme, the up entry, going up from a
// missing folder, filters and type letters, sorting, the choice of files,
// a name to save or a folder, and the results handed to the requester.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "app/window/dialog.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/properties.h"

namespace {

constexpr FourCC kLangGroup = FOURCC("UI__");
constexpr int32_t kTextFileSelection = 0x103;
constexpr int32_t kTextFolderSelection = 0x144;
constexpr size_t kResultBlock = 128;

// Null and nodes of another class both give null, so callers need one test; the cast relies on the
// node lying at the start of FileDialog.
FileDialog* AsFileDialog(Node* n) {
  return n && Node_IsA(n, CLASS_FILE_DIALOG) ? reinterpret_cast<FileDialog*>(n) : nullptr;
}
Node* DialogNode(FileDialog* d) { return Dialog_Node(&d->Base); }
Node* ListNode(FileList* l) { return ListView_Node(&l->Base); }
Gadget* ListGadget(FileList* l) { return ListView_Gadget(&l->Base); }
// There is no class check here: the list view slots below are registered for CLASS_FILE_LIST, so
// the view they receive is the Base of a FileList.
FileList* AsFileList(ListView* l) { return reinterpret_cast<FileList*>(l); }

// The file dialog the list lives in, or NULL.
FileDialog* OwnerDialog(FileList* l) {
  Dialog* d = Gadget_GetDialog(ListGadget(l));
  return d ? AsFileDialog(Dialog_Node(d)) : nullptr;
}

// A removed or unset value reads as an empty string, so callers can copy the result or test its
// first character without a null check.
const char16_t* StartPath(FileDialog* d) {
  const char16_t* path = Node_GetStringValue(DialogNode(d), FILE_DIALOG_PARAM_START_PATH);
  return path ? path : u"";
}

// The size is in bytes and counts the terminator. Null or empty text removes the value, which
// StartPath then reads back as "".
void SetStartPath(FileDialog* d, const char16_t* path) {
  if (path && *path)
    (void)Node_Set(DialogNode(d), FILE_DIALOG_PARAM_START_PATH, path, (Wcs_Len(path) + 1) * sizeof(char16_t));
  else
    Node_RemoveValue(DialogNode(d), FILE_DIALOG_PARAM_START_PATH, TYPE_STRING);
}

// --- entries ----------------------------------------------------------------------------

FileEntry* Entries(FileList* l) { return Array_Data<FileEntry>(&l->Entries); }
int32_t EntryCount(FileList* l) { return static_cast<int32_t>(Array_Count<FileEntry>(&l->Entries)); }
// Takes any row, -1 included, and gives null outside 0..count-1. The pointer leads into the entry
// array, so it is good only until the list is filled again.
FileEntry* EntryAt(FileList* l, int32_t row) { return row >= 0 && row < EntryCount(l) ? &Entries(l)[row] : nullptr; }

// The caller owns the copy and frees it with delete[]; null means the allocation failed.
char16_t* Duplicate(const char16_t* text) {
  const size_t n = Wcs_Len(text) + 1;
  auto* copy = new (std::nothrow) char16_t[n];
  if (copy) std::memcpy(copy, text, n * sizeof(char16_t));
  return copy;
}

// Each entry owns its two strings, so they go before the array that holds the only pointers to
// them. ListFolder and AcceptFile append to the array again right after this.
void FreeEntries(FileList* l) {
  for (int32_t i = 0; i < EntryCount(l); ++i) {
    delete[] Entries(l)[i].Text;
    delete[] Entries(l)[i].Name;
  }
  Array_Free(&l->Entries);
}

bool AddEntry(FileList* l, int32_t kind, const char16_t* name, const char16_t* text) {
  FileEntry e{0, kind, Duplicate(text), Duplicate(name)};
  // Either copy or the append can fail. delete[] accepts null, so one branch frees whatever was
  // made; after a successful append the strings belong to the array and FreeEntries releases them.
  if (!e.Text || !e.Name || !Array_Append(&l->Entries, &e, sizeof(e), 0)) {
    delete[] e.Text;
    delete[] e.Name;
    return false;
  }
  return true;
}

// Compares exactly, case included, against Name and not the shown text. It is a linear scan, run
// by ListFolder for each enumerated name that does not begin with a dot.
bool HasEntry(FileList* l, const char16_t* name) {
  for (int32_t i = 0; i < EntryCount(l); ++i)
    if (Wcs_Compare(Entries(l)[i].Name, name) == 0) return true;
  return false;
}

int32_t KindOfLetter(char16_t letter) {
  switch (letter) {
    case EXT_FOLDER: return FILE_ENTRY_FOLDER;
    case EXT_AUDIO: return FILE_ENTRY_AUDIO;
    case EXT_PLAYLIST: return FILE_ENTRY_PLAYLIST;
    case EXT_VIDEO: return FILE_ENTRY_VIDEO;
    default: return FILE_ENTRY_OTHER;
  }
}

// The up entry, then folders, then files; by shown name, ignoring case.
void SortEntries(FileList* l) {
  // The group decides first: an up entry (0) precedes folder "Zoo" (1), which precedes file "abc"
  // (2). Texts that differ only in case count as equal, and std::sort promises no order among
  // those. Rows change here, so a row number must be looked up after the sort.
  std::sort(Entries(l), Entries(l) + EntryCount(l), [](const FileEntry& a, const FileEntry& b) {
    const int ga = a.Kind == FILE_ENTRY_UP ? 0 : a.Kind == FILE_ENTRY_FOLDER ? 1 : 2;
    const int gb = b.Kind == FILE_ENTRY_UP ? 0 : b.Kind == FILE_ENTRY_FOLDER ? 1 : 2;
    if (ga != gb) return ga < gb;
    return Wcs_ICompare(a.Text, b.Text) < 0;
  });
}

// The entry's full path: its name in the listed folder (a name that is a
// URL of its own stands for itself).
void FullPath(FileList* l, const FileEntry& e, char16_t* out, size_t size) {
  if (std::u16string_view(e.Name).find(u"://") != std::u16string_view::npos) {
    Wcs_Copy(out, size, e.Name);
    return;
  }
  Wcs_Copy(out, size, l->Listed);
  Path_AddSeparator(out, size);
  Wcs_Cat(out, size, e.Name);
}

// Type class 0 is the one mark of folder mode. Dialog_OpenFile sets it in the dialog and
// ListActivate copies it to the list.
bool IsFolderDialog(FileList* l) { return l->TypeClass == 0; }
bool IsMultiple(FileList* l) { return l->Base.Multiple != 0; }

// --- filters ----------------------------------------------------------------------------

const char16_t* FilterText(FileList* l) {
  return Array_Size(&l->Filters) ? Array_Data<char16_t>(&l->Filters) : u"";
}

// Joins the extensions of the type class and the dialog's own filter with ';', so "a:A" and "b:B"
// become "a:A;b:B". The separator goes in only when the class gave some text. A failed step
// empties the list instead of leaving half of it, and with a type class set ListFolder takes an
// empty list as "show every file".
void BuildFilters(FileList* l, FileDialog* d) {
  Array_Free(&l->Filters);
  if (l->TypeClass && !Class_ListExtensions(ListNode(l), &l->Filters, l->TypeClass, u"")) Array_Free(&l->Filters);
  if (d && d->Filter[0]) {
    if (Array_Size(&l->Filters) && !Array_AppendText(&l->Filters, u";", true, 0)) Array_Free(&l->Filters);
    if (!Array_AppendText(&l->Filters, d->Filter, Array_Size(&l->Filters) != 0, 0)) Array_Free(&l->Filters);
  }
}

// The first extension of the filters (up to its ':'), empty for none.
void FirstExtension(FileList* l, char16_t* out, size_t size) {
  // Stops at ':', ';' or the end, so "a:A;b:B" gives "a", and an empty list gives an empty string.
  const char16_t* list = FilterText(l);
  size_t n = 0;
  while (list[n] && list[n] != u':' && list[n] != u';') ++n;
  Wcs_CopyN(out, size, list, n);
}

// --- listing ----------------------------------------------------------------------------

enum class Accept { No, File, TypedSave };

// The row count is set before a row is made current. A current of -1, or 0 in an empty list, fails
// the range test and leaves no current row. The notification comes last, so listeners find the
// entries, the rows and the current row already in place.
void FinishListing(FileList* l, int32_t current) {
  ListView* lv = &l->Base;
  lv->Top = 0;
  lv->Current = -1;
  (void)Node_SetInt(ListNode(l), LIST_PARAM_ROWS, EntryCount(l));
  if (current >= 0 && current < EntryCount(l)) List_SetCurrentRow(lv, current, true);
  (void)List_ScrollTo(lv, 0);
  if (current >= 0 && current < EntryCount(l)) List_SetCurrentRow(lv, current, true);
  Gadget_Invalidate(ListGadget(l), nullptr);
  Node_Notify(ListNode(l), FILE_LIST_PARAM_PATH);
}

// The path names a file to choose: the list shows that file alone in its
// folder, it becomes current and the dialog's OK is pushed. A name saved
// for a type class that no class accepts takes the class's first
// extension.
void AcceptFile(FileList* l, const char16_t* path, bool missing) {
  char16_t folder[MAXPATH] = {}, name[MAXPATH] = {};
  // One buffer takes both the name and the extension, because the entry needs the whole file name:
  // FullPath later joins it to the folder to form the result.
  Url_SplitPath(path, folder, MAXPATH, name, MAXPATH, name, MAXPATH);
  Path_TrimSeparator(folder);
  // Only a name that does not exist yet is completed; an existing file keeps its name. With
  // "a:A;b:B" as filters, a typed "song" that no class accepts becomes "song.a".
  if (missing && l->Saving && l->TypeClass &&
      !Class_FindForMedia(Node_Context(ListNode(l)), nullptr, l->TypeClass, nullptr, name, nullptr, 0)) {
    char16_t ext[MAXPATH] = {};
    FirstExtension(l, ext, MAXPATH);
    if (ext[0]) (void)Path_SetExtension(name, MAXPATH, ext);
  }
  FreeEntries(l);
  (void)AddEntry(l, FILE_ENTRY_OTHER, name, name);
  // Both fields must name the folder and not the file: FullPath builds the result from Listed, and
  // ListDeactivate stores Path as the start path.
  Wcs_Copy(l->Path, MAXPATH, folder);
  Wcs_Copy(l->Listed, MAXPATH, folder);
  FinishListing(l, 0);
  // This must come last. Closing the dialog runs ListDeactivate, which reads the current row set
  // just above and then frees the entries.
  if (FileDialog* d = OwnerDialog(l)) (void)Node_SendEvent(DialogNode(d), WINDOW_PARAM_OK);
}

// Lists Path. allowUp: a missing folder lists its nearest parent instead.
// accept: the path may name the file chosen. ERR_NONE when the folder was
// listed or the file taken.
ErrorCode ListFolder(FileList* l, bool allowUp, Accept accept) {
  // The node is held for the whole call, since FinishListing notifies listeners and AcceptFile
  // pushes the dialog's OK while this function is still running.
  NodeHold keep(ListNode(l));
  char16_t path[MAXPATH];
  Wcs_Copy(path, MAXPATH, l->Path);
  // Only the climb to a parent repeats the loop. Each round takes one part off a path shorter than
  // MAXPATH, so the bound is more than enough and merely rules out an endless loop.
  for (size_t guard = 0; guard < MAXPATH; ++guard) {
    FreeEntries(l);
    // Listed follows each attempt, while Path changes only once the climb has ended, at the copy
    // after the error checks.
    Wcs_Copy(l->Listed, MAXPATH, path);
    Stream* s = Stream_Create(ListNode(l), path, SFLAG_READ | SFLAG_SILENT);
    if (!s) {
      FinishListing(l, -1);
      return ERR_NOT_SUPPORTED;
    }
    char16_t scheme[32] = {};
    bool remote = false;
    const char16_t* rest = Url_Scheme(path, scheme, CountOf(scheme), &remote);
    // The up entry appears when something follows the scheme. For a bare scheme it also appears if
    // the scheme is neither remote nor "local". An empty path is the top and gets none.
    const bool up = *rest || (path[0] && !remote && Wcs_ICompare(scheme, u"local") != 0);
    const ErrorCode opened = Stream_Vmt(s)->OpenDir(s, path);
    if (opened == ERR_FILE_NOT_FOUND && allowUp) {
      Stream_Close(s);
      char16_t child[MAXPATH] = {};
      // Cuts the last part off path itself, so the next round tries the parent. When nothing is
      // left to cut, the loop ends with an empty list and ERR_FILE_NOT_FOUND.
      if (!Path_SplitLast(path, child, MAXPATH)) break;
      const size_t n = Wcs_Len(path);
      if (n >= 3 && Wcs_Compare(path + n - 3, u"://") == 0) path[n - 3] = 0;
      const char16_t* name = child;
      while (*name == u'\\' || *name == u'/') ++name;
      // The part cut off may still carry its leading separator, which entry names lack, so it is
      // skipped before the later comparison. A climb of several levels overwrites Select each
      // time, and the last part cut off remains.
      Wcs_Copy(l->Select, MAXPATH, name);
      continue;
    }
    // A path that is no folder counts as a chosen file when the caller allows it. A missing one is
    // taken only if it was typed in a saving dialog, where a new name is normal. The stream is
    // closed first, as AcceptFile may close the dialog.
    if ((opened == ERR_NOT_DIRECTORY && accept != Accept::No) ||
        (opened == ERR_FILE_NOT_FOUND && accept == Accept::TypedSave && l->Saving)) {
      Stream_Close(s);
      AcceptFile(l, path, opened == ERR_FILE_NOT_FOUND);
      return ERR_NONE;
    }
    // Other errors also arrive here: the path is kept, the up entry is still offered as a way out,
    // and the error is returned after the list has been finished.
    Wcs_Copy(l->Path, MAXPATH, path);
    if (up) (void)AddEntry(l, FILE_ENTRY_UP, u".", u".");
    if (opened == ERR_NONE) {
      const char16_t* filters = FilterText(l);
      // With a type class but no filters, files without a type letter are listed too; otherwise an
      // entry whose Type is 0 is left out.
      const bool every = l->TypeClass && !filters[0];
      StreamDirEntry entry{};
      while (Stream_Vmt(s)->EnumDir(s, filters, false, &entry) == ERR_NONE) {
        // Skipping names with a leading dot drops "." and "..", so they cannot double the up
        // entry, and drops dot files as well. Of equal names the first one enumerated stays.
        if (entry.Name[0] == u'.' || HasEntry(l, entry.Name)) continue;
        char16_t text[MAXPATH] = {};
        if (entry.Type == EXT_FOLDER) {
          Wcs_Copy(text, MAXPATH, entry.Name);
          const size_t n = Wcs_Len(text);
          if (n >= 3 && Wcs_Compare(text + n - 3, u"://") == 0) text[n - 3] = 0;
          (void)AddEntry(l, FILE_ENTRY_FOLDER, entry.Name, text);
        } else if (entry.Type || every) {
          // The shown text is the name without its folder part. If the split yields nothing, the
          // raw name is shown so that the row is not blank.
          Url_SplitPath(entry.Name, nullptr, 0, text, MAXPATH, text, MAXPATH);
          (void)AddEntry(l, KindOfLetter(entry.Type), entry.Name, text[0] ? text : entry.Name);
        }
      }
    }
    Stream_Close(s);
    SortEntries(l);
    // Searched after the sort, because sorting moves the rows. Without a match row 0 becomes
    // current, which is the up entry where there is one. Select serves a single listing and is
    // cleared afterwards.
    int32_t current = 0;
    for (int32_t i = 0; i < EntryCount(l); ++i)
      if (Entries(l)[i].Kind == FILE_ENTRY_FOLDER && l->Select[0] && Wcs_Compare(Entries(l)[i].Name, l->Select) == 0)
        current = i;
    l->Select[0] = 0;
    FinishListing(l, current);
    return opened;
  }
  FinishListing(l, -1);
  return ERR_FILE_NOT_FOUND;
}

// Goes to the parent of the listed folder, the folder left made current.
void GoUp(FileList* l) {
  // Starts from Listed, the folder on show, and not from Path. From "C:\Music\Old" it lists
  // "C:\Music" and leaves "Old" in Select, so that row becomes current. If no part can be cut off,
  // the empty path is listed.
  char16_t path[MAXPATH], child[MAXPATH] = {};
  Wcs_Copy(path, MAXPATH, l->Listed);
  if (!Path_SplitLast(path, child, MAXPATH)) path[0] = 0;
  const char16_t* name = child;
  while (*name == u'\\' || *name == u'/') ++name;
  Wcs_Copy(l->Select, MAXPATH, name);
  Wcs_Copy(l->Path, MAXPATH, path);
  (void)ListFolder(l, false, Accept::No);
}

// --- the list's slots ---------------------------------------------------------------------

int32_t ColumnWidth(ListView* lv, int32_t column) { return column == 0 ? lv->NaturalHeight * 8 / 7 : 0; }

bool IsChecked(ListView* lv, int32_t row) {
  const FileEntry* e = EntryAt(AsFileList(lv), row);
  return e && e->Checked;
}

void SetChecked(ListView* lv, int32_t row, bool checked) {
  if (FileEntry* e = EntryAt(AsFileList(lv), row)) e->Checked = checked ? 1 : 0;
}

Node* IconOf(FileList* l, int32_t kind) {
  switch (kind) {
    case FILE_ENTRY_UP: return l->UpIcon;
    case FILE_ENTRY_FOLDER: return l->DirIcon;
    case FILE_ENTRY_AUDIO: return l->AudioIcon;
    case FILE_ENTRY_VIDEO: return l->VideoIcon;
    // Playlists share this case with other files and have no icon.
    default: return nullptr;
  }
}

// A cell is either a gadget or text: column 0 returns the icon, other columns fill text and return
// null. The text is emptied first, so an icon cell or a row out of range leaves no stale string,
// and a size of 0 leaves the buffer untouched.
Gadget* GetCell(ListView* lv, int32_t row, int32_t column, char16_t* text, size_t size) {
  FileList* l = AsFileList(lv);
  if (size) text[0] = 0;
  const FileEntry* e = EntryAt(l, row);
  if (!e) return nullptr;
  if (column == 0) return Gadget_From(IconOf(l, e->Kind));
  Wcs_Copy(text, size, e->Text);
  return nullptr;
}

uint32_t GetRowStyle(ListView* lv, int32_t row) {
  FileList* l = AsFileList(lv);
  const FileEntry* e = EntryAt(l, row);
  // The up entry can never be checked, and a dialog for a single file has no boxes, since pushing
  // a row there chooses it at once. Folders get a box only with multiple choice; in plain folder
  // mode they are just opened.
  if (!e || e->Kind == FILE_ENTRY_UP || !(IsMultiple(l) || IsFolderDialog(l))) return 0;
  if (e->Kind == FILE_ENTRY_FOLDER) return IsMultiple(l) ? ROW_CHECK_BOX | ROW_CHECK_ZONE : 0;
  return ROW_CHECK_BOX;
}

void PushRow(ListView* lv, int32_t row) {
  FileList* l = AsFileList(lv);
  const FileEntry* e = EntryAt(l, row);
  if (!e) return;
  if (e->Kind == FILE_ENTRY_UP) {
    GoUp(l);
    return;
  }
  // The path is built in a local buffer before any listing, because ListFolder frees the entries
  // and e would then point into released memory.
  char16_t path[MAXPATH];
  FullPath(l, *e, path, MAXPATH);
  if (e->Kind == FILE_ENTRY_FOLDER) {
    Wcs_Copy(l->Path, MAXPATH, path);
    (void)ListFolder(l, false, Accept::No);
  } else if (!IsMultiple(l) && !IsFolderDialog(l)) {
    // The file's own path is listed on purpose: the stream reports that it is no folder, and
    // Accept::File makes ListFolder hand it to AcceptFile, which pushes OK.
    Wcs_Copy(l->Path, MAXPATH, path);
    (void)ListFolder(l, false, Accept::File);
  } else {
    SetChecked(lv, row, !IsChecked(lv, row));
    Gadget_Invalidate(ListGadget(l), nullptr);
  }
}

// --- params ---------------------------------------------------------------------------------

ErrorCode GetText(const char16_t* text, void* out, size_t size) {
  // Sizes are in bytes; the buffer must hold at least the terminator, and the division turns the
  // size into characters.
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), text);
  return ERR_NONE;
}

// The data need not be terminated, as size bounds the copy: 8 bytes give at most 4 characters.
// Null data gives an empty string. The target must have room for MAXPATH characters.
void CopyText(char16_t* to, const void* data, size_t size) {
  to[0] = 0;
  if (data) Wcs_CopyN(to, MAXPATH, static_cast<const char16_t*>(data), size / sizeof(char16_t));
}

char16_t* TextField(FileList* l, uint32_t id) {
  switch (id) {
    case FILE_LIST_PARAM_PATH: return l->Path;
    case FILE_LIST_PARAM_LISTED: return l->Listed;
    case FILE_LIST_PARAM_SELECT: return l->Select;
    // Stands for FILE_LIST_PARAM_DIRECT_PATH, the only other id registered with GetPathParam. A
    // new text param that uses this getter needs a case of its own, or it would return DirectPath.
    default: return l->DirectPath;
  }
}

ErrorCode GetPathParam(FileList* l, uint32_t id, void* out, size_t size) { return GetText(TextField(l, id), out, size); }

ErrorCode SetPath(FileList* l, uint32_t, const void* data, size_t size) {
  char16_t text[MAXPATH];
  CopyText(text, data, size);
  // An unchanged path ends here, so a listener that writes the notified path back does not start
  // another listing. Refresh is the way to list the same folder again.
  if (Wcs_Compare(text, l->Path) == 0) return ERR_NONE;
  Wcs_Copy(l->Path, MAXPATH, text);
  // An inactive list only stores the text. The result of the listing is dropped, so the setter
  // reports success even when the path cannot be opened.
  if (ListGadget(l)->Flags & GADGET_ACTIVE) (void)ListFolder(l, false, Accept::File);
  return ERR_NONE;
}

ErrorCode SetSelect(FileList* l, uint32_t, const void* data, size_t size) {
  CopyText(l->Select, data, size);
  return ERR_NONE;
}

// A typed path: user input, combined with the listed folder through the
// URL functions only and then only listed (a folder is enumerated, a file
// named), never opened for writing. On success the typed text is cleared,
// else the previous path is listed again.
ErrorCode SetDirectPath(FileList* l, uint32_t, const void* data, size_t size) {
  CopyText(l->DirectPath, data, size);
  if (!l->DirectPath[0]) return ERR_NONE;
  char16_t previous[MAXPATH];
  Wcs_Copy(previous, MAXPATH, l->Path);
  char16_t combined[MAXPATH];
  Wcs_Copy(combined, MAXPATH, l->Listed);
  // The listed folder is the base: with "C:\Music" listed, a typed "Old" leads to "C:\Music\Old".
  Url_Combine(combined, MAXPATH, l->DirectPath, combined);
  Wcs_Copy(l->Path, MAXPATH, combined);
  const ErrorCode e = ListFolder(l, false, Accept::TypedSave);
  if (e == ERR_NONE) {
    l->DirectPath[0] = 0;
    Node_Notify(ListNode(l), FILE_LIST_PARAM_DIRECT_PATH);
    return ERR_NONE;
  }
  // A failed listing may already have put the combined path into Path, hence the copy taken
  // before. The caller gets the error of the typed path and not that of this second listing, and
  // the typed text stays in DirectPath.
  Wcs_Copy(l->Path, MAXPATH, previous);
  (void)ListFolder(l, false, Accept::No);
  return e;
}

// All: every file is checked; once they all were, the folders too. A
// setter of the id: the list's own All does not run.
ErrorCode CheckAll(FileList* l, uint32_t, const void*, size_t) {
  bool allFiles = true;
  for (int32_t i = 0; i < EntryCount(l); ++i) {
    FileEntry& e = Entries(l)[i];
    if (e.Kind != FILE_ENTRY_UP && e.Kind != FILE_ENTRY_FOLDER) {
      // The old mark is read before it is set, so the first push over files marked 1 and 0 checks
      // both and leaves folders alone, and the second push checks the folders. With no files at
      // all, allFiles stays true and the folders are checked at once.
      allFiles = allFiles && e.Checked;
      e.Checked = 1;
    }
  }
  if (allFiles)
    for (int32_t i = 0; i < EntryCount(l); ++i)
      if (Entries(l)[i].Kind == FILE_ENTRY_FOLDER) Entries(l)[i].Checked = 1;
  Gadget_Invalidate(ListGadget(l), nullptr);
  (void)Gadget_SetFocus(ListGadget(l));
  return ERR_NONE;
}

ErrorCode PushAll(FileList* l) {
  // Set before OK is sent, because ListDeactivate reads it while the dialog closes and then takes
  // every entry except the up entry.
  l->AllMark = 1;
  FileDialog* d = OwnerDialog(l);
  return d ? Node_SendEvent(DialogNode(d), WINDOW_PARAM_OK) : ERR_NONE;
}

// Lists Path again from scratch, so check marks are lost and, unless Select was set beforehand,
// the first row becomes current. A failed listing is not reported.
ErrorCode Refresh(FileList* l) {
  (void)ListFolder(l, false, Accept::No);
  (void)Gadget_SetFocus(ListGadget(l));
  return ERR_NONE;
}

// --- activation ---------------------------------------------------------------------------------

const GadgetVmt* Inherited(FileList* l) {
  // Looks up the methods that CLASS_FILE_LIST inherits, so ListActivate and ListDeactivate can
  // call the list view's versions without calling themselves again.
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(ListNode(l), CLASS_FILE_LIST));
}

Node* Player(Node* any) { return Node_FindSingleton(any, PLAYER_CLASS); }

void ListActivate(Gadget* g) {
  auto* l = reinterpret_cast<FileList*>(g);
  Inherited(l)->Activate(g);
  FileDialog* d = OwnerDialog(l);
  if (!d) return;
  char16_t start[MAXPATH] = {};
  Wcs_Copy(start, MAXPATH, StartPath(d));
  // Remembered until ListDeactivate, which writes the last folder back to the player only if the
  // dialog was opened without a start path.
  l->StartedEmpty = start[0] ? 0 : 1;
  if (!start[0]) {
    if (Node* player = Player(ListNode(l)))
      (void)Node_GetString(player, d->UPnP ? PLAYER_NETWORK_DIR : PLAYER_CURRENT_DIR, start, MAXPATH);
  }
  Path_Normalize(start, MAXPATH);
  l->Base.Columns = 2;
  l->Base.SearchColumn = 1;
  (void)Node_SetInt(ListNode(l), LIST_PARAM_MULTIPLE, d->Multiple ? 1 : 0);
  // The list takes its own copy of the dialog's settings. TypeClass must be in place before
  // BuildFilters reads it, and the filters before ListFolder enumerates with them.
  l->Saving = d->Saving;
  l->TypeClass = d->TypeClass;
  l->AllMark = 0;
  BuildFilters(l, d);
  Wcs_Copy(l->Path, MAXPATH, start);
  (void)ListFolder(l, true, Accept::No);
}

// The dialog closes: the chosen entries become its results, the folder its
// start path (and the player's folder when it came without one).
void ListDeactivate(Gadget* g) {
  auto* l = reinterpret_cast<FileList*>(g);
  if (FileDialog* d = OwnerDialog(l)) {
    // Results of an earlier opening are dropped before new ones are gathered. This runs whatever
    // the reason for closing; OnClosed decides whether the requester gets to see them.
    Array_Free(&d->Results);
    SetStartPath(d, l->Path);
    if (l->StartedEmpty)
      if (Node* player = Player(ListNode(l)))
        (void)Node_Set(player, d->UPnP ? PLAYER_NETWORK_DIR : PLAYER_CURRENT_DIR, l->Path,
                       (Wcs_Len(l->Path) + 1) * sizeof(char16_t));
    // A folder dialog yields one record, the folder on show, whatever is checked. Otherwise
    // multiple choice takes the checked rows and single choice the current row, which may be a
    // folder.
    if (l->TypeClass) {
      char16_t path[MAXPATH];
      for (int32_t i = 0; i < EntryCount(l); ++i) {
        const FileEntry& e = Entries(l)[i];
        if (e.Kind == FILE_ENTRY_UP) continue;
        // All chooses every entry, whatever is checked.
        const bool chosen = l->AllMark ? true : IsMultiple(l) ? e.Checked != 0 : i == l->Base.Current;
        if (!chosen) continue;
        FullPath(l, e, path, MAXPATH);
        (void)FileDialog_AddResult(d, e.Kind == FILE_ENTRY_FOLDER, path);
      }
    } else {
      (void)FileDialog_AddResult(d, true, l->Path);
    }
  }
  // Only now may the texts and entries go, since the results above were built from Listed, Path
  // and the entries.
  l->Path[0] = l->Listed[0] = l->Select[0] = l->DirectPath[0] = 0;
  FreeEntries(l);
  Array_Free(&l->Filters);
  l->AllMark = 0;
  // The row count is zeroed along with the entries, so the list view does not count rows that no
  // longer exist.
  l->Base.Rows = 0;
  l->Base.Current = -1;
  Inherited(l)->Deactivate(g);
}

// Covers a list deleted while it still holds entries; after ListDeactivate both arrays are already
// empty.
void ListDelete(FileList* l) {
  FreeEntries(l);
  Array_Free(&l->Filters);
}

// --- the dialog -------------------------------------------------------------------------------------

ErrorCode DialogCreate(FileDialog* d) {
  Dialog_Window(&d->Base)->Style |= WINDOW_STYLE_DIRECT;
  d->Spare = -1;
  return ERR_NONE;
}

void DialogDelete(FileDialog* d) { Array_Free(&d->Results); }

// Closed: with OK the requester hears the chosen path and the results;
// then both are dropped.
void OnClosed(void* data, WindowBase*, uint32_t reason) {
  auto* d = static_cast<FileDialog*>(data);
  // The callback is taken out of the dialog before it runs, so one request is answered at most
  // once; any reason other than OK drops it unheard.
  const FileDialogCallback callback = d->Callback;
  d->Callback = {};
  if (reason == WINDOW_PARAM_OK && callback.Fn) {
    char16_t path[MAXPATH];
    Wcs_Copy(path, MAXPATH, StartPath(d));
    Path_Normalize(path, MAXPATH);
    // The path is the folder that ListDeactivate stored as the start path. Path and results live
    // only for the duration of this call, so the requester must copy what it wants to keep.
    callback.Fn(callback.Owner, path, &d->Results);
  }
  Array_Free(&d->Results);
  SetStartPath(d, nullptr);
}

}  // namespace

// A record is a 16-bit flag (1 for a folder) followed by the path with its terminator, without
// padding: "C:\a" takes 2 + 5 * 2 = 12 bytes. FileDialog_NextResult depends on exactly this
// layout.
ErrorCode FileDialog_AppendResult(Array* results, bool isFolder, const char16_t* path) {
  const uint16_t flag = isFolder ? 1 : 0;
  const size_t before = Array_Size(results);
  if (Array_Append(results, &flag, sizeof(flag), kResultBlock) &&
      Array_Append(results, path, (Wcs_Len(path) + 1) * sizeof(char16_t), kResultBlock))
    return ERR_NONE;
  // Takes back a flag whose path could not be appended; a lone flag would shift the reading of the
  // records after it.
  Array_Shrink(results, before);
  return ERR_OUT_OF_MEMORY;
}

ErrorCode FileDialog_AddResult(FileDialog* d, bool isFolder, const char16_t* path) {
  return FileDialog_AppendResult(&d->Results, isFolder, path);
}

// Start with *offset at 0 and call until null. Each hit moves the offset past its record, from 0
// to 12 for "C:\a", while null leaves it alone. The returned path points into the array and is
// good only while the array is unchanged.
const char16_t* FileDialog_NextResult(const Array* results, size_t* offset, bool* isFolder) {
  const size_t size = Array_Size(results);
  if (*offset + sizeof(uint16_t) + sizeof(char16_t) > size) return nullptr;
  const uint8_t* at = Array_Data<uint8_t>(results) + *offset;
  uint16_t flag = 0;
  std::memcpy(&flag, at, sizeof(flag));
  const auto* path = reinterpret_cast<const char16_t*>(at + sizeof(flag));
  // The characters left after the flag bound the search for the terminator: 12 bytes at offset 0
  // leave (12 - 0 - 2) / 2 = 5.
  const size_t count = (size - *offset - sizeof(flag)) / sizeof(char16_t);
  size_t n = 0;
  while (n < count && path[n]) ++n;
  if (n == count) return nullptr;  // no terminator: not a record
  if (isFolder) *isFolder = flag != 0;
  *offset += sizeof(flag) + (n + 1) * sizeof(char16_t);
  return path;
}

// Finds the file dialog by name among the desktop's children, sets it up and pops it up; the
// answer comes through the callback. With no desktop or no such dialog it returns
// ERR_NOT_SUPPORTED and the callback is not stored.
ErrorCode Dialog_OpenFile(Node* any, const FileDialogCallback& callback, const char16_t* startPath, uint32_t flags,
                          FourCC typeClass, const char16_t* filter) {
  DesktopBase* desk = Desk_Find(any);
  TreeNode* found = desk ? Tree_FindChild(&Desktop_Gadget(desk)->Base, FILE_DIALOG_NAME, CLASS_FILE_DIALOG, false)
                         : nullptr;
  FileDialog* d = found ? AsFileDialog(&found->Base) : nullptr;
  if (!d) return ERR_NOT_SUPPORTED;
  Node* node = DialogNode(d);
  NodeHold keep(node);
  // The same dialog serves one request after another, so each setting is written anew, and all of
  // them before the popup, because ListActivate reads them when the list becomes active.
  d->Callback = callback;
  SetStartPath(d, startPath);
  d->Multiple = (flags & OPEN_FILE_MULTIPLE) ? 1 : 0;
  d->Saving = (flags & OPEN_FILE_SAVING) ? 1 : 0;
  d->UPnP = (flags & OPEN_FILE_UPNP) ? 1 : 0;
  // The folder flag overrides any type class passed in, and a type class of 0 without the flag
  // also means folder mode. The title below follows the same test.
  d->TypeClass = (flags & OPEN_FILE_FOLDER) ? 0 : typeClass;
  d->Filter[0] = 0;
  if (!(flags & OPEN_FILE_FOLDER) && filter) Wcs_Copy(d->Filter, MAXPATH, filter);
  const char16_t* title = Node_GetLangText(node, kLangGroup, d->TypeClass ? kTextFileSelection : kTextFolderSelection);
  // Used when the language has no text, or an empty one, for the title.
  if (!title || !*title) title = d->TypeClass ? u"File Selection" : u"Folder Selection";
  (void)Node_Set(node, WINDOW_PARAM_TITLE, title, (Wcs_Len(title) + 1) * sizeof(char16_t));
  const WindowCloseCallback closed{OnClosed, d};
  (void)Node_Set(node, WINDOW_PARAM_CLOSE_CALLBACK, &closed, sizeof(closed));
  return Node_SendEvent(node, WINDOW_PARAM_POPUP);
}

namespace {

// The results can be ignored: in folder mode they hold one record, for the same folder that path
// names.
void FolderPicked(void* owner, const char16_t* path, const Array*) {
  Properties_FolderPicked(static_cast<Properties*>(owner), path);
}

}  // namespace

// The browse button of a folder param on a settings page: the file dialog
// in folder mode, over the page's window (which it disables while open).
ErrorCode FileDialog_PickFolder(Properties* page, const char16_t* startPath) {
  // The page travels as a bare pointer and comes back in FolderPicked, so it must live until the
  // dialog has closed.
  const FileDialogCallback picked{FolderPicked, page};
  return Dialog_OpenFile(Properties_Node(page), picked, startPath, OPEN_FILE_FOLDER, 0, nullptr);
}

#define FILE_LIST_ICON(id, name, member)                                                     \
  MetaName((id), (name)), MetaType((id), TYPE_NODE), META_STORE((id), TYPE_NODE, FileList, member)
// The string size is in bytes, two for each of the MAXPATH characters. All such params share one
// getter that picks the field by id; a setter is added separately next to each use.
#define FILE_LIST_TEXT(id, name)                                                             \
  MetaName((id), (name)), MetaType((id), TYPE_STRING | TFLAG_NOTIFIES), MetaStringSize((id), MAXPATH * 2), \
      MetaGet<GetPathParam>(id)

// Each class runs from its MetaClass to a MetaEnd that names its parent. The start path has no
// field in FileDialog but is stored as a value of the node, hence the lookups in StartPath and
// SetStartPath. CheckAll is registered as the setter of the inherited LIST_PARAM_ALL, and the
// method entries at the end put this file's slots in place of the list view's.
const MetaEntry g_FileDialogClasses[] = {
    MetaClass(CLASS_FILE_DIALOG),
    MetaSize<FileDialog>(),
    MetaText(CTEXT_NAME, u"filedialog"),
    MetaCreate<DialogCreate>(),
    MetaDelete<DialogDelete>(),
    MetaName(FILE_DIALOG_PARAM_SAVING, u"Saving"),
    MetaType(FILE_DIALOG_PARAM_SAVING, TYPE_BOOL),
    META_STORE(FILE_DIALOG_PARAM_SAVING, TYPE_BOOL, FileDialog, Saving),
    MetaName(FILE_DIALOG_PARAM_MULTIPLE, u"Multiple"),
    MetaType(FILE_DIALOG_PARAM_MULTIPLE, TYPE_BOOL),
    META_STORE(FILE_DIALOG_PARAM_MULTIPLE, TYPE_BOOL, FileDialog, Multiple),
    MetaName(FILE_DIALOG_PARAM_UPNP, u"UPnP"),
    MetaType(FILE_DIALOG_PARAM_UPNP, TYPE_BOOL),
    META_STORE(FILE_DIALOG_PARAM_UPNP, TYPE_BOOL, FileDialog, UPnP),
    MetaName(FILE_DIALOG_PARAM_NATIVE, u"Native"),
    MetaType(FILE_DIALOG_PARAM_NATIVE, TYPE_BOOL),
    META_STORE(FILE_DIALOG_PARAM_NATIVE, TYPE_BOOL, FileDialog, Native),
    MetaType(FILE_DIALOG_PARAM_TYPE_CLASS, TYPE_FOURCC),
    META_STORE(FILE_DIALOG_PARAM_TYPE_CLASS, TYPE_FOURCC, FileDialog, TypeClass),
    MetaType(FILE_DIALOG_PARAM_FILTER, TYPE_STRING),
    META_STORE_STRING(FILE_DIALOG_PARAM_FILTER, FileDialog, Filter),
    MetaType(FILE_DIALOG_PARAM_START_PATH, TYPE_STRING),
    MetaStoreValue(FILE_DIALOG_PARAM_START_PATH, TYPE_STRING),
    MetaEnd(CLASS_DIALOG, true),

    MetaClass(CLASS_FILE_LIST),
    MetaSize<FileList>(),
    MetaText(CTEXT_NAME, u"filelist"),
    MetaDelete<ListDelete>(),
    FILE_LIST_ICON(FILE_LIST_PARAM_UP_ICON, u"Up", UpIcon),
    FILE_LIST_ICON(FILE_LIST_PARAM_DIR_ICON, u"Dir", DirIcon),
    FILE_LIST_ICON(FILE_LIST_PARAM_AUDIO_ICON, u"IconAudio", AudioIcon),
    FILE_LIST_ICON(FILE_LIST_PARAM_VIDEO_ICON, u"IconVideo", VideoIcon),
    FILE_LIST_TEXT(FILE_LIST_PARAM_PATH, u"Path"),
    MetaSet<SetPath>(FILE_LIST_PARAM_PATH),
    FILE_LIST_TEXT(FILE_LIST_PARAM_DIRECT_PATH, u"DirectPath"),
    MetaSet<SetDirectPath>(FILE_LIST_PARAM_DIRECT_PATH),
    MetaType(FILE_LIST_PARAM_LISTED, TYPE_STRING | TFLAG_READONLY),
    MetaGet<GetPathParam>(FILE_LIST_PARAM_LISTED),
    MetaType(FILE_LIST_PARAM_SELECT, TYPE_STRING),
    MetaGet<GetPathParam>(FILE_LIST_PARAM_SELECT),
    MetaSet<SetSelect>(FILE_LIST_PARAM_SELECT),
    MetaName(FILE_LIST_PARAM_REFRESH, u"Refresh"),
    MetaType(FILE_LIST_PARAM_REFRESH, TYPE_EVENT),
    MetaEvent<Refresh>(FILE_LIST_PARAM_REFRESH),
    MetaName(FILE_LIST_PARAM_PUSH_ALL, u"PushAll"),
    MetaType(FILE_LIST_PARAM_PUSH_ALL, TYPE_EVENT),
    MetaEvent<PushAll>(FILE_LIST_PARAM_PUSH_ALL),
    MetaSet<CheckAll>(LIST_PARAM_ALL),
    META_METHOD(GadgetVmt, Activate, ListActivate),
    META_METHOD(GadgetVmt, Deactivate, ListDeactivate),
    META_METHOD(ListViewVmt, GetColumnWidth, ColumnWidth),
    META_METHOD(ListViewVmt, IsChecked, IsChecked),
    META_METHOD(ListViewVmt, SetChecked, SetChecked),
    META_METHOD(ListViewVmt, GetCell, GetCell),
    META_METHOD(ListViewVmt, PushRow, PushRow),
    META_METHOD(ListViewVmt, GetRowStyle, GetRowStyle),
    MetaEnd(CLASS_LIST_VIEW),
};

#undef FILE_LIST_ICON
#undef FILE_LIST_TEXT
