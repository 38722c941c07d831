// A list view ('TLST', element "testlist") whose rows come from a table the
// test fills: texts, row styles, check states, and the rows pushed and row
// changes it records. Shared by the toolkit's list tests and the screens
// of lists on the device.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ui/lists/list_view.h"

namespace testlist {

struct Model {
  std::vector<std::u16string> Texts;
  std::vector<uint32_t> Styles;  // empty: every row ROW_TAP_SELECTS
  std::vector<bool> Checked;
  std::vector<int32_t> Pushed;
  int RowChanges = 0;
};
inline Model g_model;

inline uint32_t RowStyle(ListView*, int32_t row) {
  return static_cast<size_t>(row) < g_model.Styles.size() ? g_model.Styles[row] : ROW_TAP_SELECTS;
}
inline bool IsChecked(ListView*, int32_t row) {
  return static_cast<size_t>(row) < g_model.Checked.size() && g_model.Checked[row];
}
inline void SetChecked(ListView*, int32_t row, bool on) {
  if (g_model.Checked.size() <= static_cast<size_t>(row)) g_model.Checked.resize(row + 1);
  g_model.Checked[row] = on;
}
inline Gadget* GetCell(ListView*, int32_t row, int32_t, char16_t* text, size_t size) {
  std::u16string t = static_cast<size_t>(row) < g_model.Texts.size() ? g_model.Texts[row] : u"";
  t = t.substr(0, size - 1);
  std::memcpy(text, t.c_str(), (t.size() + 1) * sizeof(char16_t));
  return nullptr;
}
inline void PushRow(ListView*, int32_t row) { g_model.Pushed.push_back(row); }
inline ErrorCode ListEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if (code == UIEV_ROW_CHANGED) ++g_model.RowChanges;
  return ListView_HandleEvent(g, code, arg, out);
}

inline const MetaEntry kTestListClass[] = {
    MetaClass(FOURCC("TLST")),
    MetaSize<ListView>(),
    MetaText(CTEXT_NAME, u"testlist"),
    META_METHOD(GadgetVmt, HandleEvent, ListEvent),
    META_METHOD(ListViewVmt, GetRowStyle, RowStyle),
    META_METHOD(ListViewVmt, IsChecked, IsChecked),
    META_METHOD(ListViewVmt, SetChecked, SetChecked),
    META_METHOD(ListViewVmt, GetCell, GetCell),
    META_METHOD(ListViewVmt, PushRow, PushRow),
    MetaEnd(CLASS_LIST_VIEW),
};

}  // namespace testlist
