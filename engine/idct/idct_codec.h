// The IDCT-driving codec base CCID (type IdctCodec, parent SCDC, abstract):
// the base of the block-based video decoders. It holds the IDCT node, tells
// it the frame geometry, times and presents frames, handles dropping and
// flushing, can gather partial frames until a whole one is found, and
// moves every decoded frame over when the IDCT is replaced, so decoding
// goes on without a key frame. A decoder supplies the members below.
//
// All calls come from the player's process thread; no lock is taken.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "engine/idct/idct.h"

inline constexpr FourCC IDCT_CODEC_CLASS = FOURCC("CCID");

// Parameters (besides FLOW_FLUSH and FLOW_OWNER).
inline constexpr uint32_t IDCT_CODEC_INPUT = 0x100;   // input pin; | PARAM_PIN_FORMAT its format
inline constexpr uint32_t IDCT_CODEC_IDCT = 0x101;    // node derived from IDCT
inline constexpr uint32_t IDCT_CODEC_APPEND = 0x102;  // bool: a packet may be appended while a frame waits

struct IdctCodec;
// Timed packets the gathered input remembers (the oldest is forgotten).
inline constexpr int32_t IDCT_CODEC_PACKET_TIMES = 8;

struct IdctCodecMembers {
  // The input format changed (or was cleared): set up or free decoder state.
  ErrorCode (*UpdateInput)(IdctCodec* codec);
  void (*BuffersChanged)(IdctCodec* codec);  // BufCount was read back
  ErrorCode (*FormatChanged)(IdctCodec* codec);  // the frame geometry changed
  void (*Flush)(IdctCodec* codec);
  void (*AfterFlush)(IdctCodec* codec);
  // Decodes one frame. time: the packet's RefTime when a frame comes per
  // packet; with gathered input (PF_UNALIGNED) FrameTime, and the word
  // carries no time of its own. A frame ready to be shown sets Present
  // (and DecodeTime).
  ErrorCode (*DecodeFrame)(IdctCodec* codec, const uint8_t* data, int32_t length, Tick time);
  // Gathered input: true when a whole frame starts at Buffer + ReadPos;
  // its length goes to FrameLength.
  bool (*FindFrame)(IdctCodec* codec);
  // The input ended: a reference picture the decoder still holds back for
  // reordering becomes the one to show (Present, DecodeTime, the IDCT's
  // shown buffer); true when there was one. NULL: nothing is held back.
  bool (*Drain)(IdctCodec* codec);
};

struct IdctCodec {
  Node Base;
  IdctCodecMembers M;
  int32_t BufNeeded;  // buffers the decoder needs
  int32_t BufWanted;  // buffers it would like
  Tick DropTol;       // from the advanced settings
  Idct* Idct_;
  VideoFormat Format;  // of the frames
  int32_t BufWidth, BufHeight;
  int32_t BufCount;  // as granted
  int32_t Mode;
  Pin In;
  PacketProcessFn InProcess;
  // Its pixel flags steer the codec: PF_UNALIGNED frames must be found in
  // gathered data, PF_FRAME_TIMES frames are shown with their own
  // packet's time, and PF_NO_PREROTATE, PF_STILL and PF_BLIT_HINT pass on
  // into the frames.
  PacketFormat InFormat;
  int32_t Present;  // buffer waiting to be shown, -1 none
  int32_t Late;     // the drop level handed to Send
  Tick CurrTime;
  Tick FrameTime;   // of the frame being decoded
  Tick DecodeTime;  // kept with the buffer shown next (differs from FrameTime when frames are reordered)
  // The decoder times its pictures itself (from the stream's own time
  // stamps, in DecodeTime) where the input's packets do not.
  int32_t PictureTimes;
  int32_t NeedKey;
  int32_t AllowAppend;
  Pin Owner;
  Tick FrameDuration;
  // Gathered input (grows by 32 KB steps).
  uint8_t* Buffer;
  int32_t BufferLength, BufferCapacity, ReadPos;
  int32_t FrameLength;  // set by FindFrame
  int32_t TimePending;  // the frame being decoded has its own packet's time
  // The timed packets in the gathered input whose time no frame has taken
  // yet: where each one's bytes start (from Buffer) and its time. A frame
  // takes the time of the packet it starts in, as a PES time stamp belongs
  // to the first frame that starts in its packet.
  struct TimedPacket {
    int32_t Start;
    Tick Time;
  };
  int32_t PacketTimeCount;
  TimedPacket PacketTimes[IDCT_CODEC_PACKET_TIMES];
  int32_t RepeatCount;
  int32_t OwnsIdct;  // the IDCT was made by the synchronous Open and is referenced
  // Set by decoders whose gathered frames are whole up to the next frame's
  // start: at the end of the stream (a missing packet) what is gathered
  // after the last frame found is decoded and shown as the last frame.
  int32_t EndEndsFrame;
  // Decoders with B-pictures: pictures decoded since the input or the
  // last discontinuity (the IDCT frame number; the decoder counts), and
  // the two reference pictures (I or P) in buffers 0 and 1
  // (Codec_IdctStartReference).
  int32_t FrameCount;
  Tick RefTime[2];     // of the reference in each buffer; -1 unknown
  int32_t RefRun;      // references started since the last B-picture
  int32_t ShownEarly;  // the newest reference was shown as it was decoded
  // Packets that do not time their own pictures: the time of the frame
  // decoded last, and the time the picture waiting to be presented is given
  // (the decoded frame's; a frame later for the reference held back to the
  // end).
  Tick DecodedTime;
  Tick PresentTime;
  // Set at each discontinuity; the decoder clears it at its next intra
  // picture, and until then tells the IDCT of every picture it cannot
  // decode (Codec_IdctDropNone).
  int32_t Resync;
};
static_assert(std::is_standard_layout_v<IdctCodec>);

ErrorCode Codec_IdctCreate(IdctCodec* codec);
void Codec_IdctDestroy(IdctCodec* codec);
// Called by the decoder when its frame geometry is known or changes.
[[nodiscard]] ErrorCode Codec_SetIdctFormat(IdctCodec* codec, uint32_t pixelFlags, int32_t width, int32_t height,
                                            int32_t bufWidth, int32_t bufHeight, int32_t aspect, bool force);
[[nodiscard]] ErrorCode Codec_IdctSetBufCount(IdctCodec* codec, int32_t count);
// Sets or clears mode bits. An IDCT that refuses the new mode is to be
// replaced: ERR_INCOMPATIBLE when the owner agreed, else ERR_NOT_SUPPORTED.
[[nodiscard]] ErrorCode Codec_IdctSetMode(IdctCodec* codec, int32_t bits, bool set);
// Reads BufCount back; ERR_OUT_OF_MEMORY (the IDCT's buffers released)
// when fewer than BufNeeded were granted for a known size.
[[nodiscard]] ErrorCode Codec_IdctCheckBuffers(IdctCodec* codec);
[[nodiscard]] ErrorCode Codec_IdctConfigure(IdctCodec* codec);
// Takes another IDCT (NULL: none), copying every frame of the old one.
[[nodiscard]] ErrorCode Codec_IdctAttach(IdctCodec* codec, Idct* idct);
void Codec_IdctFlush(IdctCodec* codec);
// Asks the owner to rebuild the chain with another decoder for this
// codec's input (the owner pin's param set with the codec's input pin);
// true when it accepted.
bool Codec_IdctOwnerReplaces(IdctCodec* codec);
// Tells the IDCT that a picture is dropped and nothing is shown for it.
void Codec_IdctDropNone(IdctCodec* codec);
// A reference picture starts in buffer slot (0 or 1) at time. With three
// buffers the display
// runs one reference behind (B-pictures come between), so the previous
// reference is shown now (none for the first after a discontinuity), unless
// it was shown already (ShownEarly); with fewer the new one is shown at once. Sets
// Present and DecodeTime for the picture shown; a hidden picture shows
// none. True when the new reference is held back to be shown later.
bool Codec_IdctStartReference(IdctCodec* codec, int32_t slot, Tick time, bool hidden);
// The reference times are forgotten and their run starts again (the
// frame finder's reset).
void Codec_IdctForgetReferences(IdctCodec* codec);
// The input pin's packet function.
ErrorCode Codec_IdctInputProcess(Node* node, const Packet* packet, const FlowState* state);
// The SCDC slots.
ErrorCode Codec_IdctOpen(Node* node, const PacketFormat* format);
ErrorCode Codec_IdctSend(Node* node, const Packet* packet);
ErrorCode Codec_IdctReceive(Node* node, const Packet** packet, const PacketFormat** format);

extern const MetaEntry g_IdctCodecClass[];
