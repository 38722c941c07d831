/*
 * Takes packets as a sound or video device would, refuses those that come too early and adds up
 * the rest. Both classes run the same code and are told apart by MediaType, a default in their
 * class block that decides which formats Accepts lets in and whether bytes or frames are counted.
 * A caller sets a format through SetInputFormat, fetches NullOutput_Process through GetProcess and
 * then hands it packets. Setting a format also restarts both counters.
 */
#include "engine/output/null_output.h"

#include <cstring>

namespace {

// PACKET_NONE passes for either class, so an input can be disconnected without an error.
bool Accepts(const NullOutput* n, const PacketFormat* f) {
  switch (f->Type) {
    case PACKET_NONE: return true;
    case PACKET_AUDIO: return n->MediaType == PACKET_AUDIO && f->Audio.FormatTag == WAVE_FORMAT_PCM;
    case PACKET_VIDEO: return n->MediaType == PACKET_VIDEO && !PixFmt_IsCompressed(&f->Video.Pixel);
    default: return false;
  }
}

ErrorCode SetInputFormat(NullOutput* n, uint32_t, const void* data, size_t size) {
  if (const ErrorCode e = Flow_SetFormat(&n->InputFormat, data, size)) return e;
  n->Total = 0;
  n->Dropped = 0;
  if (Accepts(n, &n->InputFormat)) return ERR_NONE;
  // The format was stored before it was checked, so a refusal leaves the input with no format; the
  // earlier one is not restored.
  Packet_FormatClear(&n->InputFormat);
  return ERR_INVALID_DATA;
}

ErrorCode GetInputFormat(NullOutput* n, uint32_t, void* out, size_t size) {
  return Flow_GetFormat(&n->InputFormat, out, size);
}

ErrorCode GetProcess(NullOutput*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = NullOutput_Process;
  if (!out || size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, sizeof(fn));
  return ERR_NONE;
}

void DeleteNullOutput(NullOutput* n) { Packet_FormatClear(&n->InputFormat); }

// Counters wrap rather than overflow.
void Count(int32_t* counter, int32_t amount) {
  *counter = static_cast<int32_t>(static_cast<uint32_t>(*counter) + static_cast<uint32_t>(amount));
}

}  // namespace

ErrorCode NullOutput_Process(Node* node, const Packet* packet, const FlowState* state) {
  // The cast relies on Base being the first member of a standard-layout struct.
  auto* n = reinterpret_cast<NullOutput*>(node);
  const Tick now = state ? state->CurrTime : TICK_NOT_SET;
  // Nothing is queued here, so a null packet without a drop level has nothing to wait for and
  // succeeds at once.
  if (!packet) {
    if (state && state->DropLevel != DROP_NONE) Count(&n->Dropped, 1);
    return ERR_NONE;
  }
  // The difference is taken in 64 bits so that distant times cannot overflow. Refusing before
  // counting keeps a packet that is offered again from being counted twice.
  if (now >= 0 && static_cast<int64_t>(packet->RefTime) - now > FLOW_AHEAD_LIMIT) return ERR_BUFFER_FULL;
  if (now != FLOW_TIME_SHOW_UNCOUNTED) Count(&n->Total, n->MediaType == PACKET_AUDIO ? packet->Length : 1);
  return ERR_NONE;
}

// What both null outputs share.
#define NULL_OUTPUT_ENTRIES(mediaType)                                              \
  MetaSize<NullOutput>(), MetaPriority(NULL_OUTPUT_PRIORITY), MetaDelete<DeleteNullOutput>(), \
      META_DEFAULT(TYPE_INT, NullOutput, MediaType, (mediaType)),                   \
      META_STORE(OUTPUT_IN, TYPE_PIN, NullOutput, In),                              \
      MetaGet<GetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),                        \
      MetaSet<SetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),                        \
      MetaGet<GetInputFormat>(OUTPUT_OUT | PARAM_PIN_FORMAT),                       \
      MetaGet<GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),                           \
      META_STORE(OUTPUT_TOTAL, TYPE_INT, NullOutput, Total),                        \
      META_STORE(OUTPUT_DROPPED, TYPE_INT, NullOutput, Dropped)

const MetaEntry g_NullOutputClasses[] = {
    MetaClass(NULL_AUDIO_CLASS),
    MetaText(CTEXT_NAME, u"Null Audio"),
    NULL_OUTPUT_ENTRIES(PACKET_AUDIO),
    MetaEnd(AOUT_CLASS, true),

    MetaClass(NULL_VIDEO_CLASS),
    MetaText(CTEXT_NAME, u"Null Video"),
    NULL_OUTPUT_ENTRIES(PACKET_VIDEO),
    META_STORE(VOUT_PRIMARY, TYPE_BOOL, NullOutput, Primary),
    MetaOptions(VOUT_PRIMARY, POPT_NO_SET),
    MetaEnd(VOUT_CLASS),
};
