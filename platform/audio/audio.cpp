// The wave-out layer: back-end choice, the done list and the dispatcher
// thread that delivers completions in order, outside every back-end lock.
#include "platform/audio/audio.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/audio/backend.h"
#include "platform/audio/testdevice.h"
#include "platform/os/log.h"
#include "platform/os/threads.h"

namespace {

constexpr uint32_t kFullVolume = 0xFFFFFFFF;
// A dispatcher that does not end in this time (a completion that hangs) is
// left running; its device record is then kept, never freed.
constexpr int kDispatcherJoinMs = 5000;

std::atomic<uint32_t> g_volume{kFullVolume};

plataudio::Backend* CurrentBackend() {
  if (PlatAudioTest_Selected()) return plataudio::TestDevice();
  return plataudio::Sdl();
}

}  // namespace

struct PlatAudioDevice final : plataudio::Sink {
  plataudio::Stream* Stream = nullptr;
  PlatAudioDoneFn Done = nullptr;            // per buffer, or
  PlatAudioChainDoneFn ChainDone = nullptr;  // per chain
  void* User = nullptr;
  PlatThread* Dispatcher = nullptr;

  // Serialises resets and the close, so that the buffers of one reset are
  // delivered before those of the next.
  std::mutex ResetLock;
  // Guards the done list and the two flags; never held during a completion
  // nor while calling the back end.
  std::mutex Mutex;
  std::condition_variable Changed;
  PlatAudioBuffer* DoneHead = nullptr;
  PlatAudioBuffer* DoneTail = nullptr;
  bool Delivering = false;  // the dispatcher or a reset is running completions
  bool Stopping = false;

  void Played(PlatAudioBuffer* first) override { Append(first, 0); }
  void Dropped(PlatAudioBuffer* first) override { Append(first, 1); }

  // Appends a chain to the done list, each buffer marked as played or not.
  void Append(PlatAudioBuffer* first, uint32_t dropped) {
    if (!first) return;
    for (PlatAudioBuffer* b = first; b; b = b->Next) b->Dropped = dropped;
    {
      std::lock_guard lock(Mutex);
      if (DoneTail) DoneTail->Next = first;
      else DoneHead = first;
      DoneTail = first;
      while (DoneTail->Next) DoneTail = DoneTail->Next;
    }
    // Told after the lock is let go, so that the woken dispatcher does not
    // wait for it at once. The device lives on: the back end appends only
    // while its stream is open, and the close waits for that.
    Changed.notify_all();
  }

  void WaitDelivered() override {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [this] { return !DoneHead && !Delivering; });
  }

  // Runs the completions of a chain in order. Each buffer's link is read
  // before its completion, which may write the buffer again.
  void Deliver(PlatAudioBuffer* chain) {
    if (ChainDone) {
      if (chain) ChainDone(User, chain);
      return;
    }
    while (chain) {
      PlatAudioBuffer* next = chain->Next;
      chain->Next = nullptr;
      Done(User, chain);
      chain = next;
    }
  }

  // Takes the done list (after a delivery in progress has ended) followed by
  // chain, and delivers all of it on the calling thread.
  void DeliverAllWith(PlatAudioBuffer* chain) {
    PlatAudioBuffer* all;
    {
      std::unique_lock lock(Mutex);
      Changed.wait(lock, [this] { return !Delivering; });
      all = plataudio::Append(DoneHead, chain);
      DoneHead = DoneTail = nullptr;
      Delivering = true;
    }
    Deliver(all);
    std::lock_guard lock(Mutex);
    Delivering = false;
    Changed.notify_all();
  }

  void Dispatch() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Changed.wait(lock, [this] { return Stopping || (DoneHead && !Delivering); });
      if (Stopping) return;
      PlatAudioBuffer* chain = DoneHead;
      DoneHead = DoneTail = nullptr;
      Delivering = true;
      lock.unlock();
      Deliver(chain);
      lock.lock();
      Delivering = false;
      Changed.notify_all();
    }
  }

  // A reset: holds the dispatcher off, has the back end hand back what is
  // queued (behind everything it played before), and delivers the whole
  // done list in order on the calling thread.
  void ResetAndDeliver() {
    {
      std::unique_lock lock(Mutex);
      Changed.wait(lock, [this] { return !Delivering; });
      Delivering = true;
    }
    Stream->Reset();
    PlatAudioBuffer* all;
    {
      std::lock_guard lock(Mutex);
      all = DoneHead;
      DoneHead = DoneTail = nullptr;
    }
    Deliver(all);
    std::lock_guard lock(Mutex);
    Delivering = false;
    Changed.notify_all();
  }

  static int DispatchMain(void* self) {
    static_cast<PlatAudioDevice*>(self)->Dispatch();
    return 0;
  }

  // Ends the dispatcher; false when it did not end in time.
  bool StopDispatcher() {
    {
      std::lock_guard lock(Mutex);
      Stopping = true;
      Changed.notify_all();
    }
    if (PlatThread_TimedJoin(Dispatcher, kDispatcherJoinMs, nullptr)) return true;
    Plat_Log("audio completion thread did not end; left running");
    PlatThread_Detach(Dispatcher);
    return false;
  }
};

namespace plataudio {

uint32_t Volume() { return g_volume.load(std::memory_order_relaxed); }

void ResetVolume() { g_volume.store(kFullVolume, std::memory_order_relaxed); }

PlatAudioBuffer* Append(PlatAudioBuffer* head, PlatAudioBuffer* tail) {
  if (!head) return tail;
  PlatAudioBuffer* last = head;
  while (last->Next) last = last->Next;
  last->Next = tail;
  return head;
}

}  // namespace plataudio

int32_t PlatAudio_BlockAlign(const PlatAudioFormat& format) { return format.Channels * (format.Bits / 8); }

int32_t PlatAudio_ByteRate(const PlatAudioFormat& format) {
  return PlatAudio_BlockAlign(format) * format.SampleRate;
}

int PlatAudio_DeviceCount() {
  plataudio::Backend* backend = CurrentBackend();
  return backend ? backend->DeviceCount() : 0;
}

bool PlatAudio_GetCaps(int device, PlatAudioCaps* caps) {
  plataudio::Backend* backend = CurrentBackend();
  return backend && caps && backend->GetCaps(device, caps);
}

namespace {

PlatAudioOpenResult OpenDevice(const PlatAudioFormat& format, PlatAudioDoneFn done, PlatAudioChainDoneFn chainDone,
                               void* user, PlatAudioDevice** out) {
  if (!out || (!done && !chainDone)) return PlatAudioOpenResult::Failed;
  *out = nullptr;
  plataudio::Backend* backend = CurrentBackend();
  if (!backend) return PlatAudioOpenResult::Failed;
  auto* device = new (std::nothrow) PlatAudioDevice;
  if (!device) return PlatAudioOpenResult::Failed;
  device->Done = done;
  device->ChainDone = chainDone;
  device->User = user;
  device->Dispatcher = PlatThread_Start(&PlatAudioDevice::DispatchMain, device);
  if (!device->Dispatcher) {
    delete device;
    return PlatAudioOpenResult::Failed;
  }
  const PlatAudioOpenResult result = backend->Open(format, device, &device->Stream);
  if (result != PlatAudioOpenResult::Ok) {
    if (device->StopDispatcher()) delete device;
    return result;
  }
  *out = device;
  return PlatAudioOpenResult::Ok;
}

}  // namespace

PlatAudioOpenResult PlatAudio_Open(const PlatAudioFormat& format, PlatAudioDoneFn done, void* user,
                                   PlatAudioDevice** out) {
  return OpenDevice(format, done, nullptr, user, out);
}

PlatAudioOpenResult PlatAudio_OpenChained(const PlatAudioFormat& format, PlatAudioChainDoneFn done, void* user,
                                          PlatAudioDevice** out) {
  return OpenDevice(format, nullptr, done, user, out);
}

void PlatAudio_Close(PlatAudioDevice* device) {
  if (!device) return;
  {
    std::lock_guard reset(device->ResetLock);
    PlatAudioBuffer* queued = device->Stream->Close();
    for (PlatAudioBuffer* b = queued; b; b = b->Next) b->Dropped = 1;
    device->DeliverAllWith(queued);
  }
  delete device->Stream;
  device->Stream = nullptr;
  if (device->StopDispatcher()) delete device;
}

bool PlatAudio_Write(PlatAudioDevice* device, PlatAudioBuffer* buffer) {
  if (!device || !buffer) return false;
  buffer->Next = nullptr;
  return device->Stream->Write(buffer);
}

bool PlatAudio_WriteChain(PlatAudioDevice* device, PlatAudioBuffer* first) {
  return device && first && device->Stream->Write(first);
}

void PlatAudio_Reset(PlatAudioDevice* device) {
  if (!device) return;
  std::lock_guard reset(device->ResetLock);
  device->ResetAndDeliver();
}

bool PlatAudio_GetVolume(uint32_t* volume) {
  PlatAudioCaps caps{};
  if (!volume || !PlatAudio_GetCaps(0, &caps)) return false;
  *volume = g_volume.load(std::memory_order_relaxed);
  return true;
}

bool PlatAudio_SetVolume(uint32_t volume) {
  PlatAudioCaps caps{};
  if (!PlatAudio_GetCaps(0, &caps)) return false;
  // A device with one volume keeps only the low half.
  if (!caps.SeparateVolume) volume &= 0xFFFF;
  g_volume.store(volume, std::memory_order_relaxed);
  return true;
}
