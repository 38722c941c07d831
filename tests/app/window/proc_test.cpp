// The window procedure's inputs from outside the gadget tree: the
// command-line hand-over, posts of other threads (by token, given back
// when their window goes), storage-card notifications and their debounce,
// keys with Hold and their alternative codes, WM_HIBERNATE in the run
// loop, stale timers, and bring-to-front with a modal dialog.
#include <atomic>
#include <cstring>
#include <thread>

#include "app/startup/startup.h"
#include "framework/object/error.h"
#include "framework/object/node.h"
#include "platform/os/instance.h"
#include "platform/os/meminfo.h"
#include "platform/gui/shell.h"
#include "tests/app/window/native_ui_fixture.h"

namespace nativetest {
namespace {

// Feeds a shown window from outside its gadgets, with sent and posted messages, calls from other
// threads, injected keys and a test clock, and checks what is delivered. Every test starts from
// the main window of this skin, with both logs emptied: g_events for delivered events as text,
// g_boxes for message boxes. A sent message is answered within the call, while a posted one waits
// for PlatMsg_Pump or Win_RunLoop, so tests can check the state before and after delivery. Tests
// that destroy a window then look at what is left behind: reference counts, listeners and the
// directory entry.
constexpr const char* kSkin =
    "<SKIN>"
    "<application NAME=\"main\">"
    "<mode NAME=\"normal\" DEFAULT=\"1\">"
    "<recorder NAME=\"rec\" LEFT=\"0\" TOP=\"0\" WIDTH=\"240\" HEIGHT=\"80\"/>"
    "</mode>"
    "</application>"
    "<window NAME=\"dlg\" Title=\"Dialog\"><mode NAME=\"d\" DEFAULT=\"1\"/></window>"
    "<window NAME=\"other\" Title=\"Other\"><mode NAME=\"o\" DEFAULT=\"1\"/></window>"
    "</SKIN>";

std::vector<std::string> g_boxes;
void RecordBox(const char16_t*, const char16_t* text, uint32_t) { g_boxes.push_back(Narrow(text)); }

class WindowProcTest : public NativeUiTest {
 protected:
  void SetUp() override {
    NativeUiTest::SetUp();
    ASSERT_EQ(LoadText(kSkin), ERR_NONE);
    main_ = Show(u"main");
    ASSERT_NE(main_, nullptr);
    (void)Gadget_SetFocus(Find(u"rec"));
    // Emptied only after the window is shown and focused, so that events from the setup do not
    // count in tests that compare the whole log.
    g_events.clear();
    g_boxes.clear();
    PlatShellHooks hooks{};
    hooks.MessageBox = RecordBox;
    PlatShell_SetHooks(&hooks);
  }
  // These settings outlast a test's body. The card reporter in particular holds a pointer to a
  // vector local to its test, so it must not stay registered for the next one.
  void TearDown() override {
    PlatShell_SetHooks(nullptr);
    Win_SetCardReporter(nullptr, nullptr);
    PlatMem_SetFreePhysical(-1);
    NativeUiTest::TearDown();
  }
  // Returns the events that start with prefix, in order; rfind with position 0 tries a match at
  // the start only.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& e : g_events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  NativeWindow* main_ = nullptr;
};

TEST_F(WindowProcTest, AHandOverIsTakenOnlyWhole) {
  struct Case {
    const char* what;
    // Goes into the first field of PlatCopyData; 0 is the number accepted here, and 1 is refused
    // although its text is well formed.
    uint64_t data;
    std::vector<uint8_t> bytes;
    intptr_t answer;
    const char* delivered;  // NULL: nothing
  };
  auto text = [](const std::u16string& t) {
    // The size includes the two-byte terminator, so an empty text still makes 2 bytes and "a.mp3"
    // makes 12.
    std::vector<uint8_t> b((t.size() + 1) * 2, 0);
    std::memcpy(b.data(), t.c_str(), (t.size() + 1) * 2);
    return b;
  };
  std::vector<uint8_t> unterminated = text(u"a.mp3");
  // Cuts 12 bytes to 10: the size stays even, so the missing terminator is the sole reason to
  // refuse it.
  unterminated.resize(unterminated.size() - 2);
  std::vector<uint8_t> odd = text(u"a.mp3");
  // Makes 13 bytes with the terminator still in place after the text, so only the odd size is
  // wrong.
  odd.push_back('x');
  const Case cases[] = {
      {"a file", 0, text(u"\\tmp\\a.mp3"), 1, "command line \\tmp\\a.mp3"},
      {"no arguments (two bytes)", 0, text(u""), 1, "command line "},
      {"a wrong number", 1, text(u"a.mp3"), 0, nullptr},
      {"an odd size", 0, odd, 0, nullptr},
      {"no terminator", 0, unterminated, 0, nullptr},
      {"nothing", 0, {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    g_events.clear();
    // The size is in bytes, not characters. Both copy and the bytes it points to must live until
    // the send returns.
    const PlatCopyData copy{c.data, static_cast<uint32_t>(c.bytes.size()), c.bytes.data()};
    EXPECT_EQ(PlatWin_Send(Handle(main_), PLATWM_COPYDATA, 0, reinterpret_cast<intptr_t>(&copy)), c.answer) << c.what;
    const std::vector<std::string> want = c.delivered ? std::vector<std::string>{c.delivered}
                                                      : std::vector<std::string>{};
    EXPECT_EQ(Lines("command line"), want) << c.what;
  }
}

TEST_F(WindowProcTest, AnotherStartReachesThisWindowThroughTheDirectory) {
  // The application window is published as the program's main window.
  std::atomic<int> served{-1};
  // The call runs on a second thread because this one has to pump for its window meanwhile. The
  // value -1 means no answer yet; joining before the loop would stop the pumping.
  std::thread other([&] { served = App_ForwardToRunningInstance(u""); });
  while (served < 0) {
    (void)PlatMsg_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  other.join();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(Lines("command line"), std::vector<std::string>{"command line "});
  // Once the window is gone nothing is found.
  ASSERT_TRUE(PlatWin_Destroy(Handle(main_)));
  EXPECT_EQ(App_ForwardToRunningInstance(u"x"), 0);
}

// Adds to a plain int, so a test whose listener runs on a worker must join that worker before
// reading the count.
int CountNotify(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST_F(WindowProcTest, PostsCarryTokensAndGiveBackWhatTheyHoldWhenTheWindowGoes) {
  Node* node = Window_Node(&main_->Base);
  int notified = 0;
  Node_AddListener(node, WINDOW_PARAM_FOCUS_CHANGED, CountNotify, &notified);
  // Taken after the listener is added, as the baseline for the counts below.
  const int32_t refs = node->RefCount;
  // A number that no post of this process gave is no node.
  for (intptr_t forged : {intptr_t{0}, intptr_t{1}, reinterpret_cast<intptr_t>(node)})
    (void)PlatWin_Send(Handle(main_), MSG_NODE_NOTIFY, WINDOW_PARAM_FOCUS_CHANGED, forged);
  (void)PlatWin_Send(Handle(main_), MSG_ERROR_TEXT, FOURCC("ERR_"), 1);
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(g_boxes.empty());
  // From another thread: the notification and the error text come on this one.
  std::thread worker([&] {
    Node_NotifyOnMainThread(node, WINDOW_PARAM_FOCUS_CHANGED);
    Error_Report(node, nullptr, FOURCC("TEST"), 1);
  });
  worker.join();
  // The worker has finished, yet nothing has run: its calls only queued posts, which wait for this
  // thread's pump.
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(node->RefCount, refs + 1);  // the post holds the window
  (void)PlatMsg_Pump();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(node->RefCount, refs);
  ASSERT_EQ(g_boxes.size(), 1u);
  // Posts still queued when the window goes give back what they hold.
  std::thread late([&] {
    Node_NotifyOnMainThread(node, WINDOW_PARAM_FOCUS_CHANGED);
    Error_Report(node, nullptr, FOURCC("TEST"), 2);
  });
  late.join();
  EXPECT_EQ(node->RefCount, refs + 1);
  Node_RemoveListener(node, WINDOW_PARAM_FOCUS_CHANGED, CountNotify, &notified);
  ASSERT_TRUE(PlatWin_Destroy(Handle(main_)));
  // Checked before the pump, so it is the destruction itself that gives the reference back, not a
  // later delivery.
  EXPECT_EQ(node->RefCount, refs);
  (void)PlatMsg_Pump();
  EXPECT_EQ(notified, 1);
  // Still the one box from the first worker; the error text queued by the second is never shown.
  EXPECT_EQ(g_boxes.size(), 1u);
}

TEST_F(WindowProcTest, WithoutAWindowNotificationsRunOnTheirOwnThread) {
  Node* node = Gadget_Node(Find(u"rec"));
  int notified = 0;
  Node_AddListener(node, WINDOW_PARAM_FOCUS_CHANGED, CountNotify, &notified);
  ASSERT_TRUE(PlatWin_Destroy(Handle(main_)));
  // Counted after the destruction, so that only the notification itself could change it.
  const int32_t refs = node->RefCount;
  std::thread worker([&] { Node_NotifyOnMainThread(node, WINDOW_PARAM_FOCUS_CHANGED); });
  worker.join();
  // Nothing is pumped in this test, so a count of 1 after the join means the listener ran inside
  // the worker's call.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(node->RefCount, refs);
  Node_RemoveListener(node, WINDOW_PARAM_FOCUS_CHANGED, CountNotify, &notified);
}

TEST_F(WindowProcTest, ACardAwayForLessThanTwoSecondsIsNotReported) {
  std::vector<std::string> reports;
  Win_SetCardReporter([](void* data, NativeWindow*, const char16_t* path, int removed) {
    static_cast<std::vector<std::string>*>(data)->push_back((removed ? "removed " : "inserted ") + Narrow(path));
  }, &reports);
  struct Case {
    uint32_t awayMs;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {1900, {}},
      {2100, {"removed \\Storage Card"}},
  };
  for (const Case& c : cases) {
    reports.clear();
    ASSERT_TRUE(Win_PostCardEvent(SHCNE_MEDIAREMOVED, u"\\Storage Card"));
    (void)PlatMsg_Pump();
    // The pump before this takes in the removal, and the one after lets a due report out. At 1900
    // ms the card returns before the two seconds are over and neither event is reported; at 2100
    // ms the removal is already out.
    clock_.Advance(c.awayMs);
    (void)PlatMsg_Pump();
    ASSERT_TRUE(Win_PostCardEvent(SHCNE_MEDIAINSERTED, u"\\Storage Card"));
    (void)PlatMsg_Pump();
    // A card that was not reported away is reported when it comes.
    std::vector<std::string> want = c.want;
    if (!want.empty()) want.push_back("inserted \\Storage Card");
    EXPECT_EQ(reports, want) << c.awayMs;
  }
}

// In the printed codes a held key gains 100000 (9020 becomes 109020) and Shift gains 10000 (tab's
// 9 becomes 10009). The last number is the alternative, which Shift changes from 9023 to 9024 for
// tab.
TEST_F(WindowProcTest, KeysCarryHoldAndTheirAlternatives) {
  struct Case {
    const char* what;
    std::vector<uint32_t> down;  // keys pressed in order (a key twice: held)
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"enter", {PLATVK_RETURN}, {"key 263 9020 9010"}},
      {"enter held", {PLATVK_RETURN, PLATVK_RETURN}, {"key 263 9020 9010", "key 263 109020 9010"}},
      {"tab", {PLATVK_TAB}, {"key 263 9 9023"}},
      {"shift tab", {PLATVK_SHIFT, PLATVK_TAB}, {"key 263 19050 19050", "key 263 10009 9024"}},
      {"media key", {PLATVK_MEDIA_PLAY}, {"key 263 9001 9001"}},  // no alternative: the code again
  };
  for (const Case& c : cases) {
    g_events.clear();
    for (uint32_t key : c.down) PlatInput_Key(key, true);
    (void)PlatMsg_Pump();
    EXPECT_EQ(Lines("key 263"), c.want) << c.what;
    // Releases the keys before the next case; otherwise the Enter of the first case would still be
    // down and the first press of the second would count as held.
    for (uint32_t key : c.down) PlatInput_Key(key, false);
    (void)PlatMsg_Pump();
  }
}

int CountReclaim(void* data, int) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST_F(WindowProcTest, HibernateReclaimsMemoryBelow256K) {
  int runs = 0;
  ASSERT_TRUE(Reclaim_Add(ctx_, CountReclaim, &runs));
  struct Case {
    int64_t freeBytes;
    int runs;
  };
  // The two sizes lie on either side of 262144 bytes: 307200 leaves the callback alone, 204800
  // runs it once. Each round shows a new window, since the close ends the previous one.
  for (const Case& c : {Case{300 * 1024, 0}, Case{200 * 1024, 1}}) {
    runs = 0;
    NativeWindow* w = Show(u"other");
    ASSERT_NE(w, nullptr);
    PlatMem_SetFreePhysical(c.freeBytes);
    ASSERT_TRUE(PlatMsg_Post(Handle(w), PLATWM_HIBERNATE, 0, 0));
    // Queued behind the hibernate message, so that one is handled first and the loop then ends by
    // itself.
    ASSERT_TRUE(PlatMsg_Post(Handle(w), PLATWM_CLOSE, 0, 0));
    EXPECT_EQ(Win_RunLoop(&w->Base, nullptr), ERR_NONE);  // ends when the window is gone
    EXPECT_EQ(runs, c.runs) << c.freeBytes;
  }
  // The callback's data points to a local, so it must be unregistered before the test returns.
  Reclaim_Remove(ctx_, CountReclaim, &runs);
}

TEST_F(WindowProcTest, AStaleTimerIdIsIgnored) {
  for (uintptr_t id : {uintptr_t{4242}, uintptr_t{0}, ~uintptr_t{0}})
    EXPECT_EQ(PlatWin_Send(Handle(main_), PLATWM_TIMER, id, 0), 0);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(WindowProcTest, BringToFrontGoesToTheModalDialog) {
  NativeWindow* dialog = Show(u"dlg", main_);
  NativeWindow* other = Show(u"other");
  ASSERT_TRUE(dialog && other);
  // The window shown last is active, so the change checked below comes from the posted message.
  EXPECT_EQ(PlatWin_GetActive(), Handle(other));
  ASSERT_TRUE(PlatMsg_Post(Handle(main_), MSG_BRING_TO_FRONT, 0, 0));
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatWin_GetActive(), Handle(dialog));
  // Without the dialog the main window itself comes.
  ASSERT_TRUE(PlatWin_Destroy(Handle(dialog)));
  (void)Gadget_SetDisabled(Window_Gadget(&main_->Base), false);
  (void)PlatWin_SetActive(Handle(other));
  // Posted while the other window is active again, so the main window has to be brought forward
  // and is not simply still in front.
  ASSERT_TRUE(PlatMsg_Post(Handle(main_), MSG_BRING_TO_FRONT, 0, 0));
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatWin_GetActive(), Handle(main_));
}

}  // namespace
}  // namespace nativetest
