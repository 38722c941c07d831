// Demuxer bases for files that hold one elementary stream and no container.
//
// RAWA (raw audio: MPEG audio, AAC with ADTS, AMR) reads the file's ID3
// tags, makes one audio stream and cuts the data after the ID3v2 tag into
// packets of up to 4 KB, each a piece of one input block. The decoder finds
// the frames; the base only times the packets from the byte position.
//
// RAWI (one picture: PNG, JPEG, TIFF, BMP) makes one video stream and sends
// the whole file as one packet, which stays on screen at least 5 s.
//
// Both bases are abstract: a subclass is a class block that names the base
// as parent and sets the constant of parameter RAW_FORMAT_CODEC (RAWA: the
// stream's audio format tag; RAWI: the picture decoder's FOURCC, upper-cased
// by the base), besides its content types, extensions and probe.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/demux/demux.h"

inline constexpr FourCC RAW_AUDIO_CLASS = FOURCC("RAWA");
inline constexpr FourCC RAW_IMAGE_CLASS = FOURCC("RAWI");

// Parameter whose class constant (META_CONST) names the codec.
inline constexpr uint32_t RAW_FORMAT_CODEC = 0x200;

// Packets of raw audio are at most this long.
inline constexpr int32_t RAW_AUDIO_PACKET = 4096;
// A picture is gathered in one buffer: of the file's size up to this cap (a
// larger picture ends its stream with ERR_OUT_OF_MEMORY, never allocated),
// or of RAW_IMAGE_UNKNOWN_SIZE bytes when the size is unknown (the rest is
// cut off).
inline constexpr int32_t RAW_IMAGE_LIMIT = 64 << 20;
inline constexpr int32_t RAW_IMAGE_UNKNOWN_SIZE = 1 << 20;

struct RawAudioFormat {
  Demuxer Base;
  filepos_t SeekPos;    // the last timing reference: DataStart after the tags, then each seek's target
  Tick SeekTime;        // the time at SeekPos (TICK_NOT_SET after a seek to 0 or before); class default 1
  int32_t UseSeekTime;  // class default 1: packets are timed from the last seek only, never from the byte rate
};
static_assert(std::is_standard_layout_v<RawAudioFormat>);

// Readers of raw video byte streams (MPEG video, H.264) share this head:
// the data goes on as it lies in the input blocks, one block a packet, and
// the decoder finds the pictures.
struct RawVideoFormat {
  Demuxer Base;
  filepos_t SeekPos;  // where the last seek landed (0 after the open)
  Tick SeekTime;      // the time given to the block that starts at SeekPos
};
static_assert(std::is_standard_layout_v<RawVideoFormat>);

struct RawImageFormat {
  Demuxer Base;
  int32_t BytesRead;  // of the picture, in the stream's WorkBuffer
  int32_t Sent;       // the picture went out: what follows it is no picture of its own
  int32_t TooLarge;   // the picture is larger than RAW_IMAGE_LIMIT
};
static_assert(std::is_standard_layout_v<RawImageFormat>);

// --- raw audio --------------------------------------------------------------------------

// Init member: the file's tags (Id3_ReadFileTags), then the stream with the
// class's format tag and no rates (the decoder fills them in).
ErrorCode Format_RawAudioInit(RawAudioFormat* raw);
// For subclasses that know the stream: adds and commits the one audio stream
// (fragmented, untimed by lateness) and marks the header parsed, also when
// the stream cannot be added.
ErrorCode Format_RawAudioAddStream(RawAudioFormat* raw, int32_t formatTag, int32_t sampleRate, int32_t channels,
                                   int32_t byteRate);
// ReadFrame member: up to RAW_AUDIO_PACKET bytes of the current block. The
// packet at DataStart has time 0; later ones are timed by their position
// and the stream's byte rate when UseSeekTime is off and the rate is known,
// else SeekTime at SeekPos and untimed after it.
ErrorCode Format_RawAudioReadFrame(RawAudioFormat* raw, FormatReader* reader, QueueEntry* entry);
// Seek member: a time needs the stream's byte rate (ERR_NOT_SUPPORTED
// without it, except for a time of 0 or less, which goes to DataStart).
ErrorCode Format_RawAudioSeek(RawAudioFormat* raw, Tick time, filepos_t position, bool exact);
// PacketSent member: the base's, then the stream's format is completed
// with the byte rate its decoder measured (Format_RawAudioByteRate).
void Format_RawAudioSent(RawAudioFormat* raw, DemuxStream* stream);
// The stream's byte rate; while the stream has none, the rate its decoder
// measured (Format_RawConsumerByteRate) completes the stream's format, and
// an unknown duration becomes the data after DataStart at that rate. 0
// while neither knows it.
int32_t Format_RawAudioByteRate(RawAudioFormat* raw);

// --- both raw kinds -------------------------------------------------------------------------

// The byte rate the consumer of stream 0 knows for its input: a decoder of
// a raw stream writes the rate it found in the frames to its input format.
// 0 when unknown or when the stream has no consumer.
int32_t Format_RawConsumerByteRate(const Demuxer* demuxer);

// --- raw video ---------------------------------------------------------------------------

// ReadPacket member of raw video readers (the demuxer is a RawVideoFormat):
// the rest of the current input block goes to stream 0 as one packet, timed
// SeekTime when it starts at SeekPos, 0 when it starts at position 0, else
// untimed.
ErrorCode Mpeg1_ReadPacket(Demuxer* demuxer, FormatReader* reader);
// Adds and commits the one video stream of a raw video reader (FOURCC
// fourcc, packets not aligned to frames, blocks handed on as they are),
// with no seek yet, and marks the header parsed. The stream, or NULL when
// it could not be added.
DemuxStream* Format_RawVideoOpen(RawVideoFormat* raw, FourCC fourcc);
// Seek member of raw video readers: a time needs the byte rate the stream's
// consumer knows (ERR_NOT_SUPPORTED without it; a time of 0 or less goes to
// the start), a file position is timed by it (time 1 without it).
ErrorCode Mpeg1_SeekStream(RawVideoFormat* raw, Tick time, filepos_t position, bool exact);

// --- single picture ------------------------------------------------------------------------

ErrorCode Format_RawImageInit(RawImageFormat* image);
// Seek member: only to the start (a time or a position of 0).
ErrorCode Format_RawImageSeek(RawImageFormat* image, Tick time, filepos_t position, bool exact);
// ReadPacket member: the picture is read by Format_RawImageSend; answers 0.
ErrorCode Format_RawImageReadPacket(RawImageFormat* image, FormatReader* reader);
// ReadFrame member: never used; ERR_INVALID_PARAM.
ErrorCode Format_RawImageReadFrame(RawImageFormat* image, FormatReader* reader, QueueEntry* entry);
// SendStream member: gathers the picture from the reader's blocks and sends
// it as one packet at time 0.
ErrorCode Format_RawImageSend(RawImageFormat* image, DemuxStream* stream);
// PacketSent member: frees the picture's buffer.
void Format_RawImageSent(RawImageFormat* image, DemuxStream* stream);

// The class constant of RAW_FORMAT_CODEC of a picture class, upper-cased
// (ASCII letters only): the FOURCC of its decoder.
FourCC Format_RawImageCodec(const NodeClass* record);

// Class blocks of RAWA and RAWI (abstract, parent FMTB); the built-in class
// list registers them.
extern const MetaEntry g_RawFormatClasses[];
