// The rows of a properties page as text, one line per row in row order:
// the texts of its labels, the class of the control bound in it and the
// name of the param that control is bound to ("-" for none), e.g.
//   "Keep playlist | UIBT | KeepList"; a read-only text shows as
//   "Version | value | -" (its value depends on the machine). Shared by the page tests and the
// dump of every real settings page.
#pragma once

#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/param_ref.h"
#include "framework/object/value_text.h"
#include "ui/controls/control.h"
#include "ui/controls/drawables.h"
#include "ui/controls/properties.h"

namespace proptest {

inline std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += *t < 0x80 ? static_cast<char>(*t) : '?';
  return s;
}

// Children in document order (the child list runs the other way).
inline std::vector<Gadget*> Children(Gadget* g) {
  std::vector<Gadget*> out;
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) out.insert(out.begin(), c);
  return out;
}

inline void Collect(Gadget* g, std::string* labels, Gadget** control, bool* value) {
  Node* n = Gadget_Node(g);
  if (Node_IsA(n, CLASS_LABEL) && Narrow(Tree_Name(&g->Base)) == Narrow(PROPERTIES_VALUE_NAME)) {
    *value = true;
  } else if (Node_IsA(n, CLASS_LABEL)) {
    char16_t text[MAXPATH] = {};
    (void)Node_GetString(n, LABEL_PARAM_TEXT, text, CountOf(text));
    *labels += (labels->empty() ? "" : " / ") + Narrow(text);
  }
  if (!*control && Node_IsA(n, CLASS_CONTROL)) {
    ParamRef action{};
    if (Node_Get(n, CONTROL_PARAM_ACTION, &action, sizeof(action)) == ERR_NONE && action.Node_) *control = g;
  }
  for (Gadget* c : Children(g)) Collect(c, labels, control, value);
}

inline std::string FourCCText(FourCC id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(id >> (8 * i));
  return s;
}

inline std::string RowText(Gadget* row) {
  std::string labels;
  Gadget* control = nullptr;
  bool value = false;
  Collect(row, &labels, &control, &value);
  std::string line = labels + " | ";
  if (!control) return line + (value ? "value" : "-") + " | -";
  ParamRef action{};
  (void)Node_Get(Gadget_Node(control), CONTROL_PARAM_ACTION, &action, sizeof(action));
  char16_t name[64] = {};
  Value_ParamName(action.Node_, action.Id, name, CountOf(name));
  return line + FourCCText(Node_ClassId(Gadget_Node(control))) + " | " + Narrow(name);
}

inline std::string Dump(Properties* page) {
  std::string out;
  Grid* grid = &page->Base;
  for (int32_t row = 0;; ++row) {
    Gadget* cell = Grid_FindCell(grid, 0, row);
    if (!cell) break;
    out += RowText(cell) + "\n";
  }
  return out;
}

}  // namespace proptest
