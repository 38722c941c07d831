// The skin loader over outside bytes: the input is loaded as a skin package
// (a zip, or a plain description when it is none) and again as a plain
// description, under a test desktop with every skin class and the
// stand-ins of the UI tests. After each load every window of the desktop is
// popped up (so that bindings subscribe and template instances expand),
// its modes toggled, then hidden (instances collapse), and the tree is
// freed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/ui/skin_test_classes.h"

namespace {

Context* g_context = nullptr;

void Exercise(DesktopBase* desk) {
  Gadget* d = Desktop_Gadget(desk);
  std::vector<Gadget*> windows;
  for (Gadget* c = Gadget_FirstChild(d); c; c = Gadget_Next(c))
    if (Gadget_IsWindow(c)) windows.push_back(c);
  for (Gadget* g : windows) Node_AddRef(Gadget_Node(g));
  for (Gadget* g : windows) {
    WindowBase* w = Window_From(g);
    if (Gadget_Parent(g) != d) continue;
    (void)Window_Vmt(w)->Run(w, nullptr);
    (void)Gadget_SetRect(g, UiRect{0, 0, 176, 144});
    (void)Win_ToggleMode(w);
    KeyEvent key{0x9023, 0, 0};
    (void)Win_DispatchKey(w, UIEV_KEY_DOWN, &key);
    PointerEvent down{{20, 20}, 0};
    (void)Win_DispatchPointer(w, UIEV_POINTER_DOWN, &down);
    (void)Win_DispatchPointer(w, UIEV_POINTER_UP, &down);
  }
  for (Gadget* g : windows) {
    if (Gadget_Parent(g) == d) (void)Gadget_SetSkip(g, true);
    Node_Release(Gadget_Node(g));
  }
  Desk_FreeSkinTree(desk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_context) g_context = skintest::StartSkinContext();
  DesktopBase* desk = Desk_Find(g_context);
  if (!desk) return 0;
  skintest::g_log = {};
  Node* memory = Node_Create(g_context, FOURCC("MEMS"));
  if (!memory) return 0;
  (void)Node_Set(memory, STREAM_BLOCK, data, size);
  auto* stream = reinterpret_cast<Stream*>(memory);

  (void)Desk_LoadPackage(desk, stream);
  Desk_PrepareHotkeys(Desktop_Gadget(desk));
  Exercise(desk);

  (void)Stream_Seek(stream, 0, SEEK_ORIGIN_START);
  (void)Desk_ParseSkin(desk, stream);
  Exercise(desk);

  Node_Release(memory);
  return 0;
}
