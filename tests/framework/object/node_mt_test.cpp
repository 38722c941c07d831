/*
 * Runs four threads at once against one shared node to exercise its reference count and its
 * listener list. Each test passes the same Shared to all its threads and joins them before it
 * reads any result, so the Shared can live on the test's stack.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "tests/framework/object/node_fixture.h"

namespace {

constexpr uint32_t P_WATCHED = 0x300;

struct Shared {
  Node* node;
  std::atomic<int> calls{0};
};

int RefChurn(void* p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 20000; ++i) {
    Node_AddRef(s->node);
    Node_Release(s->node);
  }
  return 0;
}

TEST_F(ContextTest, ReferenceCountsAreAtomic) {
  Shared s{Node_Create(&ctx_, FOURCC("TREE"))};
  Thread* t[4];
  for (auto& th : t) th = Thread_Create(RefChurn, &s);
  for (auto& th : t) EXPECT_TRUE(Thread_Join(th, nullptr));
  // The one reference left is the one from Node_Create. The threads made 4 * 20000 = 80000
  // balanced pairs, so a lost update would normally show here as another count.
  EXPECT_EQ(s.node->RefCount, 1);
  Node_Release(s.node);
}

int Count(void* p) {
  ++static_cast<Shared*>(p)->calls;
  return 0;
}

int ListenerChurn(void* p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 2000; ++i) {
    Node_AddListener(s->node, P_WATCHED, Count, s);
    Node_Notify(s->node, P_WATCHED);
    Node_RemoveListener(s->node, P_WATCHED, Count, s);
  }
  return 0;
}

TEST_F(ContextTest, ListenersChangeWhileOtherThreadsNotify) {
  Shared s{Node_Create(&ctx_, FOURCC("TREE"))};
  Thread* t[4];
  for (auto& th : t) th = Thread_Create(ListenerChurn, &s);
  for (auto& th : t) EXPECT_TRUE(Thread_Join(th, nullptr));
  EXPECT_GE(s.calls.load(), 2000 * 4);  // each thread saw at least its own listener
  Node_Notify(s.node, P_WATCHED);
  Node_Release(s.node);
}

}  // namespace
