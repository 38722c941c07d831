// The hand-over as another process sends it: the input is what arrives on
// the socket. A listener reads it on its own thread (frames, sizes), the
// UI thread runs the window procedure (the copy's checks) and the
// application window records the texts it receives. No crash or over-read,
// and exactly the valid copies' texts arrive.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/window/native_ui.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "platform/os/instance.h"
#include "tests/support/leak_suppressions.h"
#include "ui/skin/expr.h"
#include "ui/skin/loader.h"
#include "ui/skin/template.h"

namespace {

std::vector<std::u16string> g_received;

ErrorCode AppEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if (code == UIEV_COMMAND_LINE) {
    g_received.emplace_back(reinterpret_cast<const char16_t*>(arg));
    return ERR_NONE;
  }
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_APPLICATION))
      ->HandleEvent(g, code, arg, out);
}

ErrorCode AppRun(WindowBase* w, WindowBase* owner) { return Win_Popup(w, owner); }

const MetaEntry kRecordingApp[] = {
    MetaClass(CLASS_APPLICATION),
    MetaSize<NativeWindow>(),
    MetaText(CTEXT_NAME, u"application"),
    META_METHOD(GadgetVmt, HandleEvent, AppEvent),
    META_METHOD(WindowBaseVmt, Run, AppRun),
    MetaEnd(CLASS_WINDOW),
};

void Register(Context* context) {
  for (const MetaEntry* block : {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses,
                                 g_SkinDataClass, g_NativeDesktopClasses, g_NativeWindowClasses, kRecordingApp})
    Class_Register(context, block, nullptr);
}

Context* g_context = nullptr;

// Everything goes at the end, windows too.
void TearDown() {
  Desk_UnloadSkin(g_context);
  (void)PlatMsg_Pump();
  Context_Destroy(g_context);
  PlatWindow* left[16];
  while (PlatWin_GetTopLevels(left, 16) && PlatWin_Destroy(left[0])) {
  }
}

// The application window, made once.
PlatWindow* Window() {
  static PlatWindow* window = [] {
    setenv("VELMORA_SCREEN", "headless", 1);
    SkinExpr_InstallHooks();
    Context* context = Context_Create(nullptr, App_SetIdentity);
    g_context = context;
    if (!context || Context_Start(context, Register) != ERR_NONE) std::abort();
    DesktopBase* desk = Desk_Find(context);
    Node* memory = Node_Create(context, FOURCC("MEMS"));
    const std::string xml = "<SKIN><application NAME=\"main\"><mode NAME=\"m\" DEFAULT=\"1\"/></application></SKIN>";
    (void)Node_Set(memory, STREAM_BLOCK, xml.data(), xml.size());
    if (!desk || Desk_LoadPackage(desk, reinterpret_cast<Stream*>(memory)) != ERR_NONE) std::abort();
    Node_Release(memory);
    TreeNode* app = Tree_FindChild(&Desktop_Gadget(desk)->Base, u"main", FOURCC("UIGD"), true);
    Gadget* g = app ? Gadget_From(&app->Base) : nullptr;
    if (!g) std::abort();
    (void)Node_SetNode(Desktop_Node(desk), DESKTOP_PARAM_APP, Gadget_Node(g));
    if (Win_Popup(Window_From(g), nullptr) != ERR_NONE) std::abort();
    (void)PlatMsg_Pump();
    std::atexit(TearDown);
    return Win_Handle(Win_Native(g));
  }();
  return window;
}

// The texts the window must receive: those of the valid copies, in order,
// up to the first frame that is bad or cut off.
std::vector<std::u16string> Expected(const uint8_t* data, size_t size) {
  std::vector<std::u16string> texts;
  while (size) {
    PlatHandoverFrame frame{};
    const size_t taken = PlatHandover_Decode(data, size, &frame);
    if (taken == 0 || taken == PLATHANDOVER_BAD) break;
    const PlatCopyData& c = frame.Copy;
    if (frame.Kind == PLATHANDOVER_COPYDATA && c.Data == 0 && c.Size && !(c.Size & 1)) {
      std::u16string units(c.Size / 2, u'\0');
      std::memcpy(units.data(), c.Bytes, c.Size);
      if (units.back() == 0) texts.emplace_back(units.c_str());
    }
    data += taken;
    size -= taken;
  }
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;  // within one socket buffer
  PlatWindow* window = Window();
  g_received.clear();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(ends[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(ends[1], SHUT_WR);
  std::atomic<bool> done{false};
  std::thread listener([&] {
    PlatHandover_Serve(ends[0], window, MSG_BRING_TO_FRONT);
    done = true;
  });
  while (!done) {
    (void)PlatMsg_Pump();
    std::this_thread::yield();
  }
  listener.join();
  (void)PlatMsg_Pump();
  close(ends[0]);
  close(ends[1]);
  if (g_received != Expected(data, sent)) std::abort();
  return 0;
}
