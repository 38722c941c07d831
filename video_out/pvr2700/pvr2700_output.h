// The 2700G output (class 270G, parent OVLA, singleton, priority 1210) and
// its hardware decoder (class 270I, parent IDCT, built inside the output).
//
// The output shows video through the overlay of the 2700G accelerator: a
// ring of 2 to 6 frames in the chip's memory (IMC4), filled either by the
// blitter (blitter mode) or by the chip's motion-compensation engine driven
// by 270I (decoder mode), and flipped onto the overlay with geometry,
// rotation, colour key and colour settings. Everything goes through the
// acceleration library "PVRVADD.DLL"; without it (or its chip) the class
// drops out.
//
// 270I reconstructs macroblocks in the chip's frames by writing command
// words and coefficient lists; it can write the picture turned like the
// display (rotations 1-3), transforming positions, vectors, block places
// and coefficients, so that the frames already hold what the panel scans.
//
// All calls come from the thread that drives the output, under the
// player's locks.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/idct/idct.h"
#include "video_out/overlay.h"

inline constexpr FourCC PVR2700_OUTPUT_CLASS = FOURCC("270G");
inline constexpr FourCC PVR2700_IDCT_CLASS = FOURCC("270I");
inline constexpr int32_t PVR2700_OUTPUT_PRIORITY = 1210;

// Parameters of 270G.
inline constexpr uint32_t PVR2700_VSYNC = 0x200;         // bool: wait for the scan line before a flip
inline constexpr uint32_t PVR2700_IDCT_ROTATE = 0x201;   // bool: the decoder writes turned frames
inline constexpr uint32_t PVR2700_CLOSE_WMP = 0x202;     // bool: close another program's window holding the chip

// Parameter of 270I: the owning 270G node (read-only).
inline constexpr uint32_t PVR2700_IDCT_OWNER = 0x1A;

inline constexpr int PVR2700_MAX_FRAMES = 6;

// The library's entries.
struct Pvr2700Api {
  int32_t (*FrameDimensions)(int32_t height, int32_t width);
  int32_t (*FrameAllocate)(uint32_t* handle, int32_t count);
  int32_t (*FrameFree)(uint32_t* handles, int32_t count);
  int32_t (*BeginFrame)(uint32_t handle, int32_t flag);
  int32_t (*EndFrame)(int32_t flag);
  int32_t (*SetReferenceFrameAddress)(int32_t which, uint32_t handle);
  int32_t (*FCFrameAllocate)();
  int32_t (*FrameConvert)();
  int32_t (*FrameBeginAccess)(uint32_t handle, void** pixels, int32_t* pitch, int32_t flag);
  int32_t (*FrameEndAccess)(uint32_t handle);
  int32_t (*WriteIZZBlock)(const uint16_t* pairs, int32_t count);
  int32_t (*WriteIZZData)();
  int32_t (*SetIZZMode)(int32_t mode);
  int32_t (*WriteResidualDifferenceData)();
  int32_t (*WriteMCCmdData)(uint32_t word);
  int32_t (*Initialise)(int32_t flag);
  int32_t (*Deinitialise)();
  int32_t (*Reset)();
  int32_t (*VdispInitialise)(int32_t flag);
  int32_t (*VdispDeinitialise)();
  int32_t (*OverlaySetAttributes)(const uint8_t* attributes, uint32_t handle);
  int32_t (*OverlayFlipSurface)(uint32_t handle, int32_t flag);
  int32_t (*OverlayContrast)(int32_t value);
  int32_t (*OverlayGamma)(int32_t value);
  int32_t (*OverlayBrightness)(int32_t value);
  int32_t (*OverlaySetColorspaceConversion)(const int16_t* matrix);
};

struct Pvr2700Output;

// The decoder object: its owner is named explicitly.
struct Pvr2700Idct {
  Idct Base;
  Pvr2700Output* Owner;
};
static_assert(std::is_standard_layout_v<Pvr2700Idct>);

// The macroblock state of the command writers.
struct Pvr2700Mb {
  int32_t X, Y;  // luma origin of the macroblock in the picture
  int32_t P, Q;  // its place in the (turned) frame
  int32_t N;     // block counter
  uint32_t LumaPos, ChromaPos;
  uint32_t Rounding;     // 0x40 or 0
  uint32_t Fwd[2], Bwd[2];  // chroma vector words per plane
  int32_t LastX, LastY;  // last block origins
  int32_t Rotation;
  uint16_t Pairs[2 * 64];
};

struct Pvr2700Output {
  Overlay Base;
  Pvr2700Idct Decoder;
  bool HasDecoder;
  Pvr2700Mb Mb;
  // Scan-line timing.
  int32_t VSync;
  bool NoScanWait;
  const volatile uint32_t* ScanLine;
  int32_t LinesPerFrame, TargetLine, LinesPerMs, FramePeriod;
  void* Library;
  Pvr2700Api Api;
  uint8_t Attributes[40];
  bool AttributesApplied;
  uintptr_t SectionBase;
  int32_t CloseWmp, IdctRotate;
  bool ChipHeld, DisplayInit, DecoderMode, Input422, FlipBeforeShow, FormatByDecoder, Recovering, FirstUpdate,
      RegistryRotation, InShow;
  uint32_t LastKick;
  int32_t DecBufWidth, DecBufHeight;
  int32_t Allocated, Count, Extra, Shown, Current, Previous;
  uint32_t LastFlip;
  int32_t DisplayDirection;
  VideoFormat FrameFormat;
  Rect FrameSource;
  BlitFx OverlayFx, FrameFx;
  int32_t Rounding;
  int32_t Brightness, Contrast, Saturation, OffsetR, OffsetG, OffsetB;
  uint32_t Handles[PVR2700_MAX_FRAMES];
  int32_t FrameNo[PVR2700_MAX_FRAMES];
  // Decoder mode: a copy of each frame in system memory (one IMC4 block in
  // plane 0), kept across re-layouts and handed over in the state.
  Planes Backup[PVR2700_MAX_FRAMES];
  VideoFormat BackupFormat[PVR2700_MAX_FRAMES];
  int32_t RestoredBackups;  // frames whose backups a restored state brings
  int32_t OverlayDirection;
  volatile int32_t Crashed;  // set by the crash notice: nothing is drawn any more
};
static_assert(std::is_standard_layout_v<Pvr2700Output>);

// The output's class block, then the decoder's.
extern const MetaEntry g_Pvr2700Classes[];

// The colour matrix for colour settings (brightness and contrast go to the
// chip on their own): nine values in 1/256, rows R, G, B by columns Y, U, V.
void Pvr2700_ColourMatrix(int32_t saturation, int32_t offsetR, int32_t offsetG, int32_t offsetB, int16_t* matrix);
