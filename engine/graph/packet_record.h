// The byte form of a PacketFormat, as it travels in record streams (the
// network sessions' format records) and files: 80 bytes, every field a
// 32-bit little-endian word, written and read field by field.
//
//   0 Type   4 ByteRate   8 PacketRate numerator   12 PacketRate denominator
//  16 extra-data word: always 0 (a pointer has no meaning in a byte stream)
//  20 extra-length word: the number of owned extra bytes (0 when the extra
//     data is borrowed or absent); readers go by their own framing and
//     ignore it
//  24 the part, 56 bytes, by Type:
//     video:    24 Direction 28 Aspect 32 Width 36 Height 40 Pitch
//               44 pixel Flags 48 FourCC 52 BitCount 56 RMask 60 GMask
//               64 BMask 68 AMask 72 spare word
//               76 palette word: always 0 (the palette travels, if at all,
//                  inside the extra data)
//     audio:    24 FormatTag 28 Channels 32 SampleRate 36 BlockAlign 40 Flags
//               44 Bits 48 FracBits 52 ChannelMask, 56..79 zero
//     subtitle: 24 FourCC, 28..79 zero
//     other:    zero
//
// Decoding gives a format without extra data (Extra NULL, ExtraLength 0,
// Palette NULL); the reader attaches the bytes that follow with
// Packet_FormatSetExtra.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graph/packet.h"

inline constexpr size_t PACKETFORMAT_RECORD_SIZE = 80;

void Packet_FormatEncode(const PacketFormat* fmt, uint8_t out[PACKETFORMAT_RECORD_SIZE]);
// fmt is overwritten (owned extra data it held is not freed: clear it first).
void Packet_FormatDecode(PacketFormat* fmt, const uint8_t in[PACKETFORMAT_RECORD_SIZE]);
