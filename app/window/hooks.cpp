// Posts from any thread to the UI thread. A post carries a token of this
// process's table in lParam, never a pointer: the window procedure takes
// the record by its token and message, so a number from anywhere else
// finds nothing. Records of a window that goes give their node references
// back and free their copies.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/window/native_ui.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/runtime/thread.h"

namespace {

struct Post {
  PlatWindow* Target;
  uint32_t Message;
  Node* Subject;
  uint32_t Id;
  std::u16string Text;
  uint32_t Event;
};

struct Table {
  std::mutex Lock;
  std::map<intptr_t, Post> Posts;
  intptr_t Next = 1;
  PlatWindow* Target = nullptr;  // the application window
  CardReportFn Reporter = nullptr;
  void* ReporterData = nullptr;
};

Table& T() {
  static Table t;
  return t;
}

// Queues the record and posts its token; false (and nothing kept) when
// there is no window to post to.
bool Send(Post post) {
  Table& t = T();
  std::unique_lock<std::mutex> hold(t.Lock);
  if (!post.Target) post.Target = t.Target;
  if (!post.Target) return false;
  const intptr_t token = t.Next++;
  if (t.Next <= 0) t.Next = 1;
  const uint32_t message = post.Message;
  const uintptr_t wParam = message == MSG_NODE_NOTIFY ? post.Id : message == MSG_ERROR_TEXT ? FOURCC("ERR_") : 0;
  PlatWindow* target = post.Target;
  t.Posts.emplace(token, std::move(post));
  hold.unlock();
  if (PlatMsg_Post(target, message, wParam, token)) return true;
  hold.lock();
  t.Posts.erase(token);
  return false;
}

void Release(Post& p) {
  if (p.Subject) Node_Release(p.Subject);
  p.Subject = nullptr;
}

}  // namespace

void Win_SetPostTarget(PlatWindow* handle) {
  std::lock_guard<std::mutex> hold(T().Lock);
  T().Target = handle;
}

int Win_PostNotifyHook(void* context, Node* node, uint32_t id) {
  // The node's reference travels with the post (Node_DeliverPosted gives
  // it back). With no window to post to (no UI runs) the notification
  // runs here and now, as without the hook: on the UI thread the caller
  // runs it (answer 0), on another thread it runs at once.
  if (Send(Post{nullptr, MSG_NODE_NOTIFY, node, id, {}, 0})) return 1;
  if (Thread_CurrentId() == static_cast<Context*>(context)->MainThreadId) return 0;
  Node_DeliverPosted(node, id);
  return 1;
}

int Win_ReportErrorHook(void* desktop, FourCC, const char16_t* text) {
  auto* d = static_cast<NativeDesktop*>(desktop);
  Context* context = Node_Context(Desktop_Node(&d->Base));
  if (Thread_CurrentId() != context->MainThreadId) {
    // Shown by the UI thread; with no window to post to, only shown.
    if (!Send(Post{nullptr, MSG_ERROR_TEXT, nullptr, 0, text ? text : u"", 0}))
      Platform_MessageBox(context, PLATFORM_MB_FOREGROUND, Class_GetTextById(context, FOURCC("PLAT"), 0x6c), u"%s",
                          text ? text : u"");
    return 0;
  }
  Gadget* app = Gadget_From(d->Base.App);
  Win_ShowError(context, app ? Win_Native(app) : nullptr, text);
  return 0;
}

bool Win_PostCardEvent(uint32_t event, const char16_t* path) {
  return Send(Post{nullptr, MSG_SHELL_CHANGE, nullptr, 0, path ? path : u"", event});
}

bool Win_TakePost(intptr_t token, uint32_t message, PlatWindow* handle, PostedItem* out) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.Lock);
  auto it = t.Posts.find(token);
  if (it == t.Posts.end() || it->second.Message != message || it->second.Target != handle) return false;
  out->Subject = it->second.Subject;
  out->Id = it->second.Id;
  out->Text = std::move(it->second.Text);
  out->Event = it->second.Event;
  t.Posts.erase(it);
  return true;
}

void Win_DropPosts(PlatWindow* handle) {
  std::vector<Post> dropped;
  {
    Table& t = T();
    std::lock_guard<std::mutex> hold(t.Lock);
    if (t.Target == handle) t.Target = nullptr;
    for (auto it = t.Posts.begin(); it != t.Posts.end();) {
      if (it->second.Target == handle || !handle) {
        dropped.push_back(std::move(it->second));
        it = t.Posts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Post& p : dropped) Release(p);
}

void Win_SetCardReporter(CardReportFn fn, void* data) {
  std::lock_guard<std::mutex> hold(T().Lock);
  T().Reporter = fn;
  T().ReporterData = data;
}

void Win_ReportCard(NativeWindow* w, const char16_t* path, int removed) {
  CardReportFn fn;
  void* data;
  {
    std::lock_guard<std::mutex> hold(T().Lock);
    fn = T().Reporter;
    data = T().ReporterData;
  }
  if (fn) fn(data, w, path ? path : u"", removed);
}

Node* Win_Player(NativeWindow* w) {
  if (!w) return nullptr;
  Node* node = Window_Node(&w->Base);
  Platform* p = Platform_Of(node);
  if (!p || !p->AppWindow || p->AppWindow != node) return nullptr;
  return Node_FindSingleton(node, PLAYER_CLASS);
}

void Win_ShowError(Context* context, NativeWindow* w, const char16_t* text) {
  if (Node* player = Node_FindSingleton(context, PLAYER_CLASS)) {
    (void)Node_SendEvent(player, PLAYER_PAUSE_NO_PREROLL);
    (void)Node_SetBool(player, PLAYER_FULLSCREEN, false);
  }
  if (w) (void)Win_SetVideoHidden(w, 1);
  Platform_MessageBox(context, PLATFORM_MB_FOREGROUND, Class_GetTextById(context, FOURCC("PLAT"), 0x6c), u"%s",
                      text ? text : u"");
}
