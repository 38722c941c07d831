/*
 * Shows video on the panel by taking part in the LCD controller's own chain of frame descriptors.
 * The settings node maps the registers, finds the display's frame buffer and owns the flip
 * buffers, which it lends to one output at a time through its Output field. Init finds the frame
 * and allocates, Update builds a line table and one descriptor chain per buffer, Lock picks a
 * buffer and Flip links its chain to what the panel is scanning. Until chains are ready, drawing
 * goes straight into the display's frame. Before chains are rebuilt or freed, RestoreLcd must lead
 * the controller back to the display's chain.
 */
#include "video_out/xscale/xscale_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/graph/format_manager.h"
#include "engine/graph/pixel_format.h"
#include "engine/player/player.h"
#include "engine/output/screen_format.h"
#include "framework/context/platform.h"
#include "framework/context/registry.h"
#include "framework/device/cpu.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "platform/gui/gdi.h"
#include "platform/os/mmio.h"
#include "platform/sim/hardware.h"
#include "video_out/single_user.h"

namespace {

constexpr uint32_t kLcdPhys = 0x44000000;
constexpr uint32_t kGpioPhys = 0x40E00000;
constexpr uint32_t kBlock = 4096;
constexpr uint32_t k2700gWindow = 0xBC000000;
constexpr uint32_t kControlOffset = 0x3FE0060;

// LCD controller registers.
constexpr uint32_t LCCR0 = 0x000, LCCR1 = 0x004, LCCR2 = 0x008, LCCR3 = 0x00C, LCCR4 = 0x010, LCCR5 = 0x014,
                   FBR0 = 0x020, LCSR0 = 0x038, FDADR0 = 0x200, FIDR0 = 0x208;
constexpr uint32_t kEnable = 0x1, kDisableAtEnd = 0x400;
constexpr uint32_t kEndOfFrame = 1u << 21;
// The fourth word of a descriptor holds the byte length in its low 21 bits and the end-of-frame
// flag in the bit just above.
constexpr uint32_t kLengthMask = 0x1FFFFF;
// GPIO alternate-function words of the LCD pins.
constexpr uint32_t GAFR1_U = 0x60, GAFR2_L = 0x64;
constexpr uint32_t kPanelBit = 1u << 16, kPanelBits = (1u << 16) | (1u << 3) | (1u << 1);

constexpr int32_t kSmallPanel = 320 * 240;
constexpr int32_t kVersionFive = 500;
constexpr uint32_t kWriteBackFlags = 0x24;

// Frame indexes on the panel.
constexpr int32_t kDisplayChain = -1, kUnknown = -2;

SingleUser g_users;

XScaleOutput* AsOutput(Node* n) { return reinterpret_cast<XScaleOutput*>(n); }
XScaleOutput* AsOutput(Overlay* o) { return reinterpret_cast<XScaleOutput*>(o); }
Context* Ctx(XScaleSettings* s) { return Context_Of(s); }

uint32_t Reg(XScaleSettings* s, uint32_t offset) { return Mmio_Read32(s->Lcd + offset); }
void SetReg(XScaleSettings* s, uint32_t offset, uint32_t v) { Mmio_Write32(s->Lcd + offset, v); }
uint32_t Word(const uint8_t* p) { return Mmio_Read32(p); }
void SetWord(uint8_t* p, uint32_t v) { Mmio_Write32(p, v); }

// The controller fetches frames and descriptors from memory, not from the processor's cache, so
// both have to be written back before it is pointed at them. Without a CacheSync entry this does
// nothing.
void WriteBack() {
  if (auto sync = Phys_System()->Entries.CacheSync) sync(kWriteBackFlags);
}

// The physical address of a byte of an own chain's descriptor area.
uint32_t DescPhysical(const XScaleBuffer& b, uint32_t offset) {
  // The area may consist of several runs: with two of 4096 bytes, offset 5000 lies 904 bytes into
  // the second. An offset past the last run gives 0.
  for (int32_t i = 0; i < b.DescRunCount; ++i) {
    if (offset < b.DescRuns[i].Length) return b.DescRuns[i].Physical + offset;
    offset -= b.DescRuns[i].Length;
  }
  return 0;
}

// --- the display driver's chain ------------------------------------------------------------

void SetChainsReady(XScaleSettings* s, bool ready) {
  if (s->Output) AsOutput(s->Output)->ChainsReady = ready;
}

// Forgets the display's chain. The links into it are undone first: own tails point back at their
// own chains, and the display's last descriptor gets its old link while it is still mapped. With
// HandOver the frame pointer came from the driver, not from a mapping, so it is neither unmapped
// nor cleared.
void ReleaseOriginal(XScaleSettings* s) {
  for (int32_t b = 0; b < s->BufferCount; ++b)
    if (s->Buffers[b].Tail) SetWord(s->Buffers[b].Tail, DescPhysical(s->Buffers[b], 0));
  if (s->DisplayLast) {
    if (s->LastPatched) SetWord(s->DisplayLast, s->DisplayDesc[0]);
    Phys_Unmap(Ctx(s), s->DisplayLast);
  }
  s->DisplayLast = nullptr;
  s->LastPatched = false;
  if (s->DisplayFrame && !s->HandOver) Phys_Unmap(Ctx(s), s->DisplayFrame);
  if (!s->HandOver) s->DisplayFrame = nullptr;
  s->DisplayCount = 0;
  s->DisplayLength = 0;
}

// The display's frame runs as one window. Mappings are of whole pages: the
// last run may end inside its page, every other must end on a page
// boundary (else the window would have holes), and each must start on one.
uint8_t* MapFrame(XScaleSettings* s) {
  PhysRun pages[XSCALE_DISPLAY_DESCRIPTORS];
  for (int32_t i = 0; i < s->DisplayCount; ++i) {
    pages[i] = s->DisplayRuns[i];
    const bool last = i == s->DisplayCount - 1;
    if (pages[i].Physical % kBlock || (!last && pages[i].Length % kBlock)) return nullptr;
    // Works on the copy, so DisplayRuns keeps the true lengths. A single run of 153600 bytes
    // covers 37.5 pages and is mapped as 38.
    pages[i].Length = (pages[i].Length + kBlock - 1) / kBlock * kBlock;
  }
  return static_cast<uint8_t*>(Phys_MapList(Ctx(s), pages, s->DisplayCount, true));
}

// Follows the controller's descriptor chain to the display's frame buffer.
bool FindFrameBuffer(XScaleSettings* s) {
  if (s->HandOver) return s->DisplayFrame != nullptr;
  // The registers hold the sides less one in their low ten bits: 239 means 240.
  s->Width = static_cast<int32_t>(Reg(s, LCCR1) & 0x3FF) + 1;
  s->Height = static_cast<int32_t>(Reg(s, LCCR2) & 0x3FF) + 1;
  uint32_t address = Reg(s, FDADR0) & ~0xFu;
  if (!address) return false;
  // Done only after the address proved usable, so a zero register leaves the earlier findings
  // alone. A failure further down leaves none.
  ReleaseOriginal(s);
  uint32_t addresses[XSCALE_DISPLAY_DESCRIPTORS], words[XSCALE_DISPLAY_DESCRIPTORS][4];
  int32_t n = 0, cycle = -1;
  // Follows the links until one leads to a descriptor already seen. Descriptors before that point
  // are a lead-in and not part of the frame: for A, B, C and back to B, n is 3, cycle is 1 and two
  // descriptors count.
  while (cycle < 0 && n < XSCALE_DISPLAY_DESCRIPTORS) {
    auto* d = static_cast<uint8_t*>(Phys_Map(Ctx(s), address, 16, false));
    if (!d) return false;
    for (int i = 0; i < 4; ++i) words[n][i] = Word(d + 4 * i);
    Phys_Unmap(Ctx(s), d);
    addresses[n++] = address;
    address = words[n - 1][0] & ~0xFu;
    for (int32_t j = 0; j < n; ++j)
      if (addresses[j] == address) cycle = j;
  }
  if (cycle < 0) return false;  // no cycle within 8 descriptors
  const int32_t count = n - cycle;
  int32_t start = 0;
  // The loop may have been entered in mid-frame. The frame begins after the descriptor with the
  // end flag: if that is the first of two, start is 1. A single descriptor needs no flag.
  if (count > 1) {
    int32_t marker = -1;
    for (int32_t k = 0; k < count; ++k)
      if (words[cycle + k][3] & kEndOfFrame) marker = k;
    if (marker < 0) return false;
    start = (marker + 1) % count;
  }
  uint32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = cycle + (start + i) % count;
    s->DisplayDesc[i] = addresses[k];
    s->DisplayRuns[i] = PhysRun{words[k][1], words[k][3] & kLengthMask, 0};
    total += s->DisplayRuns[i].Length;
  }
  s->DisplayCount = count;
  s->DisplayLength = total;
  // Kept mapped only if it really links back to the first descriptor, because Flip redirects the
  // panel by rewriting that word. Otherwise DisplayLast stays null and Flip works through the
  // registers.
  auto* last = static_cast<uint8_t*>(Phys_Map(Ctx(s), s->DisplayDesc[count - 1], 16, false));
  if (last && (Word(last) & ~0xFu) == s->DisplayDesc[0]) s->DisplayLast = last;
  else if (last) Phys_Unmap(Ctx(s), last);
  // Runs too short for a whole picture of 16-bit pixels are not taken as the frame.
  if (total >= static_cast<uint32_t>(s->Width * s->Height * 2)) s->DisplayFrame = MapFrame(s);
  if (s->DisplayIsBuffer0 && s->BufferCount > 0) {
    // Buffer 0 is the display's own: it follows the new mapping, and without
    // one the own chains are not used.
    s->Buffers[0].Frame = s->DisplayFrame;
    if (!s->DisplayFrame) SetChainsReady(s, false);
  }
  return s->DisplayFrame != nullptr;
}

// The frame on the panel: an own buffer's index, kDisplayChain, or kUnknown.
int32_t CurrentFrameIndex(XScaleSettings* s) {
  // BuildDescriptors puts the buffer's index into the frame id from bit 4 up, and the controller
  // reports the id of the frame it scans: index 2 adds 0x20 and is read back as 2.
  const uint32_t fid = Reg(s, FIDR0);
  if ((fid & 0xFFFF0000u) == XSCALE_FRAME_ID) return static_cast<int32_t>((fid >> 4) & 0xFF);
  // The display's descriptors carry no such id and are known by address. The address 16 bytes on,
  // just past a descriptor, counts as well.
  const uint32_t address = Reg(s, FDADR0) & ~0xFu;
  for (int32_t i = 0; i < s->DisplayCount; ++i)
    if (address == s->DisplayDesc[i] || address == s->DisplayDesc[i] + 16) return kDisplayChain;
  return kUnknown;
}

// The panel's frame index as Lock and Unlock take it: asked again after
// 50 ms, then once more after a new search of the frame buffer.
int32_t PanelIndex(XScaleSettings* s) {
  if (!(Reg(s, LCCR0) & kEnable)) return kUnknown;
  int32_t index = CurrentFrameIndex(s);
  if (index != kUnknown) return index;
  SimClock_Sleep(50);
  index = CurrentFrameIndex(s);
  if (index != kUnknown) return index;
  // This search can also change the state of the callers: it may map the display's frame anew,
  // move buffer 0 with it, and clear ChainsReady.
  FindFrameBuffer(s);
  return CurrentFrameIndex(s);
}

// Asks the controller to finish its frame and polls it about once a millisecond. If it still runs
// after XSCALE_DISABLE_TRIES, it is switched off at once, in mid-frame.
void DisableLcd(XScaleSettings* s) {
  if (!(Reg(s, LCCR0) & kEnable)) return;
  SetReg(s, LCCR0, Reg(s, LCCR0) | kDisableAtEnd);
  for (int32_t i = 0; i < XSCALE_DISABLE_TRIES; ++i) {
    SimClock_Sleep(1);
    if (!(Reg(s, LCCR0) & kEnable)) return;
  }
  SetReg(s, LCCR0, Reg(s, LCCR0) & ~(kEnable | kDisableAtEnd));
  SimClock_Sleep(1);
}

// The request to stop at the frame's end is cleared too, or the controller would go off again.
void EnableLcd(XScaleSettings* s) { SetReg(s, LCCR0, (Reg(s, LCCR0) & ~kDisableAtEnd) | kEnable); }

// Sets (or clears) bits of a GPIO word when they differ.
void SetGpio(XScaleSettings* s, uint32_t offset, uint32_t mask, uint32_t value) {
  const uint32_t old = Word(s->Gpio + offset);
  // The value is not masked, so it must lie within mask.
  const uint32_t now = (old & ~mask) | value;
  if (now != old) SetWord(s->Gpio + offset, now);
}

// Takes the panel from the 2700G, on chain d. 1 when it took it now, 0
// when the 2700G had already given it up, ERR_DEVICE when the 2700G never
// acknowledged.
int32_t TakePanel(XScaleSettings* s, uint32_t d) {
  if (!s->Control || !s->Gpio) return ERR_DEVICE;
  if (Word(s->Control) & kPanelBit) return 0;
  DisableLcd(s);
  // Written with the controller off; this value has the enable bit clear, so it stays off until
  // EnableLcd. The low ten bits of the next two registers are 479 and 639, the 480x640 that Create
  // sets for this case.
  SetReg(s, LCCR0, 0x01B008F8);
  SetReg(s, LCCR1, 0x1056FDDF);
  SetReg(s, LCCR2, 0x0104067F);
  SetReg(s, LCCR3, 0x04F00001);
  SetReg(s, LCCR4, 0);
  SetReg(s, LCCR5, 0x3F3F3F3F);
  SetReg(s, FDADR0, 0);
  SetReg(s, LCSR0, 0);
  SetGpio(s, GAFR1_U, 0xFFF00000u, 0xAAA00000u);
  SetGpio(s, GAFR2_L, 0x0FFFFFFFu, 0x0AAAAAAAu);
  SetReg(s, FDADR0, d);
  EnableLcd(s);
  SimClock_Sleep(1);
  SetReg(s, LCCR0, Reg(s, LCCR0) & ~(kEnable | kDisableAtEnd));
  SimClock_Sleep(1);
  SetReg(s, FDADR0, d);
  EnableLcd(s);
  SimClock_Sleep(1);
  for (int32_t i = 0; i < XSCALE_TAKE_TRIES; ++i) {
    // The request counts only when the bit reads back as set, so it is repeated, a millisecond
    // apart, until it does.
    SetWord(s->Control, Word(s->Control) | kPanelBits);
    if (Word(s->Control) & kPanelBit) return 1;
    SimClock_Sleep(1);
  }
  return ERR_DEVICE;
}

// Gives the panel back to the 2700G. ERR_DEVICE, with the controller and
// the pins left as they are, when the 2700G never took it back.
ErrorCode ReturnPanel(XScaleSettings* s) {
  if (!s->Control || !(Word(s->Control) & kPanelBit)) return ERR_NONE;
  bool returned = false;
  for (int32_t i = 0; i < XSCALE_RETURN_READS && !returned; ++i) {
    SetWord(s->Control, Word(s->Control) & ~kPanelBits);
    returned = !(Word(s->Control) & kPanelBit);
  }
  if (!returned) return ERR_DEVICE;
  // Controller and pins are let go only after the 2700G has the panel again, so the panel is not
  // left without a driver.
  DisableLcd(s);
  if (s->Gpio) {
    SetGpio(s, GAFR1_U, 0xFFF00000u, 0);
    SetGpio(s, GAFR2_L, 0x0FFFFFFFu, 0);
  }
  s->OwnActive = false;
  return ERR_NONE;
}

// Hands the panel back to the display driver's chain.
ErrorCode RestoreLcd(XScaleSettings* s) {
  if (s->HandOver) return ReturnPanel(s);
  if (!s->OwnActive) return ERR_NONE;
  // First the display's chain is closed on itself again, then every own tail is led to its first
  // descriptor. The controller thus changes over at a frame's end without being stopped.
  if (s->DisplayLast && s->LastPatched) SetWord(s->DisplayLast, s->DisplayDesc[0]);
  s->LastPatched = false;
  if (s->DisplayCount > 0)
    for (int32_t b = 0; b < s->BufferCount; ++b)
      if (s->Buffers[b].Tail) SetWord(s->Buffers[b].Tail, s->DisplayDesc[0]);
  // Waits for the panel to leave the own frames, since callers may rebuild or free them next. Any
  // negative index ends the wait, and so does the last round.
  for (int32_t round = 0; round < XSCALE_RESTORE_ROUNDS; ++round) {
    if (!(Reg(s, LCCR0) & kEnable)) break;
    int32_t index = CurrentFrameIndex(s);
    if (index == kUnknown) {
      SimClock_Sleep(50);
      index = CurrentFrameIndex(s);
      if (index == kUnknown) {
        FindFrameBuffer(s);
        index = CurrentFrameIndex(s);
      }
    }
    if (index < 0) break;
    SimClock_Sleep(1);
  }
  s->OwnActive = false;
  return ERR_NONE;
}

// --- own buffers -------------------------------------------------------------------------------

bool FreeFlipBuffers(XScaleSettings* s) {
  // Refused while AllocFlipBuffers is filling the slots and while an output holds the node.
  // Callers that must free anyway lead the panel back and clear Output first.
  if (s->Allocating || s->Output) return false;
  for (int32_t b = 0; b < s->BufferCount; ++b) {
    XScaleBuffer& buf = s->Buffers[b];
    Phys_Free(Ctx(s), buf.Desc, buf.DescRuns, buf.DescRunCount);
    if (!(b == 0 && s->DisplayIsBuffer0))
      Phys_Free(Ctx(s), buf.Frame, s->FrameRuns + b * s->RunsPerFrame, buf.FrameRunCount);
  }
  std::memset(s->Buffers, 0, sizeof(s->Buffers));
  std::free(s->FrameRuns);
  std::free(s->LineTable);
  s->FrameRuns = nullptr;
  s->LineTable = nullptr;
  s->BufferCount = 0;
  s->DisplayIsBuffer0 = false;
  return true;
}

// Frees one slot during allocation. It may be half filled, hence the two checks; a frame that
// belongs to the display is left alone.
void FreeBuffer(XScaleSettings* s, int32_t b) {
  XScaleBuffer& buf = s->Buffers[b];
  if (buf.Frame && !(b == 0 && s->DisplayIsBuffer0))
    Phys_Free(Ctx(s), buf.Frame, s->FrameRuns + b * s->RunsPerFrame, buf.FrameRunCount);
  if (buf.Desc) Phys_Free(Ctx(s), buf.Desc, buf.DescRuns, buf.DescRunCount);
  buf = XScaleBuffer{};
}

// Returns false only when the tables cannot be allocated. Having no buffers in the end is still a
// success: the output then draws into the display's frame.
bool AllocFlipBuffers(XScaleSettings* s) {
  if (s->BufferCount > 0 || !s->DisplayFrame) return true;
  // 320x240 gives 153600 bytes and room for 38 runs, enough if every page lies somewhere else.
  s->FrameSize = (s->Width * s->Height * 2) & ~3;
  s->RunsPerFrame = s->FrameSize / 4096 + 1;
  std::free(s->FrameRuns);
  std::free(s->LineTable);
  s->FrameRuns = static_cast<PhysRun*>(std::calloc(XSCALE_MAX_BUFFERS * static_cast<size_t>(s->RunsPerFrame), sizeof(PhysRun)));
  s->LineTable = static_cast<int32_t*>(std::calloc(static_cast<size_t>(s->Height), sizeof(int32_t)));
  if (!s->FrameRuns || !s->LineTable) {
    std::free(s->FrameRuns);
    std::free(s->LineTable);
    s->FrameRuns = nullptr;
    s->LineTable = nullptr;
    return false;
  }
  s->Allocating = true;
  const int32_t wanted = s->Flip ? XSCALE_MAX_BUFFERS : 1;
  int32_t kept = 0;
  for (; kept < wanted; ++kept) {
    XScaleBuffer& b = s->Buffers[kept];
    // Carries the room for runs into the call and the number used out of it.
    b.DescRunCount = XSCALE_DESC_RUNS;
    b.Desc = static_cast<uint8_t*>(Phys_Alloc(Ctx(s), XSCALE_DESC_AREA, b.DescRuns, &b.DescRunCount, false));
    if (!b.Desc) {
      b = XScaleBuffer{};
      break;
    }
    PhysRun* runs = s->FrameRuns + kept * s->RunsPerFrame;
    // Buffer 0 borrows the display's own frame when that is long enough, which saves one
    // allocation. DisplayIsBuffer0 then keeps it from being freed or cleared with the others.
    if (kept == 0 && s->DisplayCount > 0 && s->DisplayLength >= static_cast<uint32_t>(s->FrameSize)) {
      std::copy(s->DisplayRuns, s->DisplayRuns + s->DisplayCount, runs);
      b.FrameRunCount = s->DisplayCount;
      b.Frame = s->DisplayFrame;
      s->DisplayIsBuffer0 = true;
      continue;
    }
    b.FrameRunCount = s->RunsPerFrame;
    b.Frame = static_cast<uint8_t*>(Phys_Alloc(Ctx(s), static_cast<size_t>(s->FrameSize), runs, &b.FrameRunCount, true));
    if (!b.Frame) {
      b.FrameRunCount = 0;
      FreeBuffer(s, kept);
      break;
    }
  }
  if (kept == 2) FreeBuffer(s, --kept);  // two buffers cannot flip without tearing: one is kept
  s->BufferCount = kept;
  s->Allocating = false;
  return true;
}

// One own chain: a descriptor per contiguous piece of each panel line's
// frame line; the last points back at the first and ends the frame.
bool BuildDescriptors(XScaleSettings* s, int32_t index) {
  XScaleBuffer& b = s->Buffers[index];
  const PhysRun* runs = s->FrameRuns + index * s->RunsPerFrame;
  const uint32_t lineBytes = static_cast<uint32_t>(s->Width * 2);
  const uint32_t slots = XSCALE_DESC_AREA / 16;
  uint32_t count = 0, lastSource = 0, lastLength = 0;
  for (int32_t line = 0; line < s->Height; ++line) {
    // The table names the frame line that each panel line shows, so a line can appear twice
    // without being drawn twice.
    uint32_t offset = static_cast<uint32_t>(s->LineTable[line]) * lineBytes, remaining = lineBytes;
    while (remaining) {
      int32_t r = 0;
      uint32_t at = offset;
      while (r < b.FrameRunCount && at >= runs[r].Length) at -= runs[r++].Length;
      if (r == b.FrameRunCount) return false;
      const uint32_t physical = runs[r].Physical + at;
      const uint32_t piece = std::min(remaining, runs[r].Length - at);
      if (count > 0 && lastSource + lastLength == physical) {
        lastLength += piece;
      } else {
        if (count == slots) return false;
        if (count > 0) {
          // A descriptor's length is known only when the next one starts, so it is written here,
          // and it must be a multiple of 4.
          if (lastLength % 4) return false;
          SetWord(b.Desc + 16 * (count - 1) + 12, lastLength);
        }
        uint8_t* d = b.Desc + 16 * count;
        // Links to the slot after this one. For the last descriptor the link is replaced below.
        SetWord(d, DescPhysical(b, 16 * (count + 1)));
        SetWord(d + 4, physical);
        SetWord(d + 8, XSCALE_FRAME_ID + (static_cast<uint32_t>(index) << 4));
        ++count;
        lastSource = physical;
        lastLength = piece;
      }
      offset += piece;
      remaining -= piece;
    }
  }
  if (count == 0 || lastLength % 4) return false;
  uint8_t* last = b.Desc + 16 * (count - 1);
  SetWord(last + 12, lastLength | kEndOfFrame);
  SetWord(last, DescPhysical(b, 0));
  // The first word of this descriptor is the link that Flip and RestoreLcd rewrite to send the
  // panel elsewhere at the end of the frame.
  b.Tail = last;
  return true;
}

bool BuildAllChains(XScaleSettings* s) {
  // All chains are built before any frame is cleared, so a failure leaves the pictures untouched.
  // Buffer 0 is not cleared when it is the display's own frame, which is what the panel shows now.
  for (int32_t b = 0; b < s->BufferCount; ++b)
    if (!s->Buffers[b].Frame || !BuildDescriptors(s, b)) return false;
  for (int32_t b = 0; b < s->BufferCount; ++b)
    if (!(b == 0 && s->DisplayIsBuffer0)) std::memset(s->Buffers[b].Frame, 0, static_cast<size_t>(s->FrameSize));
  WriteBack();
  return true;
}

// Copies the current own frame into the display's frame buffer through the
// line table, so a hidden video leaves its last picture on the panel.
void CopyBack(XScaleSettings* s, int32_t current) {
  const uint8_t* from = s->Buffers[current].Frame;
  if (!from || !s->DisplayFrame || !s->LineTable) return;
  const size_t pitch = static_cast<size_t>(s->Width) * 2;
  const bool same = current == 0 && s->DisplayIsBuffer0;
  auto copy = [&](int32_t line) {
    const int32_t source = s->LineTable[line];
    if (!(same && source == line)) std::memmove(s->DisplayFrame + line * pitch, from + source * pitch, pitch);
  };
  const int32_t middle = s->Height / 2;
  for (int32_t line = 0; line < middle; ++line) copy(line);
  for (int32_t line = s->Height - 1; line >= middle; --line) copy(line);
  WriteBack();
}

// --- the outputs --------------------------------------------------------------------------------

bool IsLow(Overlay* o) { return Node_IsA(&o->Base, XSCALE_LOW_OUTPUT_CLASS); }

void SetOutputFormat(XScaleOutput* x) {
  XScaleSettings* s = x->Settings;
  Context* context = Context_Of(x);
  VideoFormat& f = x->Base.Surface.Video;
  // Started afresh each time, since the direction is changed by toggling below and would otherwise
  // build up.
  f = VideoFormat{};
  f.Width = s->Width;
  f.Height = s->Height;
  f.Pitch = s->Width * 2;
  f.Aspect = ASPECT_ONE;
  PixFmt_SetRgb(&f.Pixel, 16, 5, 6, 5, 0, 0, 0);
  Platform_AdjustForScreen(context, &f, true);
  if (f.Direction & DIR_SWAPXY) {
    const DeviceFacts* facts = Device_Of(x);
    const int32_t model = facts ? facts->Model : 0;
    const bool oldNovogo = model == DEVICE_MODEL_NOVOGO && facts->Ver < kVersionFive && s->Width == 240 && s->Height == 320;
    // Toggling both mirrors turns the picture by half a turn on these models.
    if (model == DEVICE_MODEL_IPAQ_H3800 || model == DEVICE_MODEL_IPAQ_H3900 || oldNovogo)
      f.Direction ^= DIR_MIRRORX | DIR_MIRRORY;
  }
  if ((reinterpret_cast<uintptr_t>(s->DisplayFrame) & 15) == 0) f.Pixel.Flags |= BLIT_PF_ALIGNED16;
}

ErrorCode Init(Overlay* o) {
  XScaleOutput* x = AsOutput(o);
  XScaleSettings* s = x->Settings;
  if (!s->DisplayFrame && !FindFrameBuffer(s)) return ERR_NOT_SUPPORTED;
  SetOutputFormat(x);
  // Until Update has built the chains, Lock hands out the display's frame.
  x->ChainsReady = false;
  x->Current = 0;
  o->ForcedFx = BLITFX_FLIP_SOURCE;
  // The normal and the low-quality output share one settings node, and only one of them can have
  // the panel.
  if (s->Output && s->Output != &o->Base) return ERR_DEVICE;
  s->Output = &o->Base;
  if (!AllocFlipBuffers(s)) return ERR_OUT_OF_MEMORY;
  if (s->BufferCount == XSCALE_MAX_BUFFERS) o->RefusedFx = BLITFX_SLOW_VIDEO;
  return ERR_NONE;
}

void GiveUp(XScaleOutput* x) {
  if (x->Settings->Output == &x->Base.Base) x->Settings->Output = nullptr;
}

// The panel is led back before the node is given up, because once Output is null Reclaim may free
// the frames. The buffers themselves stay for the next Init.
void Done(Overlay* o) {
  XScaleOutput* x = AsOutput(o);
  (void)RestoreLcd(x->Settings);
  GiveUp(x);
}

void Reset(Overlay* o) {
  Done(o);
  (void)Init(o);
}

void Update(Overlay* o) {
  XScaleOutput* x = AsOutput(o);
  XScaleSettings* s = x->Settings;
  if (!o->Initialised || !o->Blit) return;
  BlitFx fx = o->Fx;
  const bool swapped = fx.Direction & DIR_SWAPXY;
  // On a turned panel its vertical direction is the picture's X scale.
  int32_t& vertical = swapped ? fx.ScaleX : fx.ScaleY;
  Rect viewport{};
  PixFmt_TransformRect(&o->Viewport, &viewport, &o->Surface.Video);
  const Rect whole{0, 0, o->Surface.Video.Width, o->Surface.Video.Height};
  // A chain replaces the whole panel, so it is used only when the viewport covers all of it.
  const bool own = s->BufferCount > 0 && PixFmt_RectEqual(&viewport, &whole) && s->LineTable;
  if (own && s->BufferCount == XSCALE_MAX_BUFFERS) o->Fx.Flags &= ~BLITFX_FLIP_SOURCE;
  // Drawing falls back to the display's frame, and the panel is led away from the own chains
  // before their descriptors are rewritten; the controller might be reading them.
  x->ChainsReady = false;
  x->Current = 0;
  (void)RestoreLcd(s);
  Overlay_UpdateRects(o);
  if (!own) return;
  // One to one unless stretching applies, so each entry is a valid line.
  for (int32_t i = 0; i < s->Height; ++i) s->LineTable[i] = i;
  const int32_t limit = IsLow(o) ? 0x8000 : 0x10000;
  if (s->Stretch && vertical > limit && (o->Surface.Video.Width & 1) == 0 && o->Surface.Video.Height > 0) {
    // The blitter enlarges vertically only up to the limit, which for the low-quality output is
    // half the other's. The rest comes from showing lines repeatedly through the table.
    vertical = limit;
    Rect fitted = viewport, source{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
    (void)Blit_Setup(o->Blit, &o->Surface.Video, &o->InFormat.Video, &fx, &o->Caps);
    // Now fitted is the area the blitter really fills with the limited scale, while DstRect, from
    // Overlay_UpdateRects, is the area to cover on the panel.
    Blit_FitRects(o->Blit, &fitted, &source);
    const int64_t Y = fitted.y, H = fitted.Height, N = o->DstRect.Height;
    const int64_t A = swapped ? o->SrcRect.Width : o->SrcRect.Height;
    const int64_t B = swapped ? source.Width : source.Height;
    const int64_t D = A * H, E = B * N;
    const int64_t centre = E ? (N * D) / (2 * E) : 0;
    for (int64_t i = 0; i < N; ++i) {
      const int64_t line = o->DstRect.y + i;
      if (line < 0 || line >= s->Height) continue;
      // Counted from the middle and held within the drawn lines: -60 to 59 for H 120, -60 to 60
      // for H 121.
      const int64_t v = std::clamp((E ? i * D / E : 0) - centre, -(H / 2), H - H / 2 - 1);
      s->LineTable[line] = static_cast<int32_t>(std::clamp<int64_t>(Y + H / 2 + v, 0, s->Height - 1));
    }
  }
  if (BuildAllChains(s)) {
    x->ChainsReady = true;
    o->Fx.Flags |= BLITFX_FLIP_SOURCE;
  }
}

ErrorCode Lock(Overlay* o, Planes planes, int) {
  XScaleOutput* x = AsOutput(o);
  XScaleSettings* s = x->Settings;
  if (!x->ChainsReady) {
    planes[0] = s->DisplayFrame;
    return s->DisplayFrame ? ERR_NONE : ERR_DEVICE;
  }
  // With a single buffer next is the current one, and the same frame is drawn each time.
  const int32_t next = (x->Current + 1) % s->BufferCount;
  if (PanelIndex(s) != next) x->Current = next;  // else the panel shows it: draw the current one again
  planes[0] = s->Buffers[x->Current].Frame;
  return ERR_NONE;
}

// Puts the frame drawn on the panel at the next frame boundary.
ErrorCode Flip(XScaleOutput* x) {
  XScaleSettings* s = x->Settings;
  if (!x->ChainsReady) {
    WriteBack();
    return ERR_NONE;
  }
  XScaleBuffer& b = s->Buffers[x->Current];
  const uint32_t d = DescPhysical(b, 0);
  // Asked before any link is changed, and it can take 50 ms or more when the panel's frame is not
  // recognised.
  int32_t index = PanelIndex(s);
  // The picture and the descriptors must be in memory before a link can lead the controller to
  // them.
  WriteBack();
  SetWord(b.Tail, d);  // the chain repeats itself
  if (s->HandOver) {
    const int32_t took = TakePanel(s, d);
    if (took < 0) return took;
    // TakePanel started the controller on this very chain, so the panel already shows the current
    // buffer.
    if (took) index = x->Current;
  }
  if (index < kDisplayChain) return ERR_DEVICE;
  // Leaving the display's chain is done by the gentlest means there is: relinking its last
  // descriptor, else a restart for a chain of several, else a branch request for a single one.
  if (index == kDisplayChain) {
    if (s->DisplayLast) {
      SetWord(s->DisplayLast, d);
      s->LastPatched = true;
    } else if (s->DisplayCount > 1) {
      const bool enabled = Reg(s, LCCR0) & kEnable;
      DisableLcd(s);
      // Any branch still pending is dropped and the new address is written while the controller is
      // off. One that was off before stays off.
      SetReg(s, FBR0, 0);
      SetReg(s, FDADR0, d);
      if (enabled) {
        EnableLcd(s);
        SimClock_Sleep(1);
      }
    } else {
      // Descriptors are 16-byte aligned, so the low bits of d are free and bit 0 can carry the
      // request.
      SetReg(s, FBR0, d + 1);  // branch at the frame's end
    }
  } else {
    // An own chain is on the panel, so the buffer before the current one in the ring is linked to
    // it: with buffers 0 to 2 and Current 0 that is buffer 2. Its frame is scanned to the end
    // before the change.
    const int32_t previous = (x->Current + s->BufferCount - 1) % s->BufferCount;
    if (s->Buffers[previous].Tail) SetWord(s->Buffers[previous].Tail, d);
  }
  // From here RestoreLcd has something to undo.
  s->OwnActive = true;
  return ERR_NONE;
}

// Has no way to report a failed flip; Blit calls Flip itself and returns the error.
void Unlock(Overlay* o) { (void)Flip(AsOutput(o)); }

// Lock, the blitter, then the flip, whose failure is the blit's.
ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  Planes planes{};
  if (const ErrorCode e = Lock(o, planes, 1)) return e;
  Blit_Frame(o->Blit, planes, packet->Data, last, o->Surface.Video.Pitch, -1);
  return Flip(AsOutput(o));
}

void Show(Overlay* o) {
  XScaleOutput* x = AsOutput(o);
  // Only hiding needs work. The panel goes back to the display's chain first, then the last
  // picture is copied there, which needs Current as it was.
  if (o->Shown) return;
  (void)RestoreLcd(x->Settings);
  if (x->ChainsReady) CopyBack(x->Settings, x->Current);
  x->Current = 0;
}

ErrorCode CreateOutput(XScaleOutput* x) {
  Overlay* o = &x->Base;
  auto* s = reinterpret_cast<XScaleSettings*>(Node_FindSingleton(Context_Of(x), XSCALE_SETTINGS_CLASS));
  if (!s) return ERR_NOT_SUPPORTED;
  const Platform* p = Platform_Of(x);
  // The low-quality output is offered only on panels above 320x240, 76800 pixels, and on
  // processors without WMMX: 480x640 has 307200 and qualifies.
  if (IsLow(o) && (s->Width * s->Height <= kSmallPanel || (p && (p->Cpu.Caps & CPU_WMMX)))) return ERR_NOT_SUPPORTED;
  x->Settings = s;
  SetOutputFormat(x);
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Blit = Blit;
  o->M.Update = Update;
  o->M.Show = Show;
  o->M.Reset = Reset;
  o->M.Lock = Lock;
  o->M.Unlock = Unlock;
  return ERR_NONE;
}

// --- the settings node --------------------------------------------------------------------------

int Reclaim(void* data, int level) {
  auto* s = static_cast<XScaleSettings*>(data);
  // Gives up idle buffers, at level 0 only. The -1 reports that memory was freed; otherwise the
  // level is passed back unchanged.
  if (level == 0 && !s->Output && s->BufferCount > 0 && FreeFlipBuffers(s)) return -1;
  return level;
}

ErrorCode StretchChanged(XScaleSettings* s) {
  // Update builds the line table and the chains again with the new setting.
  if (s->Output) reinterpret_cast<Overlay*>(s->Output)->M.Update(reinterpret_cast<Overlay*>(s->Output));
  return ERR_NONE;
}

ErrorCode FlipChanged(XScaleSettings* s) {
  if (!s->Output) return ERR_NONE;
  auto* o = reinterpret_cast<Overlay*>(s->Output);
  (void)RestoreLcd(s);
  // FreeFlipBuffers refuses while an output is set, so it is taken out after the panel was led
  // back. Init claims the node again and allocates by the new Flip value.
  s->Output = nullptr;
  FreeFlipBuffers(s);
  (void)o->M.Init(o);
  o->M.Update(o);
  o->FullRedraw = 1;
  o->LastShownTime = -1;
  return ERR_NONE;
}

// After the configuration is loaded: the buffers are made at once when the
// player's output is one of ours.
ErrorCode OutputChanged(XScaleSettings* s) {
  if (!s->AllocAtStart) return ERR_NONE;
  Node* player = Node_FindSingleton(Context_Of(s), PLAYER_CLASS);
  FourCC out = 0;
  if (!player || Node_Get(player, PLAYER_VOUT, &out, sizeof(out)) != ERR_NONE) return ERR_NONE;
  if (out != XSCALE_OUTPUT_CLASS && out != XSCALE_LOW_OUTPUT_CLASS) return ERR_NONE;
  // A failed allocation is ignored here, since Init tries again when there are no buffers.
  if (s->DisplayFrame || FindFrameBuffer(s)) (void)AllocFlipBuffers(s);
  return ERR_NONE;
}

// Gives back the single-user count as well, so it may run only after SingleUser_Take succeeded.
// The failing paths of Create call it themselves, as no destructor follows them.
void Release(XScaleSettings* s) {
  if (s->Gpio) Phys_Unmap(Ctx(s), s->Gpio);
  if (s->Lcd) Phys_Unmap(Ctx(s), s->Lcd);
  s->Gpio = s->Lcd = nullptr;
  SingleUser_Release(&g_users);
}

ErrorCode Create(XScaleSettings* s) {
  Context* context = Ctx(s);
  const Platform* p = Platform_Of(s);
  const uint32_t caps = p ? p->Cpu.Caps : 0;
  if (!(caps & CPU_XSCALE_DSP)) return ERR_NOT_SUPPORTED;
  if (!SingleUser_Take(&g_users)) return ERR_DEVICE;
  s->Lcd = static_cast<uint8_t*>(Phys_Map(context, kLcdPhys, kBlock, false));
  if (!s->Lcd) {
    Release(s);
    return ERR_NOT_SUPPORTED;
  }
  const DeviceFacts* facts = Device_Of(s);
  // On this model the 2700G drives the panel, so the size is fixed below and the frame comes from
  // the driver instead of the controller's chain.
  s->HandOver = facts && facts->Model == DEVICE_MODEL_AXIM_X50 && Platform_FindDll(context, u"pvrvadd.dll");
  if (s->HandOver) {
    s->Width = 480;
    s->Height = 640;
    // The 2700G's register window is statically mapped on that device.
    s->Control = static_cast<uint8_t*>(SimHw_StaticAddress(k2700gWindow + kControlOffset));
    s->Gpio = static_cast<uint8_t*>(Phys_Map(context, kGpioPhys, kBlock, false));
    PlatDc* dc = s->Gpio ? PlatGdi_GetDC() : nullptr;
    if (dc) {
      PlatRawFrameBufferInfo info{};
      if (PlatGdi_ExtEscape(dc, PLATGDI_GETRAWFRAMEBUFFER, 0, nullptr, sizeof(info), &info) > 0)
        s->DisplayFrame = static_cast<uint8_t*>(info.FramePointer);
      PlatGdi_ReleaseDC(dc);
    }
  } else if (!(Reg(s, LCCR0) & kEnable) || ((Reg(s, LCCR3) >> 24) & 7) != 4) {
    // Only a controller that is running and has 4 in bits 24 to 26 of LCCR3 is accepted.
    Release(s);
    return ERR_NOT_SUPPORTED;
  }
  int32_t found = 0;
  if (!Reg_Read(s, XSCALE_SETTINGS_CLASS, XSCALE_FOUND_BEFORE, &found, sizeof(found), TYPE_INT) || !found) {
    // The first start must find the frame buffer. The success is remembered, and later starts skip
    // the search here and leave it to Init.
    if (!FindFrameBuffer(s)) {
      // The search can fail with the last descriptor still mapped.
      ReleaseOriginal(s);
      Release(s);
      return ERR_NOT_SUPPORTED;
    }
    found = 1;
    (void)Reg_Write(s, XSCALE_SETTINGS_CLASS, XSCALE_FOUND_BEFORE, &found, sizeof(found), TYPE_INT);
  }
  s->Flip = 1;
  s->AllocAtStart = 1;
  s->Stretch = (caps & CPU_WMMX) ? 0 : 1;
  // Registered last, when nothing can fail any more, and removed first in Destroy.
  Reclaim_Add(s, Reclaim, s);
  return ERR_NONE;
}

void Destroy(XScaleSettings* s) {
  Reclaim_Remove(s, Reclaim, s);
  // The order matters: the panel is led back while the registers are mapped, Output is cleared so
  // that the buffers can be freed, and the registers and the single-user count go last.
  if (s->Lcd) (void)RestoreLcd(s);
  s->Output = nullptr;
  FreeFlipBuffers(s);
  ReleaseOriginal(s);
  Release(s);
}

}  // namespace

// The low-quality class names no constructor of its own and builds on the normal output, whose
// CreateOutput and Update tell the two apart by IsLow.
const MetaEntry g_XScaleClasses[] = {
    MetaClass(XSCALE_SETTINGS_CLASS),
    MetaText(CTEXT_NAME, u"Intel XScale"),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaSize<XScaleSettings>(),
    MetaCreate<Create>(),
    MetaDelete<Destroy>(),
    MetaEvent<OutputChanged>(EVENT_CONFIG_LOADED),
    META_BOOL_SETTING(XSCALE_STRETCH, u"Stretch", XScaleSettings, Stretch),
    MetaOptions(XSCALE_STRETCH, POPT_SKIP_UNCHANGED),
    MetaPostSet<StretchChanged>(XSCALE_STRETCH),
    META_BOOL_SETTING(XSCALE_FLIP, u"Flip", XScaleSettings, Flip),
    MetaOptions(XSCALE_FLIP, POPT_SKIP_UNCHANGED),
    MetaPostSet<FlipChanged>(XSCALE_FLIP),
    META_BOOL_SETTING(XSCALE_ALLOC_AT_START, u"AllocAtStart", XScaleSettings, AllocAtStart),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(XSCALE_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"Intel XScale"),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(XSCALE_OUTPUT_PRIORITY),
    MetaSize<XScaleOutput>(),
    MetaCreate<CreateOutput>(),
    MetaEnd(OVERLAY_CLASS, true),

    MetaClass(XSCALE_LOW_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"Intel XScale Low Quality"),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(XSCALE_LOW_OUTPUT_PRIORITY),
    MetaSize<XScaleOutput>(),
    MetaEnd(XSCALE_OUTPUT_CLASS),
};
