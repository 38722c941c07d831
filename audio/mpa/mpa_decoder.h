// MPEG audio in the pipeline:
//   MP3D  the codec node (parent CODC): compressed MPEG audio packets in,
//         planar 32-bit PCM with 27 fraction bits out, one frame per output
//         packet, delivered straight from the engine's planes;
//   MP3_  the reader of elementary MPEG audio files (parent RAWA), which
//         takes duration and seek points from a Xing or VBRI header.
#pragma once

#include <cstdint>
#include <type_traits>

#include "audio/mpa/mpa_engine.h"
#include "engine/graph/codec.h"
#include "engine/readers/raw_format.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC MPA_DECODER_CLASS = FOURCC("MP3D");
inline constexpr FourCC MPA_FILE_CLASS = FOURCC("MP3_");

// Frames a changed sample rate or channel count must last before the output
// format follows it (after the first frame of a stream): FormatHold + 1.
inline constexpr int32_t MPA_FORMAT_HOLD = 16;
// When the buffered input holds no frame and grows beyond MPA_INPUT_LIMIT,
// only its last MPA_INPUT_KEEP bytes are kept.
inline constexpr int32_t MPA_INPUT_LIMIT = 64 * 1024;
inline constexpr int32_t MPA_INPUT_KEEP = 4 * 1024;

struct MpegAudioDecoder {
  Codec Base;
  ByteBuffer InputBuffer;  // compressed bytes not yet decoded
  int32_t GrowBlock;       // growth step of InputBuffer (4096 on low-memory devices, else 16384)
  int32_t BytesAhead;      // bytes buffered before the current timed input packet
  int32_t SkipFrames;      // frames still to decode and throw away (1 after a flush in mid-stream)
  int32_t Started;         // a frame went out since the input format was set
  int32_t TicksPerByte;    // 2^26 / ByteRate (ticks x 4096 per byte); 0 when unknown
  int32_t FormatHold;      // frames that may still be dropped before the output format changes
  Tick PendingTime;        // time of the next delivered frame; negative: none
  int32_t TimeArmed;       // PendingTime still has to be moved back by BytesAhead
  int32_t Scratch[MPA_SCRATCH_WORDS];
  MpegAudioState Engine;
};
static_assert(std::is_standard_layout_v<MpegAudioDecoder>);

struct MpegAudioFile {
  RawAudioFormat Base;
  int32_t HasVbrHeader;
  int32_t FrameCount;
  int32_t DataBytes;           // the Xing/VBRI figure, else the file's size after the ID3v2 tag
  int32_t TocValid;
  uint8_t Toc[100];            // Xing table of contents: byte position / 256 at each percent
  int32_t VbriEntries;         // entries of VbriTable
  int32_t VbriFramesPerEntry;
  int32_t* VbriTable;          // byte counts of the VBRI seek entries (owned), NULL when none
};
static_assert(std::is_standard_layout_v<MpegAudioFile>);

// The decoder's members (CODC contract).
ErrorCode MpaDecoder_Create(MpegAudioDecoder* node);
void MpaDecoder_Destroy(MpegAudioDecoder* node);
ErrorCode MpaDecoder_UpdateInput(Codec* codec);
void MpaDecoder_Flush(Codec* codec);
int MpaDecoder_Process(Codec* codec, const Packet* packet, const FlowState* state);

// The file reader's members.
ErrorCode MpaFile_Init(MpegAudioFile* file);
void MpaFile_Done(MpegAudioFile* file);
ErrorCode MpaFile_Seek(MpegAudioFile* file, Tick time, filepos_t position, bool exact);
// Where a seek to time lands by the file's VBRI table or Xing table of
// contents (time within 0 < time <= Duration); -1 when neither applies and
// the byte rate decides.
filepos_t MpaFile_SeekPosition(const MpegAudioFile* file, Tick time);

// Class blocks of MP3D (after CODC's) and MP3_ (after RAWA's).
extern const MetaEntry g_MpegAudioClasses[];
