// Inside the audio layer: what it asks of a back end (SDL2, the test
// device). Not for use outside platform/audio*.
#pragma once

#include <cstdint>

#include "platform/audio/audio.h"

namespace plataudio {

// The layer's side of an open device, told by the back end.
class Sink {
 public:
  // Buffers that finished playing, a chain linked by Next in write order.
  // Called from the back end's audio thread, possibly under its own lock:
  // it only appends to the done list and wakes the dispatcher.
  virtual void Played(PlatAudioBuffer* first) = 0;
  // Buffers a reset or the close takes back before they finished playing,
  // a chain in write order; the same rules as for Played.
  virtual void Dropped(PlatAudioBuffer* first) = 0;
  // Returns when the dispatcher has delivered every buffer played so far.
  // Never called under a lock of the back end.
  virtual void WaitDelivered() = 0;

 protected:
  ~Sink() = default;
};

// An open device of a back end.
class Stream {
 public:
  virtual ~Stream() = default;
  // Queues a chain of buffers linked by Next, in order; false when it is
  // refused (none of them is queued).
  virtual bool Write(PlatAudioBuffer* first) = 0;
  // Stops what plays and hands every buffer written and not yet played to
  // Dropped (one whose bytes all went out to Played), under the lock its
  // plays are reported under, so that the done list stays in write order
  // when a play of a later write follows at once.
  virtual void Reset() = 0;
  // Closes the device: after it no Played call comes. Answers what was
  // still queued, as Reset does. Called once, last.
  virtual PlatAudioBuffer* Close() = 0;
};

class Backend {
 public:
  virtual int DeviceCount() = 0;
  virtual bool GetCaps(int device, PlatAudioCaps* caps) = 0;
  virtual PlatAudioOpenResult Open(const PlatAudioFormat& format, Sink* sink, Stream** out) = 0;

 protected:
  ~Backend() = default;
};

// The back ends. Sdl() is nullptr in builds without SDL2.
Backend* Sdl();
Backend* TestDevice();

// The volume of device 0 as last set (left low, right high), and its
// return to full volume (a fresh test device).
uint32_t Volume();
void ResetVolume();

// Appends a chain to a chain (both may be empty); answers the head.
PlatAudioBuffer* Append(PlatAudioBuffer* head, PlatAudioBuffer* tail);

// The buffers a back end has queued, in write order, and how far the first
// one has played. Guarded by the back end's lock.
class Queue {
 public:
  // Appends a chain linked by Next.
  void Push(PlatAudioBuffer* first) {
    if (!first) return;
    if (tail_) tail_->Next = first;
    else head_ = first;
    tail_ = first;
    while (tail_->Next) tail_ = tail_->Next;
  }

  // Empties the queue; answers its buffers as a chain.
  PlatAudioBuffer* TakeAll() {
    PlatAudioBuffer* chain = head_;
    head_ = tail_ = nullptr;
    offset_ = 0;
    return chain;
  }

  int Count() const {
    int n = 0;
    for (const PlatAudioBuffer* b = head_; b; b = b->Next) ++n;
    return n;
  }

  // Plays up to budget bytes from the front, handing each piece to
  // consume(data, bytes); answers the buffers it finished (empty ones as
  // they are reached), as a chain in order.
  template <typename Consume>
  PlatAudioBuffer* Play(uint64_t budget, Consume&& consume) {
    PlatAudioBuffer* finished = nullptr;
    PlatAudioBuffer** last = &finished;
    while (head_) {
      const uint32_t left = head_->Length - offset_;
      if (left) {
        if (!budget) break;
        const uint32_t n = budget < left ? static_cast<uint32_t>(budget) : left;
        consume(head_->Data + offset_, n);
        offset_ += n;
        budget -= n;
        if (offset_ < head_->Length) break;
      }
      PlatAudioBuffer* done = head_;
      head_ = done->Next;
      if (!head_) tail_ = nullptr;
      done->Next = nullptr;
      *last = done;
      last = &done->Next;
      offset_ = 0;
    }
    return finished;
  }

 private:
  PlatAudioBuffer* head_ = nullptr;
  PlatAudioBuffer* tail_ = nullptr;
  uint32_t offset_ = 0;  // bytes of the first buffer already played
};

}  // namespace plataudio
