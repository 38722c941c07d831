// The image: paints its bitmap and follows the bitmap's loading.
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "ui/gadget/data_holder.h"
#include "ui/gadget/style.h"

namespace {

// Shows a bitmap held by another node and keeps the gadget's flags and layout in step with that
// bitmap's loading. Src is the bitmap in use, while Listened and Listening record the load
// listener, which is added on activation or when an active image changes its source. A second
// listener watches Src for deletion from one source change to the next. Painting and measuring ask
// the bitmap first-hand through its own method table and combine the result with the base
// gadget's.
Image* AsImage(Gadget* g) { return reinterpret_cast<Image*>(g); }
DataHolder* SrcOf(Image* im) { return Data_From(im->Src); }

// The nearest float-aligned gadget from g up, through aligned ancestors.
void InvalidateFloat(Gadget* g) {
  while (g && Gadget_GetAlign(g) != ALIGN_FLOAT) g = Gadget_Parent(g);
  if (g) Gadget_Invalidate(g, nullptr);
}

// Clears both bits before copying, so a bitmap that is no longer opaque does not leave the old bit
// behind.
void CopyBitmapFlags(Image* im, DataHolder* src) {
  const uint32_t bits = GADGET_OPAQUE | GADGET_TRANSLUCENT;
  Gadget* g = &im->Base;
  g->Flags = (g->Flags & ~bits) | (Data_Gadget(src)->Flags & bits);
}

int OnSrcLoaded(void* data) {
  Image* im = static_cast<Image*>(data);
  DataHolder* src = SrcOf(im);
  // Being called does not prove that the load is complete, so the flag decides.
  if (!src || !(Data_Gadget(src)->Flags & DATA_LOADED)) return 0;
  CopyBitmapFlags(im, src);
  Gadget_RequestLayout(&im->Base, AXIS_BOTH);
  InvalidateFloat(&im->Base);
  return 0;
}

void Listen(Image* im, bool on) {
  // Removes an existing registration first, so a repeated call cannot register the callback twice.
  if (im->Listening) {
    Node_RemoveListener(im->Listened, DATA_PARAM_LOADED, OnSrcLoaded, im);
    im->Listening = 0;
    im->Listened = nullptr;
  }
  if (on && SrcOf(im)) {
    // Both fields are filled in before the registration, because the callback may run within it.
    im->Listened = im->Src;
    im->Listening = 1;
    Node_AddListenerAndCall(im->Listened, DATA_PARAM_LOADED, OnSrcLoaded, im);
  }
}

// A deleted bitmap takes the image's reference to it along.
int OnSrcDeleted(void* data) {
  Image* im = static_cast<Image*>(data);
  // Clearing the fields keeps Listen and ImageDelete from later removing listeners from a node
  // that is gone.
  im->Listening = 0;
  im->Listened = nullptr;
  im->Src = nullptr;
  return 0;
}

// Called after Src has been replaced, which is why the old node comes in separately.
void WatchSrc(Image* im, Node* old) {
  if (old) Node_RemoveListener(old, PARAM_DELETED, OnSrcDeleted, im);
  if (im->Src) Node_AddListener(im->Src, PARAM_DELETED, OnSrcDeleted, im);
}

void LoadSrc(Image* im) {
  if (DataHolder* src = SrcOf(im)) (void)Data_Vmt(src)->Load(src);
}

void ImageActivate(Gadget* g) {
  GadgetBase_Activate(g);
  Image* im = AsImage(g);
  DataHolder* src = SrcOf(im);
  if (!src) return;
  // A bitmap kept loaded needs no listener; its flags are copied at once.
  if (Data_Gadget(src)->Flags & DATA_KEEP_LOADED) CopyBitmapFlags(im, src);
  else Listen(im, true);
}

void ImageDeactivate(Gadget* g) {
  Listen(AsImage(g), false);
  GadgetBase_Deactivate(g);
}

void ImageSetDetached(Gadget* g, bool detached) {
  GadgetBase_SetDetached(g, detached);
  if (!detached) LoadSrc(AsImage(g));
}

void ImageDelete(Image* im) {
  // Both registrations carry im as their data, so they must end before the record does.
  Listen(im, false);
  if (im->Src) Node_RemoveListener(im->Src, PARAM_DELETED, OnSrcDeleted, im);
}

ErrorCode ImageSetSrc(Image* im, uint32_t, const void* data, size_t size) {
  Node* src = nullptr;
  // A missing value or one of another size leaves src null, which clears the image.
  if (data && size == sizeof(Node*)) std::memcpy(&src, data, sizeof(src));
  Node* old = im->Src;
  if (src == old) return ERR_NONE;
  if (im->Listening) Listen(im, false);
  im->Src = src;
  WatchSrc(im, old);
  Gadget* g = &im->Base;
  if (g->Flags & GADGET_ACTIVE) Listen(im, true);
  // A skipped gadget puts off loading until ImageSetDetached is called with false.
  if (!Gadget_IsSkipped(g)) LoadSrc(im);
  Gadget_RequestLayout(g, AXIS_BOTH);
  return ERR_NONE;
}

void ImagePaint(Gadget* g, Canvas* c, const UiRect* clip) {
  Image* im = AsImage(g);
  if (DataHolder* src = SrcOf(im)) {
    Gadget* bitmap = Data_Gadget(src);
    const int32_t dx = g->Left + im->OfsLeft, dy = g->Top + im->OfsTop;
    Node* oldStyle = c->Style;
    if (bitmap->Flags & BITMAP_ALPHA_MAP) c->Style = im->Style;
    c->OriginX += dx;
    c->OriginY += dy;
    // The clip moves against the origin and so covers the same pixels: with dx 10, a left edge of
    // 15 becomes 5.
    const UiRect moved = UiRect_Offset(*clip, -dx, -dy);
    Gadget_Vmt(bitmap)->Paint(bitmap, c, &moved);
    c->OriginX -= dx;
    c->OriginY -= dy;
    c->Style = oldStyle;
  }
  // The base paints last, over the bitmap, with the canvas restored.
  GadgetBase_Paint(g, c, clip);
}

void ImageMinSize(Gadget* g, MinSize* size) {
  GadgetBase_GetMinSize(g, size);
  if (DataHolder* src = SrcOf(AsImage(g))) {
    MinSize own{};
    Gadget_Vmt(Data_Gadget(src))->GetMinSize(Data_Gadget(src), &own);
    // Each axis keeps the larger value: a base of 40 by 20 and a bitmap of 32 by 32 give 40 by 32.
    if (size->Width < own.Width) size->Width = own.Width;
    if (size->Height < own.Height) size->Height = own.Height;
  }
}

}  // namespace

const MetaEntry g_ImageClass[] = {
    MetaClass(CLASS_IMAGE),
    MetaSize<Image>(),
    MetaText(CTEXT_NAME, u"img"),
    MetaDelete<ImageDelete>(),
    MetaName(IMAGE_PARAM_SRC, u"Src"),
    MetaType(IMAGE_PARAM_SRC, TYPE_NODE),
    MetaClassFilter(IMAGE_PARAM_SRC, CLASS_BITMAP),
    MetaSet<ImageSetSrc>(IMAGE_PARAM_SRC),  // before the store, or Set would only store
    META_STORE(IMAGE_PARAM_SRC, TYPE_NODE, Image, Src),
    MetaName(IMAGE_PARAM_OFS_LEFT, u"OfsLeft"),
    MetaType(IMAGE_PARAM_OFS_LEFT, Type_WithFormat(TYPE_INT, DISPLAY_XLENGTH)),
    META_STORE(IMAGE_PARAM_OFS_LEFT, TYPE_INT, Image, OfsLeft),
    MetaName(IMAGE_PARAM_OFS_TOP, u"OfsTop"),
    MetaType(IMAGE_PARAM_OFS_TOP, Type_WithFormat(TYPE_INT, DISPLAY_YLENGTH)),
    META_STORE(IMAGE_PARAM_OFS_TOP, TYPE_INT, Image, OfsTop),
    MetaName(GADGET_PARAM_STYLE, u"Style"),
    MetaType(GADGET_PARAM_STYLE, TYPE_NODE),
    MetaClassFilter(GADGET_PARAM_STYLE, CLASS_STYLE),
    META_STORE(GADGET_PARAM_STYLE, TYPE_NODE, Image, Style),
    META_METHOD(GadgetVmt, Activate, ImageActivate),
    META_METHOD(GadgetVmt, Deactivate, ImageDeactivate),
    META_METHOD(GadgetVmt, SetDetached, ImageSetDetached),
    META_METHOD(GadgetVmt, Paint, ImagePaint),
    META_METHOD(GadgetVmt, GetMinSize, ImageMinSize),
    MetaEnd(FOURCC("UIGD")),
};
