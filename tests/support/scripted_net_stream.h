// A network stream for reader tests, without a network: a memory stream
// whose bytes a test scripts per request, answering the parameters through
// which readers talk to network streams. Writing PragmaSet marks the
// stream, and its next reposition is a new request; setting the seek time
// (when the script accepts it) restarts at once. Each new request gets its
// bytes from the script's Respond function. The MMS packet parameters
// (0x2B0 bytes left in the current packet, 0x2B1 the packet length) count
// packets of PacketLength bytes from the start of the response.
//
// Header-only, without GoogleTest, so that fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/stream/stream.h"

namespace teststream {

inline constexpr FourCC kNetStreamClass = FOURCC("TNET");
inline constexpr uint32_t kScriptParam = 0x101;  // Set: the Script pointer (data: the pointer's address)
inline constexpr uint32_t kMmsPacketLeft = 0x2B0;
inline constexpr uint32_t kMmsPacketLength = 0x2B1;

struct Request {
  std::u16string Pragma;  // the PragmaSet text it carried (empty: none)
  Tick SeekTime;          // the seek time it asked for, -1 none
};

struct Script {
  std::string Body;             // what the current response serves
  std::u16string PragmaAnswer;  // PragmaGet: the last response's Pragma text
  bool AcceptSeekTime = false;  // STREAM_SEEK_TIME restarts instead of being refused
  int32_t PacketLength = 0;     // MMS packet length, 0: the parameters are not answered
  // The body of a new request; without it a new request serves Body again.
  std::function<std::string(const Request&)> Respond;
  std::vector<Request> Requests;  // every new request, in order
  std::u16string PendingPragma;
  bool PragmaChanged = false;
};

struct NetStream {
  MemoryStream Base;
  Script* Owner;
};
static_assert(std::is_standard_layout_v<NetStream>);

inline void StartResponse(NetStream* s, const Request& request) {
  Script* script = s->Owner;
  script->Requests.push_back(request);
  if (script->Respond) script->Body = script->Respond(request);
  s->Base.Block = reinterpret_cast<const uint8_t*>(script->Body.data());
  s->Base.Size = script->Body.size();
  s->Base.Position = 0;
}

inline ErrorCode Net_SetScript(NetStream* s, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Script*)) return ERR_INVALID_PARAM;
  std::memcpy(&s->Owner, data, sizeof(Script*));
  s->Base.Block = reinterpret_cast<const uint8_t*>(s->Owner->Body.data());
  s->Base.Size = s->Owner->Body.size();
  s->Base.Position = 0;
  return ERR_NONE;
}

inline ErrorCode Net_SetPragma(NetStream* s, uint32_t, const void* data, size_t size) {
  if (!s->Owner) return ERR_NOT_SUPPORTED;
  std::u16string text;
  const auto* p = static_cast<const char16_t*>(data);
  for (size_t i = 0; p && i < size / sizeof(char16_t) && p[i]; ++i) text.push_back(p[i]);
  s->Owner->PendingPragma = text;
  s->Owner->PragmaChanged = true;
  return ERR_NONE;
}

inline ErrorCode Net_GetPragma(NetStream* s, uint32_t, void* out, size_t size) {
  if (!s->Owner || !out || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  const std::u16string& text = s->Owner->PragmaAnswer;
  const size_t n = std::min(text.size(), size / sizeof(char16_t) - 1);
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  static_cast<char16_t*>(out)[n] = 0;
  return ERR_NONE;
}

inline ErrorCode Net_SetSeekTime(NetStream* s, uint32_t, const void* data, size_t size) {
  if (!s->Owner || !s->Owner->AcceptSeekTime) return ERR_NOT_SUPPORTED;
  if (!data || size != sizeof(Tick)) return ERR_INVALID_PARAM;
  Tick time;
  std::memcpy(&time, data, sizeof(time));
  StartResponse(s, {u"", std::max<Tick>(time, 0)});
  return ERR_NONE;
}

inline ErrorCode Net_GetPacket(NetStream* s, uint32_t id, void* out, size_t size) {
  if (!s->Owner || s->Owner->PacketLength <= 0 || !out || size != sizeof(int32_t)) return ERR_NOT_SUPPORTED;
  const int32_t length = s->Owner->PacketLength;
  const int32_t value =
      id == kMmsPacketLength ? length : length - static_cast<int32_t>(s->Base.Position % static_cast<size_t>(length));
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

inline ErrorCode Net_GetLength(NetStream*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  const filepos_t unknown = -1;  // a live response has no length
  std::memcpy(out, &unknown, sizeof(unknown));
  return ERR_NONE;
}

// A reposition after PragmaSet is a new request, served from its start.
inline filepos_t Net_Seek(Stream* stream, filepos_t position, int origin) {
  auto* s = reinterpret_cast<NetStream*>(stream);
  if (s->Owner && s->Owner->PragmaChanged) {
    s->Owner->PragmaChanged = false;
    StartResponse(s, {s->Owner->PendingPragma, -1});
    return 0;
  }
  const filepos_t size = static_cast<filepos_t>(s->Base.Size);
  const filepos_t base = origin == SEEK_ORIGIN_CURRENT ? static_cast<filepos_t>(s->Base.Position)
                         : origin == SEEK_ORIGIN_END   ? size
                                                       : 0;
  const filepos_t target = std::clamp<filepos_t>(base + position, 0, size);
  s->Base.Position = static_cast<size_t>(target);
  return target;
}

inline const MetaEntry kNetStreamClassBlock[] = {
    MetaClass(kNetStreamClass),
    MetaSize<NetStream>(),
    MetaSet<Net_SetScript>(kScriptParam),
    MetaSet<Net_SetPragma>(STREAM_PRAGMA_SET),
    MetaGet<Net_GetPragma>(STREAM_PRAGMA_GET),
    MetaSet<Net_SetSeekTime>(STREAM_SEEK_TIME),
    MetaGet<Net_GetPacket>(kMmsPacketLeft),
    MetaGet<Net_GetPacket>(kMmsPacketLength),
    MetaGet<Net_GetLength>(STREAM_LENGTH),
    META_METHOD(StreamVmt, Seek, Net_Seek),
    MetaEnd(FOURCC("MEMS")),
};

// A stream of the class over script (registered on first use).
inline Stream* Open(Context* context, Script* script) {
  if (!Class_Find(context, kNetStreamClass)) Class_Register(context, kNetStreamClassBlock, nullptr);
  auto* s = reinterpret_cast<Stream*>(Node_Create(context, kNetStreamClass));
  if (s) (void)Node_Set(&s->Base, kScriptParam, &script, sizeof(script));
  return s;
}

}  // namespace teststream
