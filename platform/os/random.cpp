/*
 * Fills buffers with random bytes from the first of three sources that delivers the whole request.
 * The first two can report failure, while the clock mixer cannot, so PlatRandom_Fill has no result
 * for callers to check.
 */
#include "platform/os/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/os/log.h"

namespace {

// getrandom until size bytes came (a large request may come back short).
bool FromKernel(uint8_t* out, size_t size) {
  while (size) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool FromDevice(uint8_t* out, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (size) {
    const ssize_t got = read(fd, out, size);
    // End of file counts as a failure too, since retrying a read of 0 bytes could loop forever.
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      close(fd);
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

// Last resort: the clocks and a counter through a 64-bit mixer.
void FromClocks(uint8_t* out, size_t size) {
  static std::atomic<uint64_t> counter{0};
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) Plat_Log("random: no kernel generator; identifiers are weaker");
  while (size) {
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    clock_gettime(CLOCK_REALTIME, &b);
    // The counter moves on for each block, so the mixer's input changes even when the clocks have
    // not advanced.
    uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(a.tv_nsec) ^
                 (static_cast<uint64_t>(b.tv_sec) << 20) ^ static_cast<uint64_t>(getpid());
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // A request of 10 bytes takes 8 from the first block and 2 from the second.
    const size_t n = size < sizeof(z) ? size : sizeof(z);
    std::memcpy(out, &z, n);
    out += n;
    size -= n;
  }
}

}  // namespace

void PlatRandom_Fill(void* out, size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  // Each source starts again at the first byte, overwriting what a failed one left.
  if (!size || FromKernel(bytes, size) || FromDevice(bytes, size)) return;
  FromClocks(bytes, size);
}

uint32_t PlatRandom_Next() {
  uint32_t v;
  PlatRandom_Fill(&v, sizeof(v));
  return v;
}
