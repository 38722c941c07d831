/*
 * Tests the listeners attached to a node's parameters, and events broadcast to singletons.
 * Listeners append names to a shared log, so its content shows who ran and in which order. For
 * notifications from another thread, a hook stores the post instead of running it, and the test
 * then delivers it by hand on the main thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "tests/framework/object/node_fixture.h"

namespace {

constexpr uint32_t P_WATCHED = 0x200;

// Passed as listener data, so its address is also part of what identifies a registration. node is
// needed just by the listeners that remove something, and victim by the one that removes another.
struct Recorder {
  std::vector<std::string>* log;
  std::string name;
  Node* node = nullptr;
  Recorder* victim = nullptr;  // removed by this listener when it runs
};

int Record(void* data) {
  auto* r = static_cast<Recorder*>(data);
  r->log->push_back(r->name);
  return 0;
}

// Removes its own registration in the middle of the notification, so the walk over the listeners
// must survive losing the current one.
int RecordAndRemoveSelf(void* data) {
  auto* r = static_cast<Recorder*>(data);
  r->log->push_back(r->name);
  Node_RemoveListener(r->node, P_WATCHED, RecordAndRemoveSelf, r);
  return 0;
}

// Removes the victim under the function Record, so it has to be registered with that function for
// the removal to match.
int RecordAndRemoveVictim(void* data) {
  auto* r = static_cast<Recorder*>(data);
  r->log->push_back(r->name);
  Node_RemoveListener(r->node, P_WATCHED, Record, r->victim);
  return 0;
}

class ListenerTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    node_ = Node_Create(&ctx_, FOURCC("TREE"));
  }
  void TearDown() override {
    Node_Release(node_);
    ContextTest::TearDown();
  }
  Node* node_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(ListenerTest, NewestFirstAndRemovalNeedsFunctionAndData) {
  Recorder a{&log_, "A"}, b{&log_, "B"};
  Node_AddListener(node_, P_WATCHED, Record, &a);
  Node_AddListener(node_, P_WATCHED, Record, &b);
  Node_Notify(node_, P_WATCHED);
  EXPECT_EQ(log_, (std::vector<std::string>{"B", "A"}));
  Node_RemoveListener(node_, P_WATCHED, RecordAndRemoveSelf, &a);  // other function: nothing
  Node_RemoveListener(node_, P_WATCHED, Record, &b);
  log_.clear();
  Node_Notify(node_, P_WATCHED);
  EXPECT_EQ(log_, std::vector<std::string>{"A"});
  Node_RemoveListener(nullptr, P_WATCHED, Record, &a);  // a NULL node is allowed
  log_.clear();
  // Uses another parameter id and calls the listener at once, without any Node_Notify.
  Node_AddListenerAndCall(node_, P_WATCHED + 1, Record, &b);
  EXPECT_EQ(log_, std::vector<std::string>{"B"});
}

TEST_F(ListenerTest, ListenersMayRemoveThemselvesOrOthersWhileNotified) {
  Recorder self{&log_, "self", node_};
  Recorder victim{&log_, "victim", node_};
  Recorder remover{&log_, "remover", node_, &victim};
  // Added in reverse of the calling order: the newest runs first, so the calls go remover, self,
  // victim.
  Node_AddListener(node_, P_WATCHED, Record, &victim);
  Node_AddListener(node_, P_WATCHED, RecordAndRemoveSelf, &self);
  Node_AddListener(node_, P_WATCHED, RecordAndRemoveVictim, &remover);
  Node_Notify(node_, P_WATCHED);
  // remover runs first and removes victim, which is then not called.
  EXPECT_EQ(log_, (std::vector<std::string>{"remover", "self"}));
  log_.clear();
  // The remover asks again for a victim that is already gone, which must have no effect.
  Node_Notify(node_, P_WATCHED);
  EXPECT_EQ(log_, std::vector<std::string>{"remover"});
}

TEST_F(ListenerTest, DeletedListenersRunWhenTheNodeGoes) {
  Recorder r{&log_, "deleted"};
  Node* n = Node_Create(&ctx_, FOURCC("TREE"));
  Node_AddListener(n, PARAM_DELETED, Record, &r);
  Node_Release(n);
  EXPECT_EQ(log_, std::vector<std::string>{"deleted"});
}

struct Posted {
  Node* node = nullptr;
  uint32_t id = 0;
  int count = 0;
};

// Stands in for a message queue: it keeps the node and id for later delivery, and count reveals
// any extra post.
int PostToTest(void* postData, Node* node, uint32_t id) {
  auto* p = static_cast<Posted*>(postData);
  p->node = node;
  p->id = id;
  ++p->count;
  return 1;
}

struct NotifyJob {
  Node* node;
};

int NotifyFromWorker(void* data) {
  Node_NotifyOnMainThread(static_cast<NotifyJob*>(data)->node, P_WATCHED);
  return 0;
}

TEST_F(ListenerTest, OffTheUiThreadNotificationsArePostedWithAReference) {
  Posted posted;
  // Makes the test's thread the main one, so that a call from the worker counts as foreign.
  ctx_.MainThreadId = Thread_CurrentId();
  ctx_.PostData = &posted;
  ctx_.PostHook = PostToTest;
  Recorder r{&log_, "ui"};
  Node_NotifyOnMainThread(node_, P_WATCHED);  // no listener: nothing posted
  Node_AddListener(node_, P_WATCHED, Record, &r);
  NotifyJob job{node_};
  Thread* worker = Thread_Create(NotifyFromWorker, &job);
  // Joining first ensures that the worker has finished writing to posted before it is read here.
  ASSERT_TRUE(Thread_Join(worker, nullptr));
  EXPECT_TRUE(log_.empty());  // nothing ran on the worker
  ASSERT_EQ(posted.count, 1);
  EXPECT_EQ(posted.node, node_);
  EXPECT_EQ(node_->RefCount, 2);  // the post holds the node
  // Delivery calls the listeners and gives up the reference held by the post, taking the count
  // from 2 to 1.
  Node_DeliverPosted(posted.node, posted.id);
  EXPECT_EQ(log_, std::vector<std::string>{"ui"});
  EXPECT_EQ(node_->RefCount, 1);
  Node_NotifyOnMainThread(node_, P_WATCHED);  // on the UI thread: called at once
  EXPECT_EQ(log_.size(), 2u);
}

// Calls counted by event number, which is used directly as the index.
int g_events[16];
ErrorCode OnStartup(Node*) {
  ++g_events[EVENT_STARTUP];
  return ERR_NONE;
}
const MetaEntry kListening[] = {
    MetaClass(FOURCC("LSN1")), MetaSize<Node>(), MetaFlags(CFLAG_SINGLETON), MetaEvent<OnStartup>(EVENT_STARTUP),
    MetaEnd(FOURCC("NODE")),
};

TEST_F(ListenerTest, BroadcastReachesEverySingleton) {
  std::fill(std::begin(g_events), std::end(g_events), 0);
  // Registration builds the LSN1 singleton, so a receiver exists before the broadcast.
  Class_Register(ctx(), kListening, nullptr);
  Broadcast_Event(&ctx_, EVENT_STARTUP, nullptr);
  EXPECT_EQ(g_events[EVENT_STARTUP], 1);
  Broadcast_Event(&ctx_, EVENT_CONFIG_LOADED, nullptr);  // not handled: ignored
}

}  // namespace
