// Media-flow nodes: FLOW is the root class of every node that moves packets
// (codecs, IDCT engines, outputs). It declares the flow parameters that the
// player and the demuxer send to any of them; each class answers those it
// handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/graph/packet.h"

// Flow parameters.
inline constexpr uint32_t FLOW_BUFFERED = 0x15;   // bool, read-only: the node keeps its last output and can send it again
inline constexpr uint32_t FLOW_RESEND = 0x16;     // event: send the last output again
inline constexpr uint32_t FLOW_FLUSH = 0x17;      // event: forget buffered input and pending output (seek, stop)
// Pin: the owner, set by the player to (player, its replacement param). A
// node that needs a replacement peer sets the owner's parameter named by
// the pin to (node, the pin id concerned).
inline constexpr uint32_t FLOW_OWNER = 0x18;
inline constexpr uint32_t FLOW_LOW_DELAY = 0x1b;  // bool: low-delay request, stored by the classes that honour it

// Packets more than this far ahead of a running clock are not taken yet:
// 655 ticks, 40 ms.
inline constexpr Tick FLOW_AHEAD_LIMIT = 655;

// The pin-format parameter of a node that keeps a PacketFormat: Set with a
// PacketFormat makes held a deep copy of it (data may be, or share extra
// data with, held itself), Set with no data clears it. ERR_INVALID_DATA for
// a wrong size, ERR_OUT_OF_MEMORY (held unchanged) when the copy fails.
ErrorCode Flow_SetFormat(PacketFormat* held, const void* data, size_t size);
// Get of that parameter: a shallow copy (the extra data stays held's).
ErrorCode Flow_GetFormat(const PacketFormat* held, void* out, size_t size);

// The parameters a node lists (Node_ListParams) as a vector: the walks of
// a graph from pin to pin read them.
std::vector<ParamInfo> Flow_ListParams(Node* node);

// Class block of FLOW.
extern const MetaEntry g_FlowClasses[];
