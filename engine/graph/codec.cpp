#include "engine/graph/codec.h"

#include <cstring>

#include "framework/object/class.h"

namespace {

Codec* AsCodec(Node* node) { return reinterpret_cast<Codec*>(node); }

const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, CODEC_CLASS); }

// Offers a packet (or, with NULL, a notice) to the consumer.
ErrorCode Deliver(Codec* c, const Packet* packet, const FlowState* state) {
  const PacketProcessFn fn = c->OutProcess ? c->OutProcess : Flow_DefaultProcess;
  return fn(c->Out.Node_, packet, state);
}

void ForgetPending(Codec* c) {
  c->Pending = 0;
  c->PendingPacket.RefTime = TICK_NOT_SET;
  c->PendingPacket.Key = 0;
}

// Both formats cleared; the codec drops whatever it is offered.
void ResetFormats(Codec* c) {
  Packet_FormatClear(&c->InFormat);
  Packet_FormatClear(&c->OutFormat);
  c->InProcess = Flow_DefaultProcess;
  c->OutProcess = Flow_DefaultProcess;
}

// Asks Process for the next output of data it still holds: true when one is
// ready. One that must be shown whatever its lateness switches *used to
// show, a state of drop level 0 at the caller's time.
bool NextOutput(Codec* c, const FlowState* caller, FlowState* show, const FlowState** used) {
  const int r = c->Process(c, nullptr, nullptr);
  if (r == CODEC_SHOW_ALWAYS) {
    *show = FlowState{DROP_NONE, caller->CurrTime};
    *used = show;
    return true;
  }
  return r == 0;
}

ErrorCode NotSupportedOpen(Node*, const PacketFormat*) { return ERR_NOT_SUPPORTED; }
ErrorCode NotSupportedSend(Node*, const Packet*) { return ERR_NOT_SUPPORTED; }
ErrorCode NotSupportedReceive(Node*, const Packet** packet, const PacketFormat** format) {
  if (packet) *packet = nullptr;
  if (format) *format = nullptr;
  return ERR_NOT_SUPPORTED;
}

}  // namespace

ErrorCode Codec_Create(Codec* c) {
  ResetFormats(c);
  ForgetPending(c);
  return ERR_NONE;
}

void Codec_Destroy(Codec* c) {
  ResetFormats(c);
  if (c->UpdateInput) (void)c->UpdateInput(c);
}

ErrorCode Codec_Get(Node* node, uint32_t id, void* out, size_t size) {
  const ErrorCode result = Inherited(node)->Get(node, id, out, size);
  Codec* c = AsCodec(node);
  if (id == (CODEC_INPUT | PARAM_PIN_FORMAT)) return Flow_GetFormat(&c->InFormat, out, size);
  if (id == (CODEC_OUTPUT | PARAM_PIN_FORMAT)) return Flow_GetFormat(&c->OutFormat, out, size);
  return result;
}

ErrorCode Codec_Set(Node* node, uint32_t id, const void* data, size_t size) {
  const ErrorCode result = Inherited(node)->Set(node, id, data, size);
  if (id != (CODEC_INPUT | PARAM_PIN_FORMAT)) return result;
  Codec* c = AsCodec(node);
  if (const ErrorCode e = Flow_SetFormat(&c->InFormat, data, size)) return e;
  return Codec_UpdateInput(c);
}

ErrorCode Codec_GetBuffered(Codec* c, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  const int32_t buffered = Class_QueryMeta(Node_Class(&c->Base), FLOW_RESEND, META_EVENT) ? 1 : 0;
  std::memcpy(out, &buffered, sizeof(buffered));
  return ERR_NONE;
}

ErrorCode Codec_OnFlush(Codec* c) {
  ForgetPending(c);
  if (c->Flush) c->Flush(c);
  return ERR_NONE;
}

ErrorCode Codec_ReconnectOutput(Codec* c) {
  c->OutputChanged = 1;
  return Pin_Connect(&c->Base, CODEC_OUTPUT, c->Out.Node_, c->Out.Id);
}

ErrorCode Codec_UpdateInput(Codec* c) {
  ForgetPending(c);
  if (c->Flush) c->Flush(c);
  ErrorCode err = ERR_NONE;
  bool refused = false;
  if (c->InFormat.Type == PACKET_NONE) {
    // No input: the packet functions stay as they are.
  } else if (Codec_AcceptsFormat(&c->Base, &c->InFormat)) {
    c->InProcess = Codec_InputProcess;
  } else {
    ResetFormats(c);
    err = ERR_NOT_SUPPORTED;
    refused = true;
  }
  if (c->UpdateInput) {
    const ErrorCode r = c->UpdateInput(c);
    if (!refused && r != ERR_NONE) {
      err = r;
      ResetFormats(c);
    }
  }
  const ErrorCode answer = Codec_ReconnectOutput(c);
  return err != ERR_NONE ? err : answer;
}

ErrorCode Codec_InputProcess(Node* node, const Packet* packet, const FlowState* state) {
  Codec* c = AsCodec(node);
  const FlowState noState{DROP_NONE, TICK_NOT_SET};
  // Process sees the caller's state as it came: a call without packet and
  // state is the producer's poll, one with a state its end of stream (a
  // decoder then takes what it holds as complete).
  const FlowState* const given = state;
  if (!state) state = &noState;
  FlowState show{};
  const FlowState* used = state;

  // Outputs still waiting go first; a refusal keeps the same input waiting.
  while (c->Pending) {
    if (Deliver(c, &c->PendingPacket, used) == ERR_BUFFER_FULL) return ERR_BUFFER_FULL;
    if (!NextOutput(c, state, &show, &used)) c->Pending = 0;
  }
  used = state;

  if (state->DropLevel > DROP_LATE && !c->NoDrop) {
    ForgetPending(c);
    if (c->Flush) c->Flush(c);
    (void)Deliver(c, nullptr, state);
    return ERR_NONE;
  }

  const int r = c->Process(c, packet, packet ? state : given);
  if (r == CODEC_SHOW_ALWAYS) {
    show = FlowState{DROP_NONE, state->CurrTime};
    used = &show;
  } else if (r != 0) {
    if (packet) return r;
    return Deliver(c, nullptr, state);  // end of stream or a poll: the consumer hears of it
  }

  ErrorCode last = ERR_NONE;
  for (;;) {
    const ErrorCode answer = Deliver(c, &c->PendingPacket, used);
    if (answer == ERR_BUFFER_FULL) {
      c->Pending = 1;
      return packet ? last : ERR_BUFFER_FULL;
    }
    last = answer;
    if (answer == ERR_NONE && used->CurrTime == FLOW_TIME_SYNCING) {
      // Synchronising: one output is enough, and it carries no time.
      c->PendingPacket.RefTime = TICK_NOT_SET;
      return ERR_NONE;
    }
    if (!NextOutput(c, state, &show, &used)) {
      // The producer's end of stream goes on once the outputs it drained
      // are all delivered; else the consumer never hears of it and keeps
      // what it holds unplayed.
      if (!packet && last == ERR_NONE) return Deliver(c, nullptr, state);
      return last;
    }
  }
}

ErrorCode Codec_Open(Node* node, const PacketFormat* format) {
  Codec* c = AsCodec(node);
  if (const ErrorCode e = Flow_SetFormat(&c->InFormat, format, sizeof(PacketFormat))) return e;
  return Codec_UpdateInput(c);
}

ErrorCode Codec_Send(Node* node, const Packet* packet) {
  Codec* c = AsCodec(node);
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  const int r = c->Process(c, packet, &state);
  if (r != 0 && r != CODEC_SHOW_ALWAYS) return r;
  c->Pending = 1;
  return ERR_NONE;
}

ErrorCode Codec_Receive(Node* node, const Packet** packet, const PacketFormat** format) {
  Codec* c = AsCodec(node);
  const bool ready = c->Pending != 0;
  if (packet) *packet = ready ? &c->PendingPacket : nullptr;
  if (format) *format = ready && c->OutputChanged ? &c->OutFormat : nullptr;
  if (!ready) return ERR_NEED_MORE_DATA;
  c->OutputChanged = 0;
  c->Pending = 0;
  return ERR_NONE;
}

const MetaEntry g_CodecClasses[] = {
    MetaClass(SCDC_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaVmtSize<SingleCodecVmt>(),
    META_METHOD(SingleCodecVmt, Open, NotSupportedOpen),
    META_METHOD(SingleCodecVmt, Send, NotSupportedSend),
    META_METHOD(SingleCodecVmt, Receive, NotSupportedReceive),
    MetaEnd(FLOW_CLASS, true),

    MetaClass(CODEC_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Codec>(),
    MetaCreate<Codec_Create>(),
    MetaDelete<Codec_Destroy>(),
    META_METHOD(NodeVmt, Get, Codec_Get),
    META_METHOD(NodeVmt, Set, Codec_Set),
    META_METHOD(SingleCodecVmt, Open, Codec_Open),
    META_METHOD(SingleCodecVmt, Send, Codec_Send),
    META_METHOD(SingleCodecVmt, Receive, Codec_Receive),
    MetaGet<Codec_GetBuffered>(FLOW_BUFFERED),
    MetaEvent<Codec_OnFlush>(FLOW_FLUSH),
    META_STORE(FLOW_OWNER, TYPE_PIN, Codec, Owner),
    MetaName(CODEC_INPUT, u"Input"),
    MetaType(CODEC_INPUT, TYPE_PIN | TFLAG_INPUT),
    META_STORE(CODEC_INPUT, TYPE_PIN, Codec, In),
    META_STORE(CODEC_INPUT | PARAM_PIN_PROCESS, TYPE_FUNCTION, Codec, InProcess),
    MetaOptions(CODEC_INPUT | PARAM_PIN_PROCESS, POPT_NO_SET),
    MetaName(CODEC_OUTPUT, u"Output"),
    MetaType(CODEC_OUTPUT, TYPE_PIN | TFLAG_OUTPUT),
    META_STORE(CODEC_OUTPUT, TYPE_PIN, Codec, Out),
    META_STORE(CODEC_OUTPUT | PARAM_PIN_PROCESS, TYPE_FUNCTION, Codec, OutProcess),
    MetaName(CODEC_META, u"Meta"),
    MetaType(CODEC_META, TYPE_META),
    META_STORE(CODEC_META, TYPE_META, Codec, Meta),
    MetaEnd(SCDC_CLASS),
};
