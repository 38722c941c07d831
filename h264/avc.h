// H.264 decoder: a self-contained library with a plain function interface.
//
// The caller embeds an AvcInstance, initialises it with Avc_Init and feeds
// bytes to Avc_Decode, which splits them into access units and NAL units,
// parses parameter sets, SEI and slice headers, decodes the slices and hands
// the pictures out in display order. All memory comes from the Allocator
// given to Avc_Init; there are no threads and no locks (one caller thread per
// instance).
//
// Supported: progressive 4:2:0 streams of 8 bits per sample, Baseline, Main
// and High profiles, at most 63 macroblocks (1008 pixels) across. Refused
// with a positive code: other chroma formats, bit depths above 8 and a few
// other sequence parameters (AVC_ERR_UNSUPPORTED), interlaced and MBAFF
// sequences (AVC_ERR_INTERLACED), slice groups (AVC_ERR_FMO), 64 or more
// macroblocks across (AVC_ERR_WIDTH).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "engine/graph/pixel_format.h"
#include "framework/runtime/memory.h"

struct AvcSps;
struct AvcPps;
struct AvcPicture;
struct AvcSliceContext;

// ---------------------------------------------------------------------------
// Result codes besides the shared ErrorCodes: 0 a picture is handed out,
// ERR_NEED_MORE_DATA none yet, ERR_OUT_OF_MEMORY, ERR_INVALID_DATA,
// ERR_NOT_SUPPORTED.
// ---------------------------------------------------------------------------
inline constexpr ErrorCode AVC_SKIPPED = -17;          // the picture was skipped
inline constexpr ErrorCode AVC_ERR_UNSUPPORTED = 514;  // language text "AVC_0202"
inline constexpr ErrorCode AVC_ERR_INTERLACED = 515;   // "AVC_0203"
inline constexpr ErrorCode AVC_ERR_FMO = 516;          // "AVC_0204"
inline constexpr ErrorCode AVC_ERR_WIDTH = 518;        // "AVC_0206", shown with AVC_MAX_WIDTH
inline constexpr int AVC_MAX_WIDTH = 1008;             // pixels: 63 macroblocks

// ---------------------------------------------------------------------------
// Decode flags (Avc_Decode).
// ---------------------------------------------------------------------------
inline constexpr int AVC_FLAG_SKIP_NONREF = 0x1;          // slices with nal_ref_idc 0 answer AVC_SKIPPED
inline constexpr int AVC_FLAG_NO_DEBLOCK = 0x2;           // no deblocking for any picture
inline constexpr int AVC_FLAG_PADDED = 0x4;               // the data has readable slack behind it
inline constexpr int AVC_FLAG_WRITABLE = 0x8;             // the data may be rewritten in place
inline constexpr int AVC_FLAG_UNIT = 0x10;                // decode these bytes at once, hand nothing out
inline constexpr int AVC_FLAG_DRAIN = 0x20;               // end of input: flush everything, one picture per call
inline constexpr int AVC_FLAG_USER_FIFO = 0x40;           // user records come out in arrival order
inline constexpr int AVC_FLAG_USER_FIFO_WAIT = 0x80;      // ... also pushed while a picture is held back
inline constexpr int AVC_FLAG_NO_DEBLOCK_NONREF = 0x100;  // no deblocking for non-reference pictures
inline constexpr int AVC_FLAG_ANY_I_RANDOM_ACCESS = 0x400;  // any I picture ends a wait for a random-access point
inline constexpr int AVC_FLAG_DECODE_ORDER = 0x800;       // hand pictures out in decoding order
inline constexpr int AVC_FLAG_I_ONLY = 0x1000;            // skip every slice that is not I or SI
inline constexpr int AVC_FLAG_HOLD_OUTPUT = 0x4000;       // the picture handed out stays valid until the next one

// Random-access state of an instance.
enum AvcState : uint8_t {
  AVC_STATE_NORMAL = 0,
  AVC_STATE_RESET = 1,           // after Avc_Init/Avc_Reset: slices answer -6 until an IDR or I picture
  AVC_STATE_SEEK = 2,            // after Avc_FlushForSeek: P and B slices are skipped until an I picture
  AVC_STATE_RECOVERING = 3,      // decoding from a non-IDR I picture until enough references exist
  AVC_STATE_RECOVERY_POINT = 4,  // a recovery-point SEI announced a random-access point
};

inline constexpr int AVC_USER_MAX = 32;  // bytes of a user record
inline constexpr int AVC_QUEUE_MAX = 16;

// Diagnostic observer (developer tools and tests): called after each
// parameter set, SEI or slice header with the slice context that parsed it
// (its reader still stands where the parse ended) and the parse result. kind
// is the NAL unit type: 1 or 5 for slices (record: the slice context), 7 the
// AvcSps, 8 the AvcPps (NULL when the id was out of range or no memory), 6
// for SEI (NULL). Never set in the player.
using AvcTraceFn = void (*)(void* data, int kind, const AvcSliceContext* sc, const void* record, ErrorCode result);

// A user record: UserSize bytes that travel with a picture.
struct AvcUserRecord {
  uint8_t Set;
  uint8_t Data[AVC_USER_MAX];
};

struct AvcInstance {
  Allocator* Alloc;
  uint32_t CpuCaps;
  AvcSps* ActiveSps;  // the SPS of the latest picture; NULL until the first slice
  int ChromaOffset;   // bytes from a frame buffer's base to its chroma area
  AvcSliceContext* FreeSlices;
  AvcPicture* FreePictures;
  AvcPicture* Retired;  // pictures of an older pool geometry, freed at the next call
  int PictureCount;  // 16 x frame buffers allocated since the pool was last emptied
  int PoolGeneration;  // changes whenever the pool is rebuilt for a new geometry
  int PoolWidthMbs, PoolHeightMbs;

  // Input buffer (Annex B gathering).
  uint8_t* InBuf;
  int InCapacity;
  int InConsumed;  // bytes already handed to the slice decoder
  int InEnd;       // bytes held
  int ScanPos;
  uint32_t ScanShift;  // last bytes seen by the start-code scan
  int InPicture;       // the scan has seen the start of a picture

  AvcState State;
  int8_t FirstIKind;     // 0 none yet, 1 the first I picture was IDR, -1 it was not
  uint8_t SeiPicStruct;  // pic_struct of the last picture timing SEI, 255 none
  uint8_t OutputPending;
  int NalLengthSize;  // 0 Annex B, else 1..4 bytes of big-endian length before each unit
  int UserSize;       // 0..AVC_USER_MAX

  // Output order.
  int ReorderDepth;
  int ReorderCountdown;
  int LastOutputPoc;  // -1 not set
  int RaisedAtPoc;
  int RecoveryPoc;
  int RecoveryRefs;

  AvcSps* SpsList;
  AvcPps* PpsList;

  // Picture order count state.
  int PocMsb;
  int PrevPocMsb;
  int PrevPocLsb;
  int PrevFrameNum;
  int FrameNumOffset;

  AvcPicture* HeldPicture;
  int OutCount;
  AvcPicture* Out[AVC_QUEUE_MAX];
  int LongTermCount;
  AvcPicture* LongTerm[16];  // by LongTermFrameIdx
  int ShortTermCount;
  AvcPicture* ShortTerm[16];  // most recent first

  void* SliceBlock;
  size_t SliceBlockSize;

  // User records: the ring for AVC_FLAG_USER_FIFO and the record of the
  // picture being gathered. Each call's record is marked at the buffer
  // position of the call's first byte (oldest first): an access unit takes
  // the record of the last mark at or before its first byte, unless an
  // earlier unit took it, as containers that cut units across packets stamp
  // them (the stamp of a packet is that of the first unit starting in it).
  uint8_t Ring[16][AVC_USER_MAX];
  int RingHead;
  int RingTail;
  AvcUserRecord PendingRecord;
  struct InputMark {
    int Pos;  // in InBuf
    AvcUserRecord Record;
  } Marks[16];
  int MarkCount;
  int UnitBegin;  // the first byte of the next access unit seen by the scan, INT_MIN none yet

  AvcTraceFn Trace;
  void* TraceData;
};

// ---------------------------------------------------------------------------
// Entry points.
// ---------------------------------------------------------------------------

// Clears the instance and prepares it: ERR_NOT_SUPPORTED for userSize above
// AVC_USER_MAX, ERR_OUT_OF_MEMORY when the slice context cannot be had.
[[nodiscard]] ErrorCode Avc_Init(AvcInstance* inst, uint32_t cpuCaps, Allocator* alloc, int userSize);

// Decodes data (may be NULL with length 0). planesOut (4 entries: Y, U, V,
// frame buffer handle; NULL: decode but hand nothing out) receives the next
// picture in display order; userOut (UserSize bytes) its user record;
// structureOut its structure code (0 progressive, 1 top field first, 3 bottom
// field first). Without AVC_FLAG_HOLD_OUTPUT the planes stay valid until the
// next call.
ErrorCode Avc_Decode(AvcInstance* inst, const uint8_t* data, int length, const void* userIn, uint8_t** planesOut,
                     void* userOut, int* structureOut, int flags);

// Completes the geometry of the output pictures from the stream (Width,
// Height, Pitch, Aspect and the pixel flags: PF_YUV420_SHARED with 0x800,
// each chroma row holding U in its left half and V in its right half, all
// planes with one pitch; 0x400 the crop keeps the left edge, 0x40000
// full-range video, 0x80000 BT.709 matrix): 1 when it changed anything,
// else 0. Other fields are left as they are.
int Avc_GetFormat(AvcInstance* inst, VideoFormat* format);

// Codec set-up data: lengthSize -1 an avcC record, or Annex B units when the
// data starts with a start code; 0 (or data starting with "VSS1") Annex B units, 1..4 a run of 16-bit length-prefixed units after
// which the stream's units have lengthSize-byte lengths.
ErrorCode Avc_SetExtraData(AvcInstance* inst, const uint8_t* data, int length, int lengthSize);

// After a seek: drops buffered input; P and B slices are skipped until an I
// picture. References and queued pictures stay.
ErrorCode Avc_FlushForSeek(AvcInstance* inst);

// Back to waiting for an IDR or I picture; every picture is dropped.
// Parameter sets and the picture pool stay.
ErrorCode Avc_Reset(AvcInstance* inst);

// Frees everything the instance holds.
void Avc_Done(AvcInstance* inst);
