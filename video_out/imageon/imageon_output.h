// The Imageon graphics-chip output (class AHI_, parent OVLA, singleton,
// settings page, priority 1200) and the chip's IDCT decoder (class AHII,
// parent IDCT, abstract: built only inside the output).
//
// The output drives the chip through its driver library "ACE_DDI.DLL"
// (platform/media/ace_ddi.h). Planar YUV input goes into frame buffers in the
// chip's video memory that the chip's overlay shows (the YUV path); other
// input, or a chip without external memory, is drawn into one RGB 5:6:5
// frame buffer that the chip's blitter copies onto the display (the RGB
// path). A missing library or entry drops the class (ERR_NOT_SUPPORTED);
// only one output drives the chip (ERR_DEVICE for a second).
//
// A picture shown at another size goes through staging surfaces at the
// shown size, which the chip's blitter stretches each frame into (two with
// StretchFlip). Short of video memory while the video fills the screen,
// the display surface itself may serve as the frame buffer (PrimaryReUse).
// An RGB frame buffer that does not fit is made at half size.
//
// With a new enough driver and external memory the output carries the
// decoder: MPEG video decoders over an IDCT reconstruct straight into the
// frame buffers, the chip transforming and predicting each block from the
// run/level groups and vectors the decoder hands over. On turned frame
// buffers the decoder exchanges positions, vectors, block order and scan;
// turning the buffers keeps their pictures (the chip's rotate blit). The
// effects' brightness goes on the DC of intra luma blocks, and the chip
// brightens the pictures already in the buffers.
//
// Waits on the chip are bounded: the display controller's vertical-blank
// bit polled for the graphics-depth switch (IMAGEON_VBLANK_READS per edge;
// the switch fails when it never changes) and the device enumerations
// (IMAGEON_MAX_DEVICES indexes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/idct/idct.h"
#include "platform/media/ace_ddi.h"
#include "video_out/overlay.h"

inline constexpr FourCC IMAGEON_OUTPUT_CLASS = FOURCC("AHI_");
inline constexpr FourCC IMAGEON_DECODER_CLASS = FOURCC("AHII");
inline constexpr int32_t IMAGEON_OUTPUT_PRIORITY = 1200;
inline constexpr int32_t IMAGEON_DECODER_PRIORITY = 1050;

// Params of AHI_.
inline constexpr uint32_t IMAGEON_NAME = 0x100;
inline constexpr uint32_t IMAGEON_VERSION = 0x101;
inline constexpr uint32_t IMAGEON_REVISION = 0x102;
inline constexpr uint32_t IMAGEON_CHIP_ID = 0x103;
inline constexpr uint32_t IMAGEON_REVISION_ID = 0x104;
inline constexpr uint32_t IMAGEON_TOTAL_MEM = 0x105;
inline constexpr uint32_t IMAGEON_INT_TOTAL = 0x106;
inline constexpr uint32_t IMAGEON_EXT_TOTAL = 0x107;
inline constexpr uint32_t IMAGEON_CAPS1 = 0x108;
inline constexpr uint32_t IMAGEON_UNMAP = 0x10c;
inline constexpr uint32_t IMAGEON_INT_FREE = 0x10e;
inline constexpr uint32_t IMAGEON_EXT_FREE = 0x10f;
inline constexpr uint32_t IMAGEON_IDCT_BUG = 0x110;
inline constexpr uint32_t IMAGEON_DEV_BMP = 0x111;
inline constexpr uint32_t IMAGEON_PRIMARY_REUSE = 0x113;
inline constexpr uint32_t IMAGEON_LOW_BIT_DEPTH = 0x114;
inline constexpr uint32_t IMAGEON_STRETCH_FLIP = 0x115;
inline constexpr uint32_t IMAGEON_NO_RELEASE = 0x116;

inline constexpr uint32_t IMAGEON_BUGGY_CHIP = 0x57441002;  // needs the DC correction; has the depth switch
inline constexpr int32_t IMAGEON_MAX_DEVICES = 16;          // enumeration indexes tried
inline constexpr int32_t IMAGEON_VBLANK_READS = 100000;     // reads of the status register per edge
inline constexpr int32_t IMAGEON_SLOTS = 8;                 // 0..5 decoder buffers, 6 and 7 staging
inline constexpr int32_t IMAGEON_MAX_BUFFERS = 6;

// One group of up to four (run, level) pairs: runs in word 0 (pair 1 in
// the top byte, 0xFF for none), levels 1 and 2 in word 1 (1 in the upper
// half), 3 and 4 in word 2.
inline constexpr int IMAGEON_MAX_GROUPS = 16;
inline constexpr int IMAGEON_GROUP_WORDS = 3 * IMAGEON_MAX_GROUPS + 1;  // and the end word

struct ImageonOutput;

struct ImageonDecoder {
  Idct Base;
  ImageonOutput* Owner;  // the output that carries this decoder
  AhiIdct* Handle;       // the chip's IDCT while the output runs in decoder mode
  int32_t DcOffset;      // added to the DC of intra luma blocks (8 x brightness)
  uint32_t PerRow;       // macroblocks per frame-buffer row
  uint32_t Position;
  int32_t BlockNo;
  const uint32_t* Forward;   // the next block's converted vectors (NULL: none)
  const uint32_t* Backward;
  uint32_t ForwardList[6], BackwardList[6];
  uint32_t Groups[IMAGEON_GROUP_WORDS];
  uint32_t Held[IMAGEON_GROUP_WORDS];  // block 1 of a turned macroblock
  uint32_t HeldCount, HeldScan;
  int32_t HeldInter;
  uint32_t Counter;  // frame counter handed to the chip
  uint32_t Zero;     // the zero vector
  uint32_t Property;  // property 3: 1 = rounding off
  int32_t BufWidth, BufHeight;
  int32_t ShowNext;    // the buffer the next Send shows (-1 none)
  int32_t LastDst;     // destination of the last FrameStart
  int32_t Transposed;  // the operation set on turned buffers
  int32_t Mode;
};

struct ImageonSlot {
  AhiSurface* Surface;
  AhiSurface* Companion;  // the same memory seen turned
  int32_t Kind;           // 64 internal, 32 external, -4 the borrowed display surface, 0 empty
  int32_t FrameNo;
};

// The library's entries in lookup order.
struct ImageonEntries {
  AhiInitFn Init;
  AhiTermFn Term;
  AhiDevEnumFn DevEnum;
  AhiDevOpenFn DevOpen;
  AhiDevCloseFn DevClose;
  AhiDevClientVersionFn DevClientVersion;
  AhiDispModeGetFn DispModeGet;
  AhiDispModeEnumFn DispModeEnum;
  AhiDispSurfGetFn DispSurfGet;
  AhiSurfGetLargestFreeBlockSizeFn SurfGetLargestFreeBlockSize;  // optional
  AhiSurfAllocFn SurfAlloc;
  AhiSurfReuseFn SurfReuse;
  AhiSurfFreeFn SurfFree;
  AhiSurfLockFn SurfLock;
  AhiSurfUnlockFn SurfUnlock;
  AhiSurfInfoFn SurfInfo;
  AhiSurfPlaneInfoFn SurfPlaneInfo;
  AhiDrawRopSetFn DrawRopSet;
  AhiDrawSurfSetFn DrawSurfSrcSet;
  AhiDrawSurfSetFn DrawSurfDstSet;
  AhiDrawIdleFn DrawIdle;
  AhiDispWaitVBlankFn DispWaitVBlank;
  AhiDrawBitBltFn DrawBitBlt;
  AhiDrawStretchBltFn DrawStretchBlt;
  AhiDrawRotateBltFn DrawRotateBlt;
  AhiDispOverlayCapsFn DispOverlayCaps;
  AhiDispOverlayStateFn DispOverlayState;
  AhiDispOverlayPosFn DispOverlayPos;
  AhiDispOverlaySurfFn DispOverlaySurf;
  AhiIdctOpenFn IdctOpen;
  AhiIdctCloseFn IdctClose;
  AhiIdctPropGetFn IdctPropGet;
  AhiIdctPropSetFn IdctPropSet;
  AhiIdctFrameStartFn IdctFrameStart;
  AhiIdctFrameEndFn IdctFrameEnd;
  AhiIdctMComp8x8Fn IdctMComp8x8;
  AhiIdctMCompFn IdctMComp;
  AhiIdct8x8Fn Idct8x8;
};

struct ImageonOutput {
  Overlay Base;
  ImageonDecoder Decoder;
  bool HasDecoder;     // the decoder node is built
  bool DecoderFormat;  // the frame geometry comes from the decoder
  void* Library;
  ImageonEntries Ahi;
  bool Initialised;  // the driver (AhiInit) is up
  bool DeferredTerm;
  bool RgbPath;
  bool Swapped;  // the frame buffers are turned
  uint32_t DeviceId;
  AhiDevice* Device;
  AhiSurface* Display;
  AhiDispMode Mode;
  AhiDevInfo Info;
  VideoFormat FrameFormat;  // of the frame buffers
  ImageonSlot Slots[IMAGEON_SLOTS];
  int32_t Allocated, Usable, Spare, MostBuffers;
  int32_t Shown, PreviousShown;
  AhiOverlayRecord OverlayState;
  bool RotatedDisplay, FirstInternal, MemoryMessage, LowDepthOn;
  bool CoversScreen;  // the video fills the display
  int32_t StagingWidth, StagingHeight, StagingToggle;
  int32_t SourceWidth, SourceHeight;  // stretched into staging, from (0, 0) of the shown buffer
  bool DisplayBorrowed;  // a frame buffer is the display surface (PrimaryReUse)
  int32_t ColorKeyValue;
  // Settings.
  int32_t IdctBug, PrimaryReUse, LowBitDepth, StretchFlip, NoRelease;
  // Information params.
  char16_t Name[80], Version[80];
  int32_t Revision, ChipId, RevisionId, TotalMem, IntTotal, ExtTotal, Caps[4];
  void* UnMap;  // always NULL on this host: code is never looked for in the driver
};
static_assert(std::is_standard_layout_v<ImageonOutput>);

extern const MetaEntry g_ImageonOutputClass[];
extern const MetaEntry g_ImageonDecoderClass[];

// Packs count coefficient positions of a natural-order block along scan
// into groups (words: IMAGEON_GROUP_WORDS at most) and answers the number
// of groups holding a pair; the word after the last such group is the
// end word 0xFFFFFFFF.
uint32_t Imageon_PackGroups(const int16_t* coefficients, int length, const uint8_t* scan, uint32_t* groups);
// Whether a driver version text ("major.minor") is at least 1.minor; a text
// without two numbers counts as major 2.
bool Imageon_DriverAtLeast(const char* version, int minor);
// The offset of the only routine start in a driver image that the older
// drivers' unmap routine would have (a word 0xE3A06A06 followed within
// seven words by 0xE3866002, the nearest word whose upper half is 0xE92D
// among the fifteen before it). False for none or more than one. Only
// reads the bytes; nothing found is ever called.
bool Imageon_FindUnMap(const uint8_t* image, size_t size, size_t* offset);
// Transposed zigzag of the chip's turned buffers and the mapped length:
// a block whose first n zigzag positions may hold coefficients runs over
// the first ImageonTransposedLength(n) of the transposed scan.
extern const uint8_t g_ImageonTransposedZigzag[64];
int Imageon_TransposedLength(int n);
