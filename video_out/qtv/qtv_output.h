// The QTv display output (class QTVO, parent OVLA, singleton, priority
// 1200) for phones whose display driver takes the QTv escapes: frames are
// blitted into physically contiguous buffers and each is handed to the
// driver by its physical address, geometry and colour key (escape 100010
// for the first frame after a start, 100011 for the next ones, 100012
// stops); the driver scales it and shows it over the screen, keyed by a
// colour. Drivers differ in the length of the frame record they take: the
// output probes it, 80 bytes first (88 in the "TyTN II" driver mode) and 4
// more after each refusal, up to 112 (120), and keeps the length taken.
// Without physical memory it writes into the screen's raw frame buffer.
#pragma once

#include <type_traits>

#include "framework/device/physmem.h"
#include "platform/gui/gdi.h"
#include "video_out/fb/raw_fb_output.h"

inline constexpr FourCC QTV_OUTPUT_CLASS = FOURCC("QTVO");
inline constexpr int32_t QTV_OUTPUT_PRIORITY = 1200;
inline constexpr uint32_t QTV_DRV_MODE = 0x100;  // bool, saved: the "TyTN II" driver mode

inline constexpr int32_t QTV_RECORD_BYTES = 120;
inline constexpr int32_t QTV_PROBE_START = 8;  // record length 120 - 4 x probe (- 8 without the driver mode)
inline constexpr int32_t QTV_MAX_BUFFERS = 3;

struct QtvBuffer {
  uint8_t* Virtual;
  PhysRun Run;
};

struct QtvOutput {
  RawFbOutput Base;  // the overlay output with the raw frame buffer of the fallback
  PlatDc* Dc;
  uint32_t Record[QTV_RECORD_BYTES / 4];
  int32_t DrvMode;
  bool Invalid;      // the rectangles cannot be shown
  bool Started;      // a frame was sent since the last stop
  bool Drawn;        // a frame was drawn since the last flush
  QtvBuffer Buffers[QTV_MAX_BUFFERS];
  int32_t Current, Count;
  VideoFormat Frame;      // of the buffers
  int32_t RecordFormat;   // 0 RGB 5:6:5, 1 RGB 32-bit, 2 NV12
  int32_t Stride;         // the record's stride value
  Rect Source;            // on the frame
  Rect Dest;              // on the screen
  int32_t Transform;      // the display transform
  uint8_t* Fallback;      // the raw frame buffer in fallback mode, else NULL
  int32_t Probe;          // record-length probe counter
  bool LengthFound;
};
static_assert(std::is_standard_layout_v<QtvOutput>);

extern const MetaEntry g_QtvOutputClass[];
