#include "platform/os/vmem.h"

#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
std::map<uintptr_t, size_t>* g_ranges;  // start -> length; made on first use, never destroyed
size_t g_committed = 0;
int64_t g_limit = -1;

std::map<uintptr_t, size_t>& Ranges() {
  if (!g_ranges) g_ranges = new std::map<uintptr_t, size_t>;
  return *g_ranges;
}

// Executable only where the code can run; elsewhere the words are data that
// tests read back.
#if defined(__arm__)
constexpr int kRunnable = PROT_READ | PROT_EXEC;
#else
constexpr int kRunnable = PROT_READ;
#endif

}  // namespace

void* PlatVMem_Commit(size_t size) {
  if (size == 0 || size > SIZE_MAX - PLAT_PAGE_SIZE) return nullptr;
  size_t length = (size + PLAT_PAGE_SIZE - 1) & ~(PLAT_PAGE_SIZE - 1);
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_limit >= 0 && g_committed + length > static_cast<size_t>(g_limit)) return nullptr;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  Ranges()[reinterpret_cast<uintptr_t>(p)] = length;
  g_committed += length;
  return p;
}

void PlatVMem_Release(void* address) {
  if (!address) return;
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Ranges().find(reinterpret_cast<uintptr_t>(address));
  if (it == Ranges().end()) return;
  munmap(address, it->second);
  g_committed -= it->second;
  Ranges().erase(it);
}

size_t PlatVMem_Committed() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_committed;
}

void PlatVMem_SetCommitLimit(int64_t limit) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_limit = limit < 0 ? -1 : limit;
}

uint8_t* PlatVMem_MapCode(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void PlatVMem_UnmapCode(uint8_t* block, size_t size) {
  if (block) munmap(block, size);
}

bool PlatVMem_CodeWritable(uint8_t* block, size_t size) { return mprotect(block, size, PROT_READ | PROT_WRITE) == 0; }

bool PlatVMem_CodeRunnable(uint8_t* block, size_t size) {
  const bool ok = mprotect(block, size, kRunnable) == 0;
#if defined(__arm__)
  __builtin___clear_cache(reinterpret_cast<char*>(block), reinterpret_cast<char*>(block + size));
#endif
  return ok;
}

bool PlatVMem_ReadableRegion(const void* address, uintptr_t* start, uintptr_t* end) {
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t runStart = 0, runEnd = 0;  // readable mappings of one object that touch each other
  std::string runObject;               // inode and path of the run's first mapping
  bool found = false;
  char line[4352];  // room for a full path
  while (std::fgets(line, sizeof line, f)) {
    uintptr_t lo, hi;
    char perms[5];
    int objectAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %n", &lo, &hi, perms, &objectAt) != 3 || !objectAt)
      continue;
    // The object: inode and path; anonymous memory has inode 0 and no path.
    std::string object = line + objectAt;
    while (!object.empty() && (object.back() == '\n' || object.back() == ' ')) object.pop_back();
    if (object == "0") object.clear();
    if (perms[0] != 'r') {
      if (found) break;
      runEnd = 0;
      continue;
    }
    // A mapping of another file (or a named one such as the heap or the
    // stack) starts another run, even where it touches: a stack right below
    // the program, as under emulation, is not the program. Anonymous memory
    // that touches a run continues it (a program's zeroed data).
    if (lo != runEnd || (!object.empty() && object != runObject)) {
      if (found) break;
      runStart = lo;
      runObject = object;
    }
    runEnd = hi;
    if (a >= lo && a < hi) found = true;
  }
  std::fclose(f);
  if (!found) return false;
  *start = runStart;
  *end = runEnd;
  return true;
}
