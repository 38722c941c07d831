// Notifications posted to the UI thread, held until the test delivers them:
// installed on a Context, it makes the calling thread the UI thread and
// becomes the Context's post hook. No GoogleTest here, so fuzz targets can
// use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/runtime/thread.h"

namespace testsupport {

class PostQueue {
 public:
  void Install(Context* context) {
    context->MainThreadId = Thread_CurrentId();
    context->PostData = this;
    context->PostHook = &PostQueue::Post;
  }
  // The hook goes; what is still queued is dropped.
  void Uninstall(Context* context) {
    context->PostHook = nullptr;
    context->PostData = context;
    Drop();
  }

  // Delivers the queued notifications, and those they post in turn;
  // answers how many.
  int Pump() {
    int delivered = 0;
    for (;;) {
      std::vector<std::pair<Node*, uint32_t>> batch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(posted_);
      }
      if (batch.empty()) return delivered;
      for (const auto& [node, id] : batch) Node_DeliverPosted(node, id);
      delivered += static_cast<int>(batch.size());
    }
  }
  // How many notifications wait to be delivered.
  size_t Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }
  // Releases the queued notifications without delivering them.
  void Drop() {
    std::vector<std::pair<Node*, uint32_t>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(posted_);
    }
    for (const auto& posted : batch) Node_Release(posted.first);
  }

 private:
  static int Post(void* data, Node* node, uint32_t id) {
    auto* q = static_cast<PostQueue*>(data);
    std::lock_guard<std::mutex> lock(q->mutex_);
    q->posted_.emplace_back(node, id);
    return 1;
  }

  std::mutex mutex_;
  std::vector<std::pair<Node*, uint32_t>> posted_;
};

}  // namespace testsupport
