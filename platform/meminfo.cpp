/*
 * Answers how much physical memory is free, in bytes. A value pinned in the atomic override wins;
 * otherwise /proc/meminfo is read and parsed, and the page counts of sysconf stand in when that
 * gives nothing. Zero comes back when this last source fails too.
 */
#include "platform/meminfo.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int64_t> g_override{-1};

// "Name:   12345 kB" -> bytes.
bool FindKilobytes(const char* text, const char* name, size_t* bytes) {
  size_t len = std::strlen(name);
  for (const char* line = text; line && *line; line = std::strchr(line, '\n'), line = line ? line + 1 : nullptr) {
    // The colon check keeps a name from matching a longer one that begins with it.
    if (std::strncmp(line, name, len) != 0 || line[len] != ':') continue;
    unsigned long long kb;
    if (std::sscanf(line + len + 1, "%llu", &kb) != 1) return false;
    *bytes = static_cast<size_t>(kb * 1024);
    return true;
  }
  return false;
}

}  // namespace

bool PlatMem_ParseMeminfo(const char* text, size_t* bytes) {
  // MemAvailable counts reclaimable cache too; MemFree serves kernels that lack it.
  return FindKilobytes(text, "MemAvailable", bytes) || FindKilobytes(text, "MemFree", bytes);
}

size_t PlatMem_FreePhysical() {
  int64_t pinned = g_override.load(std::memory_order_relaxed);
  if (pinned >= 0) return static_cast<size_t>(pinned);
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char text[8192];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    size_t bytes;
    if (PlatMem_ParseMeminfo(text, &bytes)) return bytes;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page) : 0;
}

void PlatMem_SetFreePhysical(int64_t bytes) { g_override.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed); }
