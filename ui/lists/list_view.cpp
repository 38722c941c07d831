// The list view: relayout and scrolling, row painting, hit testing, the
// press, drag and release rules, keys, wheel and type-ahead.
#include "ui/lists/list_view.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/text/wcs.h"
#include "ui/gadget/data_holder.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"
#include "ui/gadget/style.h"

using gadget_detail::GadgetHold;

namespace {

// Unchecked cast that relies on Gadget being the first base subobject of ListView; it is meant for
// gadgets already known to be of this class. ListView_From is the variant that tests the class
// first.
ListView* AsList(Gadget* g) { return reinterpret_cast<ListView*>(g); }
const ListViewVmt* Vmt(ListView* l) { return ListView_Vmt(l); }
Node* ListStyle(ListView* l) { return l->Base.Base.Style; }

// Callers store the new Current before calling this, so a handler that reads the list during the
// event sees the new row. The handler's result is dropped.
void SendRowChanged(ListView* l) {
  Gadget* g = ListView_Gadget(l);
  (void)Gadget_HandleEvent(g, UIEV_ROW_CHANGED, 0, nullptr);
}

// A row's rectangle in the list's own coordinates, empty when it is not
// visible.
UiRect RowRect(ListView* l, int32_t row) {
  // Row -1 (no current row) falls out here too, since Top is not negative, so InvalidateRow can be
  // called with Current unchecked. A partly shown row below the last whole one also counts as not
  // visible.
  if (row < l->Top || row >= l->Top + l->Visible || l->RowHeight <= 0) return UiRect{0, 0, 0, 0};
  const int32_t y = (row - l->Top) * l->RowHeight;
  return UiRect{0, y, Gadget_Width(ListView_Gadget(l)), y + l->RowHeight};
}

void InvalidateRow(ListView* l, int32_t row) {
  const UiRect r = RowRect(l, row);
  if (!UiRect_IsEmpty(r)) Gadget_Invalidate(ListView_Gadget(l), &r);
}

// A set RowHeight param wins and is scaled to the gadget; otherwise the text-based height from
// Measure applies, which is 0 until a style has been measured.
int32_t RowHeightWanted(ListView* l) {
  if (l->RowHeightParam) return Gadget_ScaleY(ListView_Gadget(l), l->RowHeightParam);
  return l->NaturalHeight;
}

// Derives the padding as a tenth of the text height, at least 1, on both sides: a text height of
// 24 gives Pad 2 and NaturalHeight 28, and a height of 8 gives Pad 1 and 10. Without a measurable
// style all of it is 0, and the list then lays out and paints no rows. NaturalHeight is also the
// width of the check column in PaintRow.
void Measure(ListView* l) {
  int32_t width = 0, height = 0;
  if (Style* s = Style_From(ListStyle(l))) Style_MeasureText(s, u"x", &width, &height);
  l->Pad = height > 0 ? std::max(1, height / 10) : 0;
  l->NaturalHeight = height > 0 ? height + 2 * l->Pad : 0;
  l->RowHeight = RowHeightWanted(l);
}

// Toggles or pushes a row (toggle request t, push request p); true when a
// check mark was toggled.
bool ActivateRow(ListView* l, int32_t row, bool t, bool p) {
  if (row < 0 || row >= l->Rows) return false;
  GadgetHold hold(ListView_Gadget(l));
  const uint32_t s = Vmt(l)->GetRowStyle(l, row);
  // A push request without a toggle request on a ROW_DOUBLE_PUSHES row skips both the check mark
  // and the tap rule and goes straight to PushRow.
  if (!(p && !t && (s & ROW_DOUBLE_PUSHES))) {
    // A toggle request flips any row with a check box. A row with a box but no separate check zone
    // flips on any activation that gets here, so Enter toggles it, while with ROW_CHECK_ZONE Enter
    // pushes the row.
    if (((s & ROW_CHECK_BOX) && t) || (s & (ROW_CHECK_BOX | ROW_CHECK_ZONE)) == ROW_CHECK_BOX) {
      Vmt(l)->SetChecked(l, row, !Vmt(l)->IsChecked(l, row));
      InvalidateRow(l, row);
      return true;
    }
    // On such rows a plain tap has done its work by making the row current; only a push request
    // goes on to PushRow.
    if ((s & ROW_TAP_SELECTS) && !p) return false;
  }
  Vmt(l)->PushRow(l, row);
  return false;
}

// Flips the mark without looking at the row's style and without invalidating; UpdatePushed, its
// caller, repaints the row afterwards.
void ToggleCurrent(ListView* l) {
  if (l->Current < 0 || l->Current >= l->Rows) return;
  Vmt(l)->SetChecked(l, l->Current, !Vmt(l)->IsChecked(l, l->Current));
}

// Activates the current row as a key push does and moves on after a toggle.
void PushCurrent(ListView* l, bool toggleRequest) {
  if (l->Current < 0) return;
  // Only a toggle moves on, and it stops at the last row, so repeated Space presses check
  // consecutive rows without wrapping round to the first and undoing it.
  if (ActivateRow(l, l->Current, toggleRequest, true) && l->Current < l->Rows - 1)
    List_SetCurrentRow(l, l->Current + 1, true);
}

// The pointer lies within 1.5 row heights of the check edge.
bool NearCheckEdge(ListView* l, Point p) {
  // The edge is the left one with LIST_CHECK_LIST, else the right one. With a row height of 20 the
  // zone reaches 30 units in, so it is usually wider than the column PaintRow draws the mark in.
  const int32_t distance = (ListView_Gadget(l)->Flags & LIST_CHECK_LIST) ? p.x : Gadget_Width(ListView_Gadget(l)) - p.x;
  return distance <= l->RowHeight * 3 / 2;
}

// Recomputes the Pushed bit; on a change runs the release, toggle and
// push rules.
void UpdatePushed(ListView* l, uint32_t code, int32_t rowUnderPointer) {
  Gadget* g = ListView_Gadget(l);
  // The pointer must be over the current row itself; -1 from a missed hit test, or from a cancel,
  // can't match even when Current is -1.
  const bool over = rowUnderPointer >= 0 && rowUnderPointer == l->Current;
  const bool pushed = l->Pressing && over && !l->Dragging && !l->Cancelled && l->HasCurrent;
  // Everything below runs only on a transition of the bit. A release after the pointer has left
  // the row, or after a drag has begun, finds the bit already cleared and so activates nothing.
  if (!Gadget_ChangeFlags(g, CONTROL_PUSHED, pushed)) return;
  // Body presses act on release. A press in the check zone was already toggled on the way down, so
  // its release does nothing more unless it was a double press on a row that pushes on doubles.
  if (code == UIEV_POINTER_UP && over) {
    const uint32_t s = Vmt(l)->GetRowStyle(l, l->Current);
    if (l->PressedInBody || (l->PressDouble && (s & ROW_DOUBLE_PUSHES))) (void)ActivateRow(l, l->Current, false, l->PressDouble != 0);
  } else if (!l->PressedInBody) {
    // A check-zone press toggles on every other change of the bit: on the press itself, back when
    // the pointer slides off or the press is cancelled, and again when it returns. The mark thus
    // follows whether the press still counts.
    ToggleCurrent(l);
  }
  InvalidateRow(l, l->Current);
  Node_Notify(ListView_Node(l), CONTROL_PARAM_PUSHED);
}

ErrorCode HandlePointer(ListView* l, uint32_t code, const PointerEvent* e) {
  Gadget* g = ListView_Gadget(l);
  GadgetHold hold(g);
  // Handled before the null test because a cancel needs no event data. Passing -1 forces the
  // Pushed bit off, which also takes back a check-zone toggle.
  if (code == UIEV_POINTER_CANCEL) {
    l->Cancelled = 1;
    l->Pressing = 0;
    UpdatePushed(l, code, -1);
    return ERR_NONE;
  }
  if (!e) return ERR_INVALID_PARAM;
  bool inCheck = false;
  int32_t row = List_HitTest(l, e->Pos, &inCheck);
  if (code == UIEV_POINTER_DOWN) {
    if (row < 0) return Control_HandleEvent(g, code, reinterpret_cast<intptr_t>(e), nullptr);
    // This runs before Pressing is set, and it may scroll when the pressed row is the partly shown
    // one at the bottom.
    List_SetCurrentRow(l, row, true);
    l->Dragging = 0;
    l->Cancelled = 0;
    l->Pressing = 1;
    l->PressDouble = (e->Flags & 2) ? 1 : 0;
    l->PressedInBody = inCheck ? 0 : 1;
    Gadget_CapturePointer(g);
    // The hit test is repeated since making the row current may have scrolled the list; if another
    // row now lies under the pointer, the press does not show as pushed.
    UpdatePushed(l, code, List_HitTest(l, e->Pos, nullptr));
    return ERR_NONE;
  }
  if (!Control_IsCaptured(g, e)) return ERR_NONE;
  // Drags along the check edge of a multiple-choice list are left out, so they don't scroll it.
  if (row >= 0 && l->Current >= 0 && !(l->Multiple && NearCheckEdge(l, e->Pos))) {
    const int32_t distance = l->Current > row ? l->Current - row : row - l->Current;
    // Scrolls so that the pressed row comes back under the pointer: with Top 10, Current 14 and
    // the pointer on row 12, Top becomes 12 and the pointer's slot shows row 14. Starting takes
    // two rows of travel, so a slight slip is no drag; once dragging, one row is enough. Cancelled
    // then stays set until the next press, which keeps the release from activating the row.
    if (distance >= (l->Dragging ? 1 : 2) && List_ScrollTo(l, l->Top + l->Current - row)) {
      l->Cancelled = 1;
      l->Dragging = 1;
      row = List_HitTest(l, e->Pos, nullptr);
    }
  }
  // Must precede UpdatePushed: clearing Pressing is what drops the Pushed bit and so triggers the
  // release rules.
  if (code == UIEV_POINTER_UP) l->Pressing = 0;
  UpdatePushed(l, code, row);
  if (code == UIEV_POINTER_UP) l->Dragging = 0;
  return ERR_NONE;
}

// The first character of a row's text in the search column, 0 for none.
char16_t FirstChar(ListView* l, int32_t row) {
  char16_t text[LIST_CELL_CHARS] = {};
  // A cell shown as a gadget has no text to search.
  if (Vmt(l)->GetCell(l, row, l->SearchColumn, text, LIST_CELL_CHARS)) return 0;
  return text[0];
}

// The comparison ignores case. A 0 on either side does not match, which passes over empty and
// gadget cells.
bool SameLetter(char16_t a, char16_t b) {
  const char16_t x[2] = {a, 0}, y[2] = {b, 0};
  return a && b && Wcs_ICompare(x, y) == 0;
}

// Typing the current row's own letter searches from the next row, otherwise from the top. With
// Apple, Avocado, Banana and Apple current, "a" moves to Avocado; another "a" finds nothing
// further and leaves the row alone, as the search does not wrap.
void TypeAhead(ListView* l, char16_t typed) {
  if (!typed || l->Rows <= 0) return;
  int32_t start = 0;
  if (l->Current >= 0 && l->Current < l->Rows && SameLetter(FirstChar(l, l->Current), typed)) start = l->Current + 1;
  for (int32_t row = start; row < l->Rows; ++row)
    if (SameLetter(FirstChar(l, row), typed)) {
      List_SetCurrentRow(l, row, true);
      return;
    }
}

ErrorCode HandleKey(ListView* l, uint32_t code, const KeyEvent* e) {
  Gadget* g = ListView_Gadget(l);
  if (l->HasCurrent) {
    // Left acts like Space, as a toggle request, only in a multiple-choice list that hasn't
    // switched it off.
    const bool left = l->Multiple && !l->NoLeftToggle && Hotkey_Match(e, KEY_LEFT, false);
    const bool space = Hotkey_Match(e, KEY_SPACE, false);
    if (space || left || Hotkey_Match(e, KEY_ACTION, false) || Hotkey_Match(e, KEY_ENTER, false)) {
      // Acts on the press and on the hot-key event; the release is consumed without acting, so one
      // stroke does not activate the row twice.
      if (code != UIEV_KEY_UP) PushCurrent(l, space || left);
      return ERR_NONE;
    }
  }
  const bool up = Hotkey_Match(e, KEY_UP, true);
  const bool down = Hotkey_Match(e, KEY_DOWN, true);
  if (!up && !down) return Control_HandleEvent(g, code, reinterpret_cast<intptr_t>(e), nullptr);
  if (code == UIEV_KEY_UP) return ERR_NONE;
  // A list without a current row uses the arrows to scroll by one row instead.
  if (!l->HasCurrent) {
    (void)List_ScrollTo(l, l->Top + (up ? -1 : 1));
    return ERR_NONE;
  }
  if (l->Rows <= 0) return ERR_NONE;
  int32_t row = l->Current;
  // Up and Down wrap at the ends: with 5 rows, Up on row 0 goes to row 4 and Down on row 4 to row
  // 0. With no current row both start at row 0.
  if (up) row = row < 0 ? 0 : (row == 0 ? l->Rows - 1 : row - 1);
  else row = (row < 0 || row >= l->Rows - 1) ? 0 : row + 1;
  List_SetCurrentRow(l, row, true);
  return ERR_NONE;
}

// --- slots -------------------------------------------------------------------------------

int32_t BaseColumnWidth(ListView*, int32_t) { return 0; }
bool BaseIsChecked(ListView*, int32_t) { return false; }
void BaseSetChecked(ListView*, int32_t, bool) {}
// The contract of the slot: either return a gadget to draw in the cell, or return null and leave
// the text in the buffer, which is emptied here.
Gadget* BaseGetCell(ListView*, int32_t, int32_t, char16_t* text, size_t size) {
  if (text && size) text[0] = 0;
  return nullptr;
}
void BasePushRow(ListView*, int32_t) {}
// By default a tap only selects; PushRow then needs a key push or a double press.
uint32_t BaseRowStyle(ListView*, int32_t) { return ROW_TAP_SELECTS; }

// Clamps to -1..Rows-1, so an empty list ends at -1. Scrolling is the least that shows the row:
// with Top 0 and Visible 5, row 7 gives Top 3 and shows rows 3 to 7.
void SetCurrentRow(ListView* l, int32_t r, bool scroll) {
  if (r >= l->Rows) r = l->Rows - 1;
  if (r < -1) r = -1;
  if (scroll && l->Visible > 0 && r >= 0) {
    bool moved = false;
    if (r < l->Top) moved = List_ScrollTo(l, r);
    else if (r >= l->Top + l->Visible) moved = List_ScrollTo(l, r - l->Visible + 1);
    // The scroll has invalidated the whole list, so no single rows need it. The event goes out
    // here even when the row was already current and only had to be brought back into view.
    if (moved) {
      l->Current = r;
      SendRowChanged(l);
      return;
    }
  }
  if (r == l->Current) return;
  // The old row must be invalidated before Current is overwritten, or its focus look would stay on
  // screen.
  InvalidateRow(l, l->Current);
  InvalidateRow(l, r);
  l->Current = r;
  SendRowChanged(l);
}

void GetScroll(ScrollArea* a, bool vertical, Fraction* out) {
  auto* l = reinterpret_cast<ListView*>(a);
  *out = vertical ? Fraction{l->Top, std::max(0, l->Rows - l->Visible)} : Fraction{0, 0};
}

void SetScroll(ScrollArea* a, bool vertical, const Fraction* f) {
  auto* l = reinterpret_cast<ListView*>(a);
  if (!vertical) return;
  const int32_t most = std::max(0, l->Rows - l->Visible);
  // n * (m + 1) / d in 64 bits: a long list times a large numerator
  // overflows 32.
  int32_t top = 0;
  // Using most + 1 gives each position an equal share: 20 rows with 5 visible make most 15, and
  // 50/100 gives 50 * 16 / 100 = 8. A full fraction gives 16 and is clamped to 15. Values from
  // GetScroll map back to the same Top. A zero denominator, which GetScroll reports when all rows
  // fit, means the top.
  if (f->Den != 0) {
    const int64_t t = int64_t{f->Num} * (int64_t{most} + 1) / f->Den;
    top = static_cast<int32_t>(std::clamp<int64_t>(t, 0, most));
  }
  (void)List_ScrollTo(l, top);
}

void GetPage(ScrollArea* a, bool vertical, Fraction* out) {
  auto* l = reinterpret_cast<ListView*>(a);
  // An empty list reports a full page, which avoids a zero denominator.
  if (!vertical || l->Rows <= 0) *out = Fraction{1, 1};
  else *out = Fraction{std::min(l->Visible, l->Rows), l->Rows};
}

// The vertical distance counts rows, not pixels; List_ScrollTo clamps it.
void ScrollBy(ScrollArea* a, int32_t, int32_t dy) {
  auto* l = reinterpret_cast<ListView*>(a);
  if (dy) (void)List_ScrollTo(l, l->Top + dy);
}

// --- gadget operations ---------------------------------------------------------------------

ErrorCode ListCreate(ListView* l) {
  // Current starts at -1; SetRows later selects the first row through List_Relayout. The flags
  // make the list opaque with its check column on the left until the params change them.
  l->Columns = 1;
  l->Current = -1;
  l->HasCurrent = 1;
  ListView_Gadget(l)->Flags |= GADGET_OPAQUE | LIST_CHECK_LIST;
  return ERR_NONE;
}

// Text is measured only on attaching. Remeasure skips the measuring while detached, so this call
// picks up what it left out.
void ListSetDetached(Gadget* g, bool detached) {
  if (!detached) Measure(AsList(g));
  GadgetBase_SetDetached(g, detached);
}

ErrorCode ListSetRect(Gadget* g, const UiRect* rect) {
  // The base must store the new rectangle first, since List_Relayout reads the gadget's height.
  const ErrorCode err = GadgetBase_SetRect(g, rect);
  List_Relayout(AsList(g), false);
  return err;
}

// Draws a gadget centred in a cell of the painter's coordinates; with
// roomX the horizontal room is that much narrower than the cell.
// Paints a gadget the list shows but does not hold in its tree (the focus
// background, check marks, cell icons): a bitmap among them is loaded first.
// The gadget's own (0, 0) is its top-left corner there, as for an image's
// picture: a picture lines its tiles up with that point, so one placed off
// the cell's corner is not drawn wrapped round.
void PaintCentred(Canvas* canvas, Gadget* item, const UiRect& cell, const UiRect& clip, int32_t roomX) {
  if (DataHolder* h = Data_From(Gadget_Node(item)); h && !Data_IsLoaded(item)) (void)Data_Load(h);
  const int32_t cellW = cell.Right - cell.Left, cellH = cell.Bottom - cell.Top;
  // The item is asked for its size within the room left; -1 stands in until it answers and is
  // clamped to 0, so an item that gives no size isn't drawn. A 16 by 16 item in a 40 by 20 cell
  // lands 12 right and 2 down from the corner.
  MinSize size{-1, -1, cellW - roomX, cellH};
  Gadget_Vmt(item)->GetMinSize(item, &size);
  const int32_t w = std::clamp(size.Width, 0, cellW), h = std::clamp(size.Height, 0, cellH);
  const int32_t x = cell.Left + (cellW - w) / 2, y = cell.Top + (cellH - h) / 2;
  const UiRect area = UiRect_Intersect(UiRect_Intersect(cell, clip), UiRect{x, y, x + w, y + h});
  if (UiRect_IsEmpty(area)) return;
  // The origin moves to the item's corner, and the clip is shifted by the same amount to stay on
  // the same pixels. The empty-area return comes before this, so the origin is restored on every
  // way out. One gadget serves many rows, so its rectangle is set anew at each drawing.
  canvas->OriginX += x;
  canvas->OriginY += y;
  (void)Gadget_SetRect(item, UiRect{0, 0, w, h});
  Gadget_Paint(item, canvas, UiRect_Offset(area, -x, -y));
  canvas->OriginX -= x;
  canvas->OriginY -= y;
}

// The painter's Style for the row: the chosen one, or the canvas's.
Node* RowStyle(ListView* l, int32_t row, uint32_t bits) {
  Node* chosen = nullptr;
  // A stand-out row without a stand-out style falls through to the selected or the list style.
  if ((bits & ROW_STAND_OUT) && l->StyleStandOut) chosen = l->StyleStandOut;
  else if (bits & ROW_SELECTED) chosen = l->StyleSelected;
  else chosen = ListStyle(l);
  if (row == l->Current) {
    // The current row's style overrides the others, but a null one leaves the earlier choice. Rows
    // where a tap only selects keep the focus style while pressed.
    Node* focus = Control_IsPushed(ListView_Gadget(l)) && !(bits & ROW_TAP_SELECTS) ? l->StylePushed : l->StyleFocus;
    if (focus) chosen = focus;
  }
  return chosen;
}

bool HasBack(Node* style) {
  Style* s = Style_From(style);
  return s && s->BackColor != STYLE_NO_COLOR;
}

// Puts the canvas's style back when the scope ends, so a style set for one row does not carry over
// to the next or to the caller. Copying is barred because each copy would restore it again.
class CanvasStyle {
 public:
  explicit CanvasStyle(Canvas* c) : canvas_(c), old_(c->Style) {}
  ~CanvasStyle() { canvas_->Style = old_; }
  CanvasStyle(const CanvasStyle&) = delete;
  CanvasStyle& operator=(const CanvasStyle&) = delete;

 private:
  Canvas* canvas_;
  Node* old_;
};

void PaintRow(ListView* l, Canvas* c, const UiRect& clip, int32_t row, UiRect r) {
  Gadget* g = ListView_Gadget(l);
  CanvasStyle keep(c);
  if (l->StyleSeparator) {
    const UiRect line = UiRect_Intersect(UiRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, clip);
    c->Style = l->StyleSeparator;
    if (!UiRect_IsEmpty(line)) c->FillRect(c, &line);
    // The separator takes the bottom line of the row; shrinking the rectangle keeps the
    // background, marks and cells off it.
    r.Bottom -= 1;
  }
  const uint32_t bits = Vmt(l)->GetRowStyle(l, row);
  Node* style = RowStyle(l, row, bits);
  if (style) c->Style = style;
  const UiRect back = UiRect_Intersect(r, clip);
  if (HasBack(style) && !UiRect_IsEmpty(back)) c->FillRect(c, &back);
  // The focus background goes over the fill and under the marks and cells, so the order of these
  // steps matters.
  if (row == l->Current) {
    if (Gadget* focus = Gadget_From(l->FocusBack)) PaintCentred(c, focus, r, clip, 0);
  }
  // The check column.
  UiRect cells = r;
  if (l->Multiple && (l->CheckedGadget || l->UncheckedGadget)) {
    const bool atLeft = (g->Flags & LIST_CHECK_LIST) != 0;
    // The column is NaturalHeight wide even when a RowHeight param or the sharing in List_Relayout
    // makes the rows taller. It is taken from the cells whether or not this row has a box, so
    // texts line up across rows.
    const UiRect cell = atLeft ? UiRect{r.Left, r.Top, r.Left + l->NaturalHeight, r.Bottom}
                               : UiRect{r.Right - l->NaturalHeight, r.Top, r.Right, r.Bottom};
    if (bits & ROW_CHECK_BOX) {
      Node* mark = Vmt(l)->IsChecked(l, row) ? l->CheckedGadget : l->UncheckedGadget;
      if (Gadget* item = Gadget_From(mark)) PaintCentred(c, item, cell, clip, 0);
    }
    if (atLeft) cells.Left += l->NaturalHeight;
    else cells.Right -= l->NaturalHeight;
  }
  // The columns.
  const int32_t shift = l->RowHeightParam ? (l->RowHeight - l->NaturalHeight) / 2 : 0;
  int32_t x = cells.Left;
  for (int32_t column = 0; column < l->Columns && x < cells.Right; ++column) {
    int32_t width = Vmt(l)->GetColumnWidth(l, column);
    // A width of 0 or less, or one that runs over, takes all the room left and so ends the loop:
    // with 200 units of room, widths 50 and 0 give 0..50 and 50..200, and later columns are not
    // drawn.
    if (width <= 0 || x + width > cells.Right) width = cells.Right - x;
    const UiRect cell{x, cells.Top, x + width, cells.Bottom};
    // Emptied for each column, so a cell that writes nothing doesn't repeat its neighbour's text.
    char16_t text[LIST_CELL_CHARS] = {};
    if (Gadget* item = Vmt(l)->GetCell(l, row, column, text, LIST_CELL_CHARS)) {
      // An item in a column that fills the rest is given 2 * Pad less width to fit in, while a
      // column of fixed width offers its full width.
      PaintCentred(c, item, cell, clip, Vmt(l)->GetColumnWidth(l, column) == 0 ? 2 * l->Pad : 0);
    } else if (text[0] && c->Style && c->DrawText) {
      const UiRect inset = UiRect_Intersect(
          UiRect{cell.Left + 2 * l->Pad, cell.Top + l->Pad, cell.Right - 2 * l->Pad, cell.Bottom - l->Pad}, clip);
      // The text starts at the cell's padded corner, not at the clipped one, so a partial repaint
      // draws it in the same place. The shift centres it when a RowHeight param is set: a row
      // height of 40 over a natural 28 moves it down by 6.
      if (!UiRect_IsEmpty(inset)) c->DrawText(c, &inset, text, Point{cell.Left + 2 * l->Pad, cell.Top + l->Pad + shift});
    }
    x += width;
  }
}

void ListPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  auto* l = AsList(g);
  const UiRect area = UiRect_Intersect(Gadget_Rect(g), *clip);
  if (!UiRect_IsEmpty(area) && c->FillRect) {
    int32_t y = g->Top;
    if (l->RowHeight > 0) {
      // Runs to the bottom of the area rather than to Visible, so a partly shown last row is
      // painted as well; rows wholly above the area are only counted past.
      for (int32_t row = l->Top; row < l->Rows && y < area.Bottom; ++row, y += l->RowHeight)
        if (y + l->RowHeight > area.Top) PaintRow(l, c, area, row, UiRect{g->Left, y, g->Right, y + l->RowHeight});
    }
    // What lies below the last row gets the list's own background. With no rows, y is still the
    // top edge, so this covers the whole area.
    const UiRect rest = UiRect_Intersect(UiRect{g->Left, std::max(y, area.Top), g->Right, area.Bottom}, area);
    if (HasBack(ListStyle(l)) && !UiRect_IsEmpty(rest)) {
      CanvasStyle keep(c);
      c->Style = ListStyle(l);
      c->FillRect(c, &rest);
    }
  }
  GadgetBase_Paint(g, c, clip);
}

// --- params ------------------------------------------------------------------------------

ErrorCode SetRows(ListView* l, uint32_t, const void* data, size_t size) {
  int32_t rows = 0;
  // The value must be exactly one 32-bit integer; it is copied out, so the pointer needs no
  // alignment. A negative count becomes 0.
  if (!data || size != sizeof(rows)) return ERR_INVALID_PARAM;
  std::memcpy(&rows, data, sizeof(rows));
  l->Rows = std::max(0, rows);
  Node_Notify(ListView_Node(l), LIST_PARAM_ROWS);
  List_Relayout(l, true);
  return ERR_NONE;
}

ErrorCode Remeasure(ListView* l) {
  // While detached only the layout is redone, with the last measured height; attaching measures
  // again.
  if (ListView_Gadget(l)->Flags & GADGET_ATTACHED) Measure(l);
  List_Relayout(l, false);
  return ERR_NONE;
}

ErrorCode Repaint(ListView* l) {
  Gadget_Invalidate(ListView_Gadget(l), nullptr);
  return ERR_NONE;
}

// Calls SetChecked for every row without looking at its style, so an override must cope with rows
// that have no check box.
ErrorCode CheckAll(ListView* l, bool on) {
  GadgetHold hold(ListView_Gadget(l));
  for (int32_t row = 0; row < l->Rows; ++row) Vmt(l)->SetChecked(l, row, on);
  Gadget_Invalidate(ListView_Gadget(l), nullptr);
  (void)Gadget_SetFocus(ListView_Gadget(l));
  return ERR_NONE;
}
ErrorCode CheckNone(ListView* l) { return CheckAll(l, false); }
ErrorCode CheckEvery(ListView* l) { return CheckAll(l, true); }

// Acts like Enter on the current row: a push request without a toggle request.
ErrorCode PushEvent(ListView* l) {
  PushCurrent(l, false);
  return ERR_NONE;
}

}  // namespace

ListView* ListView_From(Node* node) {
  return node && Node_IsA(node, CLASS_LIST_VIEW) ? reinterpret_cast<ListView*>(node) : nullptr;
}

void List_Relayout(ListView* l, bool selectFirst) {
  Gadget* g = ListView_Gadget(l);
  // Noted so that the end of the function can tell whether clamping or selecting the first row
  // changed it.
  const int32_t before = l->Current;
  const int32_t height = Gadget_Height(g);
  const int32_t h = RowHeightWanted(l);
  // Rounds down to whole rows, and counts them before the cap by Rows, so a short list gets the
  // same row height as a full one. At height 200 and h 30 there are 6 rows, each gaining 20 / 6 =
  // 3, which makes 33.
  int32_t visible = h > 0 ? std::max(0, height) / h : 0;
  l->RowHeight = h;
  WindowBase* w = Window_From(Gadget_GetWindow(g));
  // The rows share what is left over below the last whole row, so that
  // the visible rows fill the list exactly.
  if (!l->FixedHeight && visible > 0 && !(w && (w->Style & WINDOW_STYLE_WINDOWED)))
    l->RowHeight += (height - visible * h) / visible;
  // Keeping Visible at or below Rows is what makes Rows - Visible a valid last Top, both here and
  // in List_ScrollTo.
  l->Visible = std::min(visible, l->Rows);
  l->Top = std::max(0, std::min(l->Top, l->Rows - l->Visible));
  // With no rows this gives -1, the value for no current row.
  if (l->Current >= l->Rows) l->Current = l->Rows - 1;
  if (selectFirst && l->Rows > 0 && l->Current < 0) l->Current = 0;
  List_SetCurrentRow(l, l->Current, false);
  Gadget_Invalidate(g, nullptr);
  ScrollArea_NotifyAll(&l->Base);
  // Current was changed directly above, so SetCurrentRow finds the row it is given already current
  // and sends nothing; the change is reported here instead.
  if (l->Current != before) SendRowChanged(l);
}

// Limits the new top to 0..Rows - Visible: with 20 rows and 5 visible, 18 becomes 15. The result
// tells whether the list moved, which SetCurrentRow and the drag code depend on; without a move
// nothing is repainted or notified.
bool List_ScrollTo(ListView* l, int32_t t) {
  if (t < 0) t = 0;
  if (t + l->Visible > l->Rows) t = l->Rows - l->Visible;
  if (t == l->Top) return false;
  l->Top = t;
  Gadget_Invalidate(ListView_Gadget(l), nullptr);
  Node_Notify(ListView_Node(l), SCROLL_PARAM_V);
  return true;
}

int32_t List_HitTest(ListView* l, Point p, bool* inCheck) {
  Gadget* g = ListView_Gadget(l);
  if (inCheck) *inCheck = false;
  if (p.x < 0 || p.y < 0 || p.x >= Gadget_Width(g) || p.y >= Gadget_Height(g) || l->RowHeight <= 0) return -1;
  // With a row height of 20 and Top 3, y 45 is slot 2 and gives row 5. The result may be the
  // partly shown row just past Visible.
  const int32_t row = p.y / l->RowHeight + l->Top;
  if (row >= l->Rows) return -1;
  // Only multiple-choice lists have a check zone. It is the whole row for a plain check box, and
  // just the strip by the check edge with ROW_CHECK_ZONE.
  if (inCheck && l->Multiple) {
    const uint32_t s = Vmt(l)->GetRowStyle(l, row);
    *inCheck = (s & ROW_CHECK_BOX) && (!(s & ROW_CHECK_ZONE) || NearCheckEdge(l, p));
  }
  return row;
}

ErrorCode ListView_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  ListView* l = AsList(g);
  switch (code) {
    case UIEV_POINTER_DOWN: case UIEV_POINTER_UP: case UIEV_POINTER_MOVE: case UIEV_POINTER_CANCEL:
      return HandlePointer(l, code, reinterpret_cast<const PointerEvent*>(arg));
    case UIEV_KEY_DOWN: case UIEV_KEY_UP: case UIEV_HOTKEY:
      // A key event without data goes on to the control's handler, as do wheel and character
      // events without data.
      if (arg) return HandleKey(l, code, reinterpret_cast<const KeyEvent*>(arg));
      break;
    case UIEV_WHEEL:
      if (arg) {
        // Flags carries the wheel's steps here, read as signed so that the list can go both ways,
        // one row a step. The current row stays as it is.
        const auto steps = static_cast<int32_t>(reinterpret_cast<const PointerEvent*>(arg)->Flags);
        (void)List_ScrollTo(l, l->Top + steps);
        return ERR_NONE;
      }
      break;
    case UIEV_KEY_CHAR:
      if (arg) {
        TypeAhead(l, static_cast<char16_t>(reinterpret_cast<const KeyEvent*>(arg)->Code & 0xFFFF));
        return ERR_NONE;
      }
      break;
    default:
      break;
  }
  return Control_HandleEvent(g, code, arg, out);
}

#define LIST_NODE(id, name, member, filter)                                                \
  MetaName((id), (name)), MetaType((id), TYPE_NODE), MetaClassFilter((id), (filter)),     \
      META_STORE((id), TYPE_NODE, ListView, member), MetaPostSet<Repaint>(id)
// These params live in the gadget's Flags word rather than in a field of their own. They change
// only how the list looks, so a repaint is enough.
#define LIST_BIT(id, name, bit)                                                             \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit)), \
      MetaPostSet<Repaint>(id)

// Binds params and slots to the class, which derives from the scroll area. Params that affect row
// geometry use Remeasure and the purely visual ones Repaint; Rows has its own setter because it
// must clamp and lay out again. The Base slots are defaults for a derived class to replace with
// its own data, while SetCurrentRow is fully working as it is.
const MetaEntry g_ListViewClass[] = {
    MetaClass(CLASS_LIST_VIEW),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<ListView>(),
    MetaVmtSize<ListViewVmt>(),
    MetaCreate<ListCreate>(),
    MetaName(LIST_PARAM_ROWS, u"Rows"),
    MetaType(LIST_PARAM_ROWS, TYPE_INT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaSet<SetRows>(LIST_PARAM_ROWS),
    META_STORE(LIST_PARAM_ROWS, TYPE_INT, ListView, Rows),
    LIST_NODE(LIST_PARAM_CHECKED, u"Checked", CheckedGadget, FOURCC("UIGD")),
    LIST_NODE(LIST_PARAM_UNCHECKED, u"UnChecked", UncheckedGadget, FOURCC("UIGD")),
    LIST_NODE(LIST_PARAM_FOCUS_BACK, u"FocusBack", FocusBack, FOURCC("UIGD")),
    LIST_NODE(LIST_PARAM_STYLE_SELECTED, u"Style_Selected", StyleSelected, CLASS_STYLE),
    LIST_NODE(LIST_PARAM_STYLE_FOCUS, u"Style_Focus", StyleFocus, CLASS_STYLE),
    LIST_NODE(LIST_PARAM_STYLE_PUSHED, u"Style_Pushed", StylePushed, CLASS_STYLE),
    LIST_NODE(LIST_PARAM_STYLE_STAND_OUT, u"Style_StandOut", StyleStandOut, CLASS_STYLE),
    LIST_NODE(LIST_PARAM_STYLE_SEPARATOR, u"Style_Separator", StyleSeparator, CLASS_STYLE),
    MetaName(LIST_PARAM_MULTIPLE, u"Multiple"),
    MetaType(LIST_PARAM_MULTIPLE, TYPE_BOOL),
    META_STORE(LIST_PARAM_MULTIPLE, TYPE_BOOL, ListView, Multiple),
    MetaPostSet<Repaint>(LIST_PARAM_MULTIPLE),
    MetaName(LIST_PARAM_FIXED_HEIGHT, u"FixedHeight"),
    MetaType(LIST_PARAM_FIXED_HEIGHT, TYPE_BOOL),
    META_STORE(LIST_PARAM_FIXED_HEIGHT, TYPE_BOOL, ListView, FixedHeight),
    MetaPostSet<Remeasure>(LIST_PARAM_FIXED_HEIGHT),
    MetaName(LIST_PARAM_ROW_HEIGHT, u"RowHeight"),
    MetaType(LIST_PARAM_ROW_HEIGHT, TYPE_INT),
    META_STORE(LIST_PARAM_ROW_HEIGHT, TYPE_INT, ListView, RowHeightParam),
    MetaPostSet<Remeasure>(LIST_PARAM_ROW_HEIGHT),
    LIST_BIT(LIST_PARAM_SOLID, u"Solid", GADGET_OPAQUE),
    LIST_BIT(LIST_PARAM_CHECK_LIST, u"CheckList", LIST_CHECK_LIST),
    MetaName(LIST_PARAM_NONE, u"None"),
    MetaType(LIST_PARAM_NONE, TYPE_EVENT),
    MetaEvent<CheckNone>(LIST_PARAM_NONE),
    MetaName(LIST_PARAM_ALL, u"All"),
    MetaType(LIST_PARAM_ALL, TYPE_EVENT),
    MetaEvent<CheckEvery>(LIST_PARAM_ALL),
    MetaName(LIST_PARAM_PUSH, u"Push"),
    MetaType(LIST_PARAM_PUSH, TYPE_EVENT),
    MetaEvent<PushEvent>(LIST_PARAM_PUSH),
    META_METHOD(GadgetVmt, HandleEvent, ListView_HandleEvent),
    META_METHOD(GadgetVmt, SetDetached, ListSetDetached),
    META_METHOD(GadgetVmt, SetRect, ListSetRect),
    META_METHOD(GadgetVmt, Paint, ListPaint),
    META_METHOD(ScrollAreaVmt, GetScroll, GetScroll),
    META_METHOD(ScrollAreaVmt, SetScroll, SetScroll),
    META_METHOD(ScrollAreaVmt, GetPage, GetPage),
    META_METHOD(ScrollAreaVmt, ScrollBy, ScrollBy),
    META_METHOD(ListViewVmt, GetColumnWidth, BaseColumnWidth),
    META_METHOD(ListViewVmt, IsChecked, BaseIsChecked),
    META_METHOD(ListViewVmt, SetChecked, BaseSetChecked),
    META_METHOD(ListViewVmt, GetCell, BaseGetCell),
    META_METHOD(ListViewVmt, PushRow, BasePushRow),
    META_METHOD(ListViewVmt, GetRowStyle, BaseRowStyle),
    META_METHOD(ListViewVmt, SetCurrentRow, SetCurrentRow),
    MetaEnd(CLASS_SCROLL_AREA),
};

#undef LIST_NODE
#undef LIST_BIT
