// Properties and settings pages: rows built from the listed params of a
// source node, Reset, the folder browse, and the settings class choice.
#include "ui/controls/properties.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "ui/controls/control.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/drawables.h"
#include "ui/gadget/internal.h"
#include "ui/skin/expr.h"
#include "ui/controls/slider.h"
#include "ui/controls/split.h"
#include "ui/gadget/style.h"
#include "ui/skin/template.h"

using gadget_detail::GadgetHold;

namespace {

// Language texts of the page.
inline constexpr FourCC kPageGroup = FOURCC("UIPR");
// Turns the setting params of a source node into grid rows and binds each row's control to its
// param. A rebuild clears the grid, collects the listed params, measures column widths shared by
// the rows, and then builds row after row. It runs when the page is attached, or when Src changes
// while it is. A settings page chooses a class and makes that class's singleton the Src. Folder
// rows fire the page's own Browse param instead, and the picked path comes back through the id
// kept in BrowseParam.
inline constexpr int32_t kTextSelectAll = 0x2a5;
inline constexpr int32_t kTextSelectNone = 0x2a6;
inline constexpr int32_t kTextPercent = 0x95;  // PLAT: unit of display format 2

// One picker shared by the pages; while it is NULL, Browse does nothing and reports no error.
PropertiesFolderPickerFn g_folderPicker = nullptr;

Properties* AsPage(Gadget* g) { return reinterpret_cast<Properties*>(g); }
Context* ContextOf(Properties* p) { return Node_Context(Properties_Node(p)); }

int32_t ScaleX(Properties* p, int32_t length) { return Gadget_ScaleX(Properties_Gadget(p), length); }
int32_t ScaleY(Properties* p, int32_t length) { return Gadget_ScaleY(Properties_Gadget(p), length); }

// Edges: a horizontal span (left from the start; right from the start, or
// from the end when rightFromEnd) and the vertical placement.
void PlaceX(Gadget* g, int32_t left, int32_t right, bool rightFromEnd) {
  // Read first so the vertical codes survive. PlaceX(g, 60, 4, true) in a row 300 wide spans 60 to
  // 296, as the right distance is negated when it counts from the end.
  EdgeCodes e = Gadget_GetEdges(g);
  e.Code[0] = EdgeCode_Make(left, EDGE_START);
  e.Code[2] = EdgeCode_Make(rightFromEnd ? -right : right, rightFromEnd ? EDGE_END : EDGE_START);
  Gadget_SetEdges(g, e);
}
// Fills the row's height (less top), which centres a gadget whose own
// content is centred; top > 0 keeps it that far below the row's top.
void PlaceY(Gadget* g, int32_t top) {
  // Only codes 1 and 3 change here, so PlaceX and PlaceY can be called in either order.
  EdgeCodes e = Gadget_GetEdges(g);
  e.Code[1] = EdgeCode_Make(top, EDGE_START);
  e.Code[3] = EdgeCode_Make(0, EDGE_END);
  Gadget_SetEdges(g, e);
}

// The last width units of the row.
void PlaceAtEnd(Gadget* g, int32_t width) {
  EdgeCodes e = Gadget_GetEdges(g);
  // A width of 40 puts the left edge 40 units before the row's end and the right edge on it.
  e.Code[0] = EdgeCode_Make(-width, EDGE_END);
  e.Code[2] = EdgeCode_Make(0, EDGE_END);
  Gadget_SetEdges(g, e);
}

void SetMinHeight(Gadget* g, int32_t height) {
  // The other limits are read and written back unchanged.
  EdgeCodes limits = Gadget_GetLimits(g);
  limits.Code[1] = EdgeCode_Make(height, EDGE_START);
  Gadget_SetLimits(g, limits);
}

// The first gadget of the class below root (root included), document order.
Gadget* FindFirst(Gadget* root, FourCC classId) {
  if (!root) return nullptr;
  // The root is tested before its children, so a matching parent wins without a look below it.
  if (Node_IsA(Gadget_Node(root), classId)) return root;
  Gadget* found = nullptr;
  for (Gadget* c = Gadget_FirstChild(root); c; c = Gadget_Next(c))
    if (Gadget* f = FindFirst(c, classId)) found = f;  // the child list runs backwards: keep the last match
  return found;
}

// A copy of the template's contents inside a new group under parent.
Gadget* CopyTemplate(Properties* p, Gadget* parent, Gadget* source) {
  Gadget* group = Gadget_CreateChild(ContextOf(p), parent, nullptr, FOURCC("UIGD"));
  // A missing template still yields an empty group. Callers can place it as usual, and FindFirst
  // then finds no control in it.
  if (!group || !source) return group;
  if (Gadget_FirstChild(source)) (void)Gadget_CloneTree(source, group, nullptr, nullptr, true);
  return group;
}

void SetStyle(Gadget* g, Node* style) {
  if (style) (void)Node_SetNode(Gadget_Node(g), GADGET_PARAM_STYLE, style);
}

Gadget* MakeLabel(Properties* p, Gadget* parent, const char16_t* text, const char16_t* name = nullptr) {
  Gadget* label = Gadget_CreateChild(ContextOf(p), parent, name, CLASS_LABEL);
  if (!label) return nullptr;
  SetStyle(label, p->StyleLabel);
  (void)Node_SetString(Gadget_Node(label), LABEL_PARAM_TEXT, text);
  (void)Node_SetInt(Gadget_Node(label), LABEL_PARAM_VALIGN, 1);  // centred
  return label;
}

// Gives 0 without a label style or text, so on a page with no StyleLabel the label column shrinks
// to the fixed margin that Measure adds.
int32_t TextWidth(Properties* p, const char16_t* text) {
  Style* style = Style_From(p->StyleLabel);
  if (!style || !text || !*text) return 0;
  int32_t width = 0, height = 0;
  Style_MeasureText(style, text, &width, &height);
  return width;
}

// The listed params of the source, in its order, with the read-only texts
// that are empty left out.
void ListedParams(Node* src, Array* out) {
  Array all;
  Array_InitOn(&all, nullptr);
  Node_ListParams(src, &all);
  for (size_t i = 0, count = Array_Count<ParamInfo>(&all); i < count; ++i) {
    const ParamInfo info = Array_Data<ParamInfo>(&all)[i];
    if (!(info.TypeWord & TFLAG_SETTING)) continue;
    if (Type_Code(info.TypeWord) == TYPE_STRING && (info.TypeWord & TFLAG_READONLY)) {
      char16_t text[MAXPATH] = {};
      // A read-only text that cannot be read is left out just like an empty one.
      if (Node_GetString(src, info.Id, text, CountOf(text)) != ERR_NONE || !text[0]) continue;
    }
    // Out of memory ends the list early: the page then shows the params gathered so far.
    if (!Array_Append(out, &info, sizeof(info), 0)) break;
  }
  Array_Free(&all);
}

const char16_t* LabelOf(Node* src, uint32_t id) {
  if (id == PROPERTIES_SELECT_ALL_ID) return Node_GetLangText(src, kPageGroup, kTextSelectAll);
  if (id == PROPERTIES_SELECT_NONE_ID) return Node_GetLangText(src, kPageGroup, kTextSelectNone);
  // Through the node's Meta: a class that forwards params of other nodes
  // (the channels page) answers their texts there.
  const auto* text = reinterpret_cast<const char16_t*>(Node_Meta(src, id, META_TEXT));
  // BuildRow looks at the first character without a NULL test, so a missing text has to become an
  // empty string.
  return text ? text : u"";
}

// A maximum in the metadata: the class's own entry, or what the node
// answers (a page that shows another node's params forwards their limits).
bool HasMax(Node* src, uint32_t id) {
  return Class_QueryMeta(Node_Class(src), id, META_MAX) != nullptr || Node_Meta(src, id, META_MAX) != 0;
}

// The param names its values by a choice list (any display format).
bool HasChoices(Node* src, uint32_t id) {
  EnumList list{};
  if (Node_Get(src, id | PARAM_ENUM_LIST, &list, sizeof(list)) != ERR_NONE) return false;
  // One whole element is enough. The ElementSize test comes first because an empty list with
  // element size 0 would otherwise pass as 0 >= 0.
  const bool any = list.ElementSize && Array_Size(&list.Values) >= list.ElementSize;
  EnumList_Free(&list);
  return any;
}

// The current value as text, for a value the page only shows.
void ValueText(Node* src, const ParamInfo& info, char16_t* out, size_t size) {
  // Emptied first, so a value that cannot be read or does not fit the buffer shows as an empty
  // text.
  out[0] = 0;
  // Large enough for a string param and aligned to 8 bytes for the numeric values read into it.
  alignas(8) uint8_t value[NODE_STRING_BYTES] = {};
  const size_t valueSize = Node_ParamSize(src, info.Id, info.TypeWord);
  if (valueSize == 0 || valueSize > sizeof(value) || Node_Get(src, info.Id, value, valueSize) != ERR_NONE) return;
  if (Type_Code(info.TypeWord) == TYPE_STRING) {
    Wcs_Copy(out, size, reinterpret_cast<const char16_t*>(value));
    return;
  }
  (void)Value_ToText(out, size, value, valueSize, info.TypeWord);
}

// The page-wide lengths of step 2.
struct Columns {
  int32_t EditWidth;
  int32_t LabelWidth;
  int32_t Right;  // the row's width
};

// Looks at all the params before a row exists, so that the labels and controls of different rows
// line up.
Columns Measure(Properties* p, const Array& params) {
  Columns c{};
  // At least 52 scaled units, and wider if six capital X in the label style need more.
  c.EditWidth = std::max(ScaleX(p, 52), TextWidth(p, u"XXXXXX"));
  int32_t labelMax = 0, controlWidth = 88;
  for (size_t i = 0, count = Array_Count<ParamInfo>(&params); i < count; ++i) {
    const ParamInfo info = Array_Data<ParamInfo>(&params)[i];
    // A single keyword param widens the space kept for controls on the whole page.
    if (Type_Format(info.TypeWord) == DISPLAY_KEYWORDS) controlWidth = 95;
    if (Type_Format(info.TypeWord) != DISPLAY_CHECKBOX)
      labelMax = std::max(labelMax, TextWidth(p, LabelOf(p->Src, info.Id)));
  }
  DesktopBase* desk = Desk_Find(Properties_Node(p));
  const int32_t deskWidth = desk ? Gadget_Width(Desktop_Gadget(desk)) : Gadget_Width(Properties_Gadget(p));
  // At scale 1, a desktop 320 wide gives max(106, 320 - 88) = 232 for labels; with the widest
  // label at 90, LabelWidth is 90 + 8 = 98. On a narrow desktop of 120 the third wins: max(40, 32)
  // = 40, and longer labels get no more than that.
  const int32_t labelColumn = std::max(deskWidth / 3, deskWidth - ScaleX(p, controlWidth));
  c.LabelWidth = std::min(labelColumn, labelMax) + ScaleX(p, 8);
  return c;
}

// An edit box right of the label; numbers get a unit label after it.
Gadget* MakeEditBox(Properties* p, Gadget* row, const ParamInfo& info, const Columns& cols) {
  Gadget* box = Gadget_CreateChild(ContextOf(p), row, nullptr, CLASS_EDIT_BOX);
  if (!box) return nullptr;
  Node* node = Gadget_Node(box);
  SetStyle(box, p->StyleLabel);
  (void)Node_SetBool(node, Node_FindParam(node, u"EnterCommit"), true);
  // Text takes the rest of the row up to 4 units from its end and returns here, before the number
  // mode and the unit label.
  if (Type_Code(info.TypeWord) == TYPE_STRING) {
    PlaceX(box, cols.LabelWidth, 4, true);
    return box;
  }
  PlaceX(box, cols.LabelWidth, cols.LabelWidth + cols.EditWidth, false);
  (void)Node_SetInt(node, Node_FindParam(node, u"Mode"), 3);
  // Stays -1 for a format without a unit, and then no unit label is made.
  int32_t unit = -1;
  switch (Type_Format(info.TypeWord)) {
    case DISPLAY_PERCENT: unit = kTextPercent; break;
    case DISPLAY_KBYTES: unit = PLAT_TEXT_KB; break;
    case DISPLAY_DURATION: unit = PLAT_TEXT_SEC; break;
    default: break;
  }
  if (unit >= 0) {
    // With LabelWidth 98, EditWidth 52 and scale 1 the unit starts at 152, two units after the
    // box.
    const int32_t left = cols.LabelWidth + cols.EditWidth + ScaleX(p, 2);
    if (Gadget* label = MakeLabel(p, row, Node_GetLangText(p->Src, LANG_GROUP_PLATFORM, unit))) {
      PlaceX(label, left, 2, true);
      PlaceY(label, 0);
    }
  }
  return box;
}

// The focus fill of a row: visible while the control has the focus.
void AddFocusFill(Properties* p, Gadget* row, Gadget* control) {
  Gadget* fill = Gadget_CreateChildBefore(ContextOf(p), row, nullptr, CLASS_FILL, nullptr);
  if (!fill) return;
  // Behind everything else of the row: last in the child list.
  SetStyle(fill, p->StyleFocus);
  ParamInfo visible{};
  if (!Node_GetParamInfo(Gadget_Node(fill), GADGET_PARAM_VISIBLE, &visible)) return;
  SkinScope scope{};
  scope.Info.Ctx = ContextOf(p);
  // The expression text "focus" gets the control as its scope, so the fill follows that control
  // and not its own focus.
  scope.Info.Scope = Gadget_Node(control);
  (void)SkinExpr_SetFromText(ContextOf(p), Gadget_Node(fill), &visible, &scope, u"focus", nullptr, 0, false);
}

// Works in stages: the row group, its label, a control chosen by type and format, and last the
// binding of that control to the param. A gap row stops after the first stage. A button row gets
// its control together with its label, so the choice by type is skipped for it.
void BuildRow(Properties* p, const ParamInfo& info, const Columns& cols, int32_t index) {
  Context* context = ContextOf(p);
  Gadget* page = Properties_Gadget(p);
  Node* src = p->Src;
  const uint32_t type = Type_Code(info.TypeWord), format = Type_Format(info.TypeWord);
  const bool boolean = type == TYPE_BOOL || type == TYPE_BIT;
  const bool checkList = (page->Flags & PROPERTIES_CHECK_LIST) != 0;
  const bool gap = info.Id == PROPERTIES_GAP_ID;
  Gadget* row = nullptr;
  // A gap without its own template falls through to the Item template or a plain group, and only
  // then gets the fixed height of 10 scaled units below.
  if (gap && p->Gap) row = CopyTemplate(p, page, p->Gap);
  else if (p->Item) row = CopyTemplate(p, page, p->Item);
  else row = Gadget_CreateChild(context, page, nullptr, FOURCC("UIGD"));
  if (!row) return;
  Grid_PlaceCell(&p->Base, row, 0, index);
  if (gap) {
    if (!p->Gap) (void)Node_SetInt(Gadget_Node(row), GADGET_PARAM_HEIGHT, ScaleY(p, 10));
    return;
  }
  const int32_t right = ScaleX(p, 2);
  const char16_t* labelText = LabelOf(src, info.Id);
  Gadget* control = nullptr;
  const bool buttonRow = info.Id == PROPERTIES_SELECT_ALL_ID || info.Id == PROPERTIES_SELECT_NONE_ID ||
                         format == DISPLAY_FOLDER;
  Gadget* buttonTemplate = Properties_FindTemplate(context, PROPERTIES_TEMPLATE_BUTTON);
  if (labelText[0]) {
    if (buttonRow && buttonTemplate) {
      Gadget* copy = CopyTemplate(p, row, buttonTemplate);
      control = FindFirst(copy, CLASS_CONTROL);
      // Made inside the button's control so that the caption lies on the button; the copy is the
      // parent when the template holds no control.
      if (Gadget* label = MakeLabel(p, control ? control : copy, labelText)) {
        PlaceX(label, 0, 0, true);
        PlaceY(label, 0);
        (void)Node_SetInt(Gadget_Node(label), LABEL_PARAM_HALIGN, 1);  // centred
      }
      PlaceX(copy, 0, 0, true);
      PlaceY(copy, 0);
    } else if (Gadget* label = MakeLabel(p, row, labelText)) {
      if (format == DISPLAY_CHECKBOX && checkList) {
        // The label starts at 22, which is where the check box placed further down ends (5 to 22).
        // Change both together.
        PlaceX(label, ScaleX(p, 22), right, true);
      } else {
        // The minimum height applies to rows with an ordinary label, except when the source's
        // class is 'EQUA'.
        if (Node_ClassId(src) != FOURCC("EQUA")) SetMinHeight(row, ScaleY(p, 20));
        // Leaves the last 40 units free for the check box that PlaceAtEnd puts there with the same
        // width.
        if (boolean && !checkList) PlaceX(label, right, ScaleX(p, 40), true);
        else if (type == TYPE_NONE) PlaceX(label, right, ScaleX(p, 5), true);
        else PlaceX(label, right, cols.LabelWidth, false);
      }
      PlaceY(label, 0);
    }
  }
  if (!control) {
    Gadget* copy = nullptr;
    // A NULL enum or slider template makes its branch below fail, and the param falls through to a
    // later form.
    Gadget* enumTemplate = Properties_FindTemplate(context, PROPERTIES_TEMPLATE_ENUM);
    Gadget* sliderTemplate = Properties_FindTemplate(context, PROPERTIES_TEMPLATE_SLIDER);
    // The first matching branch wins. A writable int with choices and no maximum gets the enum
    // box; the same int with a maximum and a plain display format gets the slider; a read-only int
    // with neither a maximum nor a number format ends as text.
    const bool readOnly = (info.TypeWord & TFLAG_READONLY) != 0;
    // Every row that holds a value gets a control: besides the forms above,
    // a bit is a check box, a writable number or FOURCC with a choice list
    // an enum box, a plain fraction an edit box, and any other read-only
    // value its text.
    if ((format == DISPLAY_KEYWORDS || (!readOnly && !boolean && type != TYPE_STRING && !HasMax(src, info.Id) &&
                                        HasChoices(src, info.Id))) &&
        enumTemplate) {
      copy = CopyTemplate(p, row, enumTemplate);
      PlaceX(copy, cols.LabelWidth, ScaleX(p, 5), true);
      control = FindFirst(copy, CLASS_CONTROL);
    } else if (boolean) {
      copy = CopyTemplate(p, row, Properties_FindTemplate(context, PROPERTIES_TEMPLATE_CHECK_BOX));
      if (checkList && format == DISPLAY_CHECKBOX) PlaceX(copy, ScaleX(p, 5), ScaleX(p, 22), false);
      else if (checkList) PlaceX(copy, cols.LabelWidth, 0, true);
      else PlaceAtEnd(copy, ScaleX(p, 40));
      control = FindFirst(copy, CLASS_CONTROL);
    } else if (((type == TYPE_INT || type == TYPE_FRACTION) &&
                (format == DISPLAY_PERCENT || format == DISPLAY_KBYTES || format == DISPLAY_NUMBER)) ||
               type == TYPE_TICK || (type == TYPE_FRACTION && format == 0 && !readOnly)) {
      control = MakeEditBox(p, row, info, cols);
    } else if (type == TYPE_INT && sliderTemplate && HasMax(src, info.Id)) {
      copy = CopyTemplate(p, row, sliderTemplate);
      PlaceX(copy, cols.LabelWidth, ScaleX(p, 5), true);
      // Asks for the slider class, so another control that comes earlier in the template is not
      // bound by mistake.
      control = FindFirst(copy, CLASS_SLIDER);
    } else if (readOnly && type != TYPE_NONE) {
      char16_t value[MAXPATH] = {};
      // The text is read once while the row is built. No control is set, so nothing is bound and a
      // new value shows only after the next rebuild.
      ValueText(src, info, value, CountOf(value));
      if (Gadget* text = MakeLabel(p, row, value, PROPERTIES_VALUE_NAME)) {
        PlaceX(text, cols.LabelWidth, right, true);
        PlaceY(text, 0);
      }
    } else if (type == TYPE_STRING) {
      // Only writable strings get this far, as the branch before has taken the read-only ones.
      control = MakeEditBox(p, row, info, cols);
    }
    if (copy) PlaceY(copy, boolean && checkList ? 2 : 0);
  }
  // A row without a control keeps its label but gets no action, tab stop or focus fill.
  if (!control) return;
  Node* node = Gadget_Node(control);
  ParamRef action{src, info.Id};
  if (format == DISPLAY_FOLDER) {
    // The button fires Browse on the page and not the param itself. The param's id is remembered
    // because Browse reads the start folder from it and Properties_FolderPicked writes the result
    // to it.
    action = ParamRef{Properties_Node(p), PROPERTIES_PARAM_BROWSE};
    p->BrowseParam = static_cast<int32_t>(info.Id);
  }
  (void)Node_Set(node, CONTROL_PARAM_ACTION, &action, sizeof(action));
  (void)Node_SetBool(node, GADGET_PARAM_TABSTOP, true);
  // An edit box is made directly in the row, without a template copy, so it has not been placed
  // vertically yet.
  if (Node_IsA(node, CLASS_EDIT_BOX)) PlaceY(control, 0);
  if (checkList) (void)Node_SetNode(Gadget_Node(row), GADGET_PARAM_ATTACHED, node);
  if (p->StyleFocus) AddFocusFill(p, row, control);
}

bool IsAttached(Properties* p) { return (Properties_Gadget(p)->Flags & GADGET_ATTACHED) != 0; }

// --- params -----------------------------------------------------------------------------

ErrorCode SetSrc(Properties* p, uint32_t, const void* data, size_t size) {
  // Stays NULL when data is NULL, which is how the source is cleared; otherwise the size has to be
  // exactly that of a pointer.
  Node* src = nullptr;
  if (data) {
    if (size != sizeof(src)) return ERR_INVALID_PARAM;
    std::memcpy(&src, data, sizeof(src));
  }
  if (src == p->Src) return ERR_NONE;
  p->Src = src;
  // A detached page only stores the source. Its rows are built when SetDetached attaches it.
  if (IsAttached(p)) Properties_Rebuild(p);
  return ERR_NONE;
}

ErrorCode Reset(Properties* p) {
  // Kept in a local, so the loop stays on one node even if a set below changes the page's Src.
  Node* src = p->Src;
  if (!src) return ERR_NONE;
  Array params;
  Array_InitOn(&params, nullptr);
  ListedParams(src, &params);
  for (size_t i = 0, count = Array_Count<ParamInfo>(&params); i < count; ++i) {
    const ParamInfo info = Array_Data<ParamInfo>(&params)[i];
    // Only writable int params are set to 0; listed params of other types keep their values.
    if (Type_Code(info.TypeWord) == TYPE_INT && !(info.TypeWord & TFLAG_READONLY)) (void)Node_SetInt(src, info.Id, 0);
  }
  Array_Free(&params);
  return ERR_NONE;
}

ErrorCode Browse(Properties* p) {
  if (!p->Src || !g_folderPicker) return ERR_NONE;
  // Stays empty when the current folder cannot be read, and the picker is called all the same.
  char16_t start[MAXPATH] = {};
  (void)Node_GetString(p->Src, static_cast<uint32_t>(p->BrowseParam), start, CountOf(start));
  return g_folderPicker(p, start);
}

void SetDetached(Gadget* g, bool detached) {
  // Naming CLASS_PROPERTIES, and not the node's own class, makes a settings page reach the method
  // below Properties instead of coming back here.
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_PROPERTIES))->SetDetached(g, detached);
  // Comes after the inherited call because the rebuild tests the attached flag before it attaches
  // the new rows.
  if (!detached) Properties_Rebuild(AsPage(g));
}

ErrorCode PropertiesCreate(Properties* p) {
  // Pages start as check lists; the CheckList param switches the same flag bit.
  Properties_Gadget(p)->Flags |= PROPERTIES_CHECK_LIST | GRID_HUNIFORM;
  return ERR_NONE;
}

// --- settings ---------------------------------------------------------------------------

ErrorCode SetPage(Settings* s, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(FourCC)) return ERR_INVALID_PARAM;
  FourCC page = 0;
  std::memcpy(&page, data, sizeof(page));
  // Choosing the current page again neither rebuilds the rows nor notifies.
  if (page == s->Page) return ERR_NONE;
  s->Page = page;
  // A page of 0 has no singleton, so Src becomes NULL and the rows are cleared. Setting Src goes
  // through the param, whose setter does the rebuild.
  Node* singleton = page ? Node_FindSingleton(Properties_Node(&s->Base), page) : nullptr;
  (void)Node_SetNode(Properties_Node(&s->Base), PROPERTIES_PARAM_SRC, singleton);
  Node_Notify(Properties_Node(&s->Base), SETTINGS_PARAM_PAGE);
  // The title is computed from Page, so it changes with it and needs its own notification.
  Node_Notify(Properties_Node(&s->Base), SETTINGS_PARAM_PAGE_TITLE);
  return ERR_NONE;
}

ErrorCode GetPageTitle(Settings* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  const char16_t* title = s->Page ? Class_GetTextById(ContextOf(&s->Base), s->Page, CTEXT_NAME) : u"";
  // The size arrives in bytes and the copy counts characters: 512 bytes hold 256, terminator
  // included. The test above guarantees room for at least one.
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), title);
  return ERR_NONE;
}

// Uses the same filter as the rows, so a class that would open as an empty page is not offered as
// a choice.
bool HasListedParam(Node* node) {
  Array params;
  Array_InitOn(&params, nullptr);
  ListedParams(node, &params);
  const bool any = Array_Count<ParamInfo>(&params) > 0;
  Array_Free(&params);
  return any;
}

// The settings classes with a listed param, each named by its text.
ErrorCode ListPages(Settings* s, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(FourCC));
  if (!list) return ERR_INVALID_PARAM;
  Context* context = ContextOf(&s->Base);
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, FOURCC("NODE"));
  for (size_t i = 0, count = Array_Count<FourCC>(&ids); i < count; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    const NodeClass* record = Class_Find(context, id);
    // Both flags are required: a class with just one of them fails the comparison and is skipped.
    if (!record || (record->Flags & (CFLAG_SINGLETON | CFLAG_SETTINGS)) != (CFLAG_SINGLETON | CFLAG_SETTINGS)) continue;
    Node* singleton = Node_FindSingleton(Properties_Node(&s->Base), id);
    if (!singleton || !HasListedParam(singleton)) continue;
    // Each id is followed by its text, so the nth text names the nth id. A failed append ends the
    // list there, and the call still returns ERR_NONE.
    if (!Array_Append(&list->Values, &id, sizeof(id), 0) ||
        !Array_AppendText(&list->Texts, Class_GetText(record, CTEXT_NAME), false, 0))
      break;
  }
  Array_Free(&ids);
  return ERR_NONE;
}

ErrorCode SettingsCreate(Settings* s) {
  s->Page = FOURCC("PLAY");
  // Written straight to the field, without the setter: there are no rows to replace yet, and
  // attaching the page builds the first ones.
  s->Base.Src = Node_FindSingleton(Properties_Node(&s->Base), s->Page);
  return ERR_NONE;
}

}  // namespace

Properties* Properties_From(Node* node) {
  return node && Node_IsA(node, CLASS_PROPERTIES) ? reinterpret_cast<Properties*>(node) : nullptr;
}

Gadget* Properties_FindTemplate(Context* context, const char16_t* name) {
  // NULL comes back without a desktop as well as without the template, and BuildRow treats the two
  // alike.
  DesktopBase* desk = Desk_Find(context);
  if (!desk) return nullptr;
  TreeNode* found = Tree_FindChild(&Desktop_Gadget(desk)->Base, name, CLASS_TEMPLATE, false);
  return found ? Gadget_From(&found->Base) : nullptr;
}

// Safe to call with no source or no window: the grid is then just cleared, or filled without the
// update bracket. The order inside matters, since widths are measured before the first row and
// focus is set after the rows are attached.
void Properties_Rebuild(Properties* p) {
  Gadget* page = Properties_Gadget(p);
  // Holds the page until the end, as clearing rows and moving the focus can run other code.
  GadgetHold hold(page);
  WindowBase* window = Window_From(Gadget_GetWindow(page));
  if (window) Win_BeginUpdate(window);
  // Done before the source is tested, so a NULL Src leaves an empty page and not the old rows.
  Grid_Clear(&p->Base);
  if (p->Src) {
    GadgetHold holdSrc(p->Src);
    Grid_ScrollTo(&p->Base, 0, 0);
    Array params;
    Array_InitOn(&params, nullptr);
    ListedParams(p->Src, &params);
    const Columns cols = Measure(p, params);
    const auto count = static_cast<int32_t>(Array_Count<ParamInfo>(&params));
    // Src is tested again for each row, because building one calls into other nodes and BuildRow
    // reads p->Src itself.
    for (int32_t i = 0; i < count && p->Src; ++i) BuildRow(p, Array_Data<ParamInfo>(&params)[i], cols, i);
    Array_Free(&params);
    if (IsAttached(p)) {
      // The new rows were created after the page itself was attached, so each has to be told
      // separately.
      for (Gadget* c = Gadget_FirstChild(page); c; c = Gadget_Next(c)) Gadget_Vmt(c)->SetDetached(c, false);
    }
    // Moves the focus to the first tab stop, since the gadget that had it may have gone with the
    // old rows.
    if (Gadget* first = Gadget_FindTabStop(page, GADGET_TABSTOP, true, nullptr)) (void)Gadget_SetFocus(first);
  }
  if (window) Win_EndUpdate(window);
}

void Properties_SetFolderPicker(PropertiesFolderPickerFn picker) { g_folderPicker = picker; }

void Properties_FolderPicked(Properties* p, const char16_t* path) {
  // An empty or NULL path leaves the param as it was, which lets a picker report a cancelled
  // choice this way.
  if (!p->Src || !path || !path[0]) return;
  (void)Node_SetString(p->Src, static_cast<uint32_t>(p->BrowseParam), path);
}

// Stores the node directly in the member with no setter, so a changed style or template shows only
// in rows built afterwards.
#define PROPERTIES_NODE_PARAM(id, name, member, filter)                                                  \
  MetaName((id), (name)), MetaType((id), TYPE_NODE), MetaClassFilter((id), (filter)),                  \
      META_STORE((id), TYPE_NODE, Properties, member)

// CheckList has no field of its own: it is one bit of the gadget's Flags, and setting it does not
// rebuild the rows. Settings inherits the Src setter and the row building from the class above it
// and adds only the page choice and its title.
const MetaEntry g_PropertiesClasses[] = {
    MetaClass(CLASS_PROPERTIES),
    MetaSize<Properties>(),
    MetaText(CTEXT_NAME, u"properties"),
    MetaCreate<PropertiesCreate>(),
    MetaName(PROPERTIES_PARAM_SRC, u"Src"),
    MetaType(PROPERTIES_PARAM_SRC, TYPE_NODE),
    MetaSet<SetSrc>(PROPERTIES_PARAM_SRC),  // before the store: the setter takes the Set
    META_STORE(PROPERTIES_PARAM_SRC, TYPE_NODE, Properties, Src),
    PROPERTIES_NODE_PARAM(PROPERTIES_PARAM_STYLE_LABEL, u"Style_Label", StyleLabel, CLASS_STYLE),
    PROPERTIES_NODE_PARAM(PROPERTIES_PARAM_STYLE_FOCUS, u"Style_Focus", StyleFocus, CLASS_STYLE),
    PROPERTIES_NODE_PARAM(PROPERTIES_PARAM_ITEM, u"Item", Item, CLASS_TEMPLATE),
    PROPERTIES_NODE_PARAM(PROPERTIES_PARAM_GAP, u"Gap", Gap, CLASS_TEMPLATE),
    MetaName(PROPERTIES_PARAM_RESET, u"Reset"),
    MetaType(PROPERTIES_PARAM_RESET, TYPE_EVENT),
    MetaEvent<Reset>(PROPERTIES_PARAM_RESET),
    MetaType(PROPERTIES_PARAM_BROWSE, TYPE_EVENT),
    MetaEvent<Browse>(PROPERTIES_PARAM_BROWSE),
    MetaName(PROPERTIES_PARAM_CHECK_LIST, u"CheckList"),
    MetaType(PROPERTIES_PARAM_CHECK_LIST, TYPE_BIT),
    META_STORE(PROPERTIES_PARAM_CHECK_LIST, TYPE_BIT, Gadget, Flags),
    MetaBit(PROPERTIES_PARAM_CHECK_LIST, PROPERTIES_CHECK_LIST),
    META_METHOD(GadgetVmt, SetDetached, SetDetached),
    MetaEnd(CLASS_GRID, true),

    MetaClass(CLASS_SETTINGS),
    MetaSize<Settings>(),
    MetaText(CTEXT_NAME, u"settings"),
    MetaCreate<SettingsCreate>(),
    MetaName(SETTINGS_PARAM_PAGE, u"Page"),
    MetaType(SETTINGS_PARAM_PAGE, TYPE_FOURCC | TFLAG_NOTIFIES | TFLAG_CHOICES),
    MetaSet<SetPage>(SETTINGS_PARAM_PAGE),
    META_STORE(SETTINGS_PARAM_PAGE, TYPE_FOURCC, Settings, Page),
    MetaGet<ListPages>(SETTINGS_PARAM_PAGE | PARAM_ENUM_LIST),
    MetaName(SETTINGS_PARAM_PAGE_TITLE, u"PageTitle"),
    MetaType(SETTINGS_PARAM_PAGE_TITLE, TYPE_STRING | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaGet<GetPageTitle>(SETTINGS_PARAM_PAGE_TITLE),
    MetaEnd(CLASS_PROPERTIES),
};

#undef PROPERTIES_NODE_PARAM
