// The null outputs NULA (audio) and NULV (video): they accept decoded data,
// pace it by the clock and count it, so a pipeline runs without hardware.
// Lowest priority of all outputs: chosen only when nothing better exists or
// when the user picks them. NULA has no clock of its own (its Timer cannot
// be read), so the system timer stays the media clock.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/output/output.h"

inline constexpr FourCC NULL_AUDIO_CLASS = FOURCC("NULA");
inline constexpr FourCC NULL_VIDEO_CLASS = FOURCC("NULV");
inline constexpr int32_t NULL_OUTPUT_PRIORITY = 1;

// Runs on the player's process thread only.
struct NullOutput {
  Node Base;
  Pin In;
  PacketFormat InputFormat;  // owned copy of the input pin's format
  int32_t Total;             // audio: bytes; video: frames
  int32_t Dropped;           // drop notices
  int32_t Primary;           // NULV: 0, it never draws on the screen
  int32_t MediaType;         // class constant: PACKET_AUDIO or PACKET_VIDEO
};
static_assert(std::is_standard_layout_v<NullOutput>);

// The input pin's packet function: refuses (ERR_BUFFER_FULL) a packet more
// than FLOW_AHEAD_LIMIT ahead of a running clock, counts every other one
// (not while CurrTime is FLOW_TIME_SHOW_UNCOUNTED) and counts drop notices.
ErrorCode NullOutput_Process(Node* node, const Packet* packet, const FlowState* state);

// Class block of NULA and NULV (after the output bases).
extern const MetaEntry g_NullOutputClasses[];
