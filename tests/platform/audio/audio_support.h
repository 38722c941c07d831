// Test helpers for the wave-out layer: a completion recorder and buffers
// of known bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/os/threads.h"

namespace testsupport {

// Records every completion: the buffer and the thread it ran on. An
// optional action runs inside the completion.
class Completions {
 public:
  static void Done(void* self, PlatAudioBuffer* buffer) {
    auto* c = static_cast<Completions*>(self);
    if (c->action_) c->action_(buffer);
    std::lock_guard lock(c->mutex_);
    c->buffers_.push_back(buffer);
    c->threads_.push_back(PlatThread_CurrentId());
    c->changed_.notify_all();
  }

  void OnCompletion(std::function<void(PlatAudioBuffer*)> action) { action_ = std::move(action); }

  // Waits (in real time, for back ends that run by themselves) until count
  // completions came; false on time-out.
  bool WaitFor(size_t count, int ms = 5000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return buffers_.size() >= count; });
  }

  std::vector<PlatAudioBuffer*> Buffers() {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  std::vector<uint32_t> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::function<void(PlatAudioBuffer*)> action_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PlatAudioBuffer*> buffers_;
  std::vector<uint32_t> threads_;
};

// Buffers whose bytes count up from a start value, kept at stable addresses.
class BufferSet {
 public:
  PlatAudioBuffer* Make(uint32_t length, uint8_t first) {
    data_.emplace_back(length);
    for (uint32_t i = 0; i < length; ++i) data_.back()[i] = static_cast<uint8_t>(first + i);
    records_.push_back(PlatAudioBuffer{data_.back().data(), length, nullptr, nullptr, 0});
    return &records_.back();
  }
  static std::string Bytes(const PlatAudioBuffer* b) {
    return std::string(reinterpret_cast<const char*>(b->Data), b->Length);
  }

 private:
  std::deque<std::vector<uint8_t>> data_;
  std::deque<PlatAudioBuffer> records_;
};

}  // namespace testsupport
