// The desktop base: its params, the screen set-up, the image-format table,
// the skin list, the tick hooks and delayed release, freeing the skin tree
// and the load-and-run loop.
#include "ui/gadget/desktop.h"

#include <cstring>
#include <vector>

#include "base/clamp.h"
#include "engine/graph/codec.h"
#include "engine/graph/packet.h"
#include "engine/readers/raw_format.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/context/power.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/node_watch.h"
#include "ui/skin/loader.h"
#include "ui/gadget/timer.h"

using namespace gadget_detail;

namespace {

// Keeps the desktop's screen data and runs skins one after another. Desk_RunSkin frees the old
// tree, loads a package, finds its application window and runs that window; RequestReload sets
// Reload, saves the window's edges and closes the windows, so that Run returns and the loop goes
// round again. Desk_ApplyScreen and Desk_CollectImageFormats fill the screen format and the
// decoder table that bitmaps rely on. Nodes that must not be released on the spot wait in
// PendingRelease, which is emptied by a ticker, before a skin tree is deleted and when the desktop
// is deleted.
constexpr Tick kReleasePeriod = 50;
// Growth step for the decoder table: room for 32 rows at a time.
constexpr size_t kImageFormatBlock = 32 * sizeof(ImageFormatRow);
// 96 dpi in 16.16, the form in which DpiX and DpiY are kept.
constexpr int32_t kDpi96 = 96 << 16;

DesktopBase* AsDesktop(Node* n) { return reinterpret_cast<DesktopBase*>(n); }

// --- method table ---------------------------------------------------------------

// The device's screen as a VideoFormat.
void BaseGetScreen(DesktopBase* desk, VideoFormat* out) {
  *out = VideoFormat{};
  DeviceScreen screen{};
  Platform_GetScreen(Node_Context(Desktop_Node(desk)), &screen);
  out->Width = screen.Width;
  out->Height = screen.Height;
  PixelFormat& pf = out->Pixel;
  pf.BitCount = screen.Bits;
  // A paletted screen has no channel masks to copy. Desk_ApplyScreen replaces such a format before
  // anyone paints with it.
  if (screen.Palette) {
    pf.Flags = PF_PALETTE;
  } else {
    pf.Flags = PF_RGB;
    pf.RMask = screen.RMask;
    pf.GMask = screen.GMask;
    pf.BMask = screen.BMask;
  }
  (void)PixFmt_ComputePitch(out);
}

// Default for a desktop class that does not supply its own: 96 dpi on both axes, so nothing is
// scaled.
void BaseGetScreenDpi(DesktopBase*, int32_t* dpiX, int32_t* dpiY) {
  *dpiX = kDpi96;
  *dpiY = kDpi96;
}

void BaseSetCursorFor(DesktopBase*, Gadget*) {}

// --- life --------------------------------------------------------------------------

void ReleasePending(DesktopBase* desk) {
  // Released from a copy: a node's release may queue more.
  std::vector<Node*> nodes(Array_Data<Node*>(&desk->PendingRelease),
                           Array_Data<Node*>(&desk->PendingRelease) + Array_Count<Node*>(&desk->PendingRelease));
  // Cleared before the first release, so a node queued during the loop waits for the next pass and
  // none is released twice.
  Array_Clear(&desk->PendingRelease);
  for (Node* n : nodes) Node_Release(n);
}

// The queue is emptied in a loop because releasing a node may queue another. The arrays are freed
// only after that, since a late entry would still be appended to them.
void DeskDelete(DesktopBase* desk) {
  NodeWatch_Set(&desk->App, nullptr);
  while (Array_Size(&desk->PendingRelease)) ReleasePending(desk);
  Array_Free(&desk->PendingRelease);
  Array_Free(&desk->ImageFormats);
}

int ReleaseTick(void* data) {
  ReleasePending(static_cast<DesktopBase*>(data));
  return 0;
}

// --- params ------------------------------------------------------------------------

ErrorCode RequestReload(DesktopBase* desk) {
  // Without a usable application window there is nothing to close and restart, so the request is
  // dropped. A changed Skin is still stored, and Desk_RunSkin reads it on its next pass.
  Gadget* app = Gadget_From(desk->App);
  if (!app || Gadget_IsSkipped(app)) {
    desk->Reload = 0;
    return ERR_NONE;
  }
  // Reload and the saved edges must be in place before Desk_Exit, because Desk_RunSkin reads both
  // once the window's Run has returned. Whatever value was written to the Reload param, it is 1
  // from here on.
  desk->Reload = 1;
  const int16_t coords[4] = {app->Left, app->Top, app->Right, app->Bottom};
  // All four edges are stored relative to the start, so the new window is put at the same
  // coordinates as the old one.
  for (int i = 0; i < 4; ++i) desk->SavedRect.Code[i] = EdgeCode_Make(coords[i], EDGE_START);
  return Desk_Exit(desk);
}

ErrorCode GetBlank(DesktopBase*, uint32_t, void* out, size_t size) {
  return WriteInt(out, size, Power_GetDisplayState() == 4 ? 1 : 0);
}

// Blank is the reverse of "display on": 1 passes false to both the display and the key light.
// Their results are ignored, so a device without one of them still accepts the param.
ErrorCode SetBlank(DesktopBase* desk, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  Context* context = Node_Context(Desktop_Node(desk));
  (void)Power_SetDisplay(context, v == 0, true);
  (void)Power_SetKeyLight(context, v == 0);
  return ERR_NONE;
}

ErrorCode GetApp(DesktopBase* desk, uint32_t, void* out, size_t size) {
  // The size must be exactly that of a node pointer. The pointer is handed out without taking a
  // reference here.
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  std::memcpy(out, &desk->App, sizeof(Node*));
  return ERR_NONE;
}

// The application window moves to the end of the desktop's child list.
ErrorCode SetApp(DesktopBase* desk, uint32_t, const void* data, size_t size) {
  if (size != sizeof(Node*) || !data) return ERR_INVALID_PARAM;
  Node* n;
  std::memcpy(&n, data, sizeof(n));
  // NULL is accepted and clears the param; any other node must be an application window, since
  // Desk_RunSkin and RequestReload use it as one.
  if (n && !Node_IsA(n, CLASS_APPLICATION)) return ERR_INVALID_DATA;
  NodeWatch_Set(&desk->App, n);
  Gadget* g = Gadget_From(n);
  Gadget* d = Desktop_Gadget(desk);
  // Moved only when it is a child of the desktop with a sibling after it; a window that is already
  // last is left alone.
  if (g && Gadget_Parent(g) == d && Gadget_Next(g)) {
    // SetParent takes the window out of the child list and puts it back, so it is held for that
    // time.
    GadgetHold hold(n);
    (void)Tree_Vmt(&g->Base)->SetParent(&g->Base, &d->Base, nullptr);
  }
  return ERR_NONE;
}

ErrorCode OnExit(DesktopBase* desk) { return Desk_Exit(desk); }

ErrorCode ExitHasChoices(DesktopBase*, uint32_t, void* out, size_t size) { return WriteInt(out, size, 1); }

// Until the table is filled, FindDecoder finds no row and bitmaps refuse every picture.
ErrorCode OnStartup(DesktopBase* desk) {
  Desk_CollectImageFormats(desk);
  return ERR_NONE;
}

// The screen is set up before any handler of the configuration event runs.
ErrorCode DeskSet(Node* node, uint32_t id, const void* data, size_t size) {
  if (id == EVENT_CONFIG_LOADED) (void)Desk_ApplyScreen(AsDesktop(node));
  // Every param goes on to the inherited Set, the configuration event included. The lookup names
  // CLASS_DESKTOP_BASE so that a subclass does not end up here again.
  return Node_GetInheritedVmt(node, CLASS_DESKTOP_BASE)->Set(node, id, data, size);
}

// The skin's application window: the first 'UIAP' child in child-list
// order.
Gadget* FindApplication(DesktopBase* desk) {
  // Only direct children are looked at, and a node of the right class must also be a window,
  // because the caller goes on to call its Run.
  for (Gadget* c = Gadget_FirstChild(Desktop_Gadget(desk)); c; c = Gadget_Next(c))
    if (Node_IsA(Gadget_Node(c), CLASS_APPLICATION) && Gadget_IsWindow(c)) return c;
  return nullptr;
}

// Loads a skin package: 0 when it loaded, else the error (a refused one
// has shown the message).
ErrorCode LoadFrom(DesktopBase* desk, Stream* stream) {
  const ErrorCode err = Desk_LoadPackage(desk, stream);
  // Done for a refused package too. The stream is closed here in either case, so callers must not
  // use it afterwards.
  Desk_PrepareHotkeys(Desktop_Gadget(desk));
  Stream_Close(stream);
  return err;
}

}  // namespace

// Takes any node or the context itself. The singleton's class is checked before the cast, and NULL
// comes back when there is no desktop.
DesktopBase* Desk_Find(const void* anyNode) {
  if (!anyNode) return nullptr;
  Node* n = Node_FindSingleton(anyNode, CLASS_DESKTOP);
  return n && Node_IsA(n, CLASS_DESKTOP_BASE) ? AsDesktop(n) : nullptr;
}

ErrorCode Desk_ApplyScreen(DesktopBase* desk) {
  Gadget* g = Desktop_Gadget(desk);
  VideoFormat screen{};
  Desktop_Vmt(desk)->GetScreen(desk, &screen);
  // Paletted and 24-bit screens are treated as 32-bit with 8 bits per channel. The pitch must be
  // computed again after the change, as it depends on the bit count.
  const bool widen = (screen.Pixel.Flags & PF_PALETTE) || screen.Pixel.BitCount == 24;
  if (widen) {
    PixFmt_SetRgb(&screen.Pixel, 32, 8, 8, 8, 0, 0, 0);
    (void)PixFmt_ComputePitch(&screen);
  }
  desk->Screen = screen;
  // The desktop gadget covers the whole screen from the origin, its size clamped to what gadget
  // coordinates can hold.
  g->Left = g->Top = 0;
  g->Right = ClampCoord(screen.Width);
  g->Bottom = ClampCoord(screen.Height);

  int32_t dpiX = 0, dpiY = 0;
  Desktop_Vmt(desk)->GetScreenDpi(desk, &dpiX, &dpiY);
  Fraction zoom{};
  if (Node* advanced = Node_FindSingleton(Desktop_Node(desk), FOURCC("ADVP")))
    if (Node_Get(advanced, ADVP_SKIN_ZOOM, &zoom, sizeof(zoom)) != ERR_NONE) zoom = {};
  // Both parts must be non-zero: this skips a missing zoom and keeps the division valid. At 3/2,
  // 96 dpi becomes 144. The product is taken in 64 bits because a 16.16 dpi times the numerator
  // can exceed 32.
  if (zoom.Num && zoom.Den) {
    dpiX = ClampToInt32(static_cast<int64_t>(dpiX) * zoom.Num / zoom.Den);
    dpiY = ClampToInt32(static_cast<int64_t>(dpiY) * zoom.Num / zoom.Den);
  }
  desk->DpiX = dpiX;
  desk->DpiY = dpiY;
  // Compares the height the screen would have at 96 dpi: 1080 lines at 192 dpi count as 540. The
  // zoom is already in dpiY, so a larger zoom can make a screen small. A dpi of 0 counts as small
  // and is never divided by.
  const bool small =
      dpiY == 0 || static_cast<int64_t>(screen.Height) * kDpi96 / dpiY <= DESKTOP_SMALL_HEIGHT;
  Gadget_ChangeFlags(g, DESKTOP_SMALL_SCREEN, small);
  return ERR_NONE;
}

void Desk_CollectImageFormats(DesktopBase* desk) {
  // Starts from an empty table, so calling this again rebuilds it rather than adding duplicates.
  Array_Clear(&desk->ImageFormats);
  Context* context = Node_Context(Desktop_Node(desk));
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Class_Enumerate(context, &ids, RAW_IMAGE_CLASS, nullptr, nullptr);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n; ++i) {
    const NodeClass* record = Class_Find(context, Array_Data<FourCC>(&ids)[i]);
    if (!record) continue;
    const char16_t* type = Class_GetText(record, CTEXT_CONTENT_TYPES);
    const char16_t* slash = type;
    while (slash && *slash && *slash != u'/') ++slash;
    // A class without content types, or with text that has no slash, gives no format name and is
    // skipped.
    if (!slash || *slash != u'/') continue;
    char16_t name[16];
    size_t k = 0;
    // Takes the subtype of the first content type only: "image/jpeg;image/jpg" gives "jpeg". At
    // most 15 characters are copied, leaving room for the terminator.
    for (const char16_t* q = slash + 1; *q && *q != u';' && k + 1 < CountOf(name); ++q) name[k++] = *q;
    name[k] = 0;
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Pixel.Flags = PF_FOURCC;
    format.Video.Pixel.FourCC = Str_ToFourCC(name, true);
    const FourCC decoder = Codec_FindClasses(Desktop_Node(desk), nullptr, SCDC_CLASS, &format);
    // A format nobody can decode gets no row, so a match in FindDecoder always comes with a
    // decoder class.
    if (!decoder) continue;
    // The row keeps the pointer to the record's probe text, not a copy. It may be NULL, which
    // FindDecoder passes over.
    const ImageFormatRow row{format.Video.Pixel.FourCC, decoder, Class_GetText(record, CTEXT_PROBE)};
    // When memory runs out the rows gathered so far stay usable.
    if (!Array_Append(&desk->ImageFormats, &row, sizeof(row), kImageFormatBlock)) break;
  }
  Array_Free(&ids);
}

ErrorCode Desk_ListSkins(Node* node, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, DESKTOP_SKIN_CHOICE_BYTES);
  if (!list) return ERR_INVALID_PARAM;
  DesktopBase* desk = AsDesktop(node);
  Context* context = Node_Context(node);
  // Each choice is a record of fixed size, so the buffer is cleared before every use; otherwise
  // the tail of a longer path would remain behind a shorter one.
  std::vector<char16_t> value(DESKTOP_SKIN_CHOICE_BYTES / sizeof(char16_t), 0);
  auto append = [&](const char16_t* path, const char16_t* text) {
    std::fill(value.begin(), value.end(), u'\0');
    Wcs_Copy(value.data(), value.size(), path);
    // Values and texts are parallel lists: entry i of one belongs to entry i of the other.
    return Array_Append(&list->Values, value.data(), DESKTOP_SKIN_CHOICE_BYTES, 0) &&
           Array_AppendText(&list->Texts, text, false, 0);
  };
  char16_t path[MAXPATH];
  // The built-in skin is listed with an empty value, which is what Skin holds when nothing was
  // chosen. If it cannot be resolved, it is left out without an error.
  if (Context_ResolveResourcePath(context, 0, DESKTOP_BUILTIN_SKIN, path, CountOf(path)) == ERR_NONE &&
      !append(u"", Class_GetTextById(context, CLASS_DESKTOP_BASE, 0x105))) {
    EnumList_Free(list);
    return ERR_OUT_OF_MEMORY;
  }
  char16_t folder[MAXPATH];
  Wcs_Copy(folder, CountOf(folder), desk->SkinFolder);
  if (!folder[0]) Platform_GetDocumentsFolder(context, folder, CountOf(folder));
  Array extensions;
  Array_InitOn(&extensions, nullptr);
  Stream* dir = nullptr;
  // Each step needs the one before it. A folder that cannot be listed is no error; the list then
  // holds just what was added above.
  if (folder[0] && Class_ListExtensions(node, &extensions, CLASS_DESKTOP_BASE, u"") &&
      (dir = Stream_Create(node, folder, SFLAG_SILENT)) != nullptr &&
      Stream_Vmt(dir)->OpenDir(dir, folder) == ERR_NONE) {
    StreamDirEntry entry{};
    const auto* exts = reinterpret_cast<const char16_t*>(extensions.Begin);
    while (Stream_Vmt(dir)->EnumDir(dir, exts, true, &entry) == ERR_NONE) {
      if (entry.Type == EXT_FOLDER) continue;
      Wcs_Copy(path, CountOf(path), folder);
      const size_t len = Wcs_Len(path);
      if (len && path[len - 1] != u'\\' && path[len - 1] != u'/') Wcs_Cat(path, CountOf(path), u"\\");
      Wcs_Cat(path, CountOf(path), entry.Name);
      char16_t dirPart[MAXPATH], name[MAXPATH], ext[MAXPATH];
      // The user sees the name without its extension, while the value keeps the full path.
      Url_SplitPath(entry.Name, dirPart, CountOf(dirPart), name, CountOf(name), ext, CountOf(ext));
      if (!append(path, name)) {
        EnumList_Free(list);
        break;
      }
    }
  }
  Stream_Close(dir);
  Array_Free(&extensions);
  return ERR_NONE;
}

// Answers NULL without a desktop or a ticker. The entry is given back through
// Desk_ReleaseTickHook.
TickEntry* Desk_TickHook(Context* context, TickFn callback, void* data, Tick period) {
  DesktopBase* desk = Desk_Find(context);
  return desk ? Gadget_GetTicker(Desktop_Gadget(desk), callback, data, period) : nullptr;
}

void Desk_ReleaseTickHook(TickEntry* entry) {
  // The entry is stopped before it is deleted, so its callback is not due any more when the node
  // goes.
  if (!entry) return;
  (void)Ticker_Stop(entry);
  Tree_Delete(&entry->Base.Base);
}

// Takes over the caller's reference, whichever way the release happens; the caller must not
// release the node as well.
void Desk_ReleaseLater(Node* node) {
  if (!node) return;
  if (Node_IsA(node, FOURCC("TREE"))) {
    auto* t = reinterpret_cast<TreeNode*>(node);
    // The node leaves its tree at once; only its release waits.
    if (t->Parent) (void)Tree_Vmt(t)->SetParent(t, nullptr, nullptr);
  }
  DesktopBase* desk = Desk_Find(node);
  // Without a desktop or memory for the queue there is nowhere to wait, so the node is released
  // immediately.
  if (!desk || !Array_Append(&desk->PendingRelease, &node, sizeof(node), 0)) {
    Node_Release(node);
    return;
  }
  // With no ticker to empty the queue later, it is emptied now, so that queued nodes are not left
  // behind.
  if (!Gadget_GetTicker(Desktop_Gadget(desk), ReleaseTick, desk, kReleasePeriod)) ReleasePending(desk);
}

ErrorCode Desk_Exit(DesktopBase* desk) {
  // Closing a window can change the desktop's child list, so the loop runs over held children and
  // not over the live list.
  HeldChildren children(Desktop_Gadget(desk));
  for (Gadget* c : children) {
    WindowBase* w = Window_From(c);
    if (w && Node_IsA(Gadget_Node(c), CLASS_WINDOW) && Window_Vmt(w)->Close) (void)Window_Vmt(w)->Close(w);
  }
  return ERR_NONE;
}

void Desk_FreeSkinTree(DesktopBase* desk) {
  Gadget* d = Desktop_Gadget(desk);
  // The desktop is held throughout, as the handlers that closing and deleting set off may drop
  // other references to it.
  GadgetHold hold(Desktop_Node(desk));
  {
    HeldChildren children(d);
    for (Gadget* c : children) {
      // Windows are closed before anything is deleted, so their Close still finds the rest of the
      // tree.
      WindowBase* w = Window_From(c);
      if (w && !Gadget_IsSkipped(c) && Window_Vmt(w)->Close) (void)Window_Vmt(w)->Close(w);
    }
  }
  ReleasePending(desk);
  {
    // The children are collected afresh, because closing and the pending releases may have changed
    // the list.
    HeldChildren children(d);
    for (Gadget* c : children) {
      Node* n = Gadget_Node(c);
      // Deleting one child may have moved or removed a later one, hence the parent test. Hotkeys
      // and tick entries outlive the skin; a tick entry may still be in the hands of a
      // Desk_TickHook caller.
      if (Gadget_Parent(c) != d || Node_IsA(n, CLASS_HOTKEY) || Node_IsA(n, CLASS_TICK_ENTRY)) continue;
      Tree_Delete(&c->Base);
    }
  }
  desk->Gadgets = 0;
}

void Desk_UnloadSkin(Context* context) {
  DesktopBase* desk = Desk_Find(context);
  if (!desk) return;
  // The tree goes first, so listeners on Exit are told when the skin is already gone.
  Desk_FreeSkinTree(desk);
  Node_Notify(Desktop_Node(desk), DESKTOP_PARAM_EXIT);
}

int Desk_RunSkin(Context* context) {
  DesktopBase* desk = Desk_Find(context);
  if (!desk) return 1;
  Node* deskNode = Desktop_Node(desk);
  GadgetHold hold(deskNode);
  do {
    // Read before it is cleared below; it decides whether the new window takes over the old one's
    // edges.
    const bool reloading = desk->Reload != 0;
    (void)Node_SetNode(deskNode, DESKTOP_PARAM_APP, nullptr);
    // Cleared so that only a request made during this run repeats the loop. While App is NULL,
    // RequestReload finds no window and leaves this at 0.
    desk->Reload = 0;
    Desk_FreeSkinTree(desk);

    Stream* stream = desk->Skin[0] ? Stream_Open(context, desk->Skin, SFLAG_READ | SFLAG_SILENT) : nullptr;
    const bool chosen = stream != nullptr;
    // A chosen skin that cannot be opened falls back to the built-in one without a message, and
    // chosen stays false.
    if (!stream) stream = Context_OpenResource(context, 0, DESKTOP_BUILTIN_SKIN);
    ErrorCode loaded = ERR_NONE;
    if (stream) loaded = LoadFrom(desk, stream);
    Desktop_Vmt(desk)->SetCursorFor(desk, nullptr);
    Gadget* app = FindApplication(desk);
    if (!app && chosen) {
      // A chosen skin without an application window: said once, then the
      // built-in skin runs; the choice stays as it is.
      if (loaded == ERR_NONE)
        Platform_MessageBox(context, 0, Class_GetTextById(context, FOURCC("PLAT"), 0x6c), SKIN_INVALID_TEXT);
      // The rejected skin may have left gadgets behind; they are removed so that they do not mix
      // with the built-in skin's.
      Desk_FreeSkinTree(desk);
      if (Stream* builtIn = Context_OpenResource(context, 0, DESKTOP_BUILTIN_SKIN)) (void)LoadFrom(desk, builtIn);
      app = FindApplication(desk);
    }
    // 0 means that not even the built-in skin supplied an application window; a normal end returns
    // 1, as does a missing desktop.
    if (!app) return 0;
    Node* appNode = Gadget_Node(app);
    // The window may be removed from the tree while it runs. The hold ends with this pass, before
    // the next one frees the tree.
    GadgetHold holdApp(appNode);
    // The edges are restored before Run, so the new window opens where the old one stood.
    if (reloading) (void)Node_Set(appNode, GADGET_PARAM_EDGES, &desk->SavedRect, sizeof(desk->SavedRect));
    (void)Node_SetNode(deskNode, DESKTOP_PARAM_APP, appNode);
    WindowBase* w = Window_From(app);
    (void)Window_Vmt(w)->Run(w, nullptr);
  } while (desk->Reload);
  return 1;
}

// Gives the name, type and storage in Flags but no bit, so each use in the table is followed by
// its own MetaBit.
#define DESKTOP_BIT_PARAM(id, name, bit) \
  MetaName((id), (name)), MetaType((id), TYPE_BIT | TFLAG_NOTIFIES), META_STORE((id), TYPE_BIT, Gadget, Flags)

// Skin and Reload both end in RequestReload; POPT_SKIP_UNCHANGED is on Skin only, so choosing the
// same skin does nothing while writing Reload always asks for a restart. The three screen and
// cursor slots are defaults for a platform desktop to replace.
const MetaEntry g_DesktopBaseClass[] = {
    MetaClass(CLASS_DESKTOP_BASE),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<DesktopBase>(),
    MetaVmtSize<DesktopBaseVmt>(),
    MetaDelete<DeskDelete>(),
    MetaName(DESKTOP_PARAM_SKIN, u"Skin"),
    MetaType(DESKTOP_PARAM_SKIN, TYPE_STRING | TFLAG_SAVE | TFLAG_SETTING | TFLAG_CHOICES),
    META_STORE_STRING(DESKTOP_PARAM_SKIN, DesktopBase, Skin),
    MetaOptions(DESKTOP_PARAM_SKIN, POPT_SKIP_UNCHANGED),
    MetaPostSet<RequestReload>(DESKTOP_PARAM_SKIN),
    MetaGet<Desk_ListSkins>(DESKTOP_PARAM_SKIN | PARAM_ENUM_LIST),
    MetaType(DESKTOP_PARAM_RELOAD, TYPE_BOOL | TFLAG_VOLATILE),
    META_STORE(DESKTOP_PARAM_RELOAD, TYPE_BOOL, DesktopBase, Reload),
    MetaPostSet<RequestReload>(DESKTOP_PARAM_RELOAD),
    MetaName(DESKTOP_PARAM_SKIN_FOLDER, u"SkinFolder"),
    MetaType(DESKTOP_PARAM_SKIN_FOLDER, TYPE_STRING | TFLAG_SAVE | TFLAG_SETTING),
    META_STORE_STRING(DESKTOP_PARAM_SKIN_FOLDER, DesktopBase, SkinFolder),
    MetaName(DESKTOP_PARAM_BLANK, u"Blank"),
    MetaType(DESKTOP_PARAM_BLANK, TYPE_BOOL | TFLAG_VOLATILE),
    MetaGet<GetBlank>(DESKTOP_PARAM_BLANK),
    MetaSet<SetBlank>(DESKTOP_PARAM_BLANK),
    MetaName(DESKTOP_PARAM_EXIT, u"Exit"),
    MetaType(DESKTOP_PARAM_EXIT, TYPE_EVENT),
    MetaEvent<OnExit>(DESKTOP_PARAM_EXIT),
    MetaGet<ExitHasChoices>(DESKTOP_PARAM_EXIT | PARAM_HAS_CHOICES),
    DESKTOP_BIT_PARAM(DESKTOP_PARAM_VIRTUAL_KEYBOARD, u"VirtualKeyboard", DESKTOP_VIRTUAL_KEYBOARD),
    MetaOptions(DESKTOP_PARAM_VIRTUAL_KEYBOARD, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaBit(DESKTOP_PARAM_VIRTUAL_KEYBOARD, DESKTOP_VIRTUAL_KEYBOARD),
    MetaName(DESKTOP_PARAM_APP, u"App"),
    MetaType(DESKTOP_PARAM_APP, TYPE_NODE | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaClassFilter(DESKTOP_PARAM_APP, CLASS_APPLICATION),
    MetaGet<GetApp>(DESKTOP_PARAM_APP),
    MetaSet<SetApp>(DESKTOP_PARAM_APP),
    DESKTOP_BIT_PARAM(DESKTOP_PARAM_SHAPE, u"Shape", DESKTOP_SHAPE),
    MetaBit(DESKTOP_PARAM_SHAPE, DESKTOP_SHAPE),
    MetaEvent<OnStartup>(EVENT_STARTUP),
    META_METHOD(NodeVmt, Set, DeskSet),
    META_METHOD(DesktopBaseVmt, GetScreen, BaseGetScreen),
    META_METHOD(DesktopBaseVmt, GetScreenDpi, BaseGetScreenDpi),
    META_METHOD(DesktopBaseVmt, SetCursorFor, BaseSetCursorFor),
    MetaEnd(FOURCC("UIGD")),
};

#undef DESKTOP_BIT_PARAM
