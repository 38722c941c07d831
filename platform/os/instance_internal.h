// What the instance lock, the hand-over's client and the published
// windows share (platform/os/instance.cpp and instance_publish.cpp). The
// client side needs no window of this process, so the shell libraries
// take it alone.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat_instance {

inline constexpr int kReadTimeoutMs = 2000;
// How long a peer of a published window may take, in all, to send its
// frames (the window's handling of them not counted), and how many peers
// are served at once (more wait to be accepted).
inline constexpr int64_t kPeerDeadlineMs = 5000;
inline constexpr size_t kMaxPeers = 16;
// How long a withdrawal takes the messages sent to its thread before it
// counts a copy still unserved as one its thread is handling already.
inline constexpr int kNestedCopyMs = 200;
// A copy frame's header: kind, number (u64), size (u32).
inline constexpr size_t kCopyHeader = 1 + 8 + 4;

// A folder of the user's own with mode 0700: made when missing, tightened
// when it is the user's but open to others, refused otherwise.
bool OwnFolder(const std::string& path);
// The runtime folder of the product (made, checked).
bool RuntimeFolder(const char16_t* product, std::string* out);
// FNV-1a over the text, ASCII letters folded when asked.
uint64_t Hash(const char16_t* text, bool fold);
// The start of the socket names of a window class.
std::string ClassPrefix(const char16_t* className);

// A socket's address. A path longer than the address holds is reached
// through its folder, open while the address is in use.
struct SocketAddress {
  sockaddr_un Address{};
  int Folder = -1;
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress();
  bool Set(const std::string& path);
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&Address); }
};

// Reads exactly size bytes, waiting at most timeoutMs for each part.
bool ReadAll(int fd, void* to, size_t size, int timeoutMs = kReadTimeoutMs);
bool WriteAll(int fd, const void* from, size_t size);
// Little-endian numbers of the frames.
uint64_t Get(const uint8_t* in, int bytes);

}  // namespace plat_instance
