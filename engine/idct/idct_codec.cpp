#include "engine/idct/idct_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/graph/pixel_format.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"

namespace {

constexpr int32_t kBufferGrowth = 0x8000;
// Input pixel flags handed on into the frames.
constexpr uint32_t kPassedOnFlags = PF_NO_PREROTATE | PF_STILL | PF_BLIT_HINT;

IdctCodec* AsCodec(Node* node) { return reinterpret_cast<IdctCodec*>(node); }
Node* IdctNode(IdctCodec* c) { return c->Idct_ ? &c->Idct_->Base : nullptr; }

int OnAdvancedChanged(void* data) {
  auto* c = static_cast<IdctCodec*>(data);
  if (Platform* p = Platform_Of(c); p && p->Advanced) c->DropTol = Node_GetInt(p->Advanced, ADVP_DROP_TOL);
  return 0;
}

void ReleaseIdctFormat(Node* idct) {
  if (idct) (void)Node_Set(idct, IDCT_FORMAT, nullptr, 0);
}

// Forgets the references: the next frame must be a key frame.
void ResetReferences(IdctCodec* c) {
  c->FrameTime = TICK_NOT_SET;
  c->NeedKey = 1;
  c->Present = -1;
  c->FrameCount = 0;
  c->Resync = 1;
  if (c->Idct_ && c->Idct_->M.Invalidate) c->Idct_->M.Invalidate(c->Idct_);
  if (c->M.Flush) c->M.Flush(c);
}

bool OwnTimes(const IdctCodec* c) {
  return (c->InFormat.Video.Pixel.Flags & PF_FRAME_TIMES) != 0 || c->PictureTimes;
}

// After a decode at time decoded: the time of the picture it left to
// present. Frames come in decode order with decode times (or counted
// times); a picture shown once its successor is decoded takes that
// successor's decode time, which is its own presentation time (gathered
// input has already moved FrameTime on to the next frame).
void NotePresentTime(IdctCodec* c, Tick decoded) {
  c->DecodedTime = decoded;
  if (c->Present >= 0 && !OwnTimes(c)) c->PresentTime = decoded;
}

// Hands the waiting frame to the IDCT's output.
ErrorCode SendPresent(IdctCodec* c) {
  if (!c->Idct_ || !c->Idct_->M.Send) return ERR_NONE;
  const FlowState state{c->Late, c->CurrTime};
  return c->Idct_->M.Send(c->Idct_, OwnTimes(c) ? c->DecodeTime : c->PresentTime, &state);
}

ErrorCode DropFrame(IdctCodec* c, const FlowState* state) {
  if (!c->Idct_ || !c->Idct_->M.DropFrame) return ERR_NONE;
  return c->Idct_->M.DropFrame(c->Idct_, state, 0);
}

// Appends bytes to the gathered input; false when out of memory.
bool Append(IdctCodec* c, const void* data, int32_t length) {
  if (length <= 0) return true;
  if (c->ReadPos > 0) {
    c->BufferLength -= c->ReadPos;
    std::memmove(c->Buffer, c->Buffer + c->ReadPos, static_cast<size_t>(c->BufferLength));
    for (int32_t i = 0; i < c->PacketTimeCount; ++i) c->PacketTimes[i].Start -= c->ReadPos;
    c->ReadPos = 0;
  }
  if (c->BufferLength + length > c->BufferCapacity) {
    const int64_t want = (int64_t{c->BufferLength} + length + kBufferGrowth - 1) / kBufferGrowth * kBufferGrowth;
    if (want > INT32_MAX) return false;
    auto* grown = static_cast<uint8_t*>(std::realloc(c->Buffer, static_cast<size_t>(want)));
    if (!grown) return false;
    c->Buffer = grown;
    c->BufferCapacity = static_cast<int32_t>(want);
  }
  std::memcpy(c->Buffer + c->BufferLength, data, static_cast<size_t>(length));
  c->BufferLength += length;
  return true;
}

// Forgets the oldest count timed packets.
void DropPacketTimes(IdctCodec* c, int32_t count) {
  c->PacketTimeCount -= count;
  std::memmove(c->PacketTimes, c->PacketTimes + count, sizeof(c->PacketTimes[0]) * c->PacketTimeCount);
}

void AppendPacket(IdctCodec* c, const Packet* packet) {
  const int32_t before = c->BufferLength - c->ReadPos;
  if (!Append(c, packet->Data[0], packet->Length) || packet->RefTime < 0 || packet->Length <= 0) return;
  if (c->PacketTimeCount == IDCT_CODEC_PACKET_TIMES) DropPacketTimes(c, 1);
  c->PacketTimes[c->PacketTimeCount++] = {c->ReadPos + before, packet->RefTime};
}

// The time of the frame at the read position: that of the last timed
// packet that starts at or before it (the packets before it are done
// with); none when no timed packet started since the last frame.
void TakePacketTime(IdctCodec* c) {
  int32_t taken = 0;
  c->TimePending = 0;
  while (taken < c->PacketTimeCount && c->PacketTimes[taken].Start <= c->ReadPos) {
    c->FrameTime = c->PacketTimes[taken++].Time;
    c->TimePending = 1;
  }
  DropPacketTimes(c, taken);
}

// Decodes the gathered frame of length bytes at the read position and
// consumes it.
ErrorCode DecodeGatheredFrame(IdctCodec* c, int32_t length, const FlowState* state) {
  TakePacketTime(c);
  if (c->CurrTime >= 0 && (c->FrameTime < 0 || (!c->FrameDuration && !c->TimePending))) c->FrameTime = c->CurrTime;
  c->Late = c->FrameTime >= 0 && c->CurrTime >= 0 && c->FrameTime < c->CurrTime - c->DropTol;
  length = std::clamp(length, 0, c->BufferLength - c->ReadPos);
  ErrorCode r = ERR_NONE;
  if (state->DropLevel < DROP_VERY_LATE) {
    r = c->M.DecodeFrame ? c->M.DecodeFrame(c, c->Buffer + c->ReadPos, length, c->FrameTime) : ERR_NOT_SUPPORTED;
    NotePresentTime(c, c->FrameTime);
  } else {
    (void)DropFrame(c, nullptr);
  }
  c->ReadPos += length;
  if (c->FrameTime >= 0) c->FrameTime += c->FrameDuration * (c->RepeatCount + 1);
  c->RepeatCount = 0;
  c->TimePending = 0;
  return r;
}

// The end of the stream for a decoder with EndEndsFrame: the frames still
// gathered, the last one ended by the end of the input, each shown before
// the next is decoded. ERR_BUFFER_FULL when a picture waits to be shown.
ErrorCode DecodeGatheredAtEnd(IdctCodec* c, const FlowState* state) {
  if (!c->EndEndsFrame || !(c->InFormat.Video.Pixel.Flags & PF_UNALIGNED) || !c->M.FindFrame) return ERR_NONE;
  while (c->BufferLength > c->ReadPos) {
    const bool found = c->M.FindFrame(c);
    (void)DecodeGatheredFrame(c, found ? c->FrameLength : c->BufferLength - c->ReadPos, state);
    if (!found) {
      // Nothing is left for the finder: it starts afresh on what comes next.
      c->BufferLength = c->ReadPos = c->PacketTimeCount = 0;
      if (c->M.AfterFlush) c->M.AfterFlush(c);
    }
    if (c->Present >= 0) {
      if (SendPresent(c) == ERR_BUFFER_FULL) return ERR_BUFFER_FULL;
      c->Present = -1;
    }
  }
  return ERR_NONE;
}

// Finds, decodes and consumes whole frames of gathered input. *result: the
// last decode's answer.
ErrorCode DecodeGathered(IdctCodec* c, const Packet* packet, const FlowState* state, ErrorCode* result) {
  bool appended = false;
  for (;;) {
    if (c->M.FindFrame(c)) {
      const ErrorCode r = DecodeGatheredFrame(c, c->FrameLength, state);
      *result = r;
      if (r == ERR_NONE && c->Present >= 0) {
        if (!appended && packet) {
          if (!c->AllowAppend) return ERR_BUFFER_FULL;
          AppendPacket(c, packet);
        }
        return ERR_NONE;
      }
      continue;
    }
    if (appended || !packet || packet->Length <= 0) return ERR_NEED_MORE_DATA;
    AppendPacket(c, packet);
    appended = true;
  }
}

// Decodes a packet (steps after the waiting frame went out); *present is
// left to the caller.
ErrorCode Decode(IdctCodec* c, const Packet* packet, const FlowState* state) {
  if ((packet->Key & PACKET_DISCONTINUITY) != 0) ResetReferences(c);
  if ((c->InFormat.Video.Pixel.Flags & PF_UNALIGNED) && c->M.FindFrame) {
    ErrorCode result = ERR_NONE;
    const ErrorCode e = DecodeGathered(c, packet, state, &result);
    return e != ERR_NONE ? e : result;
  }
  if (state->DropLevel < DROP_VERY_LATE) {
    c->Late = state->DropLevel;
    c->FrameTime = packet->RefTime;
    if (!c->M.DecodeFrame) return ERR_NOT_SUPPORTED;
    const ErrorCode r =
        c->M.DecodeFrame(c, static_cast<const uint8_t*>(packet->Data[0]), packet->Length, packet->RefTime);
    NotePresentTime(c, packet->RefTime);
    return r;
  }
  return DropFrame(c, nullptr);
}

// Copies the frames of one IDCT into another, scaled by their shifts.
void CopyFrames(IdctCodec* c, Idct* from, Idct* to, int32_t count) {
  const int32_t fromShift = Node_GetInt(&from->Base, IDCT_SHIFT), toShift = Node_GetInt(&to->Base, IDCT_SHIFT);
  const int32_t diff = fromShift - toShift;
  const int32_t scale = diff >= 0 ? ASPECT_ONE << std::min(diff, 8) : ASPECT_ONE >> std::min(-diff, 8);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t frameId = IDCT_FRAME_NO + static_cast<uint32_t>(i);
    (void)Node_SetInt(&to->Base, frameId, Node_GetInt(&from->Base, frameId));
    if (!from->M.LockBuffer || !to->M.LockBuffer) continue;
    Planes src{}, dst{};
    VideoFormat srcFormat{}, dstFormat{};
    int32_t srcBright = 0, dstBright = 0;
    if (from->M.LockBuffer(from, i, src, &srcBright, &srcFormat) != ERR_NONE) continue;
    if (to->M.LockBuffer(to, i, dst, &dstBright, &dstFormat) == ERR_NONE) {
      (void)Idct_CopyPicture(c, &srcFormat, src, srcBright, &dstFormat, dst, dstBright, scale);
      if (to->M.UnlockBuffer) to->M.UnlockBuffer(to, i);
    }
    if (from->M.UnlockBuffer) from->M.UnlockBuffer(from, i);
  }
  (void)Node_SetInt(&to->Base, IDCT_SHOW, Node_GetInt(&from->Base, IDCT_SHOW));
}

ErrorCode SetGeometry(IdctCodec* c, Node* idct, int32_t count) {
  if (const ErrorCode e = Node_SetInt(idct, IDCT_MODE, c->Mode)) return e;
  if (const ErrorCode e = Node_SetInt(idct, IDCT_BUF_WIDTH, c->BufWidth)) return e;
  if (const ErrorCode e = Node_SetInt(idct, IDCT_BUF_HEIGHT, c->BufHeight)) return e;
  if (const ErrorCode e = Node_Set(idct, IDCT_FORMAT, &c->Format, sizeof(c->Format))) return e;
  return Node_SetInt(idct, IDCT_BUF_COUNT, count);
}

void DropOwnedIdct(IdctCodec* c) {
  if (c->OwnsIdct && c->Idct_) Node_Release(&c->Idct_->Base);
  c->OwnsIdct = 0;
}

// --- parameters ----------------------------------------------------------------------------------------

ErrorCode GetIdct(IdctCodec* c, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_DATA;
  Node* node = IdctNode(c);
  std::memcpy(out, &node, sizeof(node));
  return ERR_NONE;
}

ErrorCode SetIdct(IdctCodec* c, uint32_t, const void* data, size_t size) {
  Node* node = nullptr;
  if (data) {
    if (size != sizeof(Node*)) return ERR_INVALID_DATA;
    std::memcpy(&node, data, sizeof(node));
  }
  if (node && !Node_IsA(node, IDCT_CLASS)) return ERR_INVALID_DATA;
  return Codec_IdctAttach(c, reinterpret_cast<Idct*>(node));
}

ErrorCode GetInFormat(IdctCodec* c, uint32_t, void* out, size_t size) { return Flow_GetFormat(&c->InFormat, out, size); }

ErrorCode SetInFormat(IdctCodec* c, uint32_t, const void* data, size_t size) {
  if (const ErrorCode e = Flow_SetFormat(&c->InFormat, data, size)) return e;
  Codec_IdctFlush(c);
  ErrorCode result = ERR_NONE;
  if (c->InFormat.Type != PACKET_NONE && !Codec_AcceptsFormat(&c->Base, &c->InFormat)) {
    Packet_FormatClear(&c->InFormat);
    result = ERR_NOT_SUPPORTED;
  }
  c->Format = VideoFormat{};
  if (c->M.UpdateInput) {
    const ErrorCode e = c->M.UpdateInput(c);
    if (e != ERR_NONE) {
      Packet_FormatClear(&c->InFormat);
      if (result == ERR_NONE) result = e;
    }
  }
  if (c->InFormat.Type != PACKET_VIDEO) ReleaseIdctFormat(IdctNode(c));
  return result;
}

ErrorCode OnFlush(IdctCodec* c) {
  Codec_IdctFlush(c);
  return ERR_NONE;
}

}  // namespace

ErrorCode Codec_IdctCreate(IdctCodec* c) {
  c->Present = -1;
  c->FrameTime = c->DecodeTime = c->DecodedTime = c->PresentTime = TICK_NOT_SET;
  c->CurrTime = TICK_NOT_SET;
  c->NeedKey = 1;
  c->InProcess = Codec_IdctInputProcess;
  if (Platform* p = Platform_Of(c); p && p->Advanced)
    Node_AddListenerAndCall(p->Advanced, ADVP_CHANGED, OnAdvancedChanged, c);
  return ERR_NONE;
}

void Codec_IdctDestroy(IdctCodec* c) {
  Packet_FormatClear(&c->InFormat);
  if (c->M.UpdateInput) (void)c->M.UpdateInput(c);
  if (Platform* p = Platform_Of(c); p && p->Advanced)
    Node_RemoveListener(p->Advanced, ADVP_CHANGED, OnAdvancedChanged, c);
  if (c->OwnsIdct) {
    ReleaseIdctFormat(IdctNode(c));
    DropOwnedIdct(c);
  }
  c->Idct_ = nullptr;
  std::free(c->Buffer);
  c->Buffer = nullptr;
  c->BufferLength = c->BufferCapacity = c->ReadPos = c->PacketTimeCount = 0;
}

ErrorCode Codec_SetIdctFormat(IdctCodec* c, uint32_t pixelFlags, int32_t width, int32_t height, int32_t bufWidth,
                              int32_t bufHeight, int32_t aspect, bool force) {
  pixelFlags |= c->InFormat.Video.Pixel.Flags & kPassedOnFlags;
  VideoFormat& f = c->Format;
  const bool sameGeometry = f.Pixel.Flags == pixelFlags && f.Width == width && f.Height == height &&
                            c->BufWidth == bufWidth && c->BufHeight == bufHeight;
  if (sameGeometry && f.Aspect != aspect && c->Idct_ && Node_SetInt(IdctNode(c), IDCT_ASPECT, aspect) == ERR_NONE) {
    f.Aspect = aspect;
    return ERR_NONE;
  }
  if (sameGeometry && f.Aspect == aspect) return ERR_NONE;
  f.Pixel.Flags = pixelFlags;
  f.Width = width;
  f.Height = height;
  f.Aspect = aspect;
  c->BufWidth = bufWidth;
  c->BufHeight = bufHeight;
  if (force) {
    c->InFormat.Video.Width = width;
    c->InFormat.Video.Height = height;
  }
  if (c->M.FormatChanged)
    if (const ErrorCode e = c->M.FormatChanged(c)) return e;
  return Codec_IdctConfigure(c);
}

ErrorCode Codec_IdctConfigure(IdctCodec* c) {
  Node* idct = IdctNode(c);
  if (!idct || !c->Format.Pixel.Flags) return ERR_NONE;
  if (const ErrorCode e = SetGeometry(c, idct, c->BufNeeded)) return e;
  if (c->BufWanted > c->BufNeeded) (void)Node_SetInt(idct, IDCT_BUF_COUNT, c->BufWanted);
  if (c->Idct_->M.Invalidate) c->Idct_->M.Invalidate(c->Idct_);
  return Codec_IdctCheckBuffers(c);
}

ErrorCode Codec_IdctCheckBuffers(IdctCodec* c) {
  Node* idct = IdctNode(c);
  c->BufCount = idct ? Node_GetInt(idct, IDCT_BUF_COUNT) : 0;
  if (c->M.BuffersChanged) c->M.BuffersChanged(c);
  if (c->BufWidth > 0 && c->BufHeight > 0 && c->BufCount < c->BufNeeded) {
    ReleaseIdctFormat(idct);
    c->BufCount = 0;  // released: packets are refused until buffers are granted
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

ErrorCode Codec_IdctSetBufCount(IdctCodec* c, int32_t count) {
  c->BufNeeded = count;
  return Codec_IdctConfigure(c);
}

ErrorCode Codec_IdctSetMode(IdctCodec* c, int32_t bits, bool set) {
  const int32_t mode = set ? (c->Mode | bits) : (c->Mode & ~bits);
  if (mode == c->Mode) return ERR_NONE;
  c->Mode = mode;
  Node* idct = IdctNode(c);
  if (!idct || Node_SetInt(idct, IDCT_MODE, mode) == ERR_NONE) return ERR_NONE;
  // This IDCT cannot work that way: the owner is asked for another.
  const Pin self{&c->Base, IDCT_CODEC_IDCT};
  if (c->Owner.Node_ && Node_Set(c->Owner.Node_, c->Owner.Id, &self, sizeof(self)) == ERR_NONE)
    return ERR_INCOMPATIBLE;
  return ERR_NOT_SUPPORTED;
}

ErrorCode Codec_IdctAttach(IdctCodec* c, Idct* idct) {
  Idct* old = c->Idct_;
  if (idct == old) return ERR_NONE;
  if (!old) {
    c->Idct_ = idct;
    const ErrorCode e = Codec_IdctConfigure(c);
    if (e != ERR_NONE) c->Idct_ = nullptr;
    return e;
  }
  if (idct) {
    Node* node = &idct->Base;
    (void)Node_SetInt(node, IDCT_SHIFT, Node_GetInt(&old->Base, IDCT_SHIFT));
    const int32_t oldCount = Node_GetInt(&old->Base, IDCT_BUF_COUNT);
    if (c->Format.Pixel.Flags) {
      if (const ErrorCode e = SetGeometry(c, node, std::max(c->BufNeeded, oldCount))) return e;
      CopyFrames(c, old, idct, std::min(oldCount, Node_GetInt(node, IDCT_BUF_COUNT)));
    }
  }
  ReleaseIdctFormat(&old->Base);
  DropOwnedIdct(c);
  c->Idct_ = idct;
  return idct ? Codec_IdctCheckBuffers(c) : ERR_NONE;
}

void Codec_IdctFlush(IdctCodec* c) {
  ResetReferences(c);
  c->BufferLength = c->ReadPos = c->PacketTimeCount = 0;
  c->TimePending = 0;
  if (c->M.AfterFlush) c->M.AfterFlush(c);
}

void Codec_IdctDropNone(IdctCodec* c) {
  if (Idct* idct = c->Idct_; idct && idct->M.DropFrame) (void)idct->M.DropFrame(idct, nullptr, 0);
}

bool Codec_IdctStartReference(IdctCodec* c, int32_t slot, Tick time, bool hidden) {
  const bool reorders = c->BufCount >= 3;
  if (reorders && ++c->RefRun < 3) c->Late = 0;
  c->RefTime[slot] = time;
  const bool held = reorders;
  if (hidden) return held;
  // The first reference waits for the next one like every other: shown as
  // that one is decoded, its time is known (a decode time, or the next
  // picture's, is no presentation time for it), and the end of the input
  // shows it when no other comes.
  if (reorders && c->FrameCount == 0) return held;
  if (held && c->ShownEarly) {
    // The previous reference was shown when it was decoded: it is not
    // shown a second time.
    c->ShownEarly = 0;
  } else {
    const int32_t show = held ? slot ^ 1 : slot;
    c->ShownEarly = 0;
    c->Present = show;
    c->DecodeTime = c->RefTime[show];
  }
  return held;
}

void Codec_IdctForgetReferences(IdctCodec* c) {
  c->RefTime[0] = c->RefTime[1] = -1;
  c->RefRun = 0;
}

bool Codec_IdctOwnerReplaces(IdctCodec* c) {
  const Pin self{&c->Base, IDCT_CODEC_INPUT};
  return c->Owner.Node_ && Node_Set(c->Owner.Node_, c->Owner.Id, &self, sizeof(self)) == ERR_NONE;
}

ErrorCode Codec_IdctInputProcess(Node* node, const Packet* packet, const FlowState* state) {
  IdctCodec* c = AsCodec(node);
  // No packet and no state: a poll by a producer holding its next packet
  // back; no packet with a state: the end of the input.
  const bool end = !packet && state;
  const FlowState none{DROP_NONE, TICK_NOT_SET};
  if (!state) state = &none;
  if (c->BufWidth > 0 && c->BufHeight > 0 && c->BufCount <= 0) return ERR_INVALID_DATA;
  c->CurrTime = state->CurrTime;
  if (state->DropLevel >= DROP_VERY_LATE) ResetReferences(c);
  if (c->Present >= 0) {
    const ErrorCode e = SendPresent(c);
    if (e == ERR_BUFFER_FULL) return e;
    c->Present = -1;
  }
  if (!packet) {
    if (end) {
      // The end of the input: what is still gathered is decoded, and the
      // picture held back for reordering is shown, before the end goes on;
      // else the last pictures are lost.
      if (DecodeGatheredAtEnd(c, state) == ERR_BUFFER_FULL) return ERR_BUFFER_FULL;
      if (c->M.Drain && c->M.Drain(c) && c->Present >= 0) {
        // The reference held back for a successor that never came: a frame
        // after the last decoded.
        if (c->DecodedTime >= 0 && c->FrameDuration > 0) c->PresentTime = c->DecodedTime + c->FrameDuration;
        else c->PresentTime = c->FrameTime;
        if (SendPresent(c) == ERR_BUFFER_FULL) return ERR_BUFFER_FULL;
        c->Present = -1;
      }
    }
    return DropFrame(c, state);
  }
  const ErrorCode result = Decode(c, packet, state);
  if (c->Present >= 0 && SendPresent(c) != ERR_BUFFER_FULL) c->Present = -1;
  return result;
}

ErrorCode Codec_IdctOpen(Node* node, const PacketFormat* format) {
  IdctCodec* c = AsCodec(node);
  if (!c->Idct_) {
    Array ids;
    Array_InitOn(&ids, nullptr);
    Class_ListDerived(Context_Of(node), &ids, IDCT_CLASS);
    for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !c->Idct_; ++i) {
      Node* candidate = Node_Create(node, Array_Data<FourCC>(&ids)[i]);
      if (!candidate) continue;
      auto* idct = reinterpret_cast<Idct*>(candidate);
      if (idct->M.GetFrame && Codec_IdctAttach(c, idct) == ERR_NONE && c->Idct_ == idct)
        c->OwnsIdct = 1;
      else
        Node_Release(candidate);
    }
    Array_Free(&ids);
    if (!c->Idct_) return ERR_NOT_SUPPORTED;
  }
  return SetInFormat(c, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, format, sizeof(PacketFormat));
}

ErrorCode Codec_IdctSend(Node* node, const Packet* packet) {
  IdctCodec* c = AsCodec(node);
  if (!packet) return ERR_INVALID_PARAM;
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  c->CurrTime = state.CurrTime;
  const ErrorCode e = Decode(c, packet, &state);
  if (e != ERR_NONE) return e;
  return c->Present >= 0 ? ERR_NONE : ERR_NEED_MORE_DATA;
}

ErrorCode Codec_IdctReceive(Node* node, const Packet** packet, const PacketFormat** format) {
  IdctCodec* c = AsCodec(node);
  if (packet) *packet = nullptr;
  if (format) *format = nullptr;
  if (c->Present < 0 || !c->Idct_ || !c->Idct_->M.GetFrame) return ERR_NEED_MORE_DATA;
  c->Present = -1;
  return c->Idct_->M.GetFrame(c->Idct_, packet, format, OwnTimes(c) ? c->DecodeTime : c->PresentTime);
}

const MetaEntry g_IdctCodecClass[] = {
    MetaClass(IDCT_CODEC_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<IdctCodec>(),
    MetaCreate<Codec_IdctCreate>(),
    MetaDelete<Codec_IdctDestroy>(),
    META_METHOD(SingleCodecVmt, Open, Codec_IdctOpen),
    META_METHOD(SingleCodecVmt, Send, Codec_IdctSend),
    META_METHOD(SingleCodecVmt, Receive, Codec_IdctReceive),
    MetaEvent<OnFlush>(FLOW_FLUSH),
    META_STORE(FLOW_OWNER, TYPE_PIN, IdctCodec, Owner),
    MetaName(IDCT_CODEC_INPUT, u"Input"),
    MetaType(IDCT_CODEC_INPUT, TYPE_PIN | TFLAG_INPUT),
    META_STORE(IDCT_CODEC_INPUT, TYPE_PIN, IdctCodec, In),
    MetaGet<GetInFormat>(IDCT_CODEC_INPUT | PARAM_PIN_FORMAT),
    MetaSet<SetInFormat>(IDCT_CODEC_INPUT | PARAM_PIN_FORMAT),
    META_STORE(IDCT_CODEC_INPUT | PARAM_PIN_PROCESS, TYPE_FUNCTION, IdctCodec, InProcess),
    MetaOptions(IDCT_CODEC_INPUT | PARAM_PIN_PROCESS, POPT_NO_SET),
    MetaName(IDCT_CODEC_IDCT, u"IDCT"),
    MetaType(IDCT_CODEC_IDCT, TYPE_NODE | TFLAG_OUTPUT),
    MetaClassFilter(IDCT_CODEC_IDCT, IDCT_CLASS),
    MetaGet<GetIdct>(IDCT_CODEC_IDCT),
    MetaSet<SetIdct>(IDCT_CODEC_IDCT),
    META_STORE(IDCT_CODEC_APPEND, TYPE_BOOL, IdctCodec, AllowAppend),
    MetaEnd(SCDC_CLASS),
};
