// Pins, packets and packet formats: how media nodes (demuxer streams,
// codecs, IDCT engines, outputs) are joined and what they hand each other.
//
// A pin is a parameter of type TYPE_PIN holding the peer (node, pin id);
// its type word carries TFLAG_INPUT or TFLAG_OUTPUT. For every pin id p,
// p | PARAM_PIN_FORMAT addresses the pin's PacketFormat (Get copies it out,
// Set copies it in, Set with no data clears it) and p | PARAM_PIN_PROCESS
// its PacketProcessFn (on an input pin the function that accepts packets;
// on an output pin the consumer's function, copied there by Pin_Connect).
//
// In memory these are native records (sizes from sizeof). The byte form of
// a PacketFormat, for streams and files, is in engine/graph/packet_record.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "engine/graph/pixel_format.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"

// --- packets ------------------------------------------------------------------

inline constexpr int MAXPLANES = 4;
// One pointer per plane (video) or per channel plane (audio with separate
// channel planes); compressed data and interleaved audio use the first.
using Planes = void* [MAXPLANES];
using ConstPlanes = const void* [MAXPLANES];

// Key word of a packet.
inline constexpr int32_t PACKET_KEY = 0x1;            // key frame (0: depends on others)
inline constexpr int32_t PACKET_COVER = 0x2;          // the demuxer's cover picture
inline constexpr int32_t PACKET_DISCONTINUITY = 0x4;  // references reset before this packet

// A unit of media handed from a producer to a consumer; owned by the
// producer and valid only during the call.
struct Packet {
  Planes Data;
  // Planes of the previously delivered frame when the producer updates
  // frames in place (an output may then copy only what changed); NULLs when
  // unused.
  Planes LastData;
  int32_t Length;  // bytes of compressed or interleaved data in Data[0]
  Tick RefTime;    // presentation time; TICK_NOT_SET for none
  int32_t Key;     // PACKET_* flags; bits 4-7 carry the software IDCT's buffer state
};

// Drop levels of a FlowState.
inline constexpr int32_t DROP_NONE = 0;
inline constexpr int32_t DROP_LATE = 1;       // the consumer may skip work
inline constexpr int32_t DROP_VERY_LATE = 2;  // the codec base drops, flushes and passes the drop on

// CurrTime values without a running clock: the packet's own RefTime is the
// present.
inline constexpr Tick FLOW_TIME_SHOW_UNCOUNTED = -2;  // show the frame without counting it as shown
inline constexpr Tick FLOW_TIME_NONE = -3;            // the clock has no time
inline constexpr Tick FLOW_TIME_SYNCING = -4;         // synchronising after an open or a seek

// The delivery state passed with every packet; the consumer reads it but
// does not keep it.
struct FlowState {
  int32_t DropLevel;  // DROP_*
  Tick CurrTime;      // the clock's play time; negative: no running time
};

// Accepts a packet. packet NULL: no packet comes with the call (end of the
// stream, a poll by a producer holding its next packet back, or a drop
// notice). Answers 0 when the packet was taken (used or dropped),
// ERR_BUFFER_FULL when it must be offered again later, or an error the
// producer passes on.
using PacketProcessFn = ErrorCode (*)(Node* consumer, const Packet* packet, const FlowState* state);

// --- packet formats -------------------------------------------------------------

// PacketFormat Type.
inline constexpr int32_t PACKET_NONE = 0;
inline constexpr int32_t PACKET_VIDEO = 1;
inline constexpr int32_t PACKET_AUDIO = 2;
inline constexpr int32_t PACKET_SUBTITLE = 3;  // packets of other kinds

// AudioFormat Flags.
inline constexpr int32_t AF_SWAPPED_CHANNELS = 0x01;  // the two channels in exchanged order
inline constexpr int32_t AF_PLANAR = 0x02;            // one plane per channel (Data[i] = channel i)
inline constexpr int32_t AF_UNSIGNED = 0x04;
inline constexpr int32_t AF_LEFT_ONLY = 0x08;         // destination: only the first source channel
inline constexpr int32_t AF_RIGHT_ONLY = 0x10;        // destination: only the second source channel
inline constexpr int32_t AF_FRAMED = 0x20;            // every packet holds exactly one access unit
inline constexpr int32_t AF_BYTE_SWAPPED = 0x40;
// The container starts the presentation after the first access unit: its
// decoded sound only primes the decoder (an MP4 audio edit list that starts
// after the first sample, as encoders write for their start-up delay).
inline constexpr int32_t AF_PRIMING = 0x80;
inline constexpr int32_t AF_PLAIN16 = 0x1000;         // the PCM converter's plain 16-bit path

// Wave format tags used by the helpers; tags above 0xFFFF are the
// program's own.
inline constexpr int32_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr int32_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;  // floating-point samples: no codec plays them
inline constexpr int32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// A container's four-character code of a compression no wave tag names
// (an AIFF-C type; its first character in the low byte) stands as the tag
// as it is: its top byte, a character, sets it apart from the wave tags and
// the program's own.
inline constexpr bool AudioTagIsFourCC(int32_t tag) { return static_cast<uint32_t>(tag) > 0xFFFFFFu; }

// The audio part of a stream description.
struct AudioFormat {
  int32_t FormatTag;    // wave format tag (WAVE_FORMAT_PCM = 1) or a private tag
  int32_t Channels;
  int32_t SampleRate;   // Hz
  int32_t BlockAlign;   // bytes per block (PCM: bytes per sample frame)
  int32_t Flags;        // AF_*
  int32_t Bits;         // bits per sample
  int32_t FracBits;     // position of the binary point in a sample
  int32_t ChannelMask;  // speaker mask
};

// The subtitle part.
struct SubtitleFormat {
  uint32_t FourCC;  // subtitle coding
};

// The description of one stream: the same record on every pin, in every
// demuxer stream and in the network record streams.
struct PacketFormat {
  int32_t Type;         // PACKET_*
  int32_t ByteRate;     // average bytes per second of the compressed stream; 0 unknown
  Fraction PacketRate;  // packets (frames) per second; 0/0 unknown
  // Codec set-up data (bitmap-info tail, wave-format extra bytes, decoder
  // configuration record, palette). ExtraLength >= 0: the format owns the
  // block (freed by Packet_FormatClear, duplicated by Packet_FormatCopy);
  // negative: Extra is borrowed, neither freed nor duplicated.
  void* Extra;
  int32_t ExtraLength;
  union {
    VideoFormat Video;
    AudioFormat Audio;
    SubtitleFormat Subtitle;
  };
};

static_assert(std::is_standard_layout_v<PacketFormat> && std::is_trivially_copyable_v<PacketFormat>);
static_assert(std::is_standard_layout_v<Packet> && std::is_trivially_copyable_v<Packet>);
static_assert(sizeof(void*) != 4 || (sizeof(PacketFormat) == 80 && sizeof(Packet) == 44 && sizeof(FlowState) == 8),
              "the 32-bit build keeps the records' own sizes");

// --- pins ------------------------------------------------------------------------

// Joins an output pin to an input pin (either node may be NULL): each pin
// is pointed at the other (a pin that already holds its peer is not Set
// again), the output's format is set on the input (cleared there when
// refused) and the input's packet function is copied to the output.
// Answers the input's answer to the format (0 accepted).
ErrorCode Pin_Connect(Node* out, uint32_t outId, Node* in, uint32_t inId);
// Unlinks both ends and clears the input's format.
ErrorCode Pin_Disconnect(Node* out, uint32_t outId, Node* in, uint32_t inId);
// The packet function of every unconnected pin: refuses (ERR_BUFFER_FULL)
// a packet more than 40 ms ahead of a running clock, drops every other.
ErrorCode Flow_DefaultProcess(Node* consumer, const Packet* packet, const FlowState* state);

// --- format records ------------------------------------------------------------------

// Frees owned extra data and zeroes the record.
void Packet_FormatClear(PacketFormat* fmt);
// n > 0: Extra becomes an owned block of n bytes, keeping what fits of an
// owned block (new bytes zero); false, and nothing changed, when memory runs
// out. n <= 0: owned data is freed and Extra cleared. A palette that
// pointed into the old block follows it.
bool Packet_FormatSetExtra(PacketFormat* fmt, int32_t n);
// Deep copy: dst's owned data is freed, then dst becomes src with its own
// copy of src's owned extra data (a palette inside it re-aimed into the
// copy); borrowed extra data is shared. A NULL src clears. False when
// memory runs out (dst is then src without extra data).
bool Packet_FormatCopy(PacketFormat* dst, const PacketFormat* src);
// dst becomes PCM of the given bits at src's rate with src's channels (at
// most 2), normalised. dst may be src.
void Packet_FormatSetPcm(PacketFormat* dst, const PacketFormat* src, int32_t bits);
// Brings a bitmap- or wave-style description into canonical form.
void Packet_FormatNormalize(PacketFormat* fmt);
// Completes dst from src when both are of one type: rates, size, direction
// and aspect, channels, rate, bits and speaker mask, as far as dst lacks them.
void Packet_FormatFillMissing(PacketFormat* dst, const PacketFormat* src);

// --- comparison (false when either side is NULL or the types differ) -------------------

bool Packet_FormatEqual(const PacketFormat* a, const PacketFormat* b);
// Tag, channels, rate, flags, bits and fraction bits (not BlockAlign nor
// ChannelMask).
bool AudioFmt_Equal(const AudioFormat* a, const AudioFormat* b);
bool Packet_SubtitleEqual(const SubtitleFormat* a, const SubtitleFormat* b);
bool Packet_SameAudioRate(const PacketFormat* a, const PacketFormat* b);
// True when both are video, their Directions differ in a bit of mask, and b
// with a's Direction and Pitch (and width and height exchanged when the
// swap bits differ) equals a: the same picture asked for in another
// direction.
bool Packet_SameVideoMasked(const PacketFormat* a, const PacketFormat* b, int32_t mask);

// --- texts ----------------------------------------------------------------------------------

// The content type by which codec classes are chosen: "vcodec/I420",
// "acodec/0x0055", "subtitle/SRT". False, and the empty text, for other
// types. size in characters.
bool Packet_ContentType(const PacketFormat* fmt, char16_t* out, size_t size);
// The user-visible name of a format, from the language table (number
// 0x4400 under a FOURCC key) through anyNode's Context where it has one.
// False, and nothing written, for formats of no known type.
bool Packet_FormatDescribe(const PacketFormat* fmt, char16_t* out, size_t size, const void* anyNode);

// --- codec classes --------------------------------------------------------------------------

inline constexpr FourCC FLOW_CLASS = FOURCC("FLOW");

// Classes derived from baseId whose content-type list names the format's
// content type. With list: appends their ids best first and answers 0;
// without: answers the best (0 when none).
FourCC Codec_FindClasses(const void* anyNode, Array* list, FourCC baseId, const PacketFormat* fmt);
FourCC Codec_FindFlowClasses(const void* anyNode, Array* list, const PacketFormat* fmt);
// True when the codec's own class has a content-type list naming the
// format's content type.
bool Codec_AcceptsFormat(Node* codec, const PacketFormat* fmt);
