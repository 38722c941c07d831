// WAVO: the abstract base of wave outputs for other device back ends. A
// subclass supplies OpenDevice and CloseDevice; OpenFormat chooses the
// device format for an input (rates near a standard one snap to it, 8-bit
// inputs stay 8-bit) and opens the device, falling back to simpler formats
// while the device refuses them. No class of the program derives from it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/output/output.h"

inline constexpr FourCC WAVE_BASE_CLASS = FOURCC("WAVO");

struct WaveOutBase {
  Node Base;
  PacketFormat Device;  // the format OpenDevice is asked to open (owned)
  int32_t LowDelay;     // FLOW_LOW_DELAY
};
static_assert(std::is_standard_layout_v<WaveOutBase>);

// Method table of WAVO: the node operations, then these.
struct WaveOutBaseVmt {
  NodeVmt Base;
  // Opens the device in the node's Device format. *refused is set when the
  // device does not play that format (another may open).
  ErrorCode (*OpenDevice)(Node* node, bool* refused);
  ErrorCode (*CloseDevice)(Node* node);
  // Closes the device, then (with a format) chooses the device format for
  // it under the node's Quality and Stereo and opens the device: 0, or
  // ERR_INVALID_DATA for a format that is not PCM, ERR_DEVICE when every
  // fallback is refused, or OpenDevice's failure.
  ErrorCode (*OpenFormat)(Node* node, const PacketFormat* format);
};

inline const WaveOutBaseVmt* WaveOutBase_Vmt(const Node* node) {
  return reinterpret_cast<const WaveOutBaseVmt*>(node->Vmt);
}

// Class block of WAVO (after the output bases).
extern const MetaEntry g_WaveBaseClass[];
