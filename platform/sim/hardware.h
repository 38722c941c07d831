// Simulated display hardware of the handheld: what the outputs that drive
// chips directly (LCD controllers, graphics controllers) meet on this host.
//
// - A virtual clock in microseconds. Hardware waits of the outputs go
//   through SimClock_Sleep: while simulated hardware is installed it only
//   advances the clock (and lets the devices run), so a test of a wait that
//   never ends takes no real time; without any, it sleeps for real.
// - Register windows: ranges of the physical address space outside RAM
//   (register blocks, display memory) that a device model owns. Mapping such
//   a range (the VirtualCopy entry of platform/sim/physmem.h) maps the
//   window's own memory; accesses through Mmio_* (platform/os/mmio.h) on a
//   mapped window go to the device model's handlers, which see every read
//   and write and keep the window's memory as the register state. Plain
//   loads and stores of mapped display memory reach the same memory.
// - Static kernel addresses: a device may reach a window through a fixed
//   address of the system's statically mapped area (at or above
//   0x80000000, or another fixed mapping of the system);
//   SimHw_StaticAddress resolves it.
// - A call log: device models and simulated services append one line per
//   event ("epson.blt op=2 ..."); tests read it back.
// - Fault injection: bits of a register that read fixed whatever is
//   written (a busy bit that never changes), and named fault points that
//   fail the next N times they are reached.
// - The visible screen: platform/sim/compositor.h.
// - Named objects: the system's named events (created once, then "already
//   exists" until the last handle is closed).
//
// Thread-safe; handlers run on the thread of the access, without the
// simulation's lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- virtual clock ---------------------------------------------------------------------

uint64_t SimClock_Now();  // microseconds since the last SimHw_Reset
// Advances the clock by us microseconds.
void SimClock_Advance(uint64_t us);
// A wait of the hardware code: advances the clock while simulated hardware
// is installed (SimHw_Active), else sleeps for real.
void SimClock_Sleep(uint32_t ms);

// --- register windows -------------------------------------------------------------------

struct SimRegWindowDesc {
  const char* Name;   // for the log ("epson.reg")
  uint32_t Physical;  // page-aligned
  uint32_t Size;      // bytes, whole pages
  // Called for a Mmio read of width bytes (1, 2 or 4) at offset; answers the
  // value read. NULL: the window's memory is read.
  uint32_t (*Read)(void* data, uint32_t offset, int width);
  // Called for a Mmio write after nothing is stored; the handler stores
  // what the register keeps (SimReg_Store). NULL: the value is stored.
  void (*Write)(void* data, uint32_t offset, int width, uint32_t value);
  void* Data;
};

// Adds a window (replacing one at the same address); false when it overlaps
// another or its memory cannot be made.
bool SimReg_AddWindow(const SimRegWindowDesc& desc);
void SimReg_RemoveWindow(uint32_t physical);
// The window's memory, for its device model and tests; NULL when none holds
// [physical, physical + size).
uint8_t* SimReg_Memory(uint32_t physical, uint32_t size);
// Register state in the window's memory (little-endian), without the
// handlers; 0 outside any window.
uint32_t SimReg_Peek(uint32_t physical, int width);
void SimReg_Store(uint32_t physical, int width, uint32_t value);
// Bits of mask at physical read as value from now on, whatever is written
// or stored (mask 0 ends it).
void SimReg_Stick(uint32_t physical, uint32_t mask, uint32_t value);

// Used by the physical-memory simulation: maps the window pages holding
// [physical, physical + size) at destination (page-aligned, reserved);
// false when no window holds the range.
bool SimReg_MapInto(void* destination, uint32_t physical, uint32_t size);
// Forgets mappings inside [address, address + size) (the range is released).
void SimReg_Unmapped(void* address, size_t size);

// Used by platform/os/mmio.h: whether address lies in a mapped window; then
// the access is done through its handlers.
bool SimReg_Read(const volatile void* address, int width, uint32_t* value);
bool SimReg_Write(volatile void* address, int width, uint32_t value);

// The process address of a fixed kernel address (the statically mapped
// area at or above 0x80000000, or a fixed mapping of the system's below
// it) that SimHw_SetStaticAddress bound to a window; NULL otherwise.
void* SimHw_StaticAddress(uint32_t kernelAddress);
void SimHw_SetStaticAddress(uint32_t kernelAddress, uint32_t physical);

// --- call log, faults, named objects --------------------------------------------------

void SimLog_Add(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The lines logged since the last take (or reset), which are then dropped.
std::vector<std::string> SimLog_Take();
// Crash tests: the calling thread takes the simulation's own lock and the
// compositor's, sets *held, and keeps them until the process ends (it
// never returns), so a fault path that would wait for either, or log, hangs.
[[noreturn]] void SimHw_HoldLocks(std::atomic<bool>* held);

// The named fault point fails count times after passing the next pass
// times it is reached. Points: "phys.alloc" (AllocPhysMem), those of the
// device models.
void SimFault_Arm(const char* point, int32_t count, int32_t pass = 0);
// Whether the point fails now (counts one failure down).
bool SimFault_Hit(const char* point);

// Creates a named object: true when it already existed (it gains a handle).
bool SimNamed_Create(const char16_t* name);
void SimNamed_Close(const char16_t* name);

// --- the simulated devices ---------------------------------------------------------------

// Chips a device profile may name (bits).
inline constexpr uint32_t SIMHW_QTV = 0x1;     // the QTv display driver escapes and chipset files
inline constexpr uint32_t SIMHW_EPSON = 0x2;   // an Epson graphics controller with BitBLT engine
inline constexpr uint32_t SIMHW_XSCALE = 0x4;  // an XScale LCD controller with its DMA engine
inline constexpr uint32_t SIMHW_IMAGEON = 0x8;  // an Imageon graphics chip and its driver library
inline constexpr uint32_t SIMHW_2700G = 0x10;   // a 2700G accelerator and its library (platform/sim/pvr2700.h)
// The display driver's DirectDraw library (platform/sim/ddraw.h), in the
// classic or the CE interface layout.
inline constexpr uint32_t SIMHW_DDRAW = 0x100;
inline constexpr uint32_t SIMHW_DDRAW_CE = 0x200;
// With either: the library's overlays take no destination colour key (for
// a desktop whose window layer does not paint the key colour).
inline constexpr uint32_t SIMHW_DDRAW_NO_KEY = 0x400;
// Room for the chips of other simulated accelerators.
inline constexpr uint32_t SIMHW_ALL = SIMHW_QTV | SIMHW_EPSON | SIMHW_XSCALE | SIMHW_IMAGEON | SIMHW_2700G | SIMHW_DDRAW |
                                      SIMHW_DDRAW_CE | SIMHW_DDRAW_NO_KEY;

// A device model's clock step: called (without the simulation's lock) each
// time the virtual clock advances, so that operations finish on time.
using SimHwTickFn = void (*)(void* data, uint64_t now);
void SimHw_AddTicker(SimHwTickFn fn, void* data);

// Drops every window, ticker, stuck bit, fault, log line and the clock,
// then installs the models of the chips given (0: none, the host's state).
// Every access to a window through Mmio_* costs 1 microsecond of virtual
// time, so a loop polling a register moves the clock on.
void SimHw_Reset(uint32_t chips);
// The chips installed; non-zero means waits run on the virtual clock.
uint32_t SimHw_Active();
