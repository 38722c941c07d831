/*
 * Holds the simulated machine in one State behind g_lock: the clock, the register windows, the
 * process mappings onto them, the log, the armed faults and the named objects. SimReg_Read and
 * SimReg_Write turn a process address into a physical one through the mappings, find its window,
 * let the clock run one microsecond and then call the window's handler, if it has one. Tickers and
 * handlers run with the lock released, so they can call back into these functions. SimHw_Reset
 * clears the hardware state first and then installs the models of the chosen chips.
 */
#include "platform/sim/hardware.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/gui/gdi.h"
#include "platform/sim/compositor.h"
#include "platform/sim/ddraw.h"
#include "platform/sim/physmem.h"
#include "platform/sim/pvr2700.h"
#include "platform/sim/qtv.h"

void SimEpson_Install();
void SimQtv_Install();
void SimXScale_Install();
void SimImageon_Install();
void SimImageon_Remove();

namespace {

// Copied freely and without a destructor, so the entry in State::Windows owns the descriptor and
// the view, and DropWindow has to release them.
struct Window {
  SimRegWindowDesc Desc;
  int Fd = -1;
  uint8_t* Memory = nullptr;  // the window's own view
};

struct Mapping {
  uintptr_t Start;
  size_t Length;
  uint32_t Physical;  // of Start
};

// Covers a single byte of the address space; SimReg_Stick splits wider masks into such bytes.
struct Stuck {
  uint32_t Mask, Value;
};

struct Ticker {
  SimHwTickFn Fn;
  void* Data;
};

struct State {
  uint64_t Now = 0;
  uint32_t Chips = 0;
  // The windows never overlap, which WindowOf relies on to look at one candidate only.
  std::map<uint32_t, Window> Windows;  // by physical start
  std::vector<Mapping> Mappings;
  std::map<uint32_t, Stuck> StuckBits;  // by physical address
  std::map<uint32_t, uint32_t> Static;  // kernel address -> physical
  // These are listed in Mappings too; the separate list tells the reset which ranges it has to
  // unmap itself.
  std::vector<Mapping> StaticMaps;      // made for static addresses, unmapped at the reset
  std::vector<Ticker> Tickers;
  std::vector<std::string> Log;
  std::map<std::string, std::pair<int32_t, int32_t>> Faults;  // passes left, failures left
  // Open handles by name; SimHw_Reset leaves these counts as they are.
  std::map<std::u16string, int32_t> Named;
};

// Recursive because public functions call each other while holding it, as SimReg_AddWindow does
// with SimReg_RemoveWindow.
std::recursive_mutex g_lock;
State* g_state;  // never destroyed: mappings may outlive static destruction

State& Get() {
  if (!g_state) g_state = new State;
  return *g_state;
}

// Ends only the window's own view. Other shared mappings of the descriptor keep its memory alive
// until they are unmapped themselves.
void DropWindow(Window& w) {
  if (w.Memory) munmap(w.Memory, w.Desc.Size);
  if (w.Fd >= 0) close(w.Fd);
  w.Memory = nullptr;
  w.Fd = -1;
}

// The window holding [physical, physical + size), or NULL.
Window* WindowOf(State& s, uint32_t physical, uint64_t size) {
  // Finds the first window that starts above the address and steps back to the last one starting
  // at or below it. With windows at 0x08000000 and 0x08200000, address 0x08000100 first yields the
  // second and then steps back to the first.
  auto it = s.Windows.upper_bound(physical);
  if (it == s.Windows.begin()) return nullptr;
  --it;
  Window& w = it->second;
  // The 64-bit size keeps the sum from wrapping at the top of the address space.
  if (physical + size > static_cast<uint64_t>(w.Desc.Physical) + w.Desc.Size) return nullptr;
  return &w;
}

// The physical address of a mapped process address, or false.
bool PhysicalOf(State& s, const volatile void* address, uint32_t* physical) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (const Mapping& m : s.Mappings) {
    if (a >= m.Start && a - m.Start < m.Length) {
      *physical = m.Physical + static_cast<uint32_t>(a - m.Start);
      return true;
    }
  }
  return false;
}

uint32_t Load(const uint8_t* p, int width) {
  uint32_t v = 0;
  // The lowest address holds the lowest byte: bytes 34 12 with width 2 load as 0x1234. Save is the
  // reverse.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Save(uint8_t* p, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t ApplyStuck(const State& s, uint32_t physical, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    auto it = s.StuckBits.find(physical + static_cast<uint32_t>(i));
    if (it == s.StuckBits.end()) continue;
    // Working byte by byte lets a stuck bit show in an access of any width that covers it. With
    // bit 0x80 stuck at 1 in the second byte, a two-byte value 0x0012 reads as 0x8012.
    const uint32_t mask = (it->second.Mask & 0xFF) << (8 * i);
    value = (value & ~mask) | ((it->second.Value << (8 * i)) & mask);
  }
  return value;
}

// Moves the clock on and runs the tickers (called without the lock).
void Advance(uint64_t us) {
  std::vector<Ticker> tickers;
  uint64_t now;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    State& s = Get();
    s.Now += us;
    now = s.Now;
    // The copy lets the tickers run without the lock and lets one of them add another while the
    // loop runs. A ticker must not advance the clock without a guard of its own, as that runs all
    // the tickers again from inside.
    tickers = s.Tickers;
  }
  for (const Ticker& t : tickers) t.Fn(t.Data, now);
}

}  // namespace

uint64_t SimClock_Now() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  return Get().Now;
}

void SimClock_Advance(uint64_t us) { Advance(us); }

void SimClock_Sleep(uint32_t ms) {
  // Widened before the multiplication: 5000000 ms are 5000000000 microseconds, more than 32 bits
  // hold.
  if (SimHw_Active()) Advance(uint64_t{ms} * 1000);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SimReg_AddWindow(const SimRegWindowDesc& desc) {
  if (!desc.Size || desc.Physical % SIMPHYS_PAGE_SIZE || desc.Size % SIMPHYS_PAGE_SIZE ||
      uint64_t{desc.Physical} + desc.Size > 0x100000000ull)
    return false;
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  // The window at the same start goes first, so that it does not count as an overlap below. It is
  // gone even when the call then answers false.
  SimReg_RemoveWindow(desc.Physical);
  for (auto& [start, w] : s.Windows) {
    // Both ranges exclude their end, so windows may touch: one of 0x200000 bytes at 0x08000000 and
    // another at 0x08200000 are accepted.
    if (desc.Physical < start + uint64_t{w.Desc.Size} && start < uint64_t{desc.Physical} + desc.Size) return false;
  }
  Window w;
  w.Desc = desc;
  // Memory behind a descriptor can be mapped many times, so the model's view and each mapping of
  // the program reach the same bytes. Growing the file with ftruncate fills it with zeros.
  w.Fd = memfd_create("velmora-sim-window", MFD_CLOEXEC);
  if (w.Fd < 0) return false;
  void* memory = MAP_FAILED;
  if (ftruncate(w.Fd, desc.Size) == 0) memory = mmap(nullptr, desc.Size, PROT_READ | PROT_WRITE, MAP_SHARED, w.Fd, 0);
  if (memory == MAP_FAILED) {
    DropWindow(w);
    return false;
  }
  w.Memory = static_cast<uint8_t*>(memory);
  s.Windows[desc.Physical] = w;
  return true;
}

void SimReg_RemoveWindow(uint32_t physical) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  auto it = s.Windows.find(physical);
  if (it == s.Windows.end()) return;
  const uint64_t end = uint64_t{physical} + it->second.Desc.Size;
  // The mappings are forgotten, not unmapped: plain loads and stores there still reach the old
  // memory, while SimReg_Read and SimReg_Write answer false.
  std::erase_if(s.Mappings, [&](const Mapping& m) { return m.Physical >= physical && m.Physical < end; });
  DropWindow(it->second);
  s.Windows.erase(it);
}

uint8_t* SimReg_Memory(uint32_t physical, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  Window* w = WindowOf(Get(), physical, size);
  // The pointer bypasses handlers, stuck bits and the clock, and holds until the window is
  // removed, replaced or dropped by a reset.
  return w ? w->Memory + (physical - w->Desc.Physical) : nullptr;
}

uint32_t SimReg_Peek(uint32_t physical, int width) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  Window* w = WindowOf(s, physical, static_cast<uint64_t>(width));
  if (!w) return 0;
  return ApplyStuck(s, physical, width, Load(w->Memory + (physical - w->Desc.Physical), width));
}

void SimReg_Store(uint32_t physical, int width, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  Window* w = WindowOf(Get(), physical, static_cast<uint64_t>(width));
  // Stuck bits are not mixed in here; they are laid over the value when it is read, so the stored
  // value shows again once they are lifted.
  if (w) Save(w->Memory + (physical - w->Desc.Physical), width, value);
}

void SimReg_Stick(uint32_t physical, uint32_t mask, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  // Each call sets the state of four bytes, and a byte whose part of the mask is 0 loses its
  // earlier stuck bits. Mask 0x8000 with value 0x8000 sticks bit 0x80 at physical + 1 and frees
  // the other three.
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t m = (mask >> (8 * i)) & 0xFF;
    if (m) s.StuckBits[physical + i] = Stuck{m, (value >> (8 * i)) & 0xFF};
    else s.StuckBits.erase(physical + i);
  }
}

bool SimReg_MapInto(void* destination, uint32_t physical, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  Window* w = WindowOf(s, physical, size);
  if (!w) return false;
  // MAP_FIXED replaces whatever lies at destination, so the caller must own that range. The offset
  // into the window has to be a multiple of the page size, hence a page-aligned physical address.
  void* p = mmap(destination, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, w->Fd,
                 static_cast<off_t>(physical - w->Desc.Physical));
  if (p == MAP_FAILED) return false;
  s.Mappings.push_back(Mapping{reinterpret_cast<uintptr_t>(destination), size, physical});
  return true;
}

void SimReg_Unmapped(void* address, size_t size) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  const auto a = reinterpret_cast<uintptr_t>(address);
  // Drops the mappings that start inside the range and leaves the unmapping itself to the caller.
  std::erase_if(Get().Mappings, [&](const Mapping& m) { return m.Start >= a && m.Start - a < size; });
}

bool SimReg_Read(const volatile void* address, int width, uint32_t* value) {
  uint32_t (*handler)(void*, uint32_t, int) = nullptr;
  void* data = nullptr;
  uint32_t physical = 0, offset = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    State& s = Get();
    if (!PhysicalOf(s, address, &physical)) return false;
    Window* w = WindowOf(s, physical, static_cast<uint64_t>(width));
    if (!w) return false;
    offset = physical - w->Desc.Physical;
    handler = w->Desc.Read;
    data = w->Desc.Data;
    // Without a handler the value is taken before the clock step, so what a ticker changes during
    // that step shows at the next read.
    if (!handler) *value = Load(w->Memory + offset, width);
  }
  // Runs the tickers before the handler, so an operation due by now can finish before the register
  // is read.
  Advance(1);
  if (handler) *value = handler(data, offset, width);
  // Applied last, so stuck bits override the handler's answer as well as the stored memory.
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  *value = ApplyStuck(Get(), physical, width, *value);
  return true;
}

bool SimReg_Write(volatile void* address, int width, uint32_t value) {
  void (*handler)(void*, uint32_t, int, uint32_t) = nullptr;
  void* data = nullptr;
  uint32_t offset = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    State& s = Get();
    uint32_t physical;
    if (!PhysicalOf(s, address, &physical)) return false;
    Window* w = WindowOf(s, physical, static_cast<uint64_t>(width));
    if (!w) return false;
    offset = physical - w->Desc.Physical;
    handler = w->Desc.Write;
    data = w->Desc.Data;
    if (!handler) Save(w->Memory + offset, width, value);
  }
  // As in SimReg_Read, devices catch up to the new time before the handler sees the write.
  Advance(1);
  if (handler) handler(data, offset, width, value);
  return true;
}

void* SimHw_StaticAddress(uint32_t kernelAddress) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  // Only the exact address that was bound is found, not one further into the window.
  auto it = s.Static.find(kernelAddress);
  if (it == s.Static.end()) return nullptr;
  // A static window is mapped once, for the life of the installation.
  Window* w = WindowOf(s, it->second, 1);
  if (!w) return nullptr;
  const uint32_t offset = it->second - w->Desc.Physical;
  // mmap needs a page-aligned offset, so the mapping starts at the page below and the remainder is
  // added to the result. With 4096-byte pages, offset 0x1104 maps from 0x1000 and adds 0x104.
  const uint32_t page = offset / SIMPHYS_PAGE_SIZE * SIMPHYS_PAGE_SIZE;
  for (const Mapping& m : s.Mappings)
    if (m.Physical == w->Desc.Physical + page && m.Length == w->Desc.Size - page)
      return reinterpret_cast<uint8_t*>(m.Start) + (offset - page);
  void* p = mmap(nullptr, w->Desc.Size - page, PROT_READ | PROT_WRITE, MAP_SHARED, w->Fd, page);
  if (p == MAP_FAILED) return nullptr;
  const Mapping m{reinterpret_cast<uintptr_t>(p), w->Desc.Size - page, w->Desc.Physical + page};
  s.Mappings.push_back(m);
  s.StaticMaps.push_back(m);
  return static_cast<uint8_t*>(p) + (offset - page);
}

void SimHw_SetStaticAddress(uint32_t kernelAddress, uint32_t physical) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // Only notes the pair. The window is looked up when the address is resolved, so the binding may
  // come before the window.
  Get().Static[kernelAddress] = physical;
}

void SimLog_Add(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Formatted before the lock is taken; a line longer than 255 characters is cut.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  State& s = Get();
  if (s.Log.size() < 100000) s.Log.emplace_back(line);  // a runaway loop does not eat the memory
}

void SimHw_HoldLocks(std::atomic<bool>* held) {
  // Never released. The simulation's lock is taken first and the compositor's second.
  g_lock.lock();
  SimComp_HoldLock(held);
}

std::vector<std::string> SimLog_Take() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  std::vector<std::string> lines;
  lines.swap(Get().Log);
  return lines;
}

void SimFault_Arm(const char* point, int32_t count, int32_t pass) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // The pair holds the passes first and the failures second, the reverse of the parameters. Arming
  // a point again replaces its counts. With count 2 and pass 1, SimFault_Hit answers false, true,
  // true and then false.
  Get().Faults[point] = {pass, count};
}

bool SimFault_Hit(const char* point) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  auto& faults = Get().Faults;
  auto it = faults.find(point);
  if (it == faults.end() || it->second.second <= 0) return false;
  if (it->second.first > 0) {
    --it->second.first;
    return false;
  }
  --it->second.second;
  return true;
}

bool SimNamed_Create(const char16_t* name) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // A new name starts at 0 and the old count is compared: the first create answers false, the
  // second true.
  return Get().Named[name]++ > 0;
}

void SimNamed_Close(const char16_t* name) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  auto& named = Get().Named;
  auto it = named.find(name);
  // The name goes with its last handle, so the next create finds it new. Closing an unknown name
  // does nothing.
  if (it != named.end() && --it->second <= 0) named.erase(it);
}

void SimHw_AddTicker(SimHwTickFn fn, void* data) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // There is no call to remove a single ticker, so data must stay valid until the next
  // SimHw_Reset.
  Get().Tickers.push_back(Ticker{fn, data});
}

void SimHw_Reset(uint32_t chips) {
  {
    // The old state is cleared in one step under the lock, which is released before the models are
    // installed.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    State& s = Get();
    for (auto& [start, w] : s.Windows) DropWindow(w);
    s.Windows.clear();
    for (const Mapping& m : s.StaticMaps) munmap(reinterpret_cast<void*>(m.Start), m.Length);
    s.StaticMaps.clear();
    s.Mappings.clear();  // the other mappings go with their reserved ranges
    s.StuckBits.clear();
    s.Static.clear();
    s.Tickers.clear();
    s.Log.clear();
    s.Faults.clear();
    s.Now = 0;
    // Set before the models install, so SimHw_Active already answers the new chips to them.
    s.Chips = chips;
  }
  // What the models install beside their windows: the driver's escapes and fill.
  for (int32_t code : {SIMQTV_ESCAPE_QUERY, SIMQTV_ESCAPE_FIRST, SIMQTV_ESCAPE_NEXT, SIMQTV_ESCAPE_STOP})
    PlatGdi_SetEscape(code, nullptr, nullptr);
  PlatGdi_SetFaultEscape(SIMQTV_ESCAPE_STOP, nullptr, nullptr);
  PlatGdi_SetFillHook(nullptr, nullptr);
  SimComp_SetOverlay(nullptr);
  if (chips & SIMHW_QTV) SimQtv_Install();
  if (chips & SIMHW_EPSON) SimEpson_Install();
  if (chips & SIMHW_XSCALE) SimXScale_Install();
  // After the XScale model: the 2700G's register block takes over its control word.
  SimPvr2700_Remove();
  if (chips & SIMHW_2700G) SimPvr2700_Install();
  // The CE layout wins when both bits are set: SIMHW_ALL gives layout 2, and no colour key because
  // it includes SIMHW_DDRAW_NO_KEY.
  SimDDraw_Install((chips & SIMHW_DDRAW_CE) ? 2 : (chips & SIMHW_DDRAW) ? 1 : 0, !(chips & SIMHW_DDRAW_NO_KEY));
  if (chips & SIMHW_IMAGEON) SimImageon_Install();
  else SimImageon_Remove();
}

uint32_t SimHw_Active() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  return Get().Chips;
}
