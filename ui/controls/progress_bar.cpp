// Progress bar and filler: linking, the share of the target's range and
// the filler's width.
#include "ui/controls/progress_bar.h"

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"

namespace {

// Keeps the filler child as wide as the target's share of its range. Inserting a filler links it
// and the bar both ways, and removing it undoes both links. Layout reads the ratio from the target
// and sizes the linked filler; a sync from the target runs that layout again and then repaints.
ProgressBar* AsBar(Gadget* g) { return reinterpret_cast<ProgressBar*>(g); }
Filler* AsFiller(TreeNode* t) {
  return Node_IsA(&t->Base, CLASS_FILLER) ? reinterpret_cast<Filler*>(t) : nullptr;
}

ErrorCode BarInsertChild(TreeNode* parent, TreeNode* child, TreeNode* before) {
  // The base inserts first, so a refused child is not linked. A filler inserted later takes over
  // as the one that layout sizes.
  const ErrorCode err = GadgetBase_InsertChild(parent, child, before);
  if (err != ERR_NONE) return err;
  if (Filler* f = AsFiller(child)) {
    ProgressBar* bar = reinterpret_cast<ProgressBar*>(parent);
    bar->Filler_ = f;
    f->Bar = bar;
  }
  return ERR_NONE;
}

ErrorCode BarRemoveChild(TreeNode* parent, TreeNode* child) {
  ProgressBar* bar = reinterpret_cast<ProgressBar*>(parent);
  // Only the linked filler clears the links; removing another child leaves them alone.
  if (Filler* f = AsFiller(child); f && bar->Filler_ == f) {
    bar->Filler_ = nullptr;
    f->Bar = nullptr;
  }
  return GadgetBase_RemoveChild(parent, child);
}

// The filler keeps its place from the layout, from the bar's left edge, and
// takes the share of the bar's width (none without a ratio).
void BarLayout(Gadget* g) {
  GadgetBase_Layout(g);
  ProgressBar* bar = AsBar(g);
  if (!bar->Filler_) return;
  int64_t pos = 0, range = 0;
  const int64_t width = Gadget_Width(g);
  const bool known = Control_GetTargetRatio(&bar->Base, &pos, &range) && range > 0;
  // With width 200, pos 30 and range 120 the filler gets 200 * 30 / 120 = 50. The product is
  // formed in 64 bits, and the range > 0 test above keeps the division from dividing by zero.
  const int32_t filled = known ? static_cast<int32_t>(width * pos / range) : 0;
  Gadget* filler = &bar->Filler_->Base;
  UiRect r = Gadget_Rect(filler);
  r.Left = 0;
  r.Right = filled;
  (void)Gadget_SetRect(filler, r);
}

void BarSync(Control* c) {
  Gadget* g = &c->Base;
  // A new value does not change the bar's own rect, so the layout that resizes the filler is
  // called directly, ahead of the repaint.
  Gadget_Layout(g);
  Gadget_Invalidate(g, nullptr);
}

ErrorCode FillerCreate(Filler* f) {
  Gadget* g = &f->Base;
  // Replaces only the alignment field and keeps the other flags.
  g->Flags = (g->Flags & ~GADGET_ALIGN_MASK) | (ALIGN_CENTER << GADGET_ALIGN_SHIFT);
  return ERR_NONE;
}

}  // namespace

ProgressBar* ProgressBar_From(Node* node) {
  return node && Node_IsA(node, CLASS_PROGRESS_BAR) ? reinterpret_cast<ProgressBar*>(node) : nullptr;
}

const MetaEntry g_ProgressBarClasses[] = {
    MetaClass(CLASS_PROGRESS_BAR),
    MetaSize<ProgressBar>(),
    MetaText(CTEXT_NAME, u"progressbar"),
    META_METHOD(TreeVmt, InsertChild, BarInsertChild),
    META_METHOD(TreeVmt, RemoveChild, BarRemoveChild),
    META_METHOD(GadgetVmt, Layout, BarLayout),
    META_METHOD(ControlVmt, SyncFromTarget, BarSync),
    MetaEnd(CLASS_CONTROL, true),

    MetaClass(CLASS_FILLER),
    MetaSize<Filler>(),
    MetaText(CTEXT_NAME, u"filler"),
    MetaCreate<FillerCreate>(),
    MetaEnd(FOURCC("UIGD")),
};
