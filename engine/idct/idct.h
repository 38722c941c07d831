// The IDCT interface: class IDCT (parent FLOW, abstract) is the engine that
// block-based video decoders drive. It owns the frame buffers, performs
// the inverse transforms, motion compensation and frame presentation. An
// engine installs the members of its record in its constructor; the codec
// base CCID (engine/idct/idct_codec.h) talks to it through them and through
// the parameters below.
//
// The snapshot of an engine's buffers (IdctBufferState) lets a video
// output re-initialise without losing the reference frames.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/flow.h"
#include "engine/output/output.h"

// Parameters of IDCT.
inline constexpr uint32_t IDCT_ROUNDING = 0x50;    // bool
inline constexpr uint32_t IDCT_FORMAT = 0x51;      // VideoFormat of the buffers; Set with no data releases them
inline constexpr uint32_t IDCT_OUTPUT = 0x52;      // output pin
inline constexpr uint32_t IDCT_BUF_COUNT = 0x53;   // int: number of frame buffers
inline constexpr uint32_t IDCT_SHOW = 0x56;        // int: index of the buffer shown last
inline constexpr uint32_t IDCT_BUF_WIDTH = 0x57;   // int: buffer width in pixels (at least the coded width)
inline constexpr uint32_t IDCT_BUF_HEIGHT = 0x58;  // int: buffer height in pixels
inline constexpr uint32_t IDCT_STATE = 0x59;       // IdctBufferState, read (which releases the buffers) and written whole
inline constexpr uint32_t IDCT_SHIFT = 0x5a;       // int: down-scaling of the buffers, 0 full size, 1 half
inline constexpr uint32_t IDCT_MODE = 0x5b;        // int: mode bits requested by the codec
inline constexpr uint32_t IDCT_ASPECT = 0x5c;      // int: a new aspect without re-allocation (may be refused)
inline constexpr uint32_t IDCT_FRAME_NO = 0x1000;  // + buffer index: int, frame number held (-1 none)

// The state snapshot of an engine's buffers.
inline constexpr int IDCT_MAX_SAVED = 6;
struct IdctSavedBuffer {
  int32_t FrameNo;
  Planes Data;  // copies of the buffer, 16-byte aligned (VOut_AllocPlanes); NULLs when none
  int32_t Brightness;  // brightness offset of the copy
  VideoFormat Format;
};
struct IdctBufferState {
  VideoFormat Format;
  int32_t BufWidth, BufHeight, BufCount, ShowIndex, Shift, Mode;
  IdctSavedBuffer Buffer[IDCT_MAX_SAVED];
};
static_assert(std::is_standard_layout_v<IdctBufferState> && std::is_trivially_copyable_v<IdctBufferState>);

// One motion vector: x in the low and y in the high signed 16 bits, in
// half pixels of the plane concerned (quarter pixels for quarter-pixel
// streams). Lists hold six: the four luma blocks, then U and V.
using PackedMv = int32_t;

// A motion record of the interlaced members: a six-entry vector list as
// above (the luma vectors, then the chroma vector for U and V) and the
// reference field, 0 top or 1 bottom. A first vector of IDCT_MV_UNUSED:
// the direction is not used.
struct IdctMotionRecord {
  PackedMv Mv[6];
  int32_t FieldSelect;
};
inline constexpr PackedMv IDCT_MV_UNUSED = static_cast<PackedMv>(0x80000000u);

struct Idct;
// The members, in record order.
struct IdctMembers {
  // Shows the last finished buffer at time (a non-zero DropLevel: not
  // shown, the consumer hears of a drop). ERR_NEED_MORE_DATA with no
  // finished buffer, ERR_BUFFER_FULL while the output cannot take it.
  ErrorCode (*Send)(Idct* idct, Tick time, const FlowState* state);
  // The consumer hears of a dropped frame (state NULL: DropLevel 1,
  // CurrTime -1) or of the end of the stream (the caller's state).
  ErrorCode (*DropFrame)(Idct* idct, const FlowState* state, int emptyPacket);
  void (*Invalidate)(Idct* idct);  // no valid reference frames
  ErrorCode (*LockBuffer)(Idct* idct, int index, Planes planes, int32_t* brightness, VideoFormat* format);
  void (*UnlockBuffer)(Idct* idct, int index);
  ErrorCode (*FrameStart)(Idct* idct, int32_t frameNo, int32_t* previousFrameNo, int dst, int forward, int backward,
                          int show, int32_t last);
  void (*FrameEnd)(Idct* idct);
  void (*SetupGmc)(Idct* idct, const void* params);
  // Synchronous decoding: the buffer to present as a packet at time; the
  // format only when it changed since the previous call.
  ErrorCode (*GetFrame)(Idct* idct, const Packet** packet, const PacketFormat** format, Tick time);
  void (*MbStart)(Idct* idct, int column, int row);
  void (*MbCopy)(Idct* idct, int column, int row, int reference);
  void (*MbMotion)(Idct* idct, const PackedMv* forward, const PackedMv* backward);
  void (*MbMotion4)(Idct* idct, const PackedMv* forward, const PackedMv* backward);
  // scan: 0 zigzag, 1 alternate horizontal, 2 alternate vertical (it
  // steers the choice of the reduced transforms).
  void (*IntraBlock)(Idct* idct, int16_t* coefficients, int length, int scan);
  void (*InterBlock)(Idct* idct, int16_t* coefficients, int length);
  void (*MbGmc)(Idct* idct, int column, int row);
  void (*InterBlockMc)(Idct* idct, int16_t* coefficients, int length);
  // Interlaced coding, for engines with the interlaced mode (they may do
  // nothing elsewhere). FieldDct, after MbStart (and after a motion member
  // when predictionFormed): the macroblock's luma blocks are field blocks,
  // Y0 and Y1 of the even lines, Y2 and Y3 of the odd lines.
  void (*FieldDct)(Idct* idct, int predictionFormed);
  void (*SetPictureStructure)(Idct* idct, int structure);  // 1 top field, 2 bottom field, 3 frame
  void (*SetSecondField)(Idct* idct, int second);
  void (*MbBottomField)(Idct* idct);
  void (*SetFrameFlags)(Idct* idct, int flags);  // 4 bits kept with the destination buffer
  // The macroblock's prediction from one record per direction (frame
  // prediction), from one per direction and field (field prediction: field
  // vectors, each field from the reference field its record selects), or
  // dual prime (four forward records: top from top, bottom from bottom, top
  // from bottom, bottom from top); the six InterBlock calls then add the
  // residual. A second direction is averaged into the first.
  void (*MbFrameMotion)(Idct* idct, const IdctMotionRecord* forward, const IdctMotionRecord* backward);
  void (*MbFieldMotion)(Idct* idct, const IdctMotionRecord* forwardTop, const IdctMotionRecord* backwardTop,
                        const IdctMotionRecord* forwardBottom, const IdctMotionRecord* backwardBottom);
  void (*MbDualPrime)(Idct* idct, const IdctMotionRecord* records);
  // Overlapped block motion compensation (H.263 advanced prediction) of a
  // 4:2:0 macroblock from the forward reference, for engines with the OBMC
  // mode; the six InterBlock calls follow. vectors: the usual six (four
  // luma blocks, U, V), then for each luma block the vectors of its
  // neighbours above, below, left and right (22 in all). Without the mode:
  // MbMotion4 with the first six.
  void (*MbObmc)(Idct* idct, const PackedMv* vectors);
};

struct Idct {
  Node Base;
  IdctMembers M;
};

// The coefficient scans a block's length and IntraBlock's scan refer to:
// [scan][position in scan order] = index in the natural-order block
// (0 zigzag, 1 alternate horizontal, 2 alternate vertical).
inline constexpr uint8_t g_IdctScans[3][64] = {
    // zigzag
    {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    // alternate horizontal
    {0, 1, 2, 3, 8, 9, 16, 17, 10, 11, 4, 5, 6, 7, 15, 14,
     13, 12, 19, 18, 24, 25, 32, 33, 26, 27, 20, 21, 22, 23, 28, 29,
     30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37, 38, 39, 44, 45,
     46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63},
    // alternate vertical
    {0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49,
     41, 33, 26, 18, 3, 11, 4, 12, 19, 27, 34, 42, 50, 58, 35, 43,
     51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
     53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};
static_assert(std::is_standard_layout_v<Idct>);

// Snapshot of an engine's buffers into state (zeroed first): the geometry,
// every buffer's frame number and a copy of its picture; the engine's
// buffers are then released. ERR_INVALID_DATA when the geometry cannot be
// read, ERR_OUT_OF_MEMORY when a copy cannot be made.
[[nodiscard]] ErrorCode Idct_SaveBuffers(Idct* idct, IdctBufferState* state);
// Writes a snapshot back into an engine (NULL: only frees it) and frees and
// zeroes the snapshot.
void Idct_RestoreBuffers(Idct* idct, IdctBufferState* state);
// Frees the copies of a snapshot and zeroes it.
void Idct_FreeState(IdctBufferState* state);

// Copies one buffer's picture into another: scaled by scale (16.16),
// turned from the source's direction into the destination's, with the
// difference of their brightness offsets.
[[nodiscard]] ErrorCode Idct_CopyPicture(const void* anyNode, const VideoFormat* src, const void* const* srcPlanes,
                                         int32_t srcBright, const VideoFormat* dst, void* const* dstPlanes,
                                         int32_t dstBright, int32_t scale);

// The class block of IDCT (after FLOW's).
extern const MetaEntry g_IdctClass[];
