// What the library and channel views share.
#include "app/library_views/library_view_common.h"

#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/enum_box.h"

// Looks up windows and cells in the gadget tree, makes and measures grid rows, switches window
// modes and rewrites paths for display. It keeps no state between calls. Measuring and making rows
// both start from the template's first child, so a grid's cell size matches the cells it gets.
Node* LibraryView_FindWindow(const void* anyNode, const char16_t* name) {
  DesktopBase* desk = Desk_Find(anyNode);
  if (!desk) return nullptr;
  TreeNode* found = Tree_FindChild(&Desktop_Gadget(desk)->Base, name, CLASS_WINDOW_BASE, true);
  return found ? &found->Base : nullptr;
}

ErrorCode LibraryView_AskInput(const void* anyNode, const char16_t* title, const char16_t* query,
                               const ParamRef* input, const WindowCloseCallback* done) {
  return InputDialog_Popup(anyNode, title, query, input, nullptr, done);
}

Gadget* LibraryView_FindInCell(Gadget* cell, FourCC classId) {
  if (!cell) return nullptr;
  if (Node_IsA(Gadget_Node(cell), classId)) return cell;
  TreeNode* found = Tree_FindChild(&cell->Base, nullptr, classId, true);
  return found ? Gadget_From(&found->Base) : nullptr;
}

namespace {
Gadget* TemplateRow(Node* itemTemplate) {
  Gadget* tmpl = Gadget_From(itemTemplate);
  return tmpl ? Gadget_FirstChild(tmpl) : nullptr;
}
}  // namespace

Gadget* LibraryView_NewRow(Node* itemTemplate, Gadget** recycled, bool* fresh) {
  *fresh = false;
  // The caller's pointer is cleared on taking, so one cell can't be handed out twice.
  if (*recycled) {
    Gadget* cell = *recycled;
    *recycled = nullptr;
    return cell;
  }
  Gadget* source = TemplateRow(itemTemplate);
  if (!source) return nullptr;
  *fresh = true;
  return Gadget_CloneTree(source, nullptr, nullptr, nullptr, false);
}

void LibraryView_MeasureRow(Node* itemTemplate, MinSize* size) {
  Gadget* source = TemplateRow(itemTemplate);
  if (!source) return;
  // Measured in a local copy: only width and height go back, and without a template row the
  // caller's size stays untouched.
  MinSize m{-1, -1, size->AvailWidth, size->AvailHeight};
  Gadget_Vmt(source)->GetMinSize(source, &m);
  size->Width = m.Width;
  size->Height = m.Height;
}

void LibraryView_SwitchMode(Gadget* g, Node* mode) {
  Gadget* window = mode ? Gadget_GetWindow(g) : nullptr;
  WindowBase* w = window ? Window_From(window) : nullptr;
  if (!w || (w->CurrentMode && w->CurrentMode->NoReplace)) return;
  (void)Node_SetNode(Gadget_Node(window), WINDOW_PARAM_MODE, mode);
}

void LibraryView_ShownPath(const char16_t* path, char16_t* out, size_t size) {
  if (!size) return;
  Wcs_Copy(out, size, path ? path : u"");
  if (out[0] != u'\\') return;
  for (char16_t* c = out; *c; ++c) {
    // One pass with an else, so a restored '\' isn't turned into '/' again: \srv\a, U+F05C, b
    // becomes /srv/a\b.
    if (*c == u'\\') *c = u'/';
    else if (*c == u'\xF05C') *c = u'\\';
  }
}
