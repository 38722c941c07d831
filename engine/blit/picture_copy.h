// Whole pictures in memory: planes allocated for a picture format, and
// copies of a whole picture into another through a temporary blitter. The
// IDCT engines keep their buffers and the snapshots of them with these, the
// picture decoders their frames and the video outputs their surfaces.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "engine/blit/blitter.h"
#include "engine/graph/packet.h"

// Planes for a picture of format: one block for packed formats, Y, U and V
// for planar ones, each 16-byte aligned. Sizes are computed in 64 bits;
// pictures beyond 16384 x 16384, and any allocation failure, answer
// ERR_OUT_OF_MEMORY with nothing kept. Free with VOut_FreePlanes.
[[nodiscard]] ErrorCode VOut_AllocPlanes(Planes planes, const VideoFormat* format);
void VOut_FreePlanes(Planes planes);
// Copies a whole picture into another through a temporary blitter (fx NULL:
// the default effects). anyNode gives the CPU capabilities (may be NULL).
[[nodiscard]] ErrorCode VOut_CopyFrame(const void* anyNode, const VideoFormat* src, const VideoFormat* dst,
                                       const void* const* srcPlanes, void* const* dstPlanes, const BlitFx* fx);
// The same with scale 1.0 and a direction.
[[nodiscard]] ErrorCode VOut_CopyFrameDirected(const void* anyNode, const VideoFormat* src, const VideoFormat* dst,
                                               const void* const* srcPlanes, void* const* dstPlanes,
                                               int32_t direction);
