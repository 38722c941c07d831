// The instance lock, the hand-over frames and the window directory's client
// over Unix sockets (the published windows: instance_publish.cpp).
#include "platform/os/instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/datadir.h"
#include "platform/os/environment.h"
#include "platform/os/instance_internal.h"
#include "platform/os/log.h"
#include "platform/os/path.h"

namespace {

// An empty result means the path did not convert. RuntimeFolder and PlatInstance_Lock test for it,
// so a failed conversion never becomes part of a path.
std::string Host(const char16_t* text) {
  char out[4 * 260];
  return PlatPath_ToHost(text, out, sizeof(out)) == ERR_NONE ? std::string(out) : std::string();
}

// Lowest byte first, the inverse of Get: Put(out, 0x0102, 4) appends 02 01 00 00.
void Put(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

namespace plat_instance {

bool OwnFolder(const std::string& path) {
  // An existing entry is no failure here; the checks below decide whether it may be used. mkdir
  // makes one level only, so the parent must exist.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat looks at the entry itself, so a link to a folder fails S_ISDIR even when its target
  // belongs to the user.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    Plat_Log("%s: not a folder of this user; refused", path.c_str());
    return false;
  }
  // Only group and other bits matter: 0755 & 077 is 055, so the folder is set to 0700, while 0500
  // gives 0 and stays as it is.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// *out is filled in before the last OwnFolder check, so it counts only when the answer is true.
bool RuntimeFolder(const char16_t* product, std::string* out) {
  const std::string name = Host(product);
  if (name.empty()) return false;
  std::string base;
  const char* runtime = PlatEnv_Get("XDG_RUNTIME_DIR");
  // A relative value is ignored like a missing one, as it would name a different folder for each
  // current directory.
  if (runtime && runtime[0] == '/') {
    base = runtime;
  } else {
    char16_t data[260];
    if (PlatDataDir_Folder(product, data, 260) != ERR_NONE || PlatDataDir_Create(data) != ERR_NONE) return false;
    base = Host(data);
    if (base.empty()) return false;
    // The data folder itself must pass as the user's own, and is tightened to 0700, before "run"
    // is made inside it.
    if (!OwnFolder(base)) return false;
    base += "/run";
    *out = base;
    return OwnFolder(base);
  }
  *out = base + "/" + name;
  return OwnFolder(*out);
}

// Publisher and client must compute the same value, because it names the socket. Each UTF-16 unit
// goes in low byte first, then high byte. A null text hashes like an empty one.
uint64_t Hash(const char16_t* text, bool fold) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (; text && *text; ++text) {
    char16_t c = *text;
    if (fold && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    h = (h ^ (c & 0xFF)) * 0x100000001b3ull;
    h = (h ^ (c >> 8)) * 0x100000001b3ull;
  }
  return h;
}

// The hash is padded to 16 hex digits, so every prefix is 17 characters long and matches whole
// class hashes only. Folding makes the class lookup ignore ASCII case.
std::string ClassPrefix(const char16_t* className) {
  char text[24];
  std::snprintf(text, sizeof(text), "%016llx-", static_cast<unsigned long long>(Hash(className, true)));
  return text;
}

SocketAddress::~SocketAddress() {
  if (Folder >= 0) close(Folder);
}

bool SocketAddress::Set(const std::string& path) {
  Address = sockaddr_un{};
  Address.sun_family = AF_UNIX;
  std::string target = path;
  // The terminating NUL must fit too, hence >= and not >.
  if (target.size() >= sizeof(Address.sun_path)) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    Folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Folder < 0) return false;
    // The kernel resolves this short name through the open descriptor: with Folder 7 it becomes
    // "/proc/self/fd/7/" and the socket's name. Folder must therefore stay open until bind or
    // connect is done.
    target = "/proc/self/fd/" + std::to_string(Folder) + path.substr(slash);
    if (target.size() >= sizeof(Address.sun_path)) {
      Plat_Log("%s: the socket path is too long", path.c_str());
      return false;
    }
  }
  std::memcpy(Address.sun_path, target.c_str(), target.size() + 1);
  return true;
}

bool ReadAll(int fd, void* to, size_t size, int timeoutMs) {
  auto* p = static_cast<uint8_t*>(to);
  while (size) {
    pollfd pfd{fd, POLLIN, 0};
    // The timeout starts anew for each part and after a signal, so the whole read may take longer
    // than timeoutMs.
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // The end of input before size bytes is a failure; the bytes already stored in the buffer are
    // then incomplete.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* from, size_t size) {
  const auto* p = static_cast<const uint8_t*>(from);
  while (size) {
    // MSG_NOSIGNAL turns a vanished peer into an error here, where SIGPIPE would by default end
    // the process. On a non-blocking socket a full send buffer also ends in false.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t Get(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  // The cast comes before the shift because a byte promoted to int cannot be shifted by 32 or
  // more.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace plat_instance

using namespace plat_instance;

// --- the lock ---------------------------------------------------------------------------

bool PlatInstance_Folder(const char16_t* product, std::vector<char>* out) {
  std::string folder;
  if (!RuntimeFolder(product, &folder)) return false;
  out->assign(folder.begin(), folder.end());
  // The terminator lets callers use data() as a C string; size() counts it.
  out->push_back('\0');
  return true;
}

PlatLockState PlatInstance_Lock(const char16_t* product, const char16_t* name, int* out) {
  *out = -1;
  std::string folder;
  const std::string file = Host(name);
  // A slash is refused so that the name cannot lead out of the runtime folder.
  if (file.empty() || file.find('/') != std::string::npos || !RuntimeFolder(product, &folder))
    return PlatLockState::Failed;
  const std::string path = folder + "/" + file + ".lock";
  // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
  // descriptor and keep the flock alive after Unlock.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Plat_Log("%s: %s", path.c_str(), std::strerror(errno));
    return PlatLockState::Failed;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Taken before close, which may change errno. A second open of the file in this same process
    // also finds it busy.
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? PlatLockState::Busy : PlatLockState::Failed;
  }
  *out = fd;
  return PlatLockState::Held;
}

void PlatInstance_Unlock(int lock) {
  // The file stays on disk. Deleting it could let one process hold the old file while another
  // locks a new one of the same name.
  if (lock >= 0) close(lock);  // the flock goes with the last descriptor
}

// --- frames -------------------------------------------------------------------------------

size_t PlatHandover_Decode(const uint8_t* in, size_t size, PlatHandoverFrame* out) {
  if (!in || size == 0) return 0;
  *out = PlatHandoverFrame{};
  out->Kind = in[0];
  if (in[0] == PLATHANDOVER_FRONT) return 1;
  if (in[0] != PLATHANDOVER_COPYDATA) return PLATHANDOVER_BAD;
  if (size < kCopyHeader) return 0;
  const uint64_t number = Get(in + 1, 8);
  const uint32_t bytes = static_cast<uint32_t>(Get(in + 9, 4));
  // Checked from the header alone, so an oversized copy is rejected without waiting for its bytes.
  if (bytes > PLATHANDOVER_MAX_DATA) return PLATHANDOVER_BAD;
  // The header is known to be present, so the subtraction cannot wrap. A copy of 5 bytes is whole
  // at 13 + 5 = 18 bytes; with 17 the answer is 0 and the caller tries again with more.
  if (size - kCopyHeader < bytes) return 0;
  out->Copy = PlatCopyData{number, bytes, in + kCopyHeader};
  return kCopyHeader + bytes;
}

bool PlatHandover_Encode(const PlatHandoverFrame& frame, std::vector<uint8_t>* out) {
  if (frame.Kind == PLATHANDOVER_FRONT) {
    out->push_back(PLATHANDOVER_FRONT);
    return true;
  }
  // A null Bytes is accepted for an empty copy. On refusal nothing has been appended to out.
  if (frame.Kind != PLATHANDOVER_COPYDATA || frame.Copy.Size > PLATHANDOVER_MAX_DATA ||
      (frame.Copy.Size && !frame.Copy.Bytes))
    return false;
  out->push_back(PLATHANDOVER_COPYDATA);
  Put(out, frame.Copy.Data, 8);
  Put(out, frame.Copy.Size, 4);
  const auto* bytes = static_cast<const uint8_t*>(frame.Copy.Bytes);
  out->insert(out->end(), bytes, bytes + frame.Copy.Size);
  return true;
}

bool PlatHandover_UidMatches(uint32_t peerUid) { return peerUid == static_cast<uint32_t>(getuid()); }

bool PlatHandover_PeerIsUser(int socket) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  // The kernel supplies these credentials, recorded when the peer connected or began to listen;
  // the peer's data plays no part.
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return false;
  return PlatHandover_UidMatches(static_cast<uint32_t>(cred.uid));
}

PlatForward PlatWinDir_Forward(const char16_t* product, const char16_t* className, const PlatCopyData* copy,
                               uint32_t* answer, int timeoutMs) {
  if (answer) *answer = 0;
  std::string folder;
  if (!RuntimeFolder(product, &folder)) return PlatForward::Failed;
  folder += "/windows";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return PlatForward::NotFound;
  const std::string prefix = ClassPrefix(className);
  std::vector<std::string> candidates;
  // The names are collected first, so the folder is closed before any connection can block.
  while (dirent* e = readdir(dir))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) candidates.push_back(folder + "/" + e->d_name);
  closedir(dir);
  std::vector<uint8_t> frames;
  (void)PlatHandover_Encode(PlatHandoverFrame{PLATHANDOVER_FRONT, {}}, &frames);
  // A copy that cannot be encoded fails here, before any window has been asked to come to the
  // front.
  if (copy && !PlatHandover_Encode(PlatHandoverFrame{PLATHANDOVER_COPYDATA, *copy}, &frames))
    return PlatForward::Failed;
  for (const std::string& path : candidates) {
    // One address per pass: its destructor closes the folder descriptor after connect has used it.
    SocketAddress address;
    if (!address.Set(path)) continue;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return PlatForward::Failed;
    if (connect(fd, address.Get(), sizeof(address.Address)) != 0) {
      close(fd);  // a socket whose process has ended
      continue;
    }
    if (!PlatHandover_PeerIsUser(fd)) {
      Plat_Log("%s: served by another user; refused", path.c_str());
      close(fd);
      continue;
    }
    const bool sent = WriteAll(fd, frames.data(), frames.size());
    uint8_t reply[4] = {};
    // Only a copy is answered, so a lone front frame is not waited on. A missing reply leaves
    // *answer at 0 and still counts as Delivered.
    if (sent && copy && ReadAll(fd, reply, sizeof(reply), timeoutMs) && answer)
      *answer = static_cast<uint32_t>(Get(reply, 4));
    close(fd);
    // The first window that takes all the frames ends the search; after a failed send the next
    // candidate is tried.
    if (sent) return PlatForward::Delivered;
  }
  return PlatForward::NotFound;
}
