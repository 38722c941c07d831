// Codec base classes.
//
// SCDC adds three method slots for decoding without a pipeline: open with a
// format, send one packet, receive one result (the skin decodes its pictures
// this way). CODC is the base of every packet codec with one input and one
// output pin: a subclass supplies three function members (UpdateInput,
// Flush, Process) and the base does the pin work, the delivery loop towards
// the consumer, late-packet dropping and the synchronous SCDC slots.
//
// All calls of a pipeline come from the player's process thread; the base
// takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/graph/flow.h"

inline constexpr FourCC SCDC_CLASS = FOURCC("SCDC");
inline constexpr FourCC CODEC_CLASS = FOURCC("CODC");

// Parameters of CODC (besides FLOW_OWNER, FLOW_BUFFERED and FLOW_FLUSH).
// The pin sub-ids follow the pins: CODEC_INPUT | PARAM_PIN_FORMAT is the
// input format (Set applies it), CODEC_INPUT | PARAM_PIN_PROCESS the input's
// packet function (read-only: Codec_InputProcess while a format is
// accepted, else Flow_DefaultProcess), CODEC_OUTPUT | PARAM_PIN_FORMAT the
// output format and CODEC_OUTPUT | PARAM_PIN_PROCESS the consumer's function.
inline constexpr uint32_t CODEC_INPUT = 0x100;   // input pin
inline constexpr uint32_t CODEC_OUTPUT = 0x101;  // output pin
inline constexpr uint32_t CODEC_META = 0x102;    // MetaHook the codec may use to report tags

// Method table of SCDC: the node operations, then these.
struct SingleCodecVmt {
  NodeVmt Base;
  // Takes format as the input format.
  ErrorCode (*Open)(Node* codec, const PacketFormat* format);
  // Decodes one packet; its output waits for Receive.
  ErrorCode (*Send)(Node* codec, const Packet* packet);
  // The output of the last Send (ERR_NEED_MORE_DATA and NULLs when there is
  // none); *format is the output format when it changed since the last
  // report, else NULL. Both stay the codec's.
  ErrorCode (*Receive)(Node* codec, const Packet** packet, const PacketFormat** format);
};

inline const SingleCodecVmt* SingleCodec_Vmt(const Node* codec) {
  return reinterpret_cast<const SingleCodecVmt*>(codec->Vmt);
}

// Answers of the Process member besides 0 (an output is ready in
// PendingPacket): this one says that the output must be delivered at drop
// level 0 whatever the input's state. ERR_NEED_MORE_DATA or any other value:
// no output (the value is the answer to the producer).
inline constexpr int CODEC_SHOW_ALWAYS = 0x200;

struct Codec;
// The input format changed (or was cleared): set up or free decoder state.
// A failure refuses the format.
using CodecUpdateInputFn = ErrorCode (*)(Codec* codec);
// Drops decoder state that depends on earlier packets.
using CodecFlushFn = void (*)(Codec* codec);
// Called with a packet and its state to decode it, with (NULL, NULL) for the
// next output from data the codec still holds. Fills PendingPacket and
// OutFormat; a changed output format goes out by Codec_ReconnectOutput.
using CodecProcessFn = int (*)(Codec* codec, const Packet* packet, const FlowState* state);

struct Codec {
  Node Base;
  // Set by the subclass.
  CodecUpdateInputFn UpdateInput;
  CodecFlushFn Flush;
  CodecProcessFn Process;
  Pin In;                       // the producer (node, pin id)
  PacketProcessFn InProcess;    // the input pin's packet function
  PacketFormat InFormat;
  Pin Out;                      // the consumer (node, pin id)
  PacketProcessFn OutProcess;   // the consumer's packet function
  PacketFormat OutFormat;       // filled by the subclass
  Packet PendingPacket;         // the output Process produced, not yet delivered
  int32_t Pending;              // PendingPacket waits for delivery
  // Non-zero: packets at DROP_VERY_LATE are decoded like any other instead
  // of being dropped with a flush (a per-class default of the subclass).
  int32_t NoDrop;
  // Set whenever the output format was pushed to the consumer; cleared when
  // Receive reports the format.
  int32_t OutputChanged;
  MetaHook Meta;
  Pin Owner;
};
static_assert(std::is_standard_layout_v<Codec>);

// Constructor and destructor: both formats cleared and Flow_DefaultProcess
// in both packet-function fields; the destructor then calls UpdateInput once
// more without input format so that the subclass frees its state.
ErrorCode Codec_Create(Codec* codec);
void Codec_Destroy(Codec* codec);
// Get and Set overrides: the inherited operation first, then the pin formats.
ErrorCode Codec_Get(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Codec_Set(Node* node, uint32_t id, const void* data, size_t size);
// FLOW_BUFFERED: true when the class handles FLOW_RESEND.
ErrorCode Codec_GetBuffered(Codec* codec, uint32_t id, void* out, size_t size);
// FLOW_FLUSH: forgets pending output and calls Flush; formats are kept.
ErrorCode Codec_OnFlush(Codec* codec);
// The packet function of the input pin.
ErrorCode Codec_InputProcess(Node* node, const Packet* packet, const FlowState* state);
// Sets OutputChanged and pushes the output format to the consumer; answers
// the consumer's answer.
ErrorCode Codec_ReconnectOutput(Codec* codec);
// Applies InFormat: checks it against the class's content types, calls
// UpdateInput and pushes the output format. ERR_NOT_SUPPORTED for a format
// the class does not list, UpdateInput's failure, or the consumer's answer;
// after a failure both formats are cleared and the codec drops every packet.
ErrorCode Codec_UpdateInput(Codec* codec);
// The SCDC slots of CODC.
ErrorCode Codec_Open(Node* node, const PacketFormat* format);
ErrorCode Codec_Send(Node* node, const Packet* packet);
ErrorCode Codec_Receive(Node* node, const Packet** packet, const PacketFormat** format);

// Class block of SCDC and CODC (after FLOW's).
extern const MetaEntry g_CodecClasses[];
