// The published windows of the window directory: a listener thread per
// window serves the frames of the product's other processes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/instance.h"
#include "platform/instance_internal.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "platform/window.h"

using namespace plat_instance;

namespace {

// One record per published window, holding the socket, the wake pipe and the thread that serves
// them. The listener works on a raw pointer to it, so the record must outlive the thread:
// PlatWinDir_Withdraw waits for Done and joins before it frees anything.
struct Published {
  PlatWindow* Window = nullptr;
  uint32_t FrontMessage = 0;
  std::string Path;
  int Listen = -1;
  int Wake[2] = {-1, -1};
  PlatThread* Thread = nullptr;
  std::atomic<bool> Done{false};
};

std::mutex g_lock;
std::map<PlatWindow*, std::unique_ptr<Published>>& Windows() {
  static std::map<PlatWindow*, std::unique_ptr<Published>> windows;
  return windows;
}

// Serves one connection at a time; further callers wait in the socket's backlog.
int Listener(void* param) {
  auto* p = static_cast<Published*>(param);
  for (;;) {
    pollfd fds[2] = {{p->Listen, POLLIN, 0}, {p->Wake[0], POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The pipe is looked at before the accept, so a withdrawal wins over a caller arriving at the
    // same moment.
    if (ready < 0 || fds[1].revents) break;
    const int c = accept4(p->Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (PlatHandover_PeerIsUser(c)) PlatHandover_Serve(c, p->Window, p->FrontMessage);
    else Plat_Log("window directory: a process of another user was refused");
    close(c);
  }
  p->Done = true;
  return 0;
}

// Descriptors still at -1 are skipped, so a half-built record can be closed too.
void Close(Published* p) {
  if (p->Listen >= 0) close(p->Listen);
  for (int fd : p->Wake)
    if (fd >= 0) close(fd);
}

}  // namespace

// Reads frames until the peer hangs up or sends a malformed one. A front request is posted and
// gets no reply; a copy is sent and answered with four bytes.
void PlatHandover_Serve(int connection, PlatWindow* window, uint32_t frontMessage) {
  for (;;) {
    uint8_t kind = 0;
    if (!ReadAll(connection, &kind, 1)) return;
    if (kind == PLATHANDOVER_FRONT) {
      (void)PlatMsg_Post(window, frontMessage, 0, 0);
      continue;
    }
    uint8_t header[kCopyHeader];
    header[0] = kind;
    if (kind != PLATHANDOVER_COPYDATA || !ReadAll(connection, header + 1, kCopyHeader - 1)) return;
    PlatHandoverFrame frame{};
    // The header is checked before its length field sizes the buffer; the second decode must then
    // consume exactly the whole frame.
    if (PlatHandover_Decode(header, kCopyHeader, &frame) == PLATHANDOVER_BAD) return;
    const uint32_t bytes = static_cast<uint32_t>(Get(header + 9, 4));
    std::vector<uint8_t> data(kCopyHeader + bytes);
    std::memcpy(data.data(), header, kCopyHeader);
    if (bytes && !ReadAll(connection, data.data() + kCopyHeader, bytes)) return;
    if (PlatHandover_Decode(data.data(), data.size(), &frame) != data.size()) return;
    // The receiver reads the bytes as it would a text: they are aligned.
    std::vector<uint64_t> aligned((bytes + 7) / 8 + 1);
    // Five bytes get (5 + 7) / 8 + 1 = 2 words, so 11 zero bytes follow the data and end a text
    // that lacks its terminator.
    std::memcpy(aligned.data(), frame.Copy.Bytes, bytes);
    frame.Copy.Bytes = aligned.data();
    const intptr_t answer = PlatWin_Send(window, PLATWM_COPYDATA, reinterpret_cast<uintptr_t>(window),
                                         reinterpret_cast<intptr_t>(&frame.Copy));
    uint8_t reply[4];
    // Low byte first: an answer of 0x102 goes out as 02 01 00 00.
    for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(static_cast<uint32_t>(answer) >> (8 * i));
    if (!WriteAll(connection, reply, sizeof(reply))) return;
  }
}

// --- the directory ------------------------------------------------------------------------

bool PlatWinDir_Publish(const char16_t* product, PlatWindow* window, const char16_t* className,
                        const char16_t* title, uint32_t frontMessage) {
  std::string folder;
  if (!window || !RuntimeFolder(product, &folder)) return false;
  folder += "/windows";
  if (!OwnFolder(folder)) return false;
  // An earlier entry of this window goes first: its listener still uses the old record, and
  // withdrawing it later could unlink the new socket if the path is the same.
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
  // Moving the unique_ptr into the map later leaves the record's address unchanged, so the
  // listener's pointer stays good.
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
    // Held only to take the entry out: a window procedure run during the wait below may publish or
    // withdraw, and this mutex is not recursive.
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Windows().find(window);
    if (it == Windows().end()) return;
    p = std::move(it->second);
    Windows().erase(it);
  }
  (void)unlink(p->Path.c_str());
  // The byte is never read, so the pipe stays readable until the listener polls it.
  const char stop = 1;
  (void)!write(p->Wake[1], &stop, 1);
  // A copy that waits for this (the UI) thread runs while the listener ends.
  while (!p->Done) {
    PlatMsg m{};
    (void)PlatMsg_Peek(&m, false);
    PlatThread_Sleep(1);
  }
  (void)PlatThread_TimedJoin(p->Thread, -1, nullptr);
  // Only after the join, as the listener polls these descriptors until it ends.
  Close(p.get());
}

