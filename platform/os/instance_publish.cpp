// The published windows of the window directory: a listener thread per
// window serves the frames of the product's other processes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/instance.h"
#include "platform/os/instance_internal.h"
#include "platform/os/log.h"
#include "platform/os/threads.h"
#include "platform/gui/window.h"

using namespace plat_instance;

namespace {

struct Published {
  PlatWindow* Window = nullptr;
  uint32_t FrontMessage = 0;
  std::string Path;
  int Listen = -1;
  int Wake[2] = {-1, -1};
  PlatThread* Thread = nullptr;
  // Set by the listener: inside the window's handling of a copy; at its end.
  std::atomic<bool> Sending{false};
  std::atomic<bool> Done{false};
  // The withdrawal was asked for; the listener then frees the record itself
  // when the withdrawal could not wait for it (Orphan).
  std::atomic<bool> Stopping{false};
  std::mutex EndLock;
  bool Orphan = false;
};

std::mutex g_lock;
std::map<PlatWindow*, std::unique_ptr<Published>>& Windows() {
  static std::map<PlatWindow*, std::unique_ptr<Published>> windows;
  return windows;
}

// The real time, not the program's injectable clock: peers live in it.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One connection being served: the bytes read and not yet handled, and the
// time until which it may keep the listener waiting for them. The time the
// window takes to handle a copy is not the peer's: it moves the deadline on.
void Close(Published* p) {
  if (p->Listen >= 0) close(p->Listen);
  for (int fd : p->Wake)
    if (fd >= 0) close(fd);
}

struct Peer {
  int Fd = -1;
  std::vector<uint8_t> In;
  int64_t Deadline = 0;
};

// Reads what the peer has sent and handles every whole frame in it. False
// when the peer is done: the end of its input, a bad frame, a failed reply.
bool ServeReady(Peer* peer, PlatWindow* window, uint32_t frontMessage, Published* published) {
  uint8_t buffer[4096];
  const ssize_t n = read(peer->Fd, buffer, sizeof(buffer));
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  peer->In.insert(peer->In.end(), buffer, buffer + n);
  size_t used = 0;
  while (!(published && published->Stopping)) {
    PlatHandoverFrame frame{};
    const size_t taken = PlatHandover_Decode(peer->In.data() + used, peer->In.size() - used, &frame);
    if (taken == PLATHANDOVER_BAD) return false;
    if (taken == 0) break;
    used += taken;
    if (frame.Kind == PLATHANDOVER_FRONT) {
      (void)PlatMsg_Post(window, frontMessage, 0, 0);
      continue;
    }
    // The receiver reads the bytes as it would a text: they are aligned.
    std::vector<uint64_t> aligned((frame.Copy.Size + 7) / 8 + 1);
    std::memcpy(aligned.data(), frame.Copy.Bytes, frame.Copy.Size);
    frame.Copy.Bytes = aligned.data();
    const int64_t sent = NowMs();
    if (published) published->Sending = true;
    const intptr_t answer = PlatWin_Send(window, PLATWM_COPYDATA, reinterpret_cast<uintptr_t>(window),
                                         reinterpret_cast<intptr_t>(&frame.Copy));
    if (published) published->Sending = false;
    peer->Deadline += NowMs() - sent;
    uint8_t reply[4];
    for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(static_cast<uint32_t>(answer) >> (8 * i));
    if (!WriteAll(peer->Fd, reply, sizeof(reply))) return false;
  }
  peer->In.erase(peer->In.begin(), peer->In.begin() + static_cast<ptrdiff_t>(used));
  return true;
}

Peer NewPeer(int fd) {
  Peer peer;
  peer.Fd = fd;
  peer.Deadline = NowMs() + kPeerDeadlineMs;
  return peer;
}

// Serves every connected peer at once, each within its own deadline, so a
// slow or stalled peer holds neither the others nor a withdrawal up.
int Listener(void* param) {
  auto* p = static_cast<Published*>(param);
  std::vector<Peer> peers;
  for (;;) {
    std::vector<pollfd> fds{{p->Wake[0], POLLIN, 0}, {peers.size() < kMaxPeers ? p->Listen : -1, POLLIN, 0}};
    int64_t next = -1;
    for (const Peer& peer : peers) {
      fds.push_back({peer.Fd, POLLIN, 0});
      if (next < 0 || peer.Deadline < next) next = peer.Deadline;
    }
    const int wait = next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - NowMs()));
    const int ready = poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents) break;
    const int64_t now = NowMs();
    std::vector<Peer> kept;
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      const short events = ready > 0 ? fds[2 + i].revents : 0;
      bool open = events == 0 || ServeReady(&peer, p->Window, p->FrontMessage, p);
      if (open && now >= peer.Deadline) {
        Plat_Log("window directory: a peer did not send its frames in time; closed");
        open = false;
      }
      if (open)
        kept.push_back(std::move(peer));
      else
        close(peer.Fd);
    }
    peers = std::move(kept);
    if (ready > 0 && fds[1].revents) {
      const int c = accept4(p->Listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0 && PlatHandover_PeerIsUser(c)) {
        peers.push_back(NewPeer(c));
      } else if (c >= 0) {
        Plat_Log("window directory: a process of another user was refused");
        close(c);
      }
    }
  }
  for (const Peer& peer : peers) close(peer.Fd);
  std::unique_lock<std::mutex> end(p->EndLock);
  p->Done = true;
  if (p->Orphan) {
    end.unlock();
    Close(p);
    delete p;
  }
  return 0;
}

}  // namespace

void PlatHandover_Serve(int connection, PlatWindow* window, uint32_t frontMessage) {
  Peer peer = NewPeer(connection);
  for (int64_t left; (left = peer.Deadline - NowMs()) > 0;) {
    pollfd pfd{connection, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !ServeReady(&peer, window, frontMessage, nullptr)) return;
  }
}

// --- the directory ------------------------------------------------------------------------

bool PlatWinDir_Publish(const char16_t* product, PlatWindow* window, const char16_t* className,
                        const char16_t* title, uint32_t frontMessage) {
  std::string folder;
  if (!window || !RuntimeFolder(product, &folder)) return false;
  folder += "/windows";
  if (!OwnFolder(folder)) return false;
  PlatWinDir_Withdraw(window);
  char name[48];
  std::snprintf(name, sizeof(name), "%016llx.sock", static_cast<unsigned long long>(Hash(title, false)));
  auto p = std::make_unique<Published>();
  p->Window = window;
  p->FrontMessage = frontMessage;
  p->Path = folder + "/" + ClassPrefix(className) + name;
  SocketAddress address;
  if (!address.Set(p->Path)) return false;
  p->Listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->Listen < 0 || pipe2(p->Wake, O_CLOEXEC) != 0) {
    Close(p.get());
    return false;
  }
  (void)unlink(p->Path.c_str());  // a socket left by a process that ended
  if (bind(p->Listen, address.Get(), sizeof(address.Address)) != 0 || listen(p->Listen, 8) != 0) {
    Plat_Log("%s: %s", p->Path.c_str(), std::strerror(errno));
    Close(p.get());
    return false;
  }
  p->Thread = PlatThread_Start(Listener, p.get());
  if (!p->Thread) {
    (void)unlink(p->Path.c_str());
    Close(p.get());
    return false;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  Windows()[window] = std::move(p);
  return true;
}

void PlatWinDir_Withdraw(PlatWindow* window) {
  std::unique_ptr<Published> p;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Windows().find(window);
    if (it == Windows().end()) return;
    p = std::move(it->second);
    Windows().erase(it);
  }
  (void)unlink(p->Path.c_str());
  p->Stopping = true;
  const char stop = 1;
  (void)!write(p->Wake[1], &stop, 1);
  // A copy that waits for this (the UI) thread runs while the listener
  // ends. One that stays unserved while this thread takes every message
  // sent to it is the copy this thread is handling now, further up its
  // stack (a command line that closes the window): the listener cannot end
  // before this returns, so it is left to end, and free itself, on its own.
  const auto start = std::chrono::steady_clock::now();
  while (!p->Done) {
    PlatMsg m{};
    (void)PlatMsg_Peek(&m, false);
    if (p->Sending && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kNestedCopyMs)) {
      std::lock_guard<std::mutex> end(p->EndLock);
      if (!p->Done) {
        PlatThread_Detach(p->Thread);
        p->Orphan = true;
        (void)p.release();
        return;
      }
    }
    PlatThread_Sleep(1);
  }
  (void)PlatThread_TimedJoin(p->Thread, -1, nullptr);
  Close(p.get());
}
