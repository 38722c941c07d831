// Dialogs and the file dialog over the native window:
//
// - a Dialog ('UIDG', element "dialog", below the Window 'UIW_') holds the
//   values its controls edit as pending values ('UIDV', DialogValue) until
//   OK writes them to their targets; with Direct its controls write at
//   once. Its keys: the arrow keys move between tab stops, Escape cancels,
//   Enter confirms;
// - the tab key group ('UITK', element "tabkey") gives any part of a skin
//   the dialog's arrow-key movement between tab stops;
// - the input dialog ('UIID', element "inputdialog"): a query text and one
//   edit field, with targets fired on OK and on Cancel;
// - the URL dialog ('UIUR', element "urldialog"): opens a URL in the player;
// - the file dialog ('UIFD', element "filedialog") and its file list
//   ('UIFL', element "filelist", below the list view): picking files to
//   open, a name to save or a folder, in any folder a stream class lists.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/window/native_ui.h"
#include "ui/controls/control.h"
#include "ui/lists/list_view.h"
#include "ui/controls/properties.h"

inline constexpr FourCC CLASS_DIALOG = FOURCC("UIDG");
inline constexpr FourCC CLASS_DIALOG_VALUE = FOURCC("UIDV");
inline constexpr FourCC CLASS_TAB_KEY = FOURCC("UITK");
inline constexpr FourCC CLASS_INPUT_DIALOG = FOURCC("UIID");
inline constexpr FourCC CLASS_URL_DIALOG = FOURCC("UIUR");
inline constexpr FourCC CLASS_FILE_DIALOG = FOURCC("UIFD");
inline constexpr FourCC CLASS_FILE_LIST = FOURCC("UIFL");

// Params of 'UIDG'.
inline constexpr uint32_t DIALOG_PARAM_DIRECT = 0x301;
// Direct's bit in the window's style word.
inline constexpr uint32_t WINDOW_STYLE_DIRECT = 0x200;

// Param of 'UIDV': the pending value, of the target param's type.
inline constexpr uint32_t DIALOG_VALUE_PARAM_VALUE = 0x100;

// Params of 'UIID' (0x302 to 0x308 as the enum box sets them, enum_box.h).
inline constexpr uint32_t INPUT_DIALOG_PARAM_INPUT = 0x302;       // ParamRef: where the typed text goes
inline constexpr uint32_t INPUT_DIALOG_PARAM_QUERY = 0x303;       // string shown above the field
inline constexpr uint32_t INPUT_DIALOG_PARAM_NO_QUERY = 0x306;    // bool: the field is hidden
inline constexpr uint32_t INPUT_DIALOG_PARAM_OK_TARGET = 0x307;   // ParamRef fired on OK
inline constexpr uint32_t INPUT_DIALOG_PARAM_CANCEL_TARGET = 0x308;
inline constexpr uint32_t INPUT_DIALOG_PARAM_NO_CANCEL = 0x309;   // bool
// The descendants the input dialog fills.
inline constexpr char16_t INPUT_DIALOG_QUERY_NAME[] = u"InputQuery";
inline constexpr char16_t INPUT_DIALOG_RESULT_NAME[] = u"InputResult";

// Params of 'UIUR'.
inline constexpr uint32_t URL_DIALOG_PARAM_URL = 0x310;         // string: set opens it; get, the last one
inline constexpr uint32_t URL_DIALOG_PARAM_IS_PODCAST = 0x311;  // bool

// Params of 'UIFD'.
inline constexpr uint32_t FILE_DIALOG_PARAM_SAVING = 0x804;
inline constexpr uint32_t FILE_DIALOG_PARAM_START_PATH = 0x806;   // string (node value)
inline constexpr uint32_t FILE_DIALOG_PARAM_TYPE_CLASS = 0x807;   // FourCC; 0: choose a folder
inline constexpr uint32_t FILE_DIALOG_PARAM_NATIVE = 0x808;
inline constexpr uint32_t FILE_DIALOG_PARAM_MULTIPLE = 0x80c;
inline constexpr uint32_t FILE_DIALOG_PARAM_CALLBACK = 0x80d;     // FileDialogCallback
inline constexpr uint32_t FILE_DIALOG_PARAM_UPNP = 0x80e;
inline constexpr uint32_t FILE_DIALOG_PARAM_FILTER = 0x80f;       // string: extra "ext:L" items
// The dialog the skin names for Dialog_OpenFile.
inline constexpr char16_t FILE_DIALOG_NAME[] = u"FileDialog";

// Flags of Dialog_OpenFile.
inline constexpr uint32_t OPEN_FILE_MULTIPLE = 0x1;
inline constexpr uint32_t OPEN_FILE_SAVING = 0x2;
inline constexpr uint32_t OPEN_FILE_UPNP = 0x4;
inline constexpr uint32_t OPEN_FILE_FOLDER = 0x8;

// Params of 'UIFL'.
inline constexpr uint32_t FILE_LIST_PARAM_DIR_ICON = 0x300;
inline constexpr uint32_t FILE_LIST_PARAM_UP_ICON = 0x301;
inline constexpr uint32_t FILE_LIST_PARAM_PATH = 0x302;         // string: the folder (or file) to list
inline constexpr uint32_t FILE_LIST_PARAM_LISTED = 0x303;       // string: the folder listed
inline constexpr uint32_t FILE_LIST_PARAM_SELECT = 0x304;       // string: the name to make current
inline constexpr uint32_t FILE_LIST_PARAM_DIRECT_PATH = 0x305;  // string: typed, relative to the folder
inline constexpr uint32_t FILE_LIST_PARAM_REFRESH = 0x306;      // event
inline constexpr uint32_t FILE_LIST_PARAM_PUSH_ALL = 0x307;     // event
inline constexpr uint32_t FILE_LIST_PARAM_VIDEO_ICON = 0x308;
inline constexpr uint32_t FILE_LIST_PARAM_AUDIO_ICON = 0x309;

// Entry kinds of the file list.
enum FileEntryKind : int32_t {
  FILE_ENTRY_UP = 0,
  FILE_ENTRY_FOLDER = 1,
  FILE_ENTRY_OTHER = 2,
  FILE_ENTRY_AUDIO = 3,
  FILE_ENTRY_PLAYLIST = 4,
  FILE_ENTRY_VIDEO = 5,
};

struct Dialog {
  NativeWindow Base;
  Array Values;  // DialogValue*, in creation order; each holds a reference
};

// Method table of 'UIDG', after the window's slots.
struct DialogVmt {
  WindowBaseVmt Base;
  ErrorCode (*ApplyChanges)(Dialog* dialog);
};

// A pending value: the target's value as the dialog's controls edit it.
struct DialogValue {
  Node Base;
  uint32_t Type;     // the target param's type word
  Node* Target;      // watched: a deleted target leaves the value without one
  uint32_t Id;
  uint32_t Size;     // bytes of a value of the type
  Dialog* Owner;     // the dialog that holds it
  int32_t Modified;
  Array Controls;    // Control*, not held
  alignas(8) uint8_t Value[BUTTON_VALUE_BYTES];
};

struct TabKey {
  Gadget Base;
};

struct InputDialog {
  Dialog Base;
  ParamRef Input;
  ParamRef OkTarget;
  ParamRef CancelTarget;
  int32_t NoQuery;
  int32_t NoCancel;
  char16_t Query[MAXPATH];
};

struct UrlDialog {
  Dialog Base;
  int32_t IsPodcast;
  char16_t Url[NODE_STRING_BYTES / sizeof(char16_t)];  // the last URL opened: what the field shows
};

// What the file dialog calls when it closes with OK: (owner, the chosen
// path, the results: FileDialog_Result records one after the other).
struct FileDialogCallback {
  void (*Fn)(void* owner, const char16_t* path, const Array* results);
  void* Owner;
};

struct FileDialog {
  Dialog Base;
  int32_t Saving;
  int32_t Multiple;
  int32_t UPnP;
  int32_t Native;
  FourCC TypeClass;
  FileDialogCallback Callback;
  Array Results;  // records: uint16 is-folder flag, then the terminated UTF-16 path
  int32_t Spare;  // -1
  char16_t Filter[MAXPATH];
};

struct FileEntry {
  uint8_t Checked;
  int32_t Kind;
  char16_t* Text;  // shown; owned
  char16_t* Name;  // as listed; owned
};

struct FileList {
  ListView Base;
  Node* UpIcon;     // kind 0
  Node* DirIcon;    // kind 1
  Node* AudioIcon;  // kind 3
  Node* VideoIcon;  // kind 5
  Array Entries;    // FileEntry
  Array Filters;    // the terminated "ext:L;..." text; empty for none
  FourCC TypeClass;
  int32_t StartedEmpty;
  int32_t Saving;
  int32_t AllMark;
  char16_t Path[MAXPATH];
  char16_t Listed[MAXPATH];
  char16_t Select[MAXPATH];
  char16_t DirectPath[MAXPATH];
};

static_assert(std::is_standard_layout_v<Dialog> && std::is_standard_layout_v<DialogValue> &&
              std::is_standard_layout_v<InputDialog> && std::is_standard_layout_v<UrlDialog> &&
              std::is_standard_layout_v<FileDialog> && std::is_standard_layout_v<FileList>);

inline Node* Dialog_Node(Dialog* d) { return Window_Node(&d->Base.Base); }
inline WindowBase* Dialog_Window(Dialog* d) { return &d->Base.Base; }

// The gadget's window when that window is a dialog, else NULL.
Dialog* Gadget_GetDialog(Gadget* gadget);
Dialog* Dialog_From(Node* node);

// A control of the dialog binds its Action: a target outside the dialog
// (not an event) is redirected to the dialog's pending value for it, made
// on first use from the target's current value. Nothing in a Direct dialog.
void Dialog_BindControl(Dialog* dialog, Control* control);
// The control goes back to its target; a value left without controls and
// not modified is dropped.
void Dialog_UnbindControl(Dialog* dialog, Control* control);
// OK's first step: every bound control commits its edit, then each
// modified value is written to its target with the target's own Set.
// Every value counts as modified from the moment it is made, so OK writes
// all of them, edited or not: a target changed elsewhere while the dialog
// was open is set back to what the dialog showed. This is intended.
ErrorCode Dialog_ApplyChanges(Dialog* dialog);
// The arrow keys of a dialog or tab key group: Right or Down (Hold
// ignored) moves to the next tab stop when one follows the focus inside
// group, Left or Up to the previous one; key ups of these are swallowed.
// True when the key was taken.
bool Dialog_TabKey(Gadget* group, uint32_t code, const KeyEvent* event);

// Opens the skin's dialog named "FileDialog" (ERR_NOT_SUPPORTED without
// one) for a requester: callback, start path (NULL or empty: the player's
// folder), OPEN_FILE_* flags, the media class whose extensions list the
// files (0: a folder) and extra filter items.
ErrorCode Dialog_OpenFile(Node* anyNode, const FileDialogCallback& callback, const char16_t* startPath,
                          uint32_t flags, FourCC typeClass, const char16_t* filter);
// Picks a folder for a settings page's browse button (the page's folder
// picker): the chosen path goes to Properties_FolderPicked.
ErrorCode FileDialog_PickFolder(Properties* page, const char16_t* startPath);
// Appends one result record.
ErrorCode FileDialog_AddResult(FileDialog* dialog, bool isFolder, const char16_t* path);
// The same to any results array (ERR_OUT_OF_MEMORY leaves it as it was).
ErrorCode FileDialog_AppendResult(Array* results, bool isFolder, const char16_t* path);
// Walks the records of a results array: the path of the record at
// *offset, its folder flag in *isFolder; the offset moves past it. NULL at
// the end.
const char16_t* FileDialog_NextResult(const Array* results, size_t* offset, bool* isFolder);

// The class blocks: 'UIDG', 'UIDV', 'UITK', 'UIID', 'UIUR'; 'UIFD', 'UIFL'.
extern const MetaEntry g_DialogClasses[];
extern const MetaEntry g_FileDialogClasses[];
