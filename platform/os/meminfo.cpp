/*
 * Answers how much physical memory is free, trying its sources in a fixed order. A pinned value in
 * g_override wins, then the text of /proc/meminfo, then sysconf's page count. Figures pass through
 * Saturate, and 0 comes back when no source yields one.
 */
#include "platform/os/meminfo.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace {

// -1 means that nothing is pinned; 0 is a valid pin.
std::atomic<int64_t> g_override{-1};

// Free memory beyond what size_t holds (a 32-bit build on a large host)
// counts as the largest size, never as a wrapped small one.
size_t Saturate(unsigned long long bytes) {
  return bytes > static_cast<unsigned long long>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(bytes);
}

// "Name:   12345 kB" -> bytes.
bool FindKilobytes(const char* text, const char* name, size_t* bytes) {
  size_t len = std::strlen(name);
  for (const char* line = text; line && *line; line = std::strchr(line, '\n'), line = line ? line + 1 : nullptr) {
    // The colon test keeps a name from matching a longer one that starts the same way.
    if (std::strncmp(line, name, len) != 0 || line[len] != ':') continue;
    unsigned long long kb;
    if (std::sscanf(line + len + 1, "%llu", &kb) != 1) return false;
    *bytes = Saturate(kb * 1024);
    return true;
  }
  return false;
}

}  // namespace

// An entry whose number cannot be read counts as absent, so a bad MemAvailable still falls back to
// MemFree.
bool PlatMem_ParseMeminfo(const char* text, size_t* bytes) {
  return FindKilobytes(text, "MemAvailable", bytes) || FindKilobytes(text, "MemFree", bytes);
}

size_t PlatMem_FreePhysical() {
  int64_t pinned = g_override.load(std::memory_order_relaxed);
  if (pinned >= 0) return Saturate(static_cast<unsigned long long>(pinned));
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char text[8192];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    size_t bytes;
    if (PlatMem_ParseMeminfo(text, &bytes)) return bytes;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? Saturate(static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page)) : 0;
}

void PlatMem_SetFreePhysical(int64_t bytes) { g_override.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed); }
