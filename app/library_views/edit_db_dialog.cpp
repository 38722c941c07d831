// The item edit dialog: one library item's rating and keywords, edited in
// the dialog and written to the library only when it closes with OK.
#include <cassert>
#include <cstring>

#include "app/library_views/library_view_common.h"
#include "app/library_views/library_views.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/text/wcs.h"
#include "library/query.h"

namespace {

constexpr FourCC kKeywords = FOURCC("KEYW");
constexpr FourCC kRating = FOURCC("POPM");
constexpr size_t kKeywordChars = 512;  // a keyword's text, terminator included

EditDbDialog* AsEdit(Gadget* g) { return reinterpret_cast<EditDbDialog*>(g); }
Node* EditNode(EditDbDialog* e) { return Dialog_Node(&e->Base); }

int32_t* TagIds(EditDbDialog* e) { return Array_Data<int32_t>(&e->Tags); }
size_t TagCount(const EditDbDialog* e) { return Array_Count<int32_t>(&e->Tags); }
int32_t* ListIds(EditDbDialog* e) { return Array_Data<int32_t>(&e->TagList.Values); }
size_t ListCount(const EditDbDialog* e) { return Array_Count<int32_t>(&e->TagList.Values); }

// Texts and Values run in parallel, one text for each id, so they are emptied together.
void ClearTagList(EditDbDialog* e) {
  Array_Clear(&e->TagList.Texts);
  Array_Clear(&e->TagList.Values);
}

// The id goes in first and is taken back if its text does not fit in memory. Both arrays thus keep
// the same number of entries, which the lookup by index in ChoiceText depends on.
bool AppendChoice(EditDbDialog* e, const char16_t* text, int32_t id) {
  if (!Array_Append(&e->TagList.Values, &id, sizeof(id), 64)) return false;
  if (Array_AppendText(&e->TagList.Texts, text, false, 256)) return true;
  Array_Shrink(&e->TagList.Values, sizeof(id));
  return false;
}

// The text of the list's i-th choice.
const char16_t* ChoiceText(EditDbDialog* e, size_t index) {
  // The texts lie back to back, each with its terminator. In "pop", "rock", index 1 skips 3 + 1
  // characters to reach "rock". The index is not checked here and must be below ListCount.
  const char16_t* t = Array_Data<char16_t>(&e->TagList.Texts);
  for (size_t i = 0; i < index; ++i) t += Wcs_Len(t) + 1;
  return t;
}

// Every keyword the library's items carry, with its text.
void LoadTagList(EditDbDialog* e) {
  // Clearing also drops choices added by AddTag that were never applied.
  ClearTagList(e);
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (e->Browser && Library_GetColumnValues(e->Browser, e->KeywordPane, &ids, nullptr, kKeywords, false) == ERR_NONE)
    for (size_t i = 0; i < Array_Count<int32_t>(&ids); ++i) {
      const int32_t id = Array_Data<int32_t>(&ids)[i];
      char16_t text[kKeywordChars] = {};
      // A keyword whose text cannot be read stays in the list with an empty text, so its id is
      // still offered.
      if (Library_GetItemText(e->Browser, id, kKeywords, text, kKeywordChars) != ERR_NONE) text[0] = 0;
      // Out of memory ends the loading, but the choices added so far remain complete pairs.
      if (!AppendChoice(e, text, id)) break;
    }
  Array_Free(&ids);
}

// The item's keywords: the item pane filtered to it, the keywords seen
// through the other pane.
void LoadTags(EditDbDialog* e) {
  // Emptied first, so that without a browser or an item no keywords of an earlier item remain.
  Array_Clear(&e->Tags);
  if (!e->Browser || e->Item < 0) return;
  Array filter;
  Array_InitOn(&filter, nullptr);
  // Each step runs only if the one before succeeded. A failed filter leaves Tags empty as it was
  // cleared above; a failed read clears whatever it had gathered.
  if (Query_AddList(&filter, static_cast<uint32_t>(e->Item)) &&
      Library_SetPaneFilter(e->Browser, e->ItemPane, &filter, nullptr, 0) == ERR_NONE &&
      Library_GetColumnValues(e->Browser, e->KeywordPane, &e->Tags, nullptr, kKeywords, false) != ERR_NONE)
    Array_Clear(&e->Tags);
  // The filter is lifted from the pane whether or not the read worked, as it would otherwise keep
  // narrowing what the keyword pane lists.
  Array_Free(&filter);
  (void)Library_SetPaneFilter(e->Browser, e->ItemPane, nullptr, nullptr, 0);
}

void LeavePanes(EditDbDialog* e) {
  if (e->Browser) {
    if (e->ItemPane) (void)Library_RemovePane(e->Browser, e->ItemPane);
    if (e->KeywordPane) (void)Library_RemovePane(e->Browser, e->KeywordPane);
  }
  // 0 means "no pane". Resetting both lets the function run again without effect, as when deletion
  // follows deactivation, and tells EditActivate to add new ones.
  e->ItemPane = e->KeywordPane = 0;
}

ErrorCode EditCreate(EditDbDialog* e) {
  // The arrays are set up before anything else, so EditDelete can free them even if the dialog was
  // never activated.
  Array_InitOn(&e->Tags, nullptr);
  Array_InitOn(&e->TagList.Texts, nullptr);
  Array_InitOn(&e->TagList.Values, nullptr);
  e->TagList.ElementSize = sizeof(int32_t);
  e->Item = -1;
  // This may find no browser yet; EditActivate asks again while the pointer is null.
  e->Browser = Library_GetBrowser(Library_FindManager(EditNode(e)), EDIT_DB_BROWSER_KEY);
  return ERR_NONE;
}

void EditDelete(EditDbDialog* e) {
  // Needed for a dialog that is deleted without having been deactivated; otherwise the panes are
  // already gone.
  LeavePanes(e);
  Array_Free(&e->Tags);
  EnumList_Free(&e->TagList);
}

void EditActivate(Gadget* g) {
  EditDbDialog* e = AsEdit(g);
  assert(LibraryView_OnUiThread(g));
  if (!e->Browser) e->Browser = Library_GetBrowser(Library_FindManager(g), EDIT_DB_BROWSER_KEY);
  // A pane that cannot be added is set back to 0, the value that LeavePanes and the next
  // activation test for.
  if (e->Browser && !e->ItemPane && Library_AddPane(e->Browser, nullptr, nullptr, &e->ItemPane) != ERR_NONE)
    e->ItemPane = 0;
  if (e->Browser && !e->KeywordPane && Library_AddPane(e->Browser, nullptr, nullptr, &e->KeywordPane) != ERR_NONE)
    e->KeywordPane = 0;
  // Reset first, so an unset item or a failed read shows no path or rating of the item edited
  // before.
  e->Url[0] = 0;
  e->Rating = 0;
  if (e->Browser && e->Item >= 0) {
    if (Library_GetItemPath(e->Browser, e->Item, e->Url, sizeof(e->Url) / sizeof(e->Url[0])) != ERR_NONE)
      e->Url[0] = 0;
    (void)Library_GetItemInt(e->Browser, e->Item, kRating, &e->Rating);
  }
  // Choices and keywords are loaded before the inherited activation, so that whatever it starts
  // finds them filled.
  LoadTagList(e);
  LoadTags(e);
  Node_Notify(EditNode(e), EDIT_DB_PARAM_URL);
  Node_Notify(EditNode(e), EDIT_DB_PARAM_RATING);
  LibraryView_InheritedGadgetVmt(g, CLASS_EDIT_DB_DIALOG)->Activate(g);
}

void EditDeactivate(Gadget* g) {
  EditDbDialog* e = AsEdit(g);
  // The reverse of activation: the inherited part shuts down while the lists still exist, and only
  // then are panes and lists dropped.
  LibraryView_InheritedGadgetVmt(g, CLASS_EDIT_DB_DIALOG)->Deactivate(g);
  LeavePanes(e);
  Array_Clear(&e->Tags);
  ClearTagList(e);
}

// The controls below g that edit the dialog's own params (the keyword
// list) commit: the dialog holds no pending value for those.
void CommitOwnControls(Gadget* g, Node* dialog) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    if (Node_IsA(Gadget_Node(c), CLASS_CONTROL)) {
      Control* control = reinterpret_cast<Control*>(c);
      // Controls aimed at another node are passed over, but the walk still goes below them, as
      // their children may edit the dialog.
      if (control->Action.Node_ == dialog) (void)Control_Vmt(control)->Commit(control);
    }
    CommitOwnControls(c, dialog);
  }
}

// OK: the controls commit (Tags takes the edited list), new keywords are
// made, then the item's keywords (each once) and rating are written.
ErrorCode EditApply(Dialog* d) {
  EditDbDialog* e = reinterpret_cast<EditDbDialog*>(d);
  const auto* inherited =
      reinterpret_cast<const DialogVmt*>(Node_GetInheritedVmt(EditNode(e), CLASS_EDIT_DB_DIALOG));
  // A failure here returns before the library is touched.
  const ErrorCode applied = inherited->ApplyChanges(d);
  if (applied != ERR_NONE) return applied;
  // This has to come before the loops below: the commits replace Tags through SetTags, and the new
  // list can contain ids that are still pending.
  CommitOwnControls(Window_Gadget(Dialog_Window(d)), EditNode(e));
  if (!e->Browser || e->Item < 0) return ERR_INVALID_PARAM;
  for (size_t i = 0; i < ListCount(e); ++i) {
    const int32_t pending = ListIds(e)[i];
    // Negative ids belong to choices typed in the dialog; the others are already known to the
    // library.
    if (pending >= 0) continue;
    // If "jazz" waits under -2 and the library answers 57, the list entry and each -2 in Tags
    // become 57. Storing it in the list also keeps a second OK from asking for it again. Choices
    // are made whether or not Tags uses them.
    const int32_t made = Library_BrowserFindOrAddKeyword(e->Browser, ChoiceText(e, i));
    ListIds(e)[i] = made;
    for (size_t k = 0; k < TagCount(e); ++k)
      if (TagIds(e)[k] == pending) TagIds(e)[k] = made;
  }
  Array ids;
  Array_InitOn(&ids, nullptr);
  for (size_t k = 0; k < TagCount(e); ++k) {
    const int32_t id = TagIds(e)[k];
    // Starting as "seen" drops an id that is still negative, just like a duplicate: 4, -2, 4, 9 is
    // written as 4, 9.
    bool seen = id < 0;
    for (size_t j = 0; j < Array_Count<int32_t>(&ids) && !seen; ++j) seen = Array_Data<int32_t>(&ids)[j] == id;
    if (!seen && !Array_Append(&ids, &id, sizeof(id), 16)) {
      // Leaves before the write, so the item keeps its earlier keywords and not a shortened list.
      Array_Free(&ids);
      return ERR_OUT_OF_MEMORY;
    }
  }
  // The list replaces the item's keywords as a whole; an empty one is passed on like any other.
  const ErrorCode listed = Library_SetItemList(e->Browser, e->Item, kKeywords, &ids);
  Array_Free(&ids);
  // The rating is written even if the keywords failed; the keyword error is then the one returned.
  const ErrorCode rated = Library_SetItemInt(e->Browser, e->Item, kRating, e->Rating);
  return listed != ERR_NONE ? listed : rated;
}

// A new rating is told to the controls that show it (the rating box steps
// it through the dialog).
ErrorCode RatingChanged(EditDbDialog* e) {
  Node_Notify(EditNode(e), EDIT_DB_PARAM_RATING);
  return ERR_NONE;
}

ErrorCode GetItem(EditDbDialog* e, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memcpy(out, &e->Item, sizeof(e->Item));
  return ERR_NONE;
}

// Only stores the number. Path, rating and keywords are read in EditActivate, so the item has to
// be set before the dialog is activated.
ErrorCode SetItem(EditDbDialog* e, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memcpy(&e->Item, data, sizeof(e->Item));
  return ERR_NONE;
}

ErrorCode GetUrl(EditDbDialog* e, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // The dialog shows it: as the person's system writes paths.
  LibraryView_ShownPath(e->Url, static_cast<char16_t*>(out), size / sizeof(char16_t));
  return ERR_NONE;
}

// A TYPE_ARRAY Get hands over the dialog's own record (the reader copies).
ErrorCode GetTags(EditDbDialog* e, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Array)) return ERR_INVALID_PARAM;
  // Only the record is copied, so its elements still belong to the dialog. A reader must not free
  // them, nor use them after SetTags or deactivation, which release or clear them.
  std::memcpy(out, &e->Tags, sizeof(Array));
  return ERR_NONE;
}

// The edited list replaces the dialog's, emptied lists included (an item
// may lose every keyword).
ErrorCode SetTags(EditDbDialog* e, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Array)) return ERR_INVALID_PARAM;
  const Array* given = static_cast<const Array*>(data);
  if (given == &e->Tags) return ERR_NONE;
  Array copy;
  Array_InitOn(&copy, nullptr);
  // Copied before the old list is freed, because a record obtained from GetTags has another
  // address than Tags yet shares its elements. It also leaves Tags whole when memory runs out.
  if (!Array_Copy(&copy, given)) return ERR_OUT_OF_MEMORY;
  // Cuts a trailing partial id: of 10 bytes, 10 % 4 = 2 are dropped and two ids remain.
  Array_Shrink(&copy, Array_Size(&copy) % sizeof(int32_t));
  Array_Free(&e->Tags);
  // The storage passes to Tags with the record, so copy must not be freed here.
  e->Tags = copy;
  return ERR_NONE;
}

// Serves the choices of both Tags and TagList. The caller gets its own copy, and if either half
// fails the partly filled list is freed.
ErrorCode GetChoices(EditDbDialog* e, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  if (!Array_Copy(&list->Texts, &e->TagList.Texts) || !Array_Copy(&list->Values, &e->TagList.Values)) {
    EnumList_Free(list);
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

// TagList has no value of its own and reads as 0; the param is there for its list of choices and
// for the notification when that list grows.
ErrorCode GetTagList(EditDbDialog*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memset(out, 0, sizeof(int32_t));
  return ERR_NONE;
}

// A new keyword text: kept once (case ignored), under a fresh negative id
// until OK makes it.
ErrorCode AddTag(EditDbDialog* e, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  char16_t text[kKeywordChars];
  Wcs_CopyN(text, kKeywordChars, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  if (!text[0]) return ERR_INVALID_DATA;
  // Starting at -1 makes the first new id -2, the next -3 and so on. Ids from the library are not
  // negative and never lower it, so each pending choice gets an id of its own.
  int32_t lowest = -1;
  for (size_t i = 0; i < ListCount(e); ++i) {
    // A word already in the list counts as success, without a second entry or a notification.
    if (Wcs_ICompare(ChoiceText(e, i), text) == 0) return ERR_NONE;
    if (ListIds(e)[i] < lowest) lowest = ListIds(e)[i];
  }
  // The word becomes a choice only; Tags changes when a control commits its list through SetTags.
  if (!AppendChoice(e, text, lowest - 1)) return ERR_OUT_OF_MEMORY;
  Node_Notify(EditNode(e), EDIT_DB_PARAM_TAG_LIST);
  return ERR_NONE;
}

}  // namespace

EditDbDialog* EditDbDialog_From(Node* node) {
  return node && Node_IsA(node, CLASS_EDIT_DB_DIALOG) ? reinterpret_cast<EditDbDialog*>(node) : nullptr;
}

// Setting a param changes only the dialog's own copy: the rating lands in the struct, the keywords
// in Tags. EditApply, hooked in as ApplyChanges, is the one place that writes to the library.
const MetaEntry g_EditDbDialogClass[] = {
    MetaClass(CLASS_EDIT_DB_DIALOG),
    MetaSize<EditDbDialog>(),
    MetaText(CTEXT_NAME, u"EditDbDialog"),
    MetaCreate<EditCreate>(),
    MetaDelete<EditDelete>(),
    MetaName(EDIT_DB_PARAM_ITEM, u"Item"),
    MetaType(EDIT_DB_PARAM_ITEM, TYPE_INT),
    MetaGet<GetItem>(EDIT_DB_PARAM_ITEM),
    MetaSet<SetItem>(EDIT_DB_PARAM_ITEM),
    MetaName(EDIT_DB_PARAM_RATING, u"Rating"),
    MetaType(EDIT_DB_PARAM_RATING, TYPE_INT | TFLAG_NOTIFIES),
    MetaEnum(EDIT_DB_PARAM_RATING, FOURCC("DBRT")),
    MetaGet<Param_GetEnumList>(EDIT_DB_PARAM_RATING | PARAM_ENUM_LIST),
    META_STORE(EDIT_DB_PARAM_RATING, TYPE_INT, EditDbDialog, Rating),
    MetaPostSet<RatingChanged>(EDIT_DB_PARAM_RATING),
    MetaName(EDIT_DB_PARAM_URL, u"Url"),
    MetaType(EDIT_DB_PARAM_URL, TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaStringSize(EDIT_DB_PARAM_URL, sizeof(EditDbDialog::Url)),
    MetaGet<GetUrl>(EDIT_DB_PARAM_URL),
    MetaOptions(EDIT_DB_PARAM_URL, POPT_NO_SET),
    MetaName(EDIT_DB_PARAM_TAGS, u"Tags"),
    MetaType(EDIT_DB_PARAM_TAGS, TYPE_ARRAY | TFLAG_VOLATILE),
    MetaArrayItem(EDIT_DB_PARAM_TAGS, sizeof(int32_t)),
    MetaGet<GetTags>(EDIT_DB_PARAM_TAGS),
    MetaSet<SetTags>(EDIT_DB_PARAM_TAGS),
    MetaGet<GetChoices>(EDIT_DB_PARAM_TAGS | PARAM_ENUM_LIST),
    MetaName(EDIT_DB_PARAM_TAG_LIST, u"TagList"),
    MetaType(EDIT_DB_PARAM_TAG_LIST, TYPE_INT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<GetTagList>(EDIT_DB_PARAM_TAG_LIST),
    MetaGet<GetChoices>(EDIT_DB_PARAM_TAG_LIST | PARAM_ENUM_LIST),
    MetaSet<AddTag>(EDIT_DB_PARAM_TAG_LIST | PARAM_ENUM_LIST),
    META_METHOD(GadgetVmt, Activate, EditActivate),
    META_METHOD(GadgetVmt, Deactivate, EditDeactivate),
    META_METHOD(DialogVmt, ApplyChanges, EditApply),
    MetaEnd(CLASS_DIALOG),
};
