/*
 * Simulates a video decoding and overlay chip behind a driver library's entry table, with its
 * registers, its frame memory and a raw frame buffer section. A client initialises the chip, sets
 * the frame size, allocates frames and begins one; command words and coefficient lists then build
 * a block in the engine until a store word writes it into the target frame. Attributes and a flip
 * select the frame that Compose hands to the compositor as the overlay. BeginFrame forgets the
 * reference frames, so they must be set after it. All state sits in g_s under g_lock, and
 * installing or removing the chip resets it.
 */
#include "platform/sim/pvr2700.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "base/byte_order.h"
#include "platform/gui/gdi.h"
#include "platform/media/modules.h"
#include "platform/sim/compositor.h"
#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"

namespace {

constexpr const char16_t* kLibrary = u"PVRVADD.DLL";
// Must stay a power of two, since MapSection aligns with a mask made from it.
constexpr uint32_t kSection = 0x100000;  // 1 MB
constexpr uint32_t kIdentity = 0xFF0, kLines = 0x2164, kFirst = 0x2168, kLast = 0x216C, kScan = 0x2308;

struct Frame {
  uint8_t* Pixels = nullptr;  // in the chip's memory window
  uint32_t Offset = 0, Size = 0;
  int32_t Width = 0, Height = 0, Pitch = 0;
  // Empty until OverlaySetAttributes stores its 40 bytes; Compose shows no overlay for a frame
  // without them.
  std::vector<uint8_t> Attributes;
};

struct Window {
  std::u16string Title;
  // Closing clears Open but keeps the entry, so the indexes of the other windows do not shift.
  bool Popup, HoldsChip, Open;
};

// The macroblock the command engine builds.
struct Engine {
  uint32_t Mode = 0;   // 0x28, 0x14, 0x15, 0x16 (without the rounding bit)
  int32_t Rounding = 0;
  uint32_t Block = 0;  // prediction block bits (0x40 right, 0x10 bottom)
  uint32_t Residual = 0;  // residual header bits of the next list (0x08 right, 0x20 bottom)
  // Kept as wide signed values because a residual may push a sample below 0 or above 255; the
  // clamp to a byte happens in Store.
  int32_t Luma[256], Chroma[64];  // prediction plus residual
  bool Predicted[4];              // per luma quarter (chroma: [0])
};

struct State {
  bool Installed = false;
  bool HeldElsewhere = false;
  bool Held = false, Lost = false, Display = false;
  bool LogCommands = false;
  int32_t Width = 0, Height = 0;  // of new frames
  // Starts at 1, which leaves 0 free to mean no frame in Target, Forward, Backward and Shown.
  uint32_t NextHandle = 1;
  std::map<uint32_t, Frame> Frames;
  uint32_t Target = 0, Forward = 0, Backward = 0;
  uint32_t Shown = 0;  // the frame the overlay shows
  Engine E;
  std::vector<Window> Windows;
  SimPvrPanel Panel;
  uint8_t* Reserved = nullptr;  // the raw frame buffer's section and the register block's mapping
  size_t ReservedSize = 0;
  uint8_t* Section = nullptr;
  SimPvrFlipFn FlipHook = nullptr;
  void* FlipData = nullptr;
};

// Recursive because SimPvr2700_Install calls SimPvr2700_Remove while holding it, and that takes it
// again.
std::recursive_mutex g_lock;
State g_s;

// Gives the basis value for sample x and frequency u, both 0 to 7, from a table filled on the
// first call. For u = 0 it is 0.5 * sqrt(0.5) * 8192 = 2896 after rounding; for u = 1 it is 4017
// at x = 0 and -4017 at x = 7.
int32_t Coefficient(int x, int u) {
  // The basis scaled by 2^13, exactly symmetric: A[7 - x][u] = (-1)^u A[x][u].
  static int32_t table[8][8];
  static bool made = false;
  if (!made) {
    // Half the rows are computed and the other half mirrored, so rounding cannot break the
    // symmetry.
    for (int xx = 0; xx < 4; ++xx)
      for (int uu = 0; uu < 8; ++uu) {
        const double c = uu == 0 ? std::sqrt(0.5) : 1.0;
        const double a = 0.5 * c * std::cos((2 * xx + 1) * uu * M_PI / 16);
        const auto v = static_cast<int32_t>(std::lround(a * 8192));
        table[xx][uu] = v;
        table[7 - xx][uu] = (uu & 1) ? -v : v;
      }
    made = true;
  }
  return table[x][u];
}

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A sample of a plane, its position clamped to the plane.
int32_t Sample(const uint8_t* plane, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y) {
  // Clamping repeats the edge samples outward, so a vector may point partly or wholly outside the
  // reference plane without reading outside it.
  return plane[std::clamp(y, 0, h - 1) * pitch + std::clamp(x, 0, w - 1)];
}

struct PlaneView {
  const uint8_t* Base;
  int32_t Pitch, Width, Height;
};

// plane 0 luma, 1 U, 2 V.
PlaneView View(const Frame& f, int plane) {
  // Luma takes Height rows of Pitch bytes. The chroma rows follow at the same pitch, U in the left
  // half and V in the right. For a 320 x 240 frame, chroma starts at byte 76800 and V 160 bytes
  // after U.
  if (plane == 0) return {f.Pixels, f.Pitch, f.Width, f.Height};
  const uint8_t* chroma = f.Pixels + static_cast<size_t>(f.Pitch) * f.Height;
  return {chroma + (plane == 2 ? f.Pitch / 2 : 0), f.Pitch, f.Width / 2, f.Height / 2};
}

// Reuses the layout in View; the const_cast only takes back the const that View added, as the
// frame itself is writable here.
uint8_t* Writable(Frame& f, int plane) { return const_cast<uint8_t*>(View(f, plane).Base); }

// A size x size prediction at half-sample position (hx, hy).
void Predict(const PlaneView& v, int32_t hx, int32_t hy, int size, int rounding, int32_t* out) {
  // The shift rounds down and the low bit is the half step, which also holds for negative
  // positions: -3 gives sample -2 plus a half, that is -1.5.
  const int32_t x = hx >> 1, y = hy >> 1, fx = hx & 1, fy = hy & 1;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      const int32_t a = Sample(v.Base, v.Pitch, v.Width, v.Height, x + c, y + r);
      const int32_t b = Sample(v.Base, v.Pitch, v.Width, v.Height, x + c + 1, y + r);
      const int32_t d = Sample(v.Base, v.Pitch, v.Width, v.Height, x + c, y + r + 1);
      const int32_t e = Sample(v.Base, v.Pitch, v.Width, v.Height, x + c + 1, y + r + 1);
      int32_t p = a;
      // With rounding 0 a tie goes up, with 1 it goes down: the samples 10 and 11 give 11 or 10.
      if (fx && fy) p = (a + b + d + e + 2 - rounding) >> 2;
      else if (fx) p = (a + b + 1 - rounding) >> 1;
      else if (fy) p = (a + d + 1 - rounding) >> 1;
      out[r * size + c] = p;
    }
}

// Moves bit 13 into the sign bit, which drops the bits above it, then shifts back with the sign:
// 0x3FFF becomes -1 and 0x2000 becomes -8192. Callers need not mask the upper bits.
int32_t Signed14(uint32_t v) { return static_cast<int32_t>(v << 18) >> 18; }

// Zeroes the sums, so a block that gets no vector is made of its residual alone. Mode and Rounding
// stay as the last mode word set them.
void ResetBlock(Engine& e) {
  std::memset(e.Luma, 0, sizeof(e.Luma));
  std::memset(e.Chroma, 0, sizeof(e.Chroma));
  std::fill(std::begin(e.Predicted), std::end(e.Predicted), false);
  e.Block = 0;
  e.Residual = 0;
}

// Modes 0x15 / 0x16 (4:2:2 path: 1 / 2) build a chroma block of the first
// or second plane; 0x28, 0x14 (0) a luma macroblock.
bool IsChroma(const Engine& e) { return e.Mode == 0x15 || e.Mode == 0x16 || e.Mode == 1 || e.Mode == 2; }
// Answers 2 for a mode that is not chroma as well, so callers test IsChroma first.
int ChromaPlane(const Engine& e) { return e.Mode == 0x15 || e.Mode == 1 ? 1 : 2; }

// Reads a prediction from a reference frame into the engine's block. The word holds the kind in
// its top 4 bits, then a 14-bit row and a 14-bit column in half samples. These are positions in
// the reference plane, not offsets from the block, whose own place comes later with the store
// word. For example, 0xC0080011 reads the forward frame at row 16, column 8.5.
void Vector(State& s, uint32_t word) {
  Engine& e = s.E;
  const uint32_t kind = word >> 28;
  const auto it = s.Frames.find(kind == 0xC ? s.Forward : s.Backward);
  // Without a reference frame, because none was set or it has been freed, the vector is dropped
  // and the block keeps its contents.
  if (it == s.Frames.end()) return;
  const int32_t row = Signed14(word >> 14), column = Signed14(word);
  int32_t p[256];
  int size, plane = 0;
  int32_t* dst;
  int dstPitch;
  bool* predicted;
  if (IsChroma(e)) {
    size = 8, plane = ChromaPlane(e), dst = e.Chroma, dstPitch = 8, predicted = &e.Predicted[0];
  } else if (e.Mode == 0x14) {
    // Picks one 8 x 8 quarter of the luma block. With both bits set q is 3 and the offset is 128 +
    // 8 = 136, which is row 8, column 8 of a 16-wide block.
    const int q = ((e.Block & 0x40) ? 1 : 0) + ((e.Block & 0x10) ? 2 : 0);
    size = 8, dst = e.Luma + (q & 2) * 64 + (q & 1) * 8, dstPitch = 16, predicted = &e.Predicted[q];
  } else {
    size = 16, dst = e.Luma, dstPitch = 16, predicted = &e.Predicted[0];
  }
  Predict(View(it->second, plane), column, row, size, e.Rounding, p);
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      int32_t& d = dst[r * dstPitch + c];
      // Kind 0x9 averages with the prediction already there, rounding up (100 and 103 give 102),
      // so it has to follow the vector it is combined with. The other kinds overwrite, residual
      // included.
      d = kind == 0x9 ? (d + p[r * size + c] + 1) >> 1 : p[r * size + c];
    }
  if (e.Mode == 0x28) std::fill(std::begin(e.Predicted), std::end(e.Predicted), true);
  else *predicted = true;
}

// Turns a list of position and value pairs into an 8 x 8 residual and adds it to the current
// block. It has to run after the block's vectors, because a forward or backward vector replaces
// what is there.
void Residual(State& s, const uint16_t* pairs, int32_t count) {
  Engine& e = s.E;
  int16_t block[64] = {};
  for (int32_t i = 0; i < count; ++i) {
    // Bits 1 to 6 are the place in the block in row order and bit 0 marks the last pair, so 0x0003
    // is place 1 and ends the list. Places that are not listed stay zero.
    const int index = (pairs[2 * i] >> 1) & 63;
    block[index] = static_cast<int16_t>(pairs[2 * i + 1]);
    if (pairs[2 * i] & 1) break;
  }
  int32_t residual[64];
  SimPvr_InverseTransform(block, residual);
  int32_t* dst;
  int pitch;
  if (IsChroma(e)) {
    dst = e.Chroma, pitch = 8;
  } else {
    // These header bits differ from those of the prediction block: here 0x20 moves down 8 rows (8
    // * 16 = 128) and 0x08 moves right 8 columns.
    dst = e.Luma + ((e.Residual & 0x20) ? 128 : 0) + ((e.Residual & 0x08) ? 8 : 0), pitch = 16;
  }
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * pitch + c] += residual[r * 8 + c];
}

// Writes width x height values (rows pitch apart) at (column, row), clipped to the plane.
void Store(State& s, int plane, int32_t column, int32_t row, const int32_t* values, int pitch, int width, int height) {
  // The target is looked up again for every store, since the client may free the frame between
  // BeginFrame and EndFrame.
  const auto it = s.Frames.find(s.Target);
  if (it == s.Frames.end()) return;
  Frame& f = it->second;
  const PlaneView v = View(f, plane);
  uint8_t* base = Writable(f, plane);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (row + r >= 0 && row + r < v.Height && column + c >= 0 && column + c < v.Width)
        base[(row + r) * v.Pitch + column + c] = Clamp(values[r * pitch + c]);
}

// Decodes one command word by its upper bits. Store words write out and clear the block, header
// words choose the quarter for what follows, vector words predict, and a word below 0x100 sets the
// mode. Other words are ignored. A luma store keeps the column in bits 0 to 10 and the row from
// bit 11, so 0x1D008010 stores at column 16, row 16.
void Command(State& s, uint32_t word) {
  Engine& e = s.E;
  const uint32_t top = word >> 24;
  const auto column = static_cast<int32_t>(word & 0x7FF);
  if (top == 0x1D || top == 0x1B) {
    // A 16 x 16 macroblock, or the 16 x 8 one of the 4:2:2 path.
    Store(s, 0, column, static_cast<int32_t>((word >> 11) & 0x1FFF), e.Luma, 16, 16, top == 0x1D ? 16 : 8);
    // The next macroblock adds onto these sums, so what was just stored must not remain in them.
    ResetBlock(e);
  } else if ((word & 0xFF800000u) == 0x1A800000u || (word & 0xFF800000u) == 0x18800000u) {
    // The chroma row has 12 bits, one fewer than the luma row, because bit 23 belongs to the
    // command code here.
    if (IsChroma(e)) Store(s, ChromaPlane(e), column, static_cast<int32_t>((word >> 11) & 0xFFF), e.Chroma, 8, 8, 8);
    std::memset(e.Chroma, 0, sizeof(e.Chroma));
    e.Predicted[0] = false;
  } else if (top == 0x10) {
    e.Residual = word & 0xFF;
  } else if (top == 0x08) {
    e.Block = word & 0xFF;
  } else if ((word >> 28) == 0xC || (word >> 28) == 0xD || (word >> 28) == 0x9) {
    Vector(s, word);
  } else if (word < 0x100) {
    // The low 6 bits are the mode and 0x40 is the rounding bit: 0x68 sets mode 0x28 with rounding
    // 1.
    e.Mode = word & 0x3F;
    e.Rounding = (word & 0x40) ? 1 : 0;
    // A luma mode starts a whole new macroblock, while a chroma mode clears the chroma block
    // alone.
    if (e.Mode == 0x28 || e.Mode == 0x14 || e.Mode == 0) ResetBlock(e);
    else std::memset(e.Chroma, 0, sizeof(e.Chroma));
    e.Block = 0;
    e.Residual = 0;
  }
}

void Compose();

// --- the library's entries ---------------------------------------------------------------

int32_t Initialise(int32_t) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  const int32_t answer = g_s.HeldElsewhere ? 1 : 0;
  if (!answer) {
    g_s.Held = true;
    // Taking the chip again is how a client recovers after SimPvr_LoseChip. Frames allocated
    // earlier are left in the table.
    g_s.Lost = false;
  }
  SimLog_Add("pvr.init %d", answer);
  return answer;
}

int32_t Deinitialise() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_s.Held = false;
  g_s.Lost = false;
  SimLog_Add("pvr.deinit");
  return 0;
}

int32_t Unused() { return 0; }

// Takes the height before the width. The size applies to frames allocated later; existing ones
// keep theirs. Both must be positive multiples of 16, the macroblock size. The answer is 5 for a
// lost chip and 1 for any other refusal.
int32_t FrameDimensions(int32_t height, int32_t width) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.dims %dx%d", width, height);
  if (g_s.Lost || SimFault_Hit("pvr.lost")) return 5;
  if (!g_s.Held || width <= 0 || height <= 0 || width % 16 || height % 16) return 1;
  g_s.Width = width;
  g_s.Height = height;
  return 0;
}

int32_t FrameAllocate(uint32_t* handle, int32_t count) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!g_s.Held || g_s.Lost || count != 1 || g_s.Width <= 0 || SimFault_Hit("pvr.alloc")) return 1;
  Frame f;
  f.Width = g_s.Width;
  f.Height = g_s.Height;
  f.Pitch = g_s.Width;
  // Luma plus two quarter-size chroma planes is 3/2 bytes a pixel, rounded up to whole pages: 320
  // x 240 needs 115200 bytes and takes 118784.
  f.Size = (static_cast<uint32_t>(f.Pitch * f.Height * 3 / 2) + SIMPHYS_PAGE_SIZE - 1) & ~(SIMPHYS_PAGE_SIZE - 1);
  // First fit in the chip's memory.
  uint32_t at = 0;
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (const auto& [handle, other] : g_s.Frames) used.emplace_back(other.Offset, other.Size);
  // The map is ordered by handle, not by offset, so the blocks must be sorted before gaps can be
  // found between them.
  std::sort(used.begin(), used.end());
  for (const auto& [offset, size] : used) {
    // Stops at the first gap that is large enough. With 118784-byte frames at 0 and 237568, a
    // third one goes to 118784 and fills the gap exactly.
    if (at + f.Size <= offset) break;
    at = std::max(at, offset + size);
  }
  if (at + f.Size > SIMPVR_MEMORY_SIZE) return 1;
  f.Offset = at;
  f.Pixels = SimReg_Memory(SIMPVR_MEMORY_PHYS + at, f.Size);
  if (!f.Pixels) return 1;
  std::memset(f.Pixels, 0x55, f.Size);  // what memory held
  const uint32_t h = g_s.NextHandle++;
  g_s.Frames.emplace(h, std::move(f));
  *handle = h;
  SimLog_Add("pvr.alloc h=%u", h);
  return 0;
}

int32_t FrameFree(uint32_t* handles, int32_t count) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.free h=%u n=%d", count > 0 ? handles[0] : 0, count);
  for (int32_t i = 0; i < count; ++i) g_s.Frames.erase(handles[i]);
  // The shown frame may be among those freed; Compose then no longer finds it and takes the
  // overlay down.
  Compose();
  return 0;
}

int32_t FrameBeginAccess(uint32_t handle, void** pixels, int32_t* pitch, int32_t) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  int32_t answer = 0;
  const auto it = g_s.Frames.find(handle);
  // Loss is tested first, so a client can tell 5, the chip is gone, from 1, a bad handle or a chip
  // it does not hold.
  if (g_s.Lost || SimFault_Hit("pvr.lost")) answer = 5;
  else if (it == g_s.Frames.end() || !g_s.Held) answer = 1;
  SimLog_Add("pvr.access h=%u answer=%d", handle, answer);
  if (answer) return answer;
  *pixels = it->second.Pixels;
  *pitch = it->second.Pitch;
  return 0;
}

int32_t FrameEndAccess(uint32_t) { return 0; }

int32_t BeginFrame(uint32_t handle, int32_t) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  int32_t answer = 0;
  if (g_s.Lost || SimFault_Hit("pvr.lost")) answer = 5;
  else if (!g_s.Held || !g_s.Frames.count(handle)) answer = 1;
  SimLog_Add("pvr.begin h=%u answer=%d", handle, answer);
  if (answer) return answer;
  // From here until EndFrame, command words and coefficient lists take effect; without a target
  // they are dropped.
  g_s.Target = handle;
  g_s.Forward = g_s.Backward = 0;
  ResetBlock(g_s.E);
  return 0;
}

int32_t EndFrame(int32_t) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.end");
  g_s.Target = 0;
  return 0;
}

int32_t SetReferenceFrameAddress(int32_t which, uint32_t handle) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.ref %d h=%u", which, handle);
  // An unknown handle leaves the earlier reference in place.
  if (!g_s.Frames.count(handle)) return 1;
  (which == 1 ? g_s.Forward : g_s.Backward) = handle;
  return 0;
}

int32_t SetIZZMode(int32_t mode) {
  SimLog_Add("pvr.izzmode %d", mode);
  return 0;
}

int32_t WriteMCCmdData(uint32_t word) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_s.LogCommands) SimLog_Add("pvr.cmd 0x%08X", word);
  // Logging comes before the target test above it takes effect on the engine, so the log also
  // shows words that are dropped.
  if (g_s.Target) Command(g_s, word);
  return 0;
}

int32_t WriteIZZBlock(const uint16_t* pairs, int32_t count) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_s.LogCommands) {
    std::string line = "pvr.izz";
    char item[24];
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(item, sizeof(item), " %u:%d", pairs[2 * i], static_cast<int16_t>(pairs[2 * i + 1]));
      line += item;
    }
    SimLog_Add("%s", line.c_str());
  }
  // A block has 64 places, so an empty or longer list is ignored.
  if (g_s.Target && count > 0 && count <= 64) Residual(g_s, pairs, count);
  return 0;
}

int32_t VdispInitialise(int32_t) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.vdisp.init");
  if (SimFault_Hit("pvr.vdisp")) return 1;
  g_s.Display = true;
  return 0;
}

int32_t VdispDeinitialise() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.vdisp.deinit");
  g_s.Display = false;
  // With Display now false, Compose removes the overlay.
  Compose();
  return 0;
}

// The overlay plane of the visible screen: the frame shown with its
// attributes, keyed by their colour key (a 5:6:5 or 8:8:8 screen pixel).
void Compose() {
  // Recomputes the whole overlay from the current state, so it is called after each change that
  // may affect it. The caller holds g_lock. Without a started display, a known shown frame, its 40
  // attribute bytes and a nonzero visible field, the overlay is cleared.
  const auto it = g_s.Frames.find(g_s.Shown);
  if (!g_s.Display || it == g_s.Frames.end() || it->second.Attributes.size() != 40 ||
      !Le32(it->second.Attributes.data() + 28)) {
    SimComp_SetOverlay(nullptr);
    return;
  }
  const Frame& f = it->second;
  const uint8_t* a = f.Attributes.data();
  SimOverlayPlane p{};
  p.Format = SimOverlayFormat::Imc4;
  p.Planes[0] = SIMPVR_MEMORY_PHYS + f.Offset;
  p.Planes[1] = p.Planes[0] + static_cast<uint32_t>(f.Pitch * f.Height);
  p.Pitch = f.Pitch;
  p.Width = f.Width;
  p.Height = f.Height;
  // The attributes hold edges, not sizes, with the right and bottom edges exclusive: left 40 and
  // right 200 give a width of 160. The source lists left before top, the destination top before
  // left.
  p.SrcX = static_cast<int32_t>(Le16(a + 10));
  p.SrcY = static_cast<int32_t>(Le16(a + 12));
  p.SrcWidth = static_cast<int32_t>(Le16(a + 14)) - p.SrcX;
  p.SrcHeight = static_cast<int32_t>(Le16(a + 16)) - p.SrcY;
  p.DstX = static_cast<int32_t>(Le16(a + 4));
  p.DstY = static_cast<int32_t>(Le16(a + 2));
  p.DstWidth = static_cast<int32_t>(Le16(a + 8)) - p.DstX;
  p.DstHeight = static_cast<int32_t>(Le16(a + 6)) - p.DstY;
  switch (Le16(a + 36)) {
    case 90: p.Direction = 5; break;
    case 180: p.Direction = 6; break;
    case 270: p.Direction = 3; break;
    default: p.Direction = 0; break;
  }
  const uint32_t key = Le32(a + 24);
  p.Keyed = true;
  // A key above 0xFFFF is taken as 8:8:8 and has its red and blue swapped for the compositor:
  // 0x112233 becomes 0x332211.
  if (key > 0xFFFF) {
    p.ColorKey = (key >> 16 & 0xFF) | (key & 0xFF00) | (key & 0xFF) << 16;
  } else {
    // Widens 5:6:5 by repeating the top bits in the low ones, so full intensity becomes 255 rather
    // than 248 or 252. The pure red key 0xF800 becomes 0x0000FF, with red in the low byte.
    const uint32_t r = key >> 11 & 31, g = key >> 5 & 63, b = key & 31;
    p.ColorKey = ((r << 3) | (r >> 2)) | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2)) << 16;
  }
  SimComp_SetOverlay(&p);
}

int32_t OverlaySetAttributes(const uint8_t* a, uint32_t handle) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  SimLog_Add("pvr.attr h=%u visible=%u angle=%u dst=%u,%u,%u,%u src=%u,%u,%u,%u", handle, Le32(a + 28), Le16(a + 36),
             Le16(a + 4), Le16(a + 2), Le16(a + 8), Le16(a + 6), Le16(a + 10), Le16(a + 12), Le16(a + 14), Le16(a + 16));
  const auto it = g_s.Frames.find(handle);
  if (it == g_s.Frames.end()) return 1;
  // Copies exactly 40 bytes, so the caller must pass at least that many and may reuse its buffer
  // afterwards.
  it->second.Attributes.assign(a, a + 40);
  if (handle == g_s.Shown) Compose();
  return 0;
}

int32_t OverlayFlipSurface(uint32_t handle, int32_t) {
  SimPvrFlipFn fn;
  void* data;
  {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    SimLog_Add("pvr.flip h=%u", handle);
    // The handle is stored unchecked; one that names no frame makes Compose clear the overlay.
    g_s.Shown = handle;
    Compose();
    fn = g_s.FlipHook;
    data = g_s.FlipData;
  }
  // Called after the lock is released, so a hook may wait for another thread that uses the
  // simulated chip without a deadlock.
  if (fn) fn(data, handle);
  return 0;
}

int32_t OverlayBrightness(int32_t v) {
  SimLog_Add("pvr.brightness %d", v);
  return 0;
}

int32_t OverlayContrast(int32_t v) {
  SimLog_Add("pvr.contrast %d", v);
  return 0;
}

int32_t OverlaySetColorspaceConversion(const int16_t* m) {
  SimLog_Add("pvr.matrix %d %d %d %d %d %d %d %d %d", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  return 0;
}

// The cast drops the function's type, so the compiler cannot check callers: each signature above
// has to match the one the client casts back to.
#define ENTRY(name, fn) PlatModuleEntry{name, reinterpret_cast<void*>(fn)}
const PlatModuleEntry kEntries[] = {
    ENTRY("M24VA_FrameDimensions", FrameDimensions),
    ENTRY("M24VA_FrameAllocate", FrameAllocate),
    ENTRY("M24VA_FrameFree", FrameFree),
    ENTRY("M24VA_BeginFrame", BeginFrame),
    ENTRY("M24VA_EndFrame", EndFrame),
    ENTRY("M24VA_SetReferenceFrameAddress", SetReferenceFrameAddress),
    ENTRY("M24VA_FCFrameAllocate", Unused),
    ENTRY("M24VA_FrameConvert", Unused),
    ENTRY("M24VA_FrameBeginAccess", FrameBeginAccess),
    ENTRY("M24VA_FrameEndAccess", FrameEndAccess),
    ENTRY("M24VA_WriteIZZBlock", WriteIZZBlock),
    ENTRY("M24VA_WriteIZZData", Unused),
    ENTRY("M24VA_SetIZZMode", SetIZZMode),
    ENTRY("M24VA_WriteResidualDifferenceData", Unused),
    ENTRY("M24VA_WriteMCCmdData", WriteMCCmdData),
    ENTRY("M24VA_Initialise", Initialise),
    ENTRY("M24VA_Deinitialise", Deinitialise),
    ENTRY("M24VA_Reset", Unused),
    ENTRY("VDISP_Initialise", VdispInitialise),
    ENTRY("VDISP_Deinitialise", VdispDeinitialise),
    ENTRY("VDISP_OverlaySetAttributes", OverlaySetAttributes),
    ENTRY("VDISP_OverlayFlipSurface", OverlayFlipSurface),
    ENTRY("VDISP_OverlayContrast", OverlayContrast),
    ENTRY("VDISP_OverlayGamma", Unused),
    ENTRY("VDISP_OverlayBrightness", OverlayBrightness),
    ENTRY("VDISP_OverlaySetColorspaceConversion", OverlaySetColorspaceConversion),
};
#undef ENTRY

// --- registers and the raw frame buffer -----------------------------------------------------

uint32_t ReadRegister(void*, uint32_t offset, int width) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  const SimPvrPanel& p = g_s.Panel;
  uint32_t v = 0;
  if (offset == kScan) {
    const uint64_t now = SimClock_Now() % SIMPVR_FRAME_US;
    // The scan line follows from the clock rather than stored memory: a quarter of the way through
    // a frame of 400 lines it reads 100. It runs from 0 to LinesPerFrame - 1.
    v = static_cast<uint32_t>(now * static_cast<uint64_t>(p.LinesPerFrame) / SIMPVR_FRAME_US);
  } else {
    const uint8_t* memory = SimReg_Memory(SIMPVR_REGS_PHYS + offset, static_cast<uint32_t>(width));
    // Builds the value from the highest byte down, as the registers are little-endian: the bytes
    // 34 12 read as 0x1234. A register without memory reads as 0.
    for (int i = width - 1; memory && i >= 0; --i) v = (v << 8) | memory[i];
  }
  return v;
}

int32_t RawFrameBuffer(void*, int32_t, int32_t, const void*, int32_t outSize, void* out) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!g_s.Panel.RawFrameBuffer || !g_s.Section || outSize < static_cast<int32_t>(sizeof(PlatRawFrameBufferInfo)))
    return 0;
  PlatRawFrameBufferInfo info{};
  info.Format = PLATGDI_RAW_565;
  info.Bpp = 16;
  const SimPvrPanel& p = g_s.Panel;
  // The first pixel's address: a negative stride starts at the far end.
  int64_t first = 0;
  if (p.StrideX < 0) first += static_cast<int64_t>(-p.StrideX) * ((std::abs(p.StrideY) > std::abs(p.StrideX) ? p.Width : p.Height) - 1);
  if (p.StrideY < 0) first += static_cast<int64_t>(-p.StrideY) * ((std::abs(p.StrideY) > std::abs(p.StrideX) ? p.Height : p.Width) - 1);
  // For a 320 x 240 panel with StrideX 2 and StrideY -640, the first pixel lies 640 * 239 = 152960
  // bytes into the section, and the last row ends up at its start.
  info.FramePointer = g_s.Section + first;
  info.StrideX = p.StrideX;
  info.StrideY = p.StrideY;
  info.PixelsX = p.Width;
  info.PixelsY = p.Height;
  std::memcpy(out, &info, sizeof(info));
  return 1;
}

void WriteRegisters() {
  const SimPvrPanel& p = g_s.Panel;
  // Without registers the identity reads 0, so a probe does not find the chip. The scan line is
  // missing here because ReadRegister computes it.
  SimReg_Store(SIMPVR_REGS_PHYS + kIdentity, 4, p.Registers ? 0xAB000000u | SIMPVR_IDENTITY : 0);
  SimReg_Store(SIMPVR_REGS_PHYS + kLines, 4, static_cast<uint32_t>(p.LinesPerFrame));
  SimReg_Store(SIMPVR_REGS_PHYS + kFirst, 4, static_cast<uint32_t>(p.FirstLine));
  SimReg_Store(SIMPVR_REGS_PHYS + kLast, 4, static_cast<uint32_t>(p.LastLine));
}

void MapSection() {
  // A section of screen memory, then nothing (reads fault) up to the
  // register block at + 0x3FE0000.
  const size_t size = SIMPVR_SECTION_REGS + SIMPVR_REGS_SIZE + kSection;
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  g_s.Reserved = static_cast<uint8_t*>(p);
  g_s.ReservedSize = size;
  // Rounds up to the next 1 MB boundary; an address ending in 0x12345000 becomes 0x12400000.
  uint8_t* section = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kSection - 1) & ~uintptr_t{kSection - 1});
  // On failure Section stays null, so RawFrameBuffer answers 0, while Reserved is kept for
  // UnmapSection to give back.
  if (mprotect(section, kSection, PROT_READ | PROT_WRITE) != 0) return;
  g_s.Section = section;
  if (g_s.Panel.Registers) (void)SimReg_MapInto(section + SIMPVR_SECTION_REGS, SIMPVR_REGS_PHYS, SIMPVR_REGS_SIZE);
}

void UnmapSection() {
  if (g_s.Reserved) {
    // Reported before munmap, because afterwards the system may hand the same addresses to another
    // mapping.
    SimReg_Unmapped(g_s.Reserved, g_s.ReservedSize);
    munmap(g_s.Reserved, g_s.ReservedSize);
  }
  g_s.Reserved = nullptr;
  g_s.Section = nullptr;
}

}  // namespace

// Computes the inverse transform directly from its definition, with coefficients in row order and
// no rounding before the last step.
void SimPvr_InverseTransform(const int16_t* coefficients, int32_t* residual) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 0;
      for (int v = 0; v < 8; ++v) {
        // 64 bits are needed: two factors scaled by 2^13 on top of a 16-bit coefficient exceed 32
        // bits.
        int64_t row = 0;
        for (int u = 0; u < 8; ++u) row += int64_t{coefficients[v * 8 + u]} * Coefficient(x, u);
        sum += row * Coefficient(y, v);
      }
      // Removes the combined scale of 2^26, with half of it added to round to nearest. A lone
      // first coefficient of 8 gives 8 * 2896 * 2896 = 67094528, which comes out as 1 for all 64
      // samples.
      residual[y * 8 + x] = static_cast<int32_t>((sum + (int64_t{1} << 25)) >> 26);
    }
}

void SimPvr_SetPanel(const SimPvrPanel& panel) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_s.Panel = panel;
  // An installed chip gets its section mapped anew, so frame buffer pointers handed out before
  // this call are no longer valid. Call it after installing, because SimPvr2700_Install resets the
  // panel.
  if (!g_s.Installed) return;
  UnmapSection();
  MapSection();
  WriteRegisters();
}

void SimPvr_SetHeldElsewhere(bool held) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_s.HeldElsewhere = held;
}

void SimPvr_LoseChip() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // A chip that is not held cannot be lost. The flag lasts until Initialise succeeds or
  // Deinitialise runs.
  if (g_s.Held) g_s.Lost = true;
}

void SimPvr_LogCommands(bool on) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_s.LogCommands = on;
}

void SimPvr_AddWindow(const std::u16string& title, bool popup, bool holdsChip) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_s.Windows.push_back(Window{title, popup, holdsChip, true});
}

int32_t SimWin_Count() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // Includes closed windows, for which SimWin_Get answers false, so callers can loop over all
  // indexes.
  return static_cast<int32_t>(g_s.Windows.size());
}

bool SimWin_Get(int32_t index, std::u16string* title, bool* popup) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (index < 0 || index >= static_cast<int32_t>(g_s.Windows.size()) || !g_s.Windows[index].Open) return false;
  *title = g_s.Windows[index].Title;
  *popup = g_s.Windows[index].Popup;
  return true;
}

void SimWin_PostClose(int32_t index) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (index < 0 || index >= static_cast<int32_t>(g_s.Windows.size())) return;
  Window& w = g_s.Windows[index];
  std::string ascii;
  // The log line is plain ASCII, so other characters appear as a question mark.
  for (char16_t c : w.Title) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  SimLog_Add("pvr.close %s", ascii.c_str());
  w.Open = false;
  // Closing the window that holds the chip lets the next Initialise succeed.
  if (w.HoldsChip) g_s.HeldElsewhere = false;
}

const uint8_t* SimPvr_Frame(uint32_t handle, int32_t* width, int32_t* height, int32_t* pitch) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  const auto it = g_s.Frames.find(handle);
  if (it == g_s.Frames.end()) return nullptr;
  *width = it->second.Width;
  *height = it->second.Height;
  *pitch = it->second.Pitch;
  // The pointer is used after the lock is released and stays good only until the frame is freed or
  // the chip removed.
  return it->second.Pixels;
}

std::vector<uint32_t> SimPvr_Frames() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  std::vector<uint32_t> handles;
  for (const auto& [h, f] : g_s.Frames) handles.push_back(h);
  return handles;
}

void SimPvr_SetFlipHook(SimPvrFlipFn fn, void* data) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_s.FlipHook = fn;
  g_s.FlipData = data;
}

std::vector<uint8_t> SimPvr_Attributes(uint32_t handle) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  const auto it = g_s.Frames.find(handle);
  return it == g_s.Frames.end() ? std::vector<uint8_t>{} : it->second.Attributes;
}

void SimPvr2700_Install() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // Clears a previous installation first, so installing twice does not register anything twice.
  // This also resets the panel, windows and flip hook, which therefore have to be set afterwards.
  SimPvr2700_Remove();
  g_s.Installed = true;
  // The register block takes over the page of the panel hand-over's control word.
  SimReg_AddWindow(SimRegWindowDesc{"2700g.regs", SIMPVR_REGS_PHYS, SIMPVR_REGS_SIZE, ReadRegister, nullptr, nullptr});
  SimReg_AddWindow(SimRegWindowDesc{"2700g.memory", SIMPVR_MEMORY_PHYS, SIMPVR_MEMORY_SIZE, nullptr, nullptr, nullptr});
  MapSection();
  WriteRegisters();
  PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, RawFrameBuffer, nullptr);
  PlatModule_Register(kLibrary, kEntries, sizeof(kEntries) / sizeof(kEntries[0]));
}

void SimPvr2700_Remove() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_s.Installed) {
    PlatModule_Unregister(kLibrary);
    PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, nullptr, nullptr);
    SimReg_RemoveWindow(SIMPVR_REGS_PHYS);
    SimReg_RemoveWindow(SIMPVR_MEMORY_PHYS);
    SimComp_SetOverlay(nullptr);
  }
  // Must come before the state is replaced, or the address of the reservation would be lost and
  // the memory never returned.
  UnmapSection();
  g_s = State{};
}
