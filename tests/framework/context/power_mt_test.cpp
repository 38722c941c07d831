// The telephony monitor: the line layer reports on a thread of its own.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/context/power.h"
#include "framework/runtime/thread.h"
#include "platform/sim/telephony.h"
#include "tests/framework/context/platform_fixture.h"
#include "tests/framework/device/device_fixture.h"

namespace platform_test {
namespace {

using device_test::UseProfile;
using device_test::UseProfileWith;

struct Calls {
  std::vector<std::pair<Node*, uint32_t>> Posted;  // handed to the UI thread, not yet delivered
  std::vector<uint32_t> Delivered;                 // ids the listeners saw
};
// Global because the hook and the listeners are plain functions that ignore their void* argument.
// StartWithWindow replaces it, so no event carries over from an earlier test.
Calls g_calls;

// Takes the place of the real hand-over to the UI thread. It only queues, so an event reaches the
// listeners when a test calls DeliverPosted and not before.
int Post(void*, Node* node, uint32_t id) {
  g_calls.Posted.emplace_back(node, id);
  return 1;
}

// The UI thread's part: what was posted, in order.
std::vector<uint32_t> DeliverPosted() {
  std::vector<uint32_t> ids;
  for (auto [node, id] : g_calls.Posted) {
    ids.push_back(id);
    Node_DeliverPosted(node, id);
  }
  // Emptied so that the next call returns only what was posted since; OnlyVoiceCallsCount compares
  // one batch after another.
  g_calls.Posted.clear();
  return ids;
}
int SawCallStarted(void*) {
  g_calls.Delivered.push_back(EVENT_CALL_STARTED);
  return 0;
}
int SawCallEnded(void*) {
  g_calls.Delivered.push_back(EVENT_CALL_ENDED);
  return 0;
}

class PhoneTest : public PlatformTest {
 protected:
  void StartWithWindow() {
    g_calls = Calls{};
    Start();
    context_->MainThreadId = Thread_CurrentId();
    context_->PostHook = Post;
    Node_AddListener(plat(), EVENT_CALL_STARTED, SawCallStarted, nullptr);
    Node_AddListener(plat(), EVENT_CALL_ENDED, SawCallEnded, nullptr);
    // The window comes last, when the thread id, the hook and the listeners are already in place
    // for the first report. Clearing it again closes the lines, as the first test checks.
    Context_SetAppWindow(context_, &window_);
  }
  Node window_{};
};

TEST_F(PhoneTest, CallsAreAnnouncedOnTheUiThread) {
  UseProfile("pocketpc-phone");
  StartWithWindow();
  EXPECT_EQ(SimPhone_OpenLines(), 1);
  EXPECT_EQ(SimPhone_SetCallState(0, SIMPHONE_CALL_IDLE, 0), 1);  // idle without a call
  EXPECT_EQ(SimPhone_SendLineMessage(0, SIMPHONE_MSG_LINE_STATE), 1);
  EXPECT_TRUE(g_calls.Posted.empty());
  SimPhone_SetCallState(0, SIMPHONE_CALL_OFFERING, SIMPHONE_MEDIA_INTERACTIVE_VOICE);
  // Connecting a call that was already announced adds nothing: offering, connected and idle are
  // three states but give two events, one start and one end.
  SimPhone_SetCallState(0, SIMPHONE_CALL_CONNECTED, SIMPHONE_MEDIA_INTERACTIVE_VOICE);
  SimPhone_SetCallState(0, SIMPHONE_CALL_IDLE, SIMPHONE_MEDIA_INTERACTIVE_VOICE);
  // Raised on the line layer's thread: nothing reached the listeners there.
  EXPECT_TRUE(g_calls.Delivered.empty());
  const std::vector<uint32_t> startEnd{EVENT_CALL_STARTED, EVENT_CALL_ENDED};
  EXPECT_EQ(DeliverPosted(), startEnd);
  EXPECT_EQ(g_calls.Delivered, startEnd);

  Context_SetAppWindow(context_, nullptr);
  EXPECT_EQ(SimPhone_OpenLines(), 0);
  EXPECT_EQ(SimPhone_OpenSessions(), 0);
}

TEST_F(PhoneTest, OnlyVoiceCallsCount) {
  UseProfile("smartphone");  // a data modem, then a voice line
  StartWithWindow();
  EXPECT_EQ(SimPhone_SetCallState(0, SIMPHONE_CALL_OFFERING, SIMPHONE_MEDIA_DATA_MODEM), 0);  // not watched
  SimPhone_SetCallState(1, SIMPHONE_CALL_DIALING, SIMPHONE_MEDIA_DATA_MODEM);
  SimPhone_SetCallState(1, SIMPHONE_CALL_DISCONNECTED, SIMPHONE_MEDIA_DATA_MODEM);
  EXPECT_TRUE(DeliverPosted().empty());
  SimPhone_SetCallState(1, SIMPHONE_CALL_DIALING, SIMPHONE_MEDIA_INTERACTIVE_VOICE);
  SimPhone_SetCallState(1, SIMPHONE_CALL_DISCONNECTED, SIMPHONE_MEDIA_INTERACTIVE_VOICE);
  EXPECT_EQ(DeliverPosted(), (std::vector<uint32_t>{EVENT_CALL_STARTED, EVENT_CALL_ENDED}));
  // The context has to go before the profile changes, because a profile applies only to contexts
  // created after it is set.
  Destroy();
  EXPECT_EQ(SimPhone_OpenSessions(), 0);

  // Without call information every outgoing call counts.
  UseProfileWith("smartphone", "missing = lineGetCallInfo");
  StartWithWindow();
  SimPhone_SetCallState(1, SIMPHONE_CALL_DIALING, SIMPHONE_MEDIA_DATA_MODEM);
  EXPECT_EQ(DeliverPosted(), (std::vector<uint32_t>{EVENT_CALL_STARTED}));
}

TEST_F(PhoneTest, NoMonitorWithoutTheLineLayer) {
  UseProfile("pocketpc-2003");
  StartWithWindow();
  EXPECT_EQ(SimPhone_OpenSessions(), 0);
  EXPECT_EQ(platform()->Device.Phone, nullptr);
}

}  // namespace
}  // namespace platform_test
