// The software IDCT engine SIDC: formats and buffer geometry, buffer
// allocation and rotation, scale and direction changes, frame start,
// presentation and the parameters of the IDCT interface.
#include "video/idct/soft_idct.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/blit/picture_copy.h"
#include "engine/graph/flow.h"
#include "engine/output/screen_format.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "video/idct/geometry.h"

namespace {

// Keeps a set of frame buffers for a codec and passes the shown one to a consumer. Setting a
// format fixes the scale and then the geometry, buffers are allocated at that size, and each frame
// start picks the destination, the references and the picture to show, which sending then wraps in
// a packet. The stride, height and byte counts in the engine describe every buffer at once, so a
// change of scale or orientation first saves the old layout, recomputes it through
// SoftIdct_SetFormat, and then converts the buffers one by one. Shown and LastSent are buffer
// indices, with -1 for none, and must follow a picture when buffers trade places.
constexpr uint32_t kLayoutFlags = PF_FOURCC | PF_PALETTE | PF_RGB | PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 |
                                  PF_YUV420_SHARED;
constexpr size_t kLowMemory = 0x10000;  // a third buffer must leave this much free

SoftIdct* AsEngine(Idct* idct) { return reinterpret_cast<SoftIdct*>(idct); }

bool HasVideo(const SoftIdct* e) { return e->Out.Type == PACKET_VIDEO; }
bool Transposed(const SoftIdct* e) { return (e->Out.Video.Direction & DIR_SWAPXY) != 0; }

uint32_t CpuCapsOf(const SoftIdct* e) {
  const Platform* p = Platform_Of(e);
  return p ? p->Cpu.Caps : 0;
}

// Chroma shifts of the engine's three planar classes; false for others.
bool ChromaClass(uint32_t flags, int* xs, int* ys) {
  if (flags & PF_YUV420) {
    *xs = *ys = 1;
  } else if (flags & PF_YUV422) {
    *xs = 1;
    *ys = 0;
  } else if (flags & PF_YUV444) {
    *xs = *ys = 0;
  } else {
    return false;
  }
  return true;
}

uint32_t ClassFlag(int xs, int ys) { return xs && ys ? PF_YUV420 : xs ? PF_YUV422 : PF_YUV444; }

// --- buffers -----------------------------------------------------------------------------------------

bool Usable(const SoftIdct* e, int i) {
  // The 32 extra bytes are the alignment slack that AllocMemory asks for. A buffer allocated for a
  // smaller geometry fails this test and is treated as having no memory, although its Base is
  // still set.
  const SoftIdctBuffer& b = e->Buf[i];
  return b.Base && b.Allocated >= e->BufferBytes + 32;
}

// Clears Base and Allocated as well, so that Usable fails afterwards; the frame number and flags
// of the slot stay.
void FreeMemory(SoftIdct* e, SoftIdctBuffer& b) {
  Mem_FreeBlock(e, &b.Mem);
  b.Base = nullptr;
  b.Allocated = 0;
}

// Memory for one buffer of the current size: false when it cannot be had
// or, for index 2 and up, leaves less than 64 KB of free memory.
bool AllocMemory(SoftIdct* e, int index, MemBlock* mem) {
  const size_t bytes = static_cast<size_t>(e->BufferBytes) + 32;
  if (!Mem_AllocBlock(e, bytes, mem, false)) return false;
  // Free memory is measured after the allocation, so the figure already accounts for this block.
  // Buffers 0 and 1 are exempt from the reserve.
  if (index >= 2 && Mem_FreePhysical() < kLowMemory) {
    Mem_FreeBlock(e, mem);
    return false;
  }
  return true;
}

uint8_t* AlignedBase(const MemBlock& mem) {
  // Rounds up to the next multiple of 32, for example 0x1005 to 0x1020. At most 31 bytes are
  // skipped, so BufferBytes still fit in the BufferBytes + 32 that were allocated.
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mem.Data) + 31) & ~uintptr_t{31});
}

// Overwrites Mem without freeing it, so the slot must be empty or already released by FreeMemory.
void TakeMemory(SoftIdct* e, SoftIdctBuffer& b, const MemBlock& mem) {
  b.Mem = mem;
  b.Base = AlignedBase(mem);
  b.Allocated = e->BufferBytes + 32;
}

// Brings the pool to count + extra buffers: slots above the total are freed, existing ones below
// it keep their memory and contents, and only the missing ones are allocated. With BufferBytes 0
// the slots are counted but get no memory.
ErrorCode AllocBuffers(SoftIdct* e, int count, int extra) {
  const int total = count + extra;
  if (count < 0 || extra < 0 || total > e->Limit || total > SOFT_IDCT_BUFFERS) return ERR_NOT_SUPPORTED;
  for (int i = total; i < SOFT_IDCT_BUFFERS; ++i) {
    FreeMemory(e, e->Buf[i]);
    e->Buf[i] = SoftIdctBuffer{};
  }
  int have = std::clamp(e->Count, 0, total);
  for (; have < total; ++have) {
    SoftIdctBuffer& b = e->Buf[have];
    b = SoftIdctBuffer{};
    if (e->BufferBytes > 0) {
      MemBlock mem{};
      if (!AllocMemory(e, have, &mem)) {
        // A failure lowers the limit to what was reached. If four are wanted and index 3 fails,
        // Count and Limit become 3 and the answer is ERR_OUT_OF_MEMORY; a later request for four
        // is refused at once, until ChooseShift restores the limit.
        e->Limit = have;
        break;
      }
      TakeMemory(e, b, mem);
    }
    b.FrameNo = -1;
  }
  e->Count = have;
  if (e->Shown >= e->Count) e->Shown = -1;
  if (e->LastSent >= e->Count) e->LastSent = -1;
  // The last buffer counts as the extra one only when the whole request was met. Code that reports
  // or compares the codec's own number of buffers subtracts this flag from Count.
  e->ExtraBuffer = extra != 0 && e->Count == total;
  return e->Count == total ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// A buffer layout: stride and height with the borders, luma bytes and
// chroma shifts.
struct Layout {
  int64_t S, H, Luma;
  int Xs, Ys;
};

Layout LayoutOf(const SoftIdct* e) { return {e->S, e->H, e->LumaBytes, e->Xs, e->Ys}; }

// Planes at the picture origins of a buffer base.
void PlanesAt(const Layout& g, uint8_t* base, void** planes) {
  // Skips 32 border rows and 32 border columns. With S = 416 that is 32 * 416 + 32 = 13344 bytes;
  // in 4:2:0 the chroma stride is 208 and the border 16, so the first chroma picture starts 16 *
  // 208 + 16 = 3344 bytes into its plane.
  planes[0] = base + 32 * g.S + 32;
  uint8_t* u = base + g.Luma + (32 >> g.Ys) * (g.S >> g.Xs) + (32 >> g.Xs);
  planes[1] = u;
  planes[2] = u + (g.Luma >> (g.Xs + g.Ys));
  planes[3] = nullptr;
}

void PlanesOf(const SoftIdct* e, uint8_t* base, void** planes) { PlanesAt(LayoutOf(e), base, planes); }

// The whole coded area of a buffer as a picture.
VideoFormat CodedFormat(const SoftIdct* e) {
  VideoFormat f = e->Out.Video;
  // The size comes from the stride and height less two 32-pixel borders, not from the picture
  // size, so padding up to the coded size is included.
  f.Width = e->S - 64;
  f.Height = e->H - 64;
  f.Pitch = e->S;
  return f;
}

// The same for the blitter, which takes the turn from its effects.
VideoFormat CopyFormat(const SoftIdct* e) {
  VideoFormat f = CodedFormat(e);
  f.Direction = 0;
  return f;
}


// The sides are filled first, and only then are whole rows copied up and down. The copied rows
// already carry their side borders, so the corners get the nearest corner pixel; in the reverse
// order they would keep old data.
void ExtendPlane(uint8_t* plane, int64_t stride, int64_t rows, int64_t bx, int64_t by) {
  const int64_t width = stride - 2 * bx;
  for (int64_t y = by; y < rows - by; ++y) {
    uint8_t* row = plane + y * stride;
    std::memset(row, row[bx], static_cast<size_t>(bx));
    std::memset(row + bx + width, row[bx + width - 1], static_cast<size_t>(bx));
  }
  for (int64_t y = 0; y < by; ++y) {
    std::memcpy(plane + y * stride, plane + by * stride, static_cast<size_t>(stride));
    std::memcpy(plane + (rows - 1 - y) * stride, plane + (rows - 1 - by) * stride, static_cast<size_t>(stride));
  }
}

// Replicates the edge pixels of every plane over its border, so that
// vectors may point up to the border width outside the picture.
void ExtendEdges(SoftIdct* e, uint8_t* base) {
  // With no more than 64 columns or rows there is nothing between the borders, and ExtendPlane
  // would have no edge pixel to repeat.
  if (e->S <= 64 || e->H <= 64) return;
  ExtendPlane(base, e->S, e->H, 32, 32);
  const int64_t c = e->LumaBytes >> (e->Xs + e->Ys);
  for (int p = 0; p < 2; ++p)
    ExtendPlane(base + e->LumaBytes + p * c, e->S >> e->Xs, e->H >> e->Ys, 32 >> e->Xs, 32 >> e->Ys);
}

// Leaves the reference zeroed when the index is negative or the buffer has no usable memory. With
// fill set, the borders are extended on the first use as a reference and BordersFilled saves
// repeating that for later frames.
void SetReference(SoftIdct* e, SoftIdctRef& ref, int index, bool fill) {
  ref = SoftIdctRef{};
  if (index < 0 || !Usable(e, index)) return;
  SoftIdctBuffer& b = e->Buf[index];
  if (fill && !b.BordersFilled) {
    ExtendEdges(e, b.Base);
    b.BordersFilled = 1;
  }
  ref.Base = b.Base;
  ref.Low = reinterpret_cast<uintptr_t>(b.Base);
  // Holds back the room one block read needs. At full size with S = 416 this is 417 * 8 = 3336
  // bytes, while an 8x8 read reaches 7 * 416 + 7 = 2919 bytes past its start; each step of Shift
  // halves the margin along with the block.
  ref.High = ref.Low + static_cast<uintptr_t>(e->BufferBytes) - ((static_cast<uintptr_t>(e->S) + 1) * 8 >> e->Shift);
}

// --- members -----------------------------------------------------------------------------------------

ErrorCode Lock(Idct* idct, int index, Planes planes, int32_t* brightness, VideoFormat* format) {
  SoftIdct* e = AsEngine(idct);
  if (brightness) *brightness = 0;
  // On failure all plane pointers are cleared and brightness is 0, but format is left as the
  // caller had it.
  if (index < 0 || index >= e->Count || !Usable(e, index)) {
    for (int i = 0; i < MAXPLANES; ++i) planes[i] = nullptr;
    return ERR_INVALID_PARAM;
  }
  PlanesOf(e, e->Buf[index].Base, planes);
  if (format) *format = CodedFormat(e);
  return ERR_NONE;
}

void Unlock(Idct*, int) {}

ErrorCode Send(Idct* idct, Tick time, const FlowState* state) {
  SoftIdct* e = AsEngine(idct);
  if (!e->OutProcess) return ERR_BUFFER_FULL;
  const FlowState none{DROP_NONE, TICK_NOT_SET};
  if (!state) state = &none;
  // A dropped frame reaches the consumer as a null packet with the state. This comes before the
  // check of Shown, so a drop can be reported even when there is no picture to show.
  if (state->DropLevel != DROP_NONE) return e->OutProcess(e->Output.Node_, nullptr, state);
  if (e->Shown < 0) return ERR_NEED_MORE_DATA;
  // A buffer sent twice in a row goes out without LastData, so one picture is never given as both
  // the new and the previous one.
  if (e->LastSent == e->Shown) e->LastSent = -1;
  Packet& p = e->OutPacket;
  p = Packet{};
  if (Lock(idct, e->Shown, p.Data, nullptr, nullptr) != ERR_NONE) {
    e->LastSent = e->Shown;
    return ERR_INVALID_DATA;
  }
  if (e->LastSent >= 0) (void)Lock(idct, e->LastSent, p.LastData, nullptr, nullptr);
  p.RefTime = time;
  p.Key = (e->Buf[e->Shown].FrameFlags & 15) << 4;
  const ErrorCode r = e->OutProcess(e->Output.Node_, &p, state);
  // A full consumer has not taken the frame, so LastSent is not moved on and the caller can send
  // the same frame again.
  if (r == ERR_BUFFER_FULL) return r;
  e->LastSent = e->Shown;
  return r;
}

// Without a consumer this succeeds, where Send answers ERR_BUFFER_FULL. withPacket chooses between
// a null packet and one that has no planes and no time.
ErrorCode DropFrame(Idct* idct, const FlowState* state, int withPacket) {
  SoftIdct* e = AsEngine(idct);
  const FlowState dropped{DROP_LATE, TICK_NOT_SET};
  if (!state) state = &dropped;
  if (!e->OutProcess) return ERR_NONE;
  if (!withPacket) return e->OutProcess(e->Output.Node_, nullptr, state);
  Packet empty{};
  empty.RefTime = TICK_NOT_SET;
  return e->OutProcess(e->Output.Node_, &empty, state);
}

// Forgets only the frame numbers; memory, pixels, Shown and LastSent are untouched.
void Invalidate(Idct* idct) {
  SoftIdct* e = AsEngine(idct);
  for (SoftIdctBuffer& b : e->Buf) b.FrameNo = -1;
}

bool InUse(int i, int d, int f, int b, int s) { return i == d || i == f || i == b || i == s; }

// Here d is the destination, f and b are the forward and backward references, and s is the buffer
// to show; a negative f, b or s means none. The indices are checked before any state changes,
// except that an s beyond Count quietly becomes none.
ErrorCode FrameStart(Idct* idct, int32_t frameNo, int32_t* previous, int d, int f, int b, int s, int32_t) {
  SoftIdct* e = AsEngine(idct);
  if (e->Shift >= 2 && (f >= 0 || b >= 0)) return ERR_NOT_SUPPORTED;
  if (d < 0 || d >= e->Count || f >= e->Count || b >= e->Count) return ERR_INVALID_PARAM;
  if (s >= e->Count) s = -1;
  // The picture on screen is not overwritten: the destination takes the
  // memory of a free buffer (or of one more) in its place.
  if (e->SlowVid && d == e->LastSent) {
    int free = -1;
    for (int i = 0; i < e->Count && free < 0; ++i)
      if (!InUse(i, d, f, b, s)) free = i;
    // Asks for one buffer beyond the codec's own. If that fails, AllocBuffers lowers Limit to the
    // present count, so following frames do not try the memory again, and this frame is written
    // over the displayed buffer.
    if (free < 0 && AllocBuffers(e, e->Count - e->ExtraBuffer, 1) == ERR_NONE && !InUse(e->Count - 1, d, f, b, s))
      free = e->Count - 1;
    if (free >= 0) {
      // Swapping whole entries keeps the codec's index d valid while the displayed picture moves.
      // With d = 0, LastSent = 0 and free = 2, the picture ends up in slot 2, LastSent becomes 2,
      // and slot 0 receives the new frame in other memory.
      std::swap(e->Buf[free], e->Buf[d]);
      e->LastSent = free;
    }
  }
  e->Shown = s;
  if (previous) *previous = e->Buf[d].FrameNo;
  SoftIdctBuffer& dst = e->Buf[d];
  dst.FrameNo = frameNo;
  dst.FrameFlags = 0;
  e->DstIndex = d;
  e->DstBase = Usable(e, d) ? dst.Base : nullptr;
  SetReference(e, e->Fwd, f, true);
  SetReference(e, e->Bwd, b, true);
  if (frameNo >= 0)
    SetReference(e, e->Cur, d, false);
  else
    e->Cur = SoftIdctRef{};
  // Cleared only after the references are set, because the new picture makes the old borders
  // stale. The next frame that refers to this buffer extends its edges again.
  dst.BordersFilled = 0;
  e->DefaultInter = SoftIdct_FrameInter(e, b >= 0);
  e->Base.M.InterBlock = e->DefaultInter;
  e->FwdList = e->BwdList = nullptr;
  e->Skip = 1;  // until a macroblock starts
  return ERR_NONE;
}

void FrameEnd(Idct*) {}

ErrorCode GetFrame(Idct* idct, const Packet** packet, const PacketFormat** format, Tick time) {
  SoftIdct* e = AsEngine(idct);
  if (e->Shown < 0) return ERR_NEED_MORE_DATA;
  Packet& p = e->OutPacket;
  p = Packet{};
  p.RefTime = time;
  p.Key = (e->Buf[e->Shown].FrameFlags & 15) << 4;
  // The format is handed out once per change. Otherwise the caller's pointer is not written, so
  // the caller has to preset it to tell the two cases apart.
  if (format && e->FormatChanged) {
    *format = &e->Out;
    e->FormatChanged = 0;
  }
  const ErrorCode r = Lock(idct, e->Shown, p.Data, nullptr, nullptr);
  if (r == ERR_NONE && packet) *packet = &p;
  e->LastSent = e->Shown;
  return r;
}

void Resend(SoftIdct* e) {
  const FlowState again{DROP_NONE, FLOW_TIME_SHOW_UNCOUNTED};
  (void)Send(&e->Base, TICK_NOT_SET, &again);
}

// --- scale and direction -------------------------------------------------------------------------------

// Transposes every buffer into new memory of the transposed geometry (frame
// numbers stay with their index); a buffer whose memory cannot be had is
// left without memory.
ErrorCode SwapDirection(SoftIdct* e) {
  // Taken before SoftIdct_SetFormat replaces the stride and plane offsets; without it the old
  // pixels could no longer be located.
  const Layout old = LayoutOf(e);
  const VideoFormat from = CopyFormat(e);
  e->Out.Video.Direction ^= DIR_SWAPXY;
  std::swap(e->Out.Video.Width, e->Out.Video.Height);
  std::swap(e->UnscaledWidth, e->UnscaledHeight);
  const ErrorCode result = SoftIdct_SetFormat(e);
  const VideoFormat to = CopyFormat(e);
  for (int i = 0; i < e->Count; ++i) {
    SoftIdctBuffer& b = e->Buf[i];
    b.BordersFilled = 0;
    if (!b.Base) continue;
    MemBlock mem{};
    // The new block is allocated while the old one is still held, since the copy reads one and
    // writes the other. Each buffer therefore needs room for both for a moment.
    if (e->BufferBytes == 0 || !AllocMemory(e, i, &mem)) {
      FreeMemory(e, b);
      continue;
    }
    Planes src{}, dst{};
    PlanesAt(old, b.Base, src);
    PlanesOf(e, AlignedBase(mem), dst);
    (void)VOut_CopyFrameDirected(e, &from, &to, src, dst, DIR_SWAPXY);
    FreeMemory(e, b);
    TakeMemory(e, b, mem);
  }
  return result;
}

// Moves the first count buffers to another scale, pictures included. Only full size is allowed
// while a mode is on, and transposed buffers are turned back before scaling down.
// SoftIdct_AlignShift may adjust the request, so the result is compared with the present scale
// only after it.
ErrorCode SetShift(SoftIdct* e, int32_t shift, int count) {
  if (shift < 0 || shift > 2 || (e->Mode != 0 && shift != 0)) return ERR_NOT_SUPPORTED;
  if (shift > 0 && Transposed(e)) (void)SwapDirection(e);
  shift = SoftIdct_AlignShift(e->BufWidth, e->Xs, shift);
  if (shift == e->Shift) return ERR_NONE;
  const int32_t old = e->Shift;
  if (!HasVideo(e)) {
    e->Shift = shift;
    SoftIdct_SelectKernels(e);
    return ERR_NONE;
  }
  const int delta = shift - old;
  const Layout oldLayout = LayoutOf(e);
  const VideoFormat from = CopyFormat(e);
  Planes temp{};
  // The picture goes through a temporary copy, because old and new layouts can share the same
  // memory and a direct conversion would overwrite its own source. When the copy cannot be had,
  // buffers are still resized but their pictures are not converted.
  const bool carry = e->BufferBytes > 0 && VOut_AllocPlanes(temp, &from) == ERR_NONE;
  // Derived from the unscaled size, so repeated changes do not add up rounding losses: 45 becomes
  // 22 at Shift 1 and is 45 again at Shift 0.
  e->Out.Video.Width = e->UnscaledWidth >> shift;
  e->Out.Video.Height = e->UnscaledHeight >> shift;
  e->Shift = shift;
  SoftIdct_SelectKernels(e);
  (void)SoftIdct_SetFormat(e);
  const VideoFormat to = CopyFormat(e);
  // Going from Shift 0 to 1 gives half of ASPECT_ONE, and going from 2 to 0 gives four times
  // ASPECT_ONE.
  const int32_t scale = delta > 0 ? ASPECT_ONE >> delta : ASPECT_ONE << -delta;
  count = std::min(count, e->Count);
  for (int i = 0; i < count; ++i) {
    SoftIdctBuffer& b = e->Buf[i];
    b.BordersFilled = 0;
    if (!b.Base) continue;
    Planes src{};
    PlanesAt(oldLayout, b.Base, src);
    if (carry) (void)Idct_CopyPicture(e, &from, src, 0, &from, temp, 0, ASPECT_ONE);
    // Memory that is large enough is kept, so scaling down normally allocates nothing here; it is
    // growing back that needs new blocks.
    if (b.Allocated < e->BufferBytes + 32) {
      MemBlock mem{};
      if (!AllocMemory(e, i, &mem)) {
        // Out of memory: the buffers done so far go back to the old scale.
        VOut_FreePlanes(temp);
        (void)SetShift(e, old, i);
        // The nested call converts only buffers 0 to i - 1. Buffer i and those after it were never
        // rewritten, so they already match the old layout.
        return ERR_OUT_OF_MEMORY;
      }
      FreeMemory(e, b);
      TakeMemory(e, b, mem);
    }
    if (carry) {
      Planes dst{};
      PlanesOf(e, b.Base, dst);
      (void)Idct_CopyPicture(e, &from, temp, 0, &to, dst, 0, scale);
    }
  }
  VOut_FreePlanes(temp);
  Resend(e);
  return ERR_NONE;
}

ErrorCode ModeChanged(SoftIdct* e, int32_t mode) {
  if (mode & ~e->SupportedModes) return ERR_NOT_SUPPORTED;
  e->Mode = mode;
  // Any mode needs full-size, untransposed buffers. SetShift reselects the kernels and the format
  // itself, which is why that branch returns early.
  if (mode != 0) {
    if (Transposed(e)) (void)SwapDirection(e);
    if (e->Shift != 0) return SetShift(e, 0, e->Count);
  }
  SoftIdct_SelectKernels(e);
  (void)SoftIdct_SetFormat(e);
  return ERR_NONE;
}

// The Format setter: frees the buffers, takes the codec's format and
// chooses the scale (automatic down-scaling of very large pictures when
// memory is short, then the width alignment).
ErrorCode ChooseShift(SoftIdct* e, const VideoFormat* format) {
  (void)AllocBuffers(e, 0, 0);
  Packet_FormatClear(&e->Out);
  e->Aspect = 0;
  if (!format) {
    (void)SoftIdct_SetFormat(e);
    return ERR_NONE;
  }
  int xs = 0, ys = 0;
  if (!ChromaClass(format->Pixel.Flags, &xs, &ys) || format->Width < 0 || format->Height < 0) return ERR_NOT_SUPPORTED;
  VideoFormat f = *format;
  // The buffers start out untransposed, so a turned format has its sides swapped back before the
  // direction is cleared.
  if (f.Direction & DIR_SWAPXY) std::swap(f.Width, f.Height);
  const int64_t pixels = int64_t{f.Width} * f.Height;
  f.Direction = 0;
  f.Pixel.Flags = (f.Pixel.Flags & ~kLayoutFlags) | ClassFlag(xs, ys) | PF_IDCT_ALIGNED | PF_IDCT_BORDER;
  e->Out.Type = PACKET_VIDEO;
  e->Out.Video = f;
  e->Rounding = 0;
  // Undoes a limit lowered by an earlier failed allocation, since the new format may need less
  // memory.
  e->Limit = SOFT_IDCT_BUFFERS;
  e->Xs = xs;
  e->Ys = ys;
  // The threshold is 1048576 pixels: 1280x720 (921600) keeps its scale, while 1920x1080 (2073600)
  // is considered for down-scaling. With a mode on, automatic scaling is skipped because modes
  // need full size.
  if (pixels >= 0x100000 && e->Mode == 0) {
    VideoFormat screen{};
    Platform_GetScreenFormat(Node_Context(&e->Base.Base), &screen);
    e->Shift = SoftIdct_AutoShift(pixels, Mem_FreePhysical(), int64_t{screen.Width} * screen.Height, e->Shift);
  }
  e->Shift = SoftIdct_AlignShift(e->BufWidth, xs, e->Shift);
  e->UnscaledWidth = f.Width;
  e->UnscaledHeight = f.Height;
  e->Out.Video.Width = f.Width >> e->Shift;
  e->Out.Video.Height = f.Height >> e->Shift;
  SoftIdct_SelectKernels(e);
  const ErrorCode r = SoftIdct_SetFormat(e);
  // After a refusal the format is cleared and set once more, so that the consumer is connected
  // without a video format. Other errors leave the new format in force.
  if (r == ERR_NOT_SUPPORTED) {
    Packet_FormatClear(&e->Out);
    (void)SoftIdct_SetFormat(e);
  }
  return r;
}

// --- parameters -----------------------------------------------------------------------------------------

bool ReadInt(const void* data, size_t size, int32_t* out) {
  // The size must match exactly; copying the bytes means the caller's data need not be aligned.
  if (!data || size != sizeof(int32_t)) return false;
  std::memcpy(out, data, sizeof(int32_t));
  return true;
}

ErrorCode WriteInt(void* out, size_t size, int32_t value) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode GetBuffered(SoftIdct*, uint32_t, void* out, size_t size) { return WriteInt(out, size, 1); }

ErrorCode OnResend(SoftIdct* e) {
  Resend(e);
  return ERR_NONE;
}

ErrorCode OnFlush(SoftIdct* e) {
  // With nothing shown, Send and GetFrame answer ERR_NEED_MORE_DATA until a frame start or
  // IDCT_SHOW names a buffer again.
  e->LastSent = e->Shown = -1;
  return ERR_NONE;
}

ErrorCode SetRounding(SoftIdct* e, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  e->Rounding = v != 0;
  SoftIdct_SelectKernels(e);
  return ERR_NONE;
}

ErrorCode SetFormatParam(SoftIdct* e, uint32_t, const void* data, size_t size) {
  // Null data removes the format, whatever size is passed.
  if (data && size != sizeof(VideoFormat)) return ERR_INVALID_DATA;
  VideoFormat f{};
  if (data) std::memcpy(&f, data, sizeof(f));
  return ChooseShift(e, data ? &f : nullptr);
}

// The format as the codec set it (its own size, before down-scaling), so
// that a saved buffer state set back gives the same buffers.
ErrorCode GetFormatParam(SoftIdct* e, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(VideoFormat)) return ERR_INVALID_DATA;
  VideoFormat f = e->Out.Video;
  if (HasVideo(e)) {
    f.Width = e->UnscaledWidth;
    f.Height = e->UnscaledHeight;
  }
  std::memcpy(out, &f, sizeof(VideoFormat));
  return ERR_NONE;
}

ErrorCode GetOutFormat(SoftIdct* e, uint32_t, void* out, size_t size) { return Flow_GetFormat(&e->Out, out, size); }

// A consumer's proposal: the same picture with the other orientation makes
// the engine transpose its buffers (when IDCTSwap asks for it).
ErrorCode SetOutFormat(SoftIdct* e, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  PacketFormat proposal;
  std::memcpy(static_cast<void*>(&proposal), data, sizeof(proposal));
  if (!HasVideo(e)) return ERR_NOT_SUPPORTED;
  const bool turned = ((proposal.Video.Direction ^ e->Out.Video.Direction) & DIR_SWAPXY) != 0;
  if (!turned) return Packet_SameVideoMasked(&e->Out, &proposal, 0) ? ERR_NONE : ERR_NOT_SUPPORTED;
  // 4:2:2 is refused because turning it would halve chroma vertically instead of horizontally, a
  // layout ChromaClass has no class for. Scaled buffers and active modes are refused because they
  // exist only untransposed.
  if (!e->IdctSwap || e->Shift != 0 || e->Mode != 0 || (e->Xs == 1 && e->Ys == 0) ||
      !Packet_SameVideoMasked(&e->Out, &proposal, DIR_SWAPXY))
    return ERR_NOT_SUPPORTED;
  return SwapDirection(e);
}

ErrorCode SetBufCount(SoftIdct* e, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  // The pool only grows here, and asking for fewer succeeds without freeing any. With three
  // buffers and one extra, a request for four allocates nothing: the extra one becomes an ordinary
  // buffer.
  if (v > e->Count - e->ExtraBuffer) return AllocBuffers(e, v, 0);
  return ERR_NONE;
}

ErrorCode GetBufCount(SoftIdct* e, uint32_t, void* out, size_t size) {
  return WriteInt(out, size, e->Count - e->ExtraBuffer);
}

ErrorCode SetShown(SoftIdct* e, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  e->Shown = v >= 0 && v < e->Count ? v : -1;
  return ERR_NONE;
}

ErrorCode GetState(SoftIdct* e, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(IdctBufferState)) return ERR_INVALID_DATA;
  return Idct_SaveBuffers(&e->Base, static_cast<IdctBufferState*>(out));
}

ErrorCode SetState(SoftIdct* e, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(IdctBufferState)) return ERR_INVALID_DATA;
  IdctBufferState state;
  std::memcpy(static_cast<void*>(&state), data, sizeof(state));
  Idct_RestoreBuffers(&e->Base, &state);
  return ERR_NONE;
}

ErrorCode SetShiftParam(SoftIdct* e, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  return SetShift(e, v, e->Count);
}

ErrorCode GetShiftParam(SoftIdct* e, uint32_t, void* out, size_t size) {
  if (e->Mode != 0) return ERR_NOT_SUPPORTED;
  return WriteInt(out, size, e->Shift);
}

ErrorCode SetModeParam(SoftIdct* e, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  // Setting the mode already in force must not reach ModeChanged, which would reset the format and
  // drop the block cursor.
  if (v == e->Mode) return ERR_NONE;
  return ModeChanged(e, v);
}

ErrorCode SetAspect(SoftIdct* e, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  if (!HasVideo(e)) return ERR_NOT_SUPPORTED;
  e->Aspect = v;
  e->Out.Video.Aspect = v;
  return SoftIdct_SetFormat(e);
}

ErrorCode GetFrameNo(SoftIdct* e, uint32_t id, void* out, size_t size) {
  // An id below the base wraps to a huge unsigned value, so the single comparison with Count
  // rejects both ends of the range.
  const uint32_t i = id - IDCT_FRAME_NO;
  if (i >= static_cast<uint32_t>(e->Count)) return ERR_INVALID_PARAM;
  return WriteInt(out, size, e->Buf[i].FrameNo);
}

ErrorCode SetFrameNo(SoftIdct* e, uint32_t id, const void* data, size_t size) {
  const uint32_t i = id - IDCT_FRAME_NO;
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  if (i >= static_cast<uint32_t>(e->Count)) return ERR_INVALID_PARAM;
  e->Buf[i].FrameNo = v;
  return ERR_NONE;
}

int OnAdvancedChanged(void* data) {
  auto* e = static_cast<SoftIdct*>(data);
  e->SlowVid = Context_GetAdvanced(e, ADVP_SLOW_VIDEO) != 0;
  e->IdctSwap = Context_GetAdvanced(e, ADVP_IDCT_SWAP) != 0;
  return 0;
}

Node* AdvancedNode(const SoftIdct* e) {
  const Platform* p = Platform_Of(e);
  return p ? p->Advanced : nullptr;
}

ErrorCode Create(SoftIdct* e) {
  IdctMembers& m = e->Base.M;
  // The kernel table must be filled before SoftIdct_SelectKernels further down, which copies and
  // points into it.
  Idct_SelectKernels(&e->K, CpuCapsOf(e));
  // The quarter-sample and global-motion bits are absent, so ModeChanged refuses them unless a
  // subclass adds them.
  e->SupportedModes = IDCT_MODE_BIT2 | IDCT_MODE_OBMC | IDCT_MODE_INTERLACED;
  e->PictureStructure = 3;
  // WorkArea has 16 spare bytes and rounding up skips at most 15, so 512 aligned bytes remain. The
  // pointer leads into the object itself, so a byte copy of the engine would still use the
  // original's work area.
  e->Work = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(e->WorkArea) + 15) & ~uintptr_t{15});
  e->Limit = SOFT_IDCT_BUFFERS;
  e->LastSent = e->Shown = e->DstIndex = -1;
  e->Skip = 1;
  e->BorderRows = SOFT_IDCT_BORDER;
  m.Send = Send;
  m.DropFrame = DropFrame;
  m.Invalidate = Invalidate;
  m.LockBuffer = Lock;
  m.UnlockBuffer = Unlock;
  m.FrameStart = FrameStart;
  m.FrameEnd = FrameEnd;
  m.GetFrame = GetFrame;
  SoftIdct_SelectKernels(e);
  SoftIdct_InstallMembers(e);
  if (Node* advanced = AdvancedNode(e)) Node_AddListenerAndCall(advanced, ADVP_CHANGED, OnAdvancedChanged, e);
  return ERR_NONE;
}

void Destroy(SoftIdct* e) {
  // The listener holds a plain pointer to the engine, so it is removed before anything is torn
  // down.
  if (Node* advanced = AdvancedNode(e)) Node_RemoveListener(advanced, ADVP_CHANGED, OnAdvancedChanged, e);
  (void)AllocBuffers(e, 0, 0);
  Packet_FormatClear(&e->Out);
  (void)SoftIdct_SetFormat(e);
}

}  // namespace

void SoftIdct_SelectKernels(SoftIdct* e) {
  const int r = e->Rounding ? 1 : 0;
  // Put holds two groups of four, one per rounding mode: entries 0..3 without Rounding and 4..7
  // with it.
  for (int i = 0; i < 4; ++i) e->ActiveKernels[i] = e->K.Put[4 * r + i];
  e->ScaledKernels = e->K.Scaled[r];
}

ErrorCode SoftIdct_SetFormat(SoftIdct* e) {
  // Zeroed first, so that a format without video or a refused geometry leaves no macroblocks to
  // address.
  e->MbCols = e->MbRows = 0;
  if (HasVideo(e)) {
    VideoFormat& f = e->Out.Video;
    f.Pixel.Flags = (f.Pixel.Flags & ~PF_IDCT_MODE2) | ((e->Mode & IDCT_MODE_BIT2) ? PF_IDCT_MODE2 : 0);
    IdctGeometry g{};
    if (SoftIdct_Geometry(e->BufWidth, e->BufHeight, e->Xs, e->Ys, e->Shift, Transposed(e), &g) != ERR_NONE)
      return ERR_NOT_SUPPORTED;
    e->S = g.Stride;
    e->H = g.Height;
    // A macroblock covers 8 luma samples per side, doubled where chroma is halved. In 4:2:0 a
    // width of 350 gives (350 + 15) / 16 = 22 columns; partial macroblocks count as whole ones.
    const int32_t mw = 8 << e->Xs, mh = 8 << e->Ys;
    e->MbCols = g.Stride ? (e->BufWidth + mw - 1) / mw : 0;
    e->MbRows = g.Stride ? (e->BufHeight + mh - 1) / mh : 0;
    e->LumaBytes = g.LumaBytes;
    e->BufferBytes = g.BufferBytes;
    f.Pitch = e->S;
    // A picture larger than the coded area would be read beyond it.
    if (e->S > 0) {
      f.Width = std::min(f.Width, e->S - 64);
      f.Height = std::min(f.Height, e->H - 64);
    }
    const int64_t b = 8 >> e->Shift, l = e->LumaBytes;
    std::fill(std::begin(e->Inc), std::end(e->Inc), 0);
    // The step is doubled to leave bit 0 for the chroma mark. In 4:2:0 at full size with S = 416,
    // the move from the second to the third luma block is 415 * 8 = 3320 bytes, eight rows down
    // and eight samples back, stored as 6640. A chroma step of 0 is stored as 1, which keeps it
    // distinct from the 0 that ends the list.
    auto set = [e](int i, int64_t step, bool chroma) { e->Inc[i] = static_cast<int32_t>(step * 2 + (chroma ? 1 : 0)); };
    if (e->Xs && e->Ys) {
      if (Transposed(e)) {
        set(0, 8 * int64_t{e->S}, false);
        set(1, 8 - 8 * int64_t{e->S}, false);
        set(2, 8 * int64_t{e->S}, false);
      } else {
        set(0, b, false);
        set(1, (e->S - 1) * b, false);
        set(2, b, false);
      }
      set(3, 0, true);  // written by MbStart
      set(4, l / 4, false);
    } else if (e->Xs) {
      set(0, b, false);
      set(1, 0, true);  // written by MbStart
      set(2, l / 2, false);
    } else {
      set(0, l, false);
      set(1, l, false);
    }
    e->FieldStride = e->S;
    e->BorderRows = SOFT_IDCT_BORDER;
    e->PictureStructure = 3;
    // Assumes no backward reference; FrameStart chooses again once it knows the references of the
    // frame.
    e->DefaultInter = SoftIdct_FrameInter(e, false);
    e->Base.M.InterBlock = e->DefaultInter;
    SoftIdct_InstallMembers(e);
  }
  // Buffers may have moved: nothing is written or read until the next frame
  // starts.
  e->DstBase = nullptr;
  e->Fwd = e->Bwd = e->Cur = SoftIdctRef{};
  e->Skip = 1;
  e->FormatChanged = 1;
  // Runs without a video format too, so that the consumer also hears when the format goes away.
  // Its answer becomes the result of the whole change.
  return Pin_Connect(&e->Base.Base, IDCT_OUTPUT, e->Output.Node_, e->Output.Id);
}

// One getter and setter pair per buffer index. The table lists indices 0 to 4 to match
// SOFT_IDCT_BUFFERS, so raising that limit needs further entries.
#define SOFT_IDCT_FRAME_NO(i) \
  MetaGet<GetFrameNo>(IDCT_FRAME_NO + (i)), MetaSet<SetFrameNo>(IDCT_FRAME_NO + (i))

// BufWidth and BufHeight have no setter routine here, and the geometry is computed from whatever
// they hold when a format is set. A codec therefore has to store them before IDCT_FORMAT.
const MetaEntry g_SoftIdctClass[] = {
    MetaClass(SOFT_IDCT_CLASS),
    MetaSize<SoftIdct>(),
    MetaCreate<Create>(),
    MetaDelete<Destroy>(),
    MetaGet<GetBuffered>(FLOW_BUFFERED),
    MetaEvent<OnResend>(FLOW_RESEND),
    MetaEvent<OnFlush>(FLOW_FLUSH),
    MetaSet<SetRounding>(IDCT_ROUNDING),
    META_STORE(IDCT_ROUNDING, TYPE_BOOL, SoftIdct, Rounding),
    MetaGet<GetFormatParam>(IDCT_FORMAT),
    MetaSet<SetFormatParam>(IDCT_FORMAT),
    META_STORE(IDCT_OUTPUT, TYPE_PIN, SoftIdct, Output),
    MetaGet<GetOutFormat>(IDCT_OUTPUT | PARAM_PIN_FORMAT),
    MetaSet<SetOutFormat>(IDCT_OUTPUT | PARAM_PIN_FORMAT),
    META_STORE(IDCT_OUTPUT | PARAM_PIN_PROCESS, TYPE_FUNCTION, SoftIdct, OutProcess),
    MetaGet<GetBufCount>(IDCT_BUF_COUNT),
    MetaSet<SetBufCount>(IDCT_BUF_COUNT),
    MetaSet<SetShown>(IDCT_SHOW),
    META_STORE(IDCT_SHOW, TYPE_INT, SoftIdct, Shown),
    META_STORE(IDCT_BUF_WIDTH, TYPE_INT, SoftIdct, BufWidth),
    META_STORE(IDCT_BUF_HEIGHT, TYPE_INT, SoftIdct, BufHeight),
    MetaGet<GetState>(IDCT_STATE),
    MetaSet<SetState>(IDCT_STATE),
    MetaGet<GetShiftParam>(IDCT_SHIFT),
    MetaSet<SetShiftParam>(IDCT_SHIFT),
    MetaSet<SetModeParam>(IDCT_MODE),
    META_STORE(IDCT_MODE, TYPE_INT, SoftIdct, Mode),
    MetaSet<SetAspect>(IDCT_ASPECT),
    SOFT_IDCT_FRAME_NO(0),
    SOFT_IDCT_FRAME_NO(1),
    SOFT_IDCT_FRAME_NO(2),
    SOFT_IDCT_FRAME_NO(3),
    SOFT_IDCT_FRAME_NO(4),
    MetaEnd(IDCT_CLASS),
};
