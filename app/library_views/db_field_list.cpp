// The field list: the distinct values of one library column under the
// other panes' filters, an "All" row first, a check box per value; the
// checked values are this pane's filter.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "app/library_views/library_views.h"
#include "app/library_views/library_view_common.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"

using gadget_detail::GadgetHold;

namespace {

// Each list keeps two arrays side by side: the values fetched from the browser and, in the same
// slot, an owned copy of the text of a checked value or null. Reload fills the first and carries
// matching texts over into the second. Toggling a row, Reset and Invert change the second and then
// call ApplySelection, which hands the checked texts to the browser and notifies Selected. The
// browser reports changes through PaneEvent, which leads back to Reload. Activation has to find
// the browser and register the pane first; until then ApplySelection and Reload return at once.
struct ColumnInfo {
  FourCC Column;
  // Sent to the browser with the selection. Network counts as numeric too, so ApplySelection turns
  // its display texts back into numbers.
  bool Numeric;
  bool NumericSort;
};
// By Select: artist, album, title, genre, year, rating, play count,
// network, tag, album artist.
constexpr ColumnInfo kColumns[FIELD_COLUMN_COUNT] = {
    {FOURCC("TPE1"), false, false}, {FOURCC("TALB"), false, false}, {FOURCC("TIT2"), false, false},
    {FOURCC("TCON"), false, false}, {FOURCC("TYER"), true, true},   {FOURCC("POPM"), true, true},
    {FOURCC("PLYC"), true, true},   {FOURCC("NETS"), true, false},  {FOURCC("KEYW"), false, false},
    {FOURCC("TPE2"), false, false},
};
constexpr FourCC kNetworkTexts = FOURCC("FLDN");
constexpr int32_t kNetworkTextCount = 16;  // 'FLDN' numbers searched when a text turns back into one

// The cast relies on the list view being at the very start of DbFieldList.
DbFieldList* AsField(ListView* l) { return reinterpret_cast<DbFieldList*>(l); }
Node* FieldNode(DbFieldList* f) { return ListView_Node(&f->Base); }

// Values holds one of two element types, and Merged tells which. The two must change together, or
// ValueCount divides by the wrong size: 12 bytes of plain item numbers are 3 values.
size_t ValueSize(const DbFieldList* f) { return f->Merged ? sizeof(ColumnValueEntry) : sizeof(uint32_t); }
int32_t ValueCount(const DbFieldList* f) { return static_cast<int32_t>(Array_Size(&f->Values) / ValueSize(f)); }
char16_t** Selection(DbFieldList* f) { return Array_Data<char16_t*>(&f->Selected); }
// Counts slots, checked or not; the number of checked values is SelectedCount.
int32_t SelectionCount(DbFieldList* f) { return static_cast<int32_t>(Array_Count<char16_t*>(&f->Selected)); }

// Unchecked slots are null, which std::free accepts.
void FreeSelection(Array* selected) {
  for (size_t i = 0, n = Array_Count<char16_t*>(selected); i < n; ++i) std::free(Array_Data<char16_t*>(selected)[i]);
  Array_Free(selected);
}

// Every checked value unchecked; All on.
void ClearSelection(DbFieldList* f) {
  // The slots are emptied but not removed, so slot i still belongs to value i.
  for (int32_t i = 0; i < SelectionCount(f); ++i) {
    std::free(Selection(f)[i]);
    Selection(f)[i] = nullptr;
  }
  f->SelectedCount = 0;
  f->All = 1;
}

// The caller owns the copy and releases it with std::free. Null means out of memory, and callers
// then leave the value unchecked.
char16_t* CopyText(const char16_t* text) {
  const size_t n = Wcs_Len(text) + 1;
  auto* copy = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
  if (copy) std::memcpy(copy, text, n * sizeof(char16_t));
  return copy;
}

// The display text of value index.
void ValueText(DbFieldList* f, int32_t index, char16_t* out, size_t size) {
  out[0] = 0;
  if (index < 0 || index >= ValueCount(f)) return;
  int32_t item = 0;
  FourCC column = f->Column;
  if (f->Merged) {
    const ColumnValueEntry& e = Array_Data<ColumnValueEntry>(&f->Values)[index];
    item = static_cast<int32_t>(e.Item);
    // In a merged list the tag picks the column to read: the list's own for an album artist entry,
    // TPE1 for the others.
    column = e.Tag == COLUMN_VALUE_ALBUM_ARTIST ? f->Column : FOURCC("TPE1");
  } else {
    // A value is stored as the number of an item that carries it, so its text has to be read from
    // that item each time.
    item = static_cast<int32_t>(Array_Data<uint32_t>(&f->Values)[index]);
  }
  if (f->Column == FOURCC("NETS")) {
    int32_t number = 0;
    (void)Library_GetItemInt(f->Browser, item, column, &number);
    Wcs_Copy(out, size, Node_GetLangText(FieldNode(f), kNetworkTexts, number));
    // A network number without a language text is shown as digits, for example 42 as "42".
    // ApplySelection relies on this when it finds no matching name.
    if (!out[0]) Fmt_Print(out, size, u"%d", number);
    return;
  }
  if (Library_GetItemText(f->Browser, item, column, out, size) != ERR_NONE) out[0] = 0;
  // An empty text gets the 'UFUK' text instead. "0" is treated the same way for the year column
  // alone, so a play count of "0" stays as it is.
  if (!out[0] || (f->Column == FOURCC("TYER") && Wcs_Compare(out, u"0") == 0))
    Wcs_Copy(out, size, Node_GetLangText(FieldNode(f), FOURCC("UFUK"), 0));
}

// The selection becomes this pane's filter in the browser.
void ApplySelection(DbFieldList* f) {
  if (!f->Browser || !f->PaneId) return;
  // With All on, a null list is passed in place of the texts.
  if (f->All) {
    (void)Library_SetPaneSelection(f->Browser, f->PaneId, f->Column, f->Numeric != 0, nullptr);
    Node_Notify(FieldNode(f), FIELD_LIST_PARAM_SELECTED);
    return;
  }
  Array texts;
  Array_InitOn(&texts, nullptr);
  Array numbers;  // the network numbers as text, kept until the call returns
  Array_InitOn(&numbers, nullptr);
  const bool network = f->Column == FOURCC("NETS");
  // Sized once for all slots, 16 characters each, because texts will hold pointers into this block
  // and growing it later could move them. Slot 2 starts at character 32.
  if (network && !Array_Resize(&numbers, static_cast<size_t>(SelectionCount(f)) * 16 * sizeof(char16_t), 0)) {
    Array_Free(&texts);
    return;
  }
  for (int32_t i = 0; i < SelectionCount(f); ++i) {
    const char16_t* text = Selection(f)[i];
    if (!text) continue;
    if (network) {
      char16_t* number = Array_Data<char16_t>(&numbers) + i * 16;
      // The text itself is the starting value, so one that is already digits goes out unchanged.
      // If it equals the 'FLDN' text of number 3, the loop below replaces it with "3".
      Fmt_Print(number, 16, u"%s", text);
      for (int32_t n = 0; n < kNetworkTextCount; ++n)
        if (Wcs_Compare(Node_GetLangText(FieldNode(f), kNetworkTexts, n), text) == 0) {
          Fmt_Print(number, 16, u"%d", n);
          break;
        }
      text = number;
    }
    // Appends the pointer, not the characters. The strings stay owned by Selected or numbers,
    // which must both outlive the browser call.
    if (!Array_Append(&texts, &text, sizeof(text), 0)) break;
  }
  (void)Library_SetPaneSelection(f->Browser, f->PaneId, f->Column, f->Numeric != 0, &texts);
  Array_Free(&texts);
  Array_Free(&numbers);
  Node_Notify(FieldNode(f), FIELD_LIST_PARAM_SELECTED);
}

void Invalidate(DbFieldList* f) { Gadget_Invalidate(ListView_Gadget(&f->Base), nullptr); }

// The values again (only while visible): checked texts whose value is
// still listed stay checked, the others are dropped; All when none stays.
void Reload(DbFieldList* f) {
  assert(LibraryView_OnUiThread(FieldNode(f)));
  // A hidden list skips the work; FieldEvent calls Reload again when it becomes visible.
  if (!f->Visible || !f->Browser || !f->PaneId) return;
  GadgetHold hold(ListView_Gadget(&f->Base));
  Array values;
  Array_InitOn(&values, nullptr);
  int32_t tagged = 0;
  if (Library_GetColumnValues(f->Browser, f->PaneId, &values, &tagged, f->Column, false) != ERR_NONE)
    Array_Clear(&values);
  Array_Free(&f->Values);
  // The struct copy takes over the buffer, so the local array must not be freed here.
  f->Values = values;
  f->Merged = tagged != 0;
  // old now owns the previous texts. Selected is initialised anew so that the resize below does
  // not touch their buffer.
  Array old = f->Selected;
  Array_InitOn(&f->Selected, nullptr);
  const int32_t count = ValueCount(f);
  // One slot per value. If the slots can't be allocated the values are dropped too, which keeps
  // both arrays the same length.
  if (!Array_Resize(&f->Selected, static_cast<size_t>(count) * sizeof(char16_t*), 0)) {
    Array_Clear(&f->Values);
  } else if (count > 0) {
    std::memset(Selection(f), 0, Array_Size(&f->Selected));
  }
  int32_t kept = 0;
  char16_t text[FIELD_TEXT_CHARS];
  char16_t** previous = Array_Data<char16_t*>(&old);
  const size_t previousCount = Array_Count<char16_t*>(&old);
  // Matching goes by text because a value may have moved to another row. previousCount includes
  // empty slots, so it is only an upper bound for ending early.
  for (int32_t i = 0; i < ValueCount(f) && kept < static_cast<int32_t>(previousCount); ++i) {
    ValueText(f, i, text, FIELD_TEXT_CHARS);
    for (size_t k = 0; k < previousCount; ++k)
      if (previous[k] && Wcs_Compare(previous[k], text) == 0) {
        Selection(f)[i] = previous[k];
        // The text moves to its new slot. Clearing the old pointer keeps FreeSelection from
        // freeing it and keeps a second value with the same text from taking it.
        previous[k] = nullptr;
        ++kept;
        break;
      }
  }
  FreeSelection(&old);
  const bool wasAll = f->All != 0;
  f->SelectedCount = kept;
  f->All = kept == 0;
  (void)Node_SetInt(FieldNode(f), LIST_PARAM_ROWS, ValueCount(f) + 1);
  // A value that vanished takes its filter with it.
  if (!wasAll && (f->All || kept != static_cast<int32_t>(previousCount))) ApplySelection(f);
  Invalidate(f);
}

void PaneEvent(void* data, int32_t event) {
  auto* f = static_cast<DbFieldList*>(data);
  if (event == PANE_FILTERS_CLEARED) {
    // Clearing first turns All on, so the Reload at the end finds nothing to keep and does not
    // apply the selection a second time.
    ClearSelection(f);
    ApplySelection(f);
    Reload(f);
  } else if (event == PANE_FILTER_CHANGED || event == PANE_LIBRARY_CHANGED) {
    Reload(f);
  }
}

// Select must already be in range, as it indexes the table unchecked. The old texts are cleared
// before Reload, which would otherwise match them against values of the new column.
void ApplySelect(DbFieldList* f) {
  const ColumnInfo& c = kColumns[f->Select];
  f->Column = c.Column;
  f->Numeric = c.Numeric;
  f->NumericSort = c.NumericSort;
  ClearSelection(f);
  ApplySelection(f);
  Reload(f);
}

ErrorCode FieldCreate(DbFieldList* f) {
  Array_InitOn(&f->Values, nullptr);
  Array_InitOn(&f->Selected, nullptr);
  f->All = 1;
  f->Visible = 1;
  f->Column = kColumns[0].Column;
  return ERR_NONE;
}

void FieldDelete(DbFieldList* f) {
  // The browser was given this object as callback data, so the pane is removed before the arrays
  // go. After a deactivation PaneId is 0 and nothing is removed twice.
  if (f->Browser && f->PaneId) (void)Library_RemovePane(f->Browser, f->PaneId);
  f->PaneId = 0;
  Array_Free(&f->Values);
  FreeSelection(&f->Selected);
}

ErrorCode SetSelect(DbFieldList* f, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t v = *static_cast<const int32_t*>(data);
  // Refused before it is stored, since ApplySelect uses it as a table index.
  if (v < 0 || v >= FIELD_COLUMN_COUNT) return ERR_INVALID_PARAM;
  f->Select = v;
  ApplySelect(f);
  return ERR_NONE;
}

ErrorCode GetSelect(DbFieldList* f, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = f->Select;
  return ERR_NONE;
}

ErrorCode GetSelected(DbFieldList* f, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = f->All ? 0 : 1;
  return ERR_NONE;
}

ErrorCode Reset(DbFieldList* f) {
  ClearSelection(f);
  ApplySelection(f);
  Invalidate(f);
  return ERR_NONE;
}

// Checks what is unchecked and unchecks what is checked; a selection of
// every value becomes All, and nothing checked stays All.
ErrorCode Invert(DbFieldList* f) {
  if (f->All) return ERR_NONE;
  // With every value checked the inverse would be empty, which is the same as All.
  if (f->SelectedCount >= ValueCount(f)) {
    ClearSelection(f);
  } else {
    char16_t text[FIELD_TEXT_CHARS];
    int32_t count = 0;
    // With 5 values and 2 of them checked, the 2 are freed and the other 3 get copies, so count
    // ends at 3. A failed copy stays unchecked and is not counted.
    for (int32_t i = 0; i < SelectionCount(f); ++i) {
      if (Selection(f)[i]) {
        std::free(Selection(f)[i]);
        Selection(f)[i] = nullptr;
      } else {
        ValueText(f, i, text, FIELD_TEXT_CHARS);
        Selection(f)[i] = CopyText(text);
        if (Selection(f)[i]) ++count;
      }
    }
    f->SelectedCount = count;
    f->All = count == 0;
  }
  ApplySelection(f);
  Invalidate(f);
  return ERR_NONE;
}

void FieldActivate(Gadget* g) {
  DbFieldList* f = reinterpret_cast<DbFieldList*>(g);
  // Looked up only while Browser is null, so a later activation keeps the browser found before.
  if (!f->Browser) f->Browser = Library_GetBrowser(Library_FindManager(g), f->BrowserKey);
  if (f->Browser && !f->PaneId && Library_AddPane(f->Browser, f, PaneEvent, &f->PaneId) != ERR_NONE) f->PaneId = 0;
  f->Base.Multiple = 1;
  f->Base.NoLeftToggle = 1;
  // Comes after the pane is registered, because filtering and loading both need PaneId. It also
  // clears the checks, so each activation starts with All.
  ApplySelect(f);
  LibraryView_InheritedGadgetVmt(g, CLASS_DB_FIELD_LIST)->Activate(g);
}

void FieldDeactivate(Gadget* g) {
  DbFieldList* f = reinterpret_cast<DbFieldList*>(g);
  if (f->Browser && f->PaneId) (void)Library_RemovePane(f->Browser, f->PaneId);
  f->PaneId = 0;
  LibraryView_InheritedGadgetVmt(g, CLASS_DB_FIELD_LIST)->Deactivate(g);
}

Gadget* FieldCell(ListView* l, int32_t row, int32_t column, char16_t* text, size_t size) {
  if (!text || !size) return nullptr;
  text[0] = 0;
  if (column != 0) return nullptr;
  if (row == 0) {
    Wcs_Copy(text, size, Node_GetLangText(ListView_Node(l), FOURCC("UFDA"), 0));
    return nullptr;
  }
  // Row 0 is All, so row 3 shows value 2.
  ValueText(AsField(l), row - 1, text, size);
  return nullptr;
}

bool FieldIsChecked(ListView* l, int32_t row) {
  DbFieldList* f = AsField(l);
  if (row == 0) return f->All != 0;
  return row - 1 < SelectionCount(f) && Selection(f)[row - 1] != nullptr;
}

void FieldSetChecked(ListView* l, int32_t row, bool checked) {
  DbFieldList* f = AsField(l);
  if (row == 0) {
    if (!checked || f->All) return;  // "All" is left only by checking a value
    ClearSelection(f);
  } else {
    const int32_t i = row - 1;
    // A row already in the wanted state is left alone; otherwise its text would leak or
    // SelectedCount would be changed twice.
    if (i >= SelectionCount(f) || (Selection(f)[i] != nullptr) == checked) return;
    if (checked) {
      char16_t text[FIELD_TEXT_CHARS];
      ValueText(f, i, text, FIELD_TEXT_CHARS);
      Selection(f)[i] = CopyText(text);
      // Without a copy nothing has changed yet, so All and the count still agree with the slots.
      if (!Selection(f)[i]) return;
      f->All = 0;
      ++f->SelectedCount;
    } else {
      std::free(Selection(f)[i]);
      Selection(f)[i] = nullptr;
      // Unchecking the last value brings All back, so All is on exactly when no value is checked.
      if (--f->SelectedCount <= 0) {
        f->SelectedCount = 0;
        f->All = 1;
      }
    }
  }
  Invalidate(f);
  ApplySelection(f);
}

// Highlight and check box come from the same state, so a checked row is also drawn as selected.
uint32_t FieldRowStyle(ListView* l, int32_t row) {
  return FieldIsChecked(l, row) ? (ROW_CHECK_BOX | ROW_SELECTED) : ROW_CHECK_BOX;
}

ErrorCode FieldEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if (code == UIEV_VISIBLE_CHANGED) {
    DbFieldList* f = reinterpret_cast<DbFieldList*>(g);
    // Set before Reload, which tests it: showing the list loads it, hiding it makes Reload return
    // at once. The list view still gets the event afterwards.
    f->Visible = arg != 0;
    Reload(f);
  }
  return ListView_HandleEvent(g, code, arg, out);
}

}  // namespace

// Gives null for a null node or one of another class, so callers must test the result.
DbFieldList* DbFieldList_From(Node* node) {
  return node && Node_IsA(node, CLASS_DB_FIELD_LIST) ? reinterpret_cast<DbFieldList*>(node) : nullptr;
}

// Binds the parameters and method overrides to the class, on top of CLASS_LIST_VIEW. The Select
// keywords must stay in the order of kColumns, as the index is shared: "year" is 4 in both.
const MetaEntry g_DbFieldListClass[] = {
    MetaClass(CLASS_DB_FIELD_LIST),
    MetaSize<DbFieldList>(),
    MetaText(CTEXT_NAME, u"dbfieldlist"),
    MetaCreate<FieldCreate>(),
    MetaDelete<FieldDelete>(),
    MetaName(FIELD_LIST_PARAM_SELECT, u"Select"),
    MetaType(FIELD_LIST_PARAM_SELECT, Type_WithFormat(TYPE_INT, DISPLAY_KEYWORDS)),
    MetaKeywords(FIELD_LIST_PARAM_SELECT, u"artist,album,title,genre,year,rating,playcount,network,tag,albumartist"),
    MetaEnum(FIELD_LIST_PARAM_SELECT, FOURCC("UIDE")),
    MetaGet<GetSelect>(FIELD_LIST_PARAM_SELECT),
    MetaSet<SetSelect>(FIELD_LIST_PARAM_SELECT),
    MetaName(FIELD_LIST_PARAM_DB_NUM, u"DbNum"),
    MetaType(FIELD_LIST_PARAM_DB_NUM, TYPE_INT),
    META_STORE(FIELD_LIST_PARAM_DB_NUM, TYPE_INT, DbFieldList, BrowserKey),
    MetaName(FIELD_LIST_PARAM_RESET, u"Reset"),
    MetaType(FIELD_LIST_PARAM_RESET, TYPE_EVENT),
    MetaEvent<Reset>(FIELD_LIST_PARAM_RESET),
    MetaName(FIELD_LIST_PARAM_INVERT, u"Invert"),
    MetaType(FIELD_LIST_PARAM_INVERT, TYPE_EVENT),
    MetaEvent<Invert>(FIELD_LIST_PARAM_INVERT),
    MetaName(FIELD_LIST_PARAM_SELECTED, u"Selected"),
    MetaType(FIELD_LIST_PARAM_SELECTED, TYPE_BOOL | TFLAG_READONLY | TFLAG_VOLATILE | TFLAG_NOTIFIES),
    MetaGet<GetSelected>(FIELD_LIST_PARAM_SELECTED),
    MetaOptions(FIELD_LIST_PARAM_SELECTED, POPT_NO_SET),
    META_METHOD(GadgetVmt, Activate, FieldActivate),
    META_METHOD(GadgetVmt, Deactivate, FieldDeactivate),
    META_METHOD(GadgetVmt, HandleEvent, FieldEvent),
    META_METHOD(ListViewVmt, GetCell, FieldCell),
    META_METHOD(ListViewVmt, IsChecked, FieldIsChecked),
    META_METHOD(ListViewVmt, SetChecked, FieldSetChecked),
    META_METHOD(ListViewVmt, GetRowStyle, FieldRowStyle),
    MetaEnd(CLASS_LIST_VIEW),
};
