/*
 * Answers what the menu code asks about an entry: whether a node is one, what text it shows,
 * whether it is visible and how generated siblings are ordered. Text and enum expansion go first
 * to a replaceable table of functions, kept by pointer, so the table must outlive its use. Without
 * one, text is parsed here and expansion does nothing. Visibility depends on the text, so an
 * installed reader also decides which entries show.
 */
#include "ui/menu/entry.h"

#include <algorithm>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/window_base.h"

namespace {

const MenuEntryOps* g_ops = nullptr;

}  // namespace

void Menu_SetEntryOps(const MenuEntryOps* ops) { g_ops = ops; }
const MenuEntryOps* Menu_GetEntryOps() { return g_ops; }

bool Menu_IsEntry(Node* node) { return node && Node_IsA(node, CLASS_MENU); }

namespace {

// The Enum entry that generated the entry (its source), or NULL.
Node* EnumSource(Gadget* c) {
  Node* source = Node_GetNode(Gadget_Node(c), GADGET_PARAM_NODE);
  Gadget* g = source ? Gadget_From(source) : nullptr;
  return g && Menu_IsEntry(source) && (g->Flags & MENU_ENUM) ? source : nullptr;
}

}  // namespace

// Reverses each run of neighbours from the same source: a3, a2, a1, X becomes a1, a2, a3, X. An
// entry without a source is a run of one and stays put.
void Menu_ReverseEnumRuns(std::vector<Gadget*>& siblings) {
  for (size_t i = 0; i < siblings.size();) {
    Node* source = EnumSource(siblings[i]);
    size_t end = i + 1;
    while (source && end < siblings.size() && EnumSource(siblings[end]) == source) ++end;
    std::reverse(siblings.begin() + static_cast<ptrdiff_t>(i), siblings.begin() + static_cast<ptrdiff_t>(end));
    i = end;
  }
}

size_t Menu_GetItemText(Node* entry, char16_t* out, size_t size, bool keepAmpersands) {
  if (!out || !size) return 0;
  out[0] = 0;
  if (!Menu_IsEntry(entry)) return 0;
  if (g_ops && g_ops->GetItemText) return g_ops->GetItemText(entry, out, size, keepAmpersands);
  char16_t text[MAXPATH] = {};
  (void)Node_Get(entry, MENU_PARAM_TEXT, text, sizeof(text));
  text[MAXPATH - 1] = 0;
  size_t n = 0;
  // Stops at a literal backslash and t, so "&Open\tCtrl+O" gives "Open" and returns 4. One unit is
  // kept for the terminator.
  for (size_t i = 0; text[i] && n + 1 < size; ++i) {
    if (text[i] == u'\\' && text[i + 1] == u't') break;
    if (text[i] == u'&' && !keepAmpersands) continue;
    out[n++] = text[i];
  }
  out[n] = 0;
  return n;
}

bool Menu_IsItemVisible(Node* entry) {
  if (!Menu_IsEntry(entry)) return false;
  const Gadget* g = reinterpret_cast<Gadget*>(entry);
  if ((g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE) return false;
  char16_t text[4];
  // Four units suffice, as only emptiness matters. Ampersands are kept, so a lone "&" still counts
  // as text.
  return Menu_GetItemText(entry, text, 4, true) > 0;
}

void Menu_ExpandEnums(Node* menu, MenuIdFn callback, void* data) {
  if (g_ops && g_ops->ExpandEnums) g_ops->ExpandEnums(menu, callback, data);
}
