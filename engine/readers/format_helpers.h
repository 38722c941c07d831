// Stream descriptions from the headers that container files carry: the
// bitmap-info header of video streams and the wave-format header of audio
// streams (as AVI, ASF, Matroska and WAV store them), and the table of
// MPEG-4 object types (MP4 decoder configurations, MPEG-4 RTP payloads).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graph/packet.h"

// Bitmap-info header: size (32), width (32), height (32, negative: top-down
// rows), planes (16), bits per pixel (16), compression FOURCC (32), then
// fields no stream description uses; 40 bytes in its common form. The
// header's own size must cover the fields read and lie within length;
// otherwise nothing is taken and length is answered. Taken: Type video,
// Width, Height, BitCount and FourCC, the extra data (the palette, or the
// tail of a longer header) replaced, then normalised. A 40-byte header with
// 1 to 8 bits per pixel takes the bytes after it as its palette (B, G, R
// entries turned into R, G, B), at most one entry per colour, with room for
// all of them. Answers the bytes left after what was taken.
size_t Format_VideoFromBitmapInfo(PacketFormat* format, const uint8_t* bytes, size_t length);

// Wave-format header: format tag (16), channels (16), sample rate (32),
// byte rate (32), block align (16), bits per sample (16); with 18 bytes or
// more a 16-bit extra size follows, and that many bytes, as far as they are
// present, become the extra data. Fewer than 16 bytes: nothing taken,
// length answered. Taken: Type audio with the audio part and ByteRate from
// the header, then normalised. Answers the bytes left after what was taken.
size_t Format_AudioFromWaveFormat(PacketFormat* format, const uint8_t* bytes, size_t length);

// A row of the MPEG-4 object type table.
struct Mp4ObjectType {
  uint8_t Indication;  // objectTypeIndication
  int32_t Type;        // PACKET_AUDIO or PACKET_VIDEO
  bool IntraOnly;      // single pictures, each decodable by itself
  uint32_t CodecId;    // wave format tag (audio) or FOURCC (video)
};

// The row of an objectTypeIndication, NULL when the table has none.
const Mp4ObjectType* Format_FindMp4ObjectType(uint32_t indication);
