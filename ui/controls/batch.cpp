// Batches of buttons and running them by name.
#include "ui/controls/batch.h"

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "ui/controls/control.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/internal.h"

namespace {

ErrorCode BatchDo(Gadget* g) { return Batch_Run(g); }

}  // namespace

ErrorCode Invisible_Create(Gadget* g) {
  g->Flags &= ~GADGET_VISIBLE;
  return ERR_NONE;
}

// The result of each push is dropped, so one failing button does not stop those after it.
ErrorCode Batch_Run(Gadget* batch) {
  // A push can run a script that changes the tree, so the children are gathered here before the
  // first button is pushed.
  gadget_detail::HeldChildren children(batch);
  for (Gadget* c : children)
    if (Button* b = Button_From(Gadget_Node(c)); b && !Gadget_IsSkipped(c)) (void)Button_CallPush(b);
  return ERR_NONE;
}

ErrorCode Desk_RunBatch(const void* anyNode, const char16_t* name) {
  DesktopBase* desk = Desk_Find(anyNode);
  if (!desk || !name) return ERR_NONE;
  // Returns at the first batch whose name matches; a second one of the same name further down the
  // list is not run.
  for (Gadget* c = Gadget_FirstChild(Desktop_Gadget(desk)); c; c = Gadget_Next(c)) {
    if (!Node_IsA(Gadget_Node(c), CLASS_BATCH)) continue;
    // A batch without a name answers null here and is passed over.
    const char16_t* own = Tree_Name(&c->Base);
    if (own && Wcs_AsciiIEqual(own, name)) return Batch_Run(c);
  }
  return ERR_NONE;
}

const MetaEntry g_BatchClass[] = {
    MetaClass(CLASS_BATCH),
    MetaSize<Gadget>(),
    MetaText(CTEXT_NAME, u"Batch"),
    MetaCreate<Invisible_Create>(),
    MetaName(BATCH_PARAM_DO, u"Do"),
    MetaType(BATCH_PARAM_DO, TYPE_EVENT),
    MetaEvent<BatchDo>(BATCH_PARAM_DO),
    MetaEnd(FOURCC("UIGD")),
};
