// Fill, circle, polygon, label and counter.
#include "ui/controls/drawables.h"

#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"

namespace {

// The drawable's Style replaces the canvas's for its own painting.
class StyleScope {
 public:
  // Saves the canvas's style before the body can replace it, so the destructor restores the right
  // one even when scopes nest.
  StyleScope(Canvas* canvas, Node* style) : canvas_(canvas), old_(canvas->Style) {
    // A drawable without a Style paints with whatever style the canvas already carries.
    if (style) canvas->Style = style;
  }
  // Runs on scope exit. The paint methods close the scope before calling GadgetBase_Paint, so the
  // base painting sees the canvas's own style again.
  ~StyleScope() { canvas_->Style = old_; }
  StyleScope(const StyleScope&) = delete;
  StyleScope& operator=(const StyleScope&) = delete;

 private:
  Canvas* canvas_;
  Node* old_;
};

// The cast holds only for gadgets whose record starts with a Drawable, since Gadget is its first
// member. Do not call it for a counter.
Node* StyleOf(Gadget* g) { return reinterpret_cast<Drawable*>(g)->Style; }

// The nearest float-aligned gadget from g up, through aligned ancestors.
void InvalidateFloat(Gadget* g) {
  while (g && Gadget_GetAlign(g) != ALIGN_FLOAT) g = Gadget_Parent(g);
  // The loop ends with NULL when no ancestor floats, and then nothing is invalidated here.
  if (g) Gadget_Invalidate(g, nullptr);
}

// Runs after Style is stored. An inactive gadget is not repainted.
ErrorCode DrawableStyleChanged(Drawable* d) {
  if (d->Base.Flags & GADGET_ACTIVE) Gadget_Invalidate(&d->Base, nullptr);
  return ERR_NONE;
}

// --- counter ------------------------------------------------------------------------

void CounterFire(Gadget* owner, GadgetTimer* timer) {
  // Gadget is the first member of Counter, so the timer's owner pointer is also the counter's.
  auto* c = reinterpret_cast<Counter*>(owner);
  // Pos runs through 0 .. Count - 1: with Count 3 it goes 0, 1, 2, 0. A Count of 0 or 1 keeps it
  // at 0, though listeners are still notified on each tick.
  if (++c->Pos >= c->Count) c->Pos = 0;
  Node_Notify(Gadget_Node(owner), COUNTER_PARAM_POS);
  // Each firing starts the next one, so the clock stops by itself once the counter is inactive or
  // hidden. Period is read afresh here, which is how a changed period reaches a counter that is
  // already running.
  if ((owner->Flags & GADGET_ACTIVE) && Gadget_IsShown(owner)) (void)Timer_Start(timer, c->Period);
}

// Brings the timer in line with the counter's state. It can be called at any time and repeatedly:
// it acts only when the wanted state and the timer's state differ.
void CounterUpdate(Counter* c) {
  Gadget* g = &c->Base;
  // All three conditions must hold. A Period of zero or less means a stopped clock.
  const bool run = (g->Flags & GADGET_ACTIVE) && Gadget_IsShown(g) && c->Period > 0;
  GadgetTimer* timer = Gadget_GetTimer(g, CounterFire);
  if (!timer) return;
  // A running timer is left alone, so repeated updates do not push back the next step.
  if (run && !Timer_IsRunning(timer)) (void)Timer_Start(timer, c->Period);
  else if (!run && Timer_IsRunning(timer)) (void)Timer_Stop(timer);
}

void CounterActivate(Gadget* g) {
  // The base step comes first because CounterUpdate decides by the gadget's active flag.
  GadgetBase_Activate(g);
  CounterUpdate(reinterpret_cast<Counter*>(g));
}

void CounterDeactivate(Gadget* g) {
  // Same order as in CounterActivate: the update must see the state after the base class has
  // deactivated the gadget, so that it stops the timer.
  GadgetBase_Deactivate(g);
  CounterUpdate(reinterpret_cast<Counter*>(g));
}

ErrorCode CounterEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  // The base handler runs first and its result is returned unchanged; the timer update only
  // follows a change of visibility.
  const ErrorCode err = GadgetBase_HandleEvent(g, code, arg, out);
  if (code == UIEV_VISIBLE_CHANGED) CounterUpdate(reinterpret_cast<Counter*>(g));
  return err;
}

// Setting Period to zero or less stops the clock, and a positive one starts a counter that was
// waiting for it. When the timer is already running, the new period applies from the next firing.
ErrorCode CounterPeriodChanged(Counter* c) {
  CounterUpdate(c);
  return ERR_NONE;
}

// --- fill, circle, polygon ----------------------------------------------------------------

// A fill covers what lies under it; circles and polygons let it show. The
// bit is added to the gadget's flags (a default of the flags word would
// clear the Visible bit the gadget set on creation).
ErrorCode FillCreate(Gadget* g) {
  g->Flags |= GADGET_OPAQUE;
  return ERR_NONE;
}
ErrorCode ShapeCreate(Gadget* g) {
  // Or-ed in, as in FillCreate, to keep the flags that are already set.
  g->Flags |= GADGET_TRANSLUCENT;
  return ERR_NONE;
}


void FillPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  {
    StyleScope scope(c, StyleOf(g));
    // Both rectangles are in canvas coordinates, so their intersection is the part of the fill
    // that needs painting.
    const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
    if (!UiRect_IsEmpty(r)) c->FillRect(c, &r);
  }
  // Outside the scope's block on purpose: the base painting must not inherit this gadget's Style.
  GadgetBase_Paint(g, c, clip);
}

void CirclePaint(Gadget* g, Canvas* c, const UiRect* clip) {
  {
    StyleScope scope(c, StyleOf(g));
    const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
    // The oval always takes the gadget's full bounds, while r only limits which pixels are
    // touched. Building it from r would squash the circle whenever just a part is repainted.
    const int16_t oval[4] = {g->Left, g->Top, g->Right, g->Bottom};
    // FillEllipse is an optional canvas operation; on a canvas without it the circle is left out
    // and only the base painting happens.
    if (!UiRect_IsEmpty(r) && c->FillEllipse) c->FillEllipse(c, &r, oval);
  }
  GadgetBase_Paint(g, c, clip);
}

void PolygonPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  auto* p = reinterpret_cast<Polygon*>(g);
  // A point takes two 16-bit values, 4 bytes, so an array of 12 bytes gives 3 points. Leftover
  // bytes that do not make a whole point are ignored.
  const size_t count = Array_Size(&p->Points) / (2 * sizeof(int16_t));
  // Nothing is drawn without points or on a canvas that has no FillPolygon.
  if (count && c->FillPolygon) {
    StyleScope scope(c, StyleOf(g));
    // Works on a copy, because the stored points stay relative to the gadget's top left and must
    // survive a move of the gadget.
    std::vector<int16_t> points(Array_Data<int16_t>(&p->Points), Array_Data<int16_t>(&p->Points) + 2 * count);
    for (size_t i = 0; i < count; ++i) {
      // Shifts from gadget to canvas coordinates: x = 5 with Left = 100 becomes 105.
      points[2 * i] = static_cast<int16_t>(points[2 * i] + g->Left);
      points[2 * i + 1] = static_cast<int16_t>(points[2 * i + 1] + g->Top);
    }
    c->FillPolygon(c, clip, points.data(), static_cast<int32_t>(count));
  }
  GadgetBase_Paint(g, c, clip);
}

void PolygonMinSize(Gadget* g, MinSize* size) {
  // The base size is the floor; the points can only raise it.
  GadgetBase_GetMinSize(g, size);
  auto* p = reinterpret_cast<Polygon*>(g);
  const size_t count = Array_Size(&p->Points) / (2 * sizeof(int16_t));
  if (!count) return;
  // Both bounds start at 0, so the gadget's own origin always counts. Points with x from 10 to 30
  // need a width of 30, not 20, since they are painted 10 to the right of Left; x from -5 to 20
  // needs 25.
  int32_t lo[2] = {0, 0}, hi[2] = {0, 0};
  const int16_t* points = Array_Data<int16_t>(&p->Points);
  for (size_t i = 0; i < count; ++i)
    for (int axis = 0; axis < 2; ++axis) {
      const int32_t v = points[2 * i + axis];
      if (v < lo[axis]) lo[axis] = v;
      if (v > hi[axis]) hi[axis] = v;
    }
  if (size->Width < hi[0] - lo[0]) size->Width = hi[0] - lo[0];
  if (size->Height < hi[1] - lo[1]) size->Height = hi[1] - lo[1];
}

ErrorCode PolygonSetPoints(Polygon* p, uint32_t, const void* data, size_t size) {
  // Anything but a whole Array record, null included, empties the polygon and counts as success.
  if (!data || size != sizeof(Array)) {
    Array_Free(&p->Points);
    return ERR_NONE;
  }
  const auto* given = static_cast<const Array*>(data);
  // Counts whole points only, so an odd trailing value is dropped before the limit is checked in
  // Polygon_SetPoints.
  const size_t count = Array_Size(given) / (2 * sizeof(int16_t));
  return Polygon_SetPoints(p, Array_Data<int16_t>(given), static_cast<int32_t>(count));
}

// --- label ----------------------------------------------------------------------------------

void LabelPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  auto* l = reinterpret_cast<Label*>(g);
  // A label without a usable Style draws no text, in line with Label_Measure, which gives it a
  // size of 0 x 0.
  if (Style_From(l->Base.Style)) {
    StyleScope scope(c, l->Base.Style);
    int32_t x = g->Left, y = g->Top;
    // Width already includes both borders, so the bordered box is aligned first and the border
    // added afterwards. With Left 10, Right 110, Width 40 and HBorder 5, centering gives 40 and
    // the text starts at 45; its 30 units end at 75, evenly around 60.
    if (l->HAlign == LABEL_CENTER) x = (g->Left + g->Right - l->Width) / 2;
    else if (l->HAlign == LABEL_END) x = g->Right - l->Width;
    if (l->VAlign == LABEL_CENTER) y = (g->Top + g->Bottom - l->Height) / 2;
    else if (l->VAlign == LABEL_END) y = g->Bottom - l->Height;
    // Steps from the corner of the bordered box to the text itself. This applies to all
    // alignments, so end-aligned text keeps its border on the right and bottom.
    x += l->HBorder;
    y += l->VBorder;
    const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
    if (!UiRect_IsEmpty(r)) c->DrawText(c, &r, l->Text, Point{x, y});
  }
  GadgetBase_Paint(g, c, clip);
}

void LabelMinSize(Gadget* g, MinSize* size) {
  // Raises the base size to the cached measurement; no text is measured here, so Label_Measure
  // must have run before the layout asks.
  GadgetBase_GetMinSize(g, size);
  auto* l = reinterpret_cast<Label*>(g);
  if (size->Width < l->Width) size->Width = l->Width;
  if (size->Height < l->Height) size->Height = l->Height;
}

ErrorCode LabelSetText(Label* l, uint32_t, const void* data, size_t size) {
  char16_t text[MAXPATH];
  gadget_detail::CopyParamText(text, MAXPATH, data, size);
  // Setting the same text again costs no notification, measurement or repaint.
  if (std::memcmp(text, l->Text, sizeof(text)) == 0) return ERR_NONE;
  std::memcpy(l->Text, text, sizeof(text));
  // Text is stored before the notification, so a listener that reads the param gets the new
  // string.
  Node_Notify(Gadget_Node(&l->Base.Base), LABEL_PARAM_TEXT);
  Label_Measure(l, false);
  // Needed besides the measurement: a new text of the same size still has to be painted.
  Gadget_Invalidate(&l->Base.Base, nullptr);
  return ERR_NONE;
}

// The cached size includes the borders, so a border change must refresh it.
ErrorCode LabelRemeasure(Label* l) {
  Label_Measure(l, false);
  return ERR_NONE;
}

void LabelSetDetached(Gadget* g, bool detached) {
  GadgetBase_SetDetached(g, detached);
  // Forced, because a label being attached must have a size even if its window is not live yet;
  // Label_Measure would otherwise return early.
  if (!detached) Label_Measure(reinterpret_cast<Label*>(g), true);
}

ErrorCode LabelSetSkip(Gadget* g, bool skip) {
  // Compares the state before and after the base call rather than trusting the argument, so only a
  // real change leads to a new measurement.
  const bool was = Gadget_IsSkipped(g);
  const ErrorCode err = GadgetBase_SetSkip(g, skip);
  if (was != Gadget_IsSkipped(g)) Label_Measure(reinterpret_cast<Label*>(g), false);
  return err;
}

}  // namespace

ErrorCode Polygon_SetPoints(Polygon* p, const int16_t* points, int32_t count) {
  // Checked before the array is touched: a refused call leaves the old points in place.
  if (count < 0 || count > POLYGON_MAX_POINTS) return ERR_INVALID_DATA;
  // From here on the old points are gone, also when the append fails. A count of 0 ends with an
  // empty polygon.
  Array_Clear(&p->Points);
  if (count && !Array_Append(&p->Points, points, static_cast<size_t>(count) * 2 * sizeof(int16_t), 0))
    return ERR_OUT_OF_MEMORY;
  // The minimum size is computed from the points, so both axes may change.
  Gadget_RequestLayout(&p->Base.Base, AXIS_BOTH);
  return ERR_NONE;
}

void Label_Measure(Label* l, bool force) {
  Gadget* g = &l->Base.Base;
  // Outside a live window the work is put off; LabelSetDetached forces a measurement when the
  // label is attached.
  if (!force && !Gadget_IsLive(g)) return;
  int32_t width = 0, height = 0;
  if (Style* s = Style_From(l->Base.Style)) {
    (void)Gadget_ChangeFlags(g, GADGET_TRANSLUCENT, s->BackColor == STYLE_NO_COLOR);
    (void)Gadget_ChangeFlags(g, GADGET_OPAQUE, s->BackColor != STYLE_NO_COLOR);
    // Empty text is measured as one space, so a blank label keeps the height of a line and the
    // layout does not jump when text arrives.
    Style_MeasureText(s, l->Text[0] ? l->Text : u" ", &width, &height);
    width += 2 * l->HBorder;
    height += 2 * l->VBorder;
  }
  // Must be taken before Height is overwritten below.
  const bool heightChanged = height != l->Height;
  l->Width = static_cast<int16_t>(width);
  l->Height = static_cast<int16_t>(height);
  // A forced call only refreshes the cached size and leaves layout and repaint to its caller.
  if (force) return;
  // Text changes mostly affect the width, so the vertical layout is redone only when the height
  // differs.
  Gadget_RequestLayout(g, heightChanged ? AXIS_BOTH : AXIS_X);
  InvalidateFloat(g);
}

// The Style param for a record that has a Style member: its name, its type, the class it accepts
// and where it is stored.
#define DRAWABLE_STYLE(Record)                                                                          \
  MetaName(GADGET_PARAM_STYLE, u"Style"), MetaType(GADGET_PARAM_STYLE, TYPE_NODE),                      \
      MetaClassFilter(GADGET_PARAM_STYLE, CLASS_STYLE), META_STORE(GADGET_PARAM_STYLE, TYPE_NODE, Record, Style)

// Each block runs from MetaClass to MetaEnd, which names the parent class. MetaEnd's second
// argument is true for each block except the last, so a block appended at the end must pass the
// flag on to its predecessor.
const MetaEntry g_DrawableClasses[] = {
    MetaClass(CLASS_COUNTER),
    MetaSize<Counter>(),
    MetaText(CTEXT_NAME, u"counter"),
    MetaName(COUNTER_PARAM_POS, u"Pos"),
    MetaType(COUNTER_PARAM_POS, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(COUNTER_PARAM_POS, TYPE_INT, Counter, Pos),
    MetaOptions(COUNTER_PARAM_POS, POPT_NOTIFY),
    MetaName(COUNTER_PARAM_COUNT, u"Count"),
    MetaType(COUNTER_PARAM_COUNT, TYPE_INT),
    META_STORE(COUNTER_PARAM_COUNT, TYPE_INT, Counter, Count),
    MetaName(COUNTER_PARAM_PERIOD, u"Period"),
    MetaType(COUNTER_PARAM_PERIOD, TYPE_TICK),
    META_STORE(COUNTER_PARAM_PERIOD, TYPE_TICK, Counter, Period),
    MetaPostSet<CounterPeriodChanged>(COUNTER_PARAM_PERIOD),
    META_METHOD(GadgetVmt, HandleEvent, CounterEvent),
    META_METHOD(GadgetVmt, Activate, CounterActivate),
    META_METHOD(GadgetVmt, Deactivate, CounterDeactivate),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_DRAWABLE),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Drawable>(),
    DRAWABLE_STYLE(Drawable),
    MetaPostSet<DrawableStyleChanged>(GADGET_PARAM_STYLE),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_FILL),
    MetaSize<Drawable>(),
    MetaText(CTEXT_NAME, u"fill"),
    MetaCreate<FillCreate>(),
    META_METHOD(GadgetVmt, Paint, FillPaint),
    MetaEnd(CLASS_DRAWABLE, true),

    MetaClass(CLASS_CIRCLE),
    MetaSize<Drawable>(),
    MetaText(CTEXT_NAME, u"circle"),
    MetaCreate<ShapeCreate>(),
    META_METHOD(GadgetVmt, Paint, CirclePaint),
    MetaEnd(CLASS_DRAWABLE, true),

    MetaClass(CLASS_POLYGON),
    MetaSize<Polygon>(),
    MetaText(CTEXT_NAME, u"poly"),
    MetaCreate<ShapeCreate>(),
    MetaName(POLYGON_PARAM_POINTS, u"Points"),
    MetaType(POLYGON_PARAM_POINTS, TYPE_ARRAY),
    MetaArrayItem(POLYGON_PARAM_POINTS, TYPE_POINT16),
    MetaSet<PolygonSetPoints>(POLYGON_PARAM_POINTS),
    META_STORE(POLYGON_PARAM_POINTS, TYPE_ARRAY, Polygon, Points),
    META_METHOD(GadgetVmt, Paint, PolygonPaint),
    META_METHOD(GadgetVmt, GetMinSize, PolygonMinSize),
    MetaEnd(CLASS_DRAWABLE, true),

    MetaClass(CLASS_LABEL),
    MetaSize<Label>(),
    MetaText(CTEXT_NAME, u"label"),
    MetaName(LABEL_PARAM_TEXT, u"Text"),
    MetaType(LABEL_PARAM_TEXT, TYPE_STRING | TFLAG_NOTIFIES),
    MetaSet<LabelSetText>(LABEL_PARAM_TEXT),
    META_STORE_STRING(LABEL_PARAM_TEXT, Label, Text),
    MetaName(LABEL_PARAM_HALIGN, u"HAlign"),
    MetaType(LABEL_PARAM_HALIGN, Type_WithFormat(TYPE_INT8, DISPLAY_KEYWORDS)),
    MetaKeywords(LABEL_PARAM_HALIGN, u"left,center,right"),
    META_STORE(LABEL_PARAM_HALIGN, TYPE_INT8, Label, HAlign),
    MetaName(LABEL_PARAM_VALIGN, u"VAlign"),
    MetaType(LABEL_PARAM_VALIGN, Type_WithFormat(TYPE_INT8, DISPLAY_KEYWORDS)),
    MetaKeywords(LABEL_PARAM_VALIGN, u"top,center,bottom"),
    META_STORE(LABEL_PARAM_VALIGN, TYPE_INT8, Label, VAlign),
    MetaName(LABEL_PARAM_HBORDER, u"HBorder"),
    MetaType(LABEL_PARAM_HBORDER, Type_WithFormat(TYPE_INT16, DISPLAY_XLENGTH)),
    META_STORE(LABEL_PARAM_HBORDER, TYPE_INT16, Label, HBorder),
    MetaPostSet<LabelRemeasure>(LABEL_PARAM_HBORDER),
    MetaName(LABEL_PARAM_VBORDER, u"VBorder"),
    MetaType(LABEL_PARAM_VBORDER, Type_WithFormat(TYPE_INT16, DISPLAY_YLENGTH)),
    META_STORE(LABEL_PARAM_VBORDER, TYPE_INT16, Label, VBorder),
    MetaPostSet<LabelRemeasure>(LABEL_PARAM_VBORDER),
    MetaName(LABEL_PARAM_ANIM_SCROLL, u"AnimScroll"),
    MetaType(LABEL_PARAM_ANIM_SCROLL, TYPE_BIT),
    META_STORE(LABEL_PARAM_ANIM_SCROLL, TYPE_BIT, Gadget, Flags),
    MetaBit(LABEL_PARAM_ANIM_SCROLL, LABEL_ANIM_SCROLL),
    MetaPostSet<LabelRemeasure>(LABEL_PARAM_ANIM_SCROLL),
    META_METHOD(GadgetVmt, Paint, LabelPaint),
    META_METHOD(GadgetVmt, GetMinSize, LabelMinSize),
    META_METHOD(GadgetVmt, SetDetached, LabelSetDetached),
    META_METHOD(GadgetVmt, SetSkip, LabelSetSkip),
    MetaEnd(CLASS_DRAWABLE),
};

#undef DRAWABLE_STYLE
