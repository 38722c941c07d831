/*
 * Simulates a device's physical memory with a memory file: RAM page n is page n of the file, and a
 * virtual view is a mapping of it, so shared views of one page see the same bytes. Callers work
 * through the system and driver tables or reserve and commit ranges directly, and the kind of
 * range decides which operations an address accepts. One lock guards the state; the entries take
 * it and the helpers expect it held. A cached view is a private mapping whose writes reach RAM
 * only through a write-back.
 */
#include "platform/sim/physmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/sim/hardware.h"

namespace {

// Reserved is bare address space waiting for VirtualCopy. Committed owns RAM pages and can be
// locked. Driver owns a contiguous run and is released by DriverFree, not by SimVm_Release.
enum class Kind { Reserved, Committed, Driver };

struct Range {
  uint32_t Length;
  Kind Type;
  // Entry i backs page i of the range; empty for a reserved range, whose views show RAM it does
  // not own.
  std::vector<uint32_t> Pages;  // RAM pages owned (commits and driver blocks)
  uint32_t Locks = 0;           // pages locked in it
  // Noted by VirtualCopy so that WriteBack knows which file page each private page belongs to.
  std::vector<std::pair<uintptr_t, uint32_t>> CachedPages;  // cached views in it: virtual page, RAM page
};

struct State {
  SimPhysConfig Config;
  int Fd = -1;
  std::vector<bool> Used;                 // per RAM page
  std::map<uintptr_t, Range> Ranges;      // virtual start -> range
  std::map<uintptr_t, std::vector<uint32_t>> Owners;  // AllocPhysMem handle -> pages
  // Starts above 0 because AllocPhysMem answers 0 for failure. A reset does not rewind it, so a
  // handle from before the reset is not mistaken for a new one.
  uintptr_t NextOwner = 0x1000;
  SimPhysStats Stats{};
  bool Ready = false;
};

std::mutex g_lock;
State* g_state;  // made on first use, never destroyed (mappings may outlive static destruction)

// Rounds up: one byte gives 1 page, a page and one byte give 2. Zero gives 0, which the allocating
// callers turn into a failure.
uint32_t PageCount(uint32_t bytes) { return (bytes + SIMPHYS_PAGE_SIZE - 1) / SIMPHYS_PAGE_SIZE; }
bool Aligned(uintptr_t v) { return v % SIMPHYS_PAGE_SIZE == 0; }

// Takes down all views, so pointers handed out before a reset are dead afterwards. The register
// module is told of each range because VirtualCopy may have placed a device window in it.
void Drop(State& s) {
  for (auto& [start, range] : s.Ranges) {
    SimReg_Unmapped(reinterpret_cast<void*>(start), range.Length);
    munmap(reinterpret_cast<void*>(start), range.Length);
  }
  s.Ranges.clear();
  s.Owners.clear();
  if (s.Fd >= 0) close(s.Fd);
  s.Fd = -1;
  s.Ready = false;
}

// On failure Ready stays false, and the next Get() starts again with the default configuration,
// not with this one.
bool Start(State& s, const SimPhysConfig& config) {
  Drop(s);
  s.Config = config;
  s.Stats = SimPhysStats{};
  s.Used.assign(config.RamBytes / SIMPHYS_PAGE_SIZE, false);
  s.Fd = memfd_create("velmora-sim-ram", MFD_CLOEXEC);
  if (s.Fd < 0) return false;
  // Growing the empty file fills it with zeros, so RAM starts out zeroed.
  if (ftruncate(s.Fd, config.RamBytes) != 0) {
    Drop(s);
    return false;
  }
  s.Ready = true;
  return true;
}

// The state under the lock; the default configuration until the first reset.
State& Get() {
  // Call with g_lock held; the reference is used under that same lock.
  if (!g_state) g_state = new State;
  if (!g_state->Ready) Start(*g_state, SimPhys_DefaultConfig());
  return *g_state;
}

uint32_t PhysOf(const State& s, uint32_t page) { return s.Config.RamBase + page * SIMPHYS_PAGE_SIZE; }

// count contiguous free pages whose first physical address is a multiple of
// alignment; -1 when there are none.
int64_t FindRun(const State& s, uint32_t count, uint32_t alignment) {
  // The step in pages: with 4096-byte pages an alignment of 65536 gives 16. Alignments up to one
  // page, 0 included, give 1.
  uint32_t step = alignment > SIMPHYS_PAGE_SIZE ? alignment / SIMPHYS_PAGE_SIZE : 1;
  for (uint32_t first = 0; first + count <= s.Used.size(); ++first) {
    // Tests the physical page number, not the index into RAM; the two differ when RamBase is not
    // itself a multiple of the alignment.
    if ((PhysOf(s, first) / SIMPHYS_PAGE_SIZE) % step) continue;
    uint32_t i = 0;
    while (i < count && !s.Used[first + i]) ++i;
    // First fit: the lowest run that is long enough wins.
    if (i == count) return first;
  }
  return -1;
}

// The statistic moves by the length of the list, so each page in it must really change state: free
// before a take, owned before a give-back.
void Take(State& s, const std::vector<uint32_t>& pages, bool used) {
  for (uint32_t p : pages) s.Used[p] = used;
  if (used)
    s.Stats.PagesInUse += static_cast<uint32_t>(pages.size());
  else
    s.Stats.PagesInUse -= static_cast<uint32_t>(pages.size());
}

// Maps RAM pages at address (MAP_FIXED), merging runs of consecutive pages.
bool MapPages(const State& s, uint8_t* address, const std::vector<uint32_t>& pages, bool shared = true) {
  for (size_t i = 0; i < pages.size();) {
    // Pages 3, 4, 5, 9 become two mappings: three pages at address and one page three pages
    // further on.
    size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + 1) ++j;
    // MAP_FIXED replaces whatever is mapped there, so address must lie in a range already reserved
    // here. With MAP_PRIVATE, writes stay in the view's own copy until WriteBack.
    void* p = mmap(address + i * SIMPHYS_PAGE_SIZE, (j - i) * SIMPHYS_PAGE_SIZE, PROT_READ | PROT_WRITE,
                   (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED, s.Fd,
                   static_cast<off_t>(pages[i]) * SIMPHYS_PAGE_SIZE);
    if (p == MAP_FAILED) return false;
    i = j;
  }
  return true;
}

uint8_t* ReserveLocked(State& s, uint32_t length, Kind kind) {
  // Only claims addresses: touching them faults until MapPages or a register window is laid over
  // them.
  void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  s.Ranges[reinterpret_cast<uintptr_t>(p)] = Range{length, kind, {}, 0};
  return static_cast<uint8_t*>(p);
}

void ReleaseLocked(State& s, std::map<uintptr_t, Range>::iterator it) {
  munmap(reinterpret_cast<void*>(it->first), it->second.Length);
  // A reserved range owns no pages, so releasing a view leaves the RAM with its AllocPhysMem
  // handle.
  Take(s, it->second.Pages, false);
  // Pages still locked vanish with the range, so they leave the total too.
  s.Stats.LockedPages -= it->second.Locks;
  s.Ranges.erase(it);
}

// A new range of kind that owns pages (free RAM pages) and maps them.
uint8_t* MapNewRange(State& s, std::vector<uint32_t> pages, Kind kind) {
  if (pages.empty()) return nullptr;
  uint8_t* p = ReserveLocked(s, static_cast<uint32_t>(pages.size()) * SIMPHYS_PAGE_SIZE, kind);
  if (!p) return nullptr;
  Range& r = s.Ranges[reinterpret_cast<uintptr_t>(p)];
  r.Pages = std::move(pages);
  // Taken before mapping, so that on failure ReleaseLocked can give the pages back with the count
  // correct.
  Take(s, r.Pages, true);
  if (!MapPages(s, p, r.Pages)) {
    ReleaseLocked(s, s.Ranges.find(reinterpret_cast<uintptr_t>(p)));
    return nullptr;
  }
  return p;
}

// The range that holds [address, address + size), or end().
std::map<uintptr_t, Range>::iterator RangeOf(State& s, const void* address, uint32_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // Finds the first range that starts beyond the address; the one before it is the only candidate.
  // For a range at 0x10000 of length 0x4000, address 0x13000 fits with size 0x1000 but not with
  // 0x1001.
  auto it = s.Ranges.upper_bound(a);
  if (it == s.Ranges.begin()) return s.Ranges.end();
  --it;
  if (a + size > it->first + it->second.Length) return s.Ranges.end();
  return it;
}

// --- system entries --------------------------------------------------------

uintptr_t AllocPhysMem(uint32_t size, uint32_t alignment, uint32_t* physical) {
  if (SimFault_Hit("phys.alloc")) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  uint32_t count = PageCount(size);
  int64_t first = count ? FindRun(s, count, alignment) : -1;
  if (first < 0) return 0;
  std::vector<uint32_t> pages;
  for (uint32_t i = 0; i < count; ++i) pages.push_back(static_cast<uint32_t>(first) + i);
  // This reserves RAM only; a view of it needs a reserved range and VirtualCopy.
  Take(s, pages, true);
  uintptr_t owner = s.NextOwner++;
  s.Owners[owner] = std::move(pages);
  *physical = PhysOf(s, static_cast<uint32_t>(first));
  return owner;
}

bool FreePhysMem(uintptr_t owner) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  auto it = s.Owners.find(owner);
  if (it == s.Owners.end()) return false;
  // Views made by VirtualCopy are not taken down here; they end with SimVm_Release, while the
  // pages can already be handed out again.
  Take(s, it->second, false);
  s.Owners.erase(it);
  return true;
}

bool VirtualCopy(void* destination, uint32_t physical, uint32_t size, uint32_t flags) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  uint32_t length = PageCount(size) * SIMPHYS_PAGE_SIZE;
  auto it = RangeOf(s, destination, length);
  // Only reserved ranges qualify: mapping over a committed or driver range would cut it off from
  // the pages it owns.
  if (!length || !Aligned(reinterpret_cast<uintptr_t>(destination)) || !Aligned(physical) ||
      it == s.Ranges.end() || it->second.Type != Kind::Reserved)
    return false;
  // Compares the offset into RAM with the last start that fits: for 16 MB and a length of 0x1000,
  // offset 0xFFF000 is still inside.
  if (physical < s.Config.RamBase || physical - s.Config.RamBase > s.Config.RamBytes - length) {
    // Outside RAM: a simulated device's register window, if any.
    if (!SimReg_MapInto(destination, physical, length)) return false;
    ++s.Stats.VirtualCopies;
    s.Stats.LastCopyFlags = flags;
    return true;
  }
  // The pages are not marked as used, so several views can show the same RAM.
  std::vector<uint32_t> pages;
  for (uint32_t i = 0; i < length / SIMPHYS_PAGE_SIZE; ++i)
    pages.push_back((physical - s.Config.RamBase) / SIMPHYS_PAGE_SIZE + i);
  // A view is cached only if the configuration simulates caches and the caller did not ask for
  // uncached access; it is then mapped privately.
  const bool cached = s.Config.CachedViews && !(flags & SIMPHYS_UNCACHED);
  if (!MapPages(s, static_cast<uint8_t*>(destination), pages, !cached)) return false;
  if (cached)
    for (size_t i = 0; i < pages.size(); ++i)
      it->second.CachedPages.emplace_back(reinterpret_cast<uintptr_t>(destination) + i * SIMPHYS_PAGE_SIZE, pages[i]);
  ++s.Stats.VirtualCopies;
  s.Stats.LastCopyFlags = flags;
  return true;
}

bool LockPages(void* address, uint32_t size, uint32_t* frames) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  auto it = RangeOf(s, address, size);
  if (!size || it == s.Ranges.end() || it->second.Type != Kind::Committed) return false;
  uintptr_t offset = reinterpret_cast<uintptr_t>(address) - it->first;
  uint32_t first = static_cast<uint32_t>(offset / SIMPHYS_PAGE_SIZE);
  // Counts the pages touched, not the size: with 4096-byte pages, offset 0x800 and size 0x1000 end
  // at byte 0x17FF, so two pages are locked and frames needs two entries.
  uint32_t last = static_cast<uint32_t>((offset + size - 1) / SIMPHYS_PAGE_SIZE);
  // One frame number per page, because committed pages need not be adjacent in RAM.
  for (uint32_t i = first; i <= last; ++i) frames[i - first] = PhysOf(s, it->second.Pages[i]) >> 12;
  it->second.Locks += last - first + 1;
  s.Stats.LockedPages += last - first + 1;
  return true;
}

bool UnlockPages(void* address, uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  auto it = RangeOf(s, address, size);
  if (!size || it == s.Ranges.end() || it->second.Type != Kind::Committed) return false;
  uintptr_t offset = reinterpret_cast<uintptr_t>(address) - it->first;
  uint32_t pages = static_cast<uint32_t>((offset + size - 1) / SIMPHYS_PAGE_SIZE - offset / SIMPHYS_PAGE_SIZE + 1);
  // Only the number of locks is kept, not which pages have them, so this refuses an unlock larger
  // than what remains locked in the range.
  if (pages > it->second.Locks) return false;
  it->second.Locks -= pages;
  s.Stats.LockedPages -= pages;
  return true;
}

bool SetAttributes(void* address, uint32_t size, uint32_t value, uint32_t mask) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  if (RangeOf(s, address, size) == s.Ranges.end()) return false;
  // Only records the call for the statistics; the mapping itself does not change.
  ++s.Stats.AttributeCalls;
  s.Stats.LastAttributeValue = value;
  s.Stats.LastAttributeMask = mask;
  return true;
}

// Caches are coherent on this host.
// Writes the cached views' pages that meet [from, to) back to RAM.
void WriteBack(State& s, uintptr_t from, uintptr_t to) {
  // Works in whole pages: a range that meets one byte of a cached page writes all of it. Shared
  // views need nothing, since their writes are already in the file.
  for (auto& [start, range] : s.Ranges)
    for (const auto& [page, ram] : range.CachedPages)
      if (page < to && page + SIMPHYS_PAGE_SIZE > from)
        (void)!pwrite(s.Fd, reinterpret_cast<const void*>(page), SIMPHYS_PAGE_SIZE,
                      static_cast<off_t>(ram) * SIMPHYS_PAGE_SIZE);
}

void CacheSync(uint32_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  WriteBack(Get(), 0, UINTPTR_MAX);
}

void FlushRange(void* address, uint32_t size, uint32_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto a = reinterpret_cast<uintptr_t>(address);
  WriteBack(Get(), a, a + size);
}

// --- driver library ------------------------------------------------------

void* DriverMalloc(uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  uint32_t count = PageCount(size);
  // Contiguous, so that the physical address of the block's start plus an offset holds for the
  // whole block.
  int64_t first = count ? FindRun(s, count, 0) : -1;
  if (first < 0) return nullptr;
  std::vector<uint32_t> pages;
  for (uint32_t i = 0; i < count; ++i) pages.push_back(static_cast<uint32_t>(first) + i);
  return MapNewRange(s, std::move(pages), Kind::Driver);
}

void DriverFree(void* address) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  // Looks for the exact start: an address inside a block, an unknown one or null is ignored.
  auto it = s.Ranges.find(reinterpret_cast<uintptr_t>(address));
  if (it != s.Ranges.end() && it->second.Type == Kind::Driver) ReleaseLocked(s, it);
}

uint32_t DriverPhysAddr(void* address) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  auto it = RangeOf(s, address, 1);
  if (it == s.Ranges.end() || it->second.Type != Kind::Driver) return 0;
  uintptr_t offset = reinterpret_cast<uintptr_t>(address) - it->first;
  // The page's physical address plus the offset within that page; 0 has already been answered for
  // addresses outside driver blocks.
  return PhysOf(s, it->second.Pages[offset / SIMPHYS_PAGE_SIZE]) + static_cast<uint32_t>(offset % SIMPHYS_PAGE_SIZE);
}

const SimPhysDriver kDriver = {DriverMalloc, DriverFree, DriverPhysAddr};

}  // namespace

SimPhysConfig SimPhys_DefaultConfig() {
  // Filled by position, so a new field in the middle of SimPhysConfig would shift the switches
  // after it.
  return SimPhysConfig{0xA0000000u, 16u << 20, false, true, true, true, true, true, false};
}

bool SimPhys_Reset(const SimPhysConfig& config) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_state) g_state = new State;
  // Checked before Start, so a refused configuration leaves the running simulation alone. The last
  // byte of RAM must have a 32-bit address: 16 MB at 0xFF000000 ends at 0xFFFFFFFF and passes.
  if (!Aligned(config.RamBase) || !Aligned(config.RamBytes) || config.RamBytes == 0 ||
      config.RamBase > UINT32_MAX - (config.RamBytes - 1))
    return false;
  return Start(*g_state, config);
}

const SimPhysSystem* SimPhys_System() {
  // One table, rewritten on each call from the current configuration; a pointer fetched earlier
  // shows the new entries too. Switched-off features appear as null entries, free and unlock along
  // with their partners.
  static SimPhysSystem table;
  std::lock_guard<std::mutex> guard(g_lock);
  const SimPhysConfig& c = Get().Config;
  table = SimPhysSystem{c.AllocPhysMem ? AllocPhysMem : nullptr,
                        c.AllocPhysMem ? FreePhysMem : nullptr,
                        c.VirtualCopy ? VirtualCopy : nullptr,
                        c.LockPages ? LockPages : nullptr,
                        c.LockPages ? UnlockPages : nullptr,
                        c.SetAttributes ? SetAttributes : nullptr,
                        c.CacheOps ? CacheSync : nullptr,
                        c.CacheOps ? FlushRange : nullptr};
  return &table;
}

const SimPhysDriver* SimPhys_LoadDriver() {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  if (!s.Config.Driver) return nullptr;
  // A flag, not a count: one unload clears it however many loads came before.
  s.Stats.DriverLoaded = true;
  return &kDriver;
}

void SimPhys_UnloadDriver(const SimPhysDriver* driver) {
  if (!driver) return;
  std::lock_guard<std::mutex> guard(g_lock);
  Get().Stats.DriverLoaded = false;
}

void* SimVm_Reserve(uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  uint32_t count = PageCount(size);
  return count ? ReserveLocked(Get(), count * SIMPHYS_PAGE_SIZE, Kind::Reserved) : nullptr;
}

void* SimVm_Commit(uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  uint32_t count = PageCount(size);
  std::vector<uint32_t> pages;
  // Takes the lowest free pages wherever they lie: with pages 0 and 2 in use, a request for three
  // gets 1, 3 and 4.
  for (uint32_t i = 0; i < s.Used.size() && pages.size() < count; ++i)
    if (!s.Used[i]) pages.push_back(i);
  // Nothing is marked as used until MapNewRange, so there is nothing to undo.
  if (pages.size() < count) return nullptr;
  return MapNewRange(s, std::move(pages), Kind::Committed);
}

bool SimVm_Release(void* address) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  auto it = s.Ranges.find(reinterpret_cast<uintptr_t>(address));
  if (it == s.Ranges.end() || it->second.Type == Kind::Driver) return false;
  // The range may hold a register window from VirtualCopy, so the register module is told before
  // the addresses are given up.
  SimReg_Unmapped(address, it->second.Length);
  ReleaseLocked(s, it);
  return true;
}

bool SimPhys_Read(uint32_t physical, void* out, uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  // The sum is made in 64 bits so that it cannot wrap: in 16 MB of RAM, offset 0xFFFFFF with size
  // 2 gives 0x1000001 and is refused.
  if (physical < s.Config.RamBase || uint64_t{physical} - s.Config.RamBase + size > s.Config.RamBytes) return false;
  // Reads the file itself, so writes in a cached view show up here only after a CacheSync or
  // FlushRange.
  return pread(s.Fd, out, size, static_cast<off_t>(physical - s.Config.RamBase)) == static_cast<ssize_t>(size);
}

bool SimPhys_Write(uint32_t physical, const void* data, uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  if (physical < s.Config.RamBase || uint64_t{physical} - s.Config.RamBase + size > s.Config.RamBytes) return false;
  return pwrite(s.Fd, data, size, static_cast<off_t>(physical - s.Config.RamBase)) == static_cast<ssize_t>(size);
}

SimPhysStats SimPhys_Stats() {
  std::lock_guard<std::mutex> guard(g_lock);
  State& s = Get();
  SimPhysStats stats = s.Stats;
  // Counted when asked rather than kept up to date by each operation.
  stats.Ranges = static_cast<uint32_t>(s.Ranges.size());
  return stats;
}
