// A transport for the HTTP fuzz targets, registered for the scheme "tcp" in
// place of the socket stream: every open serves the next answer of a script
// (the fuzz input cut at each "\n~~~~\n"), a few bytes per read, and takes
// whatever is written. Nothing touches the network.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "net/http/http_stream.h"

namespace fuzz_http {

struct Script {
  std::vector<std::string> Answers;
  size_t Next = 0;           // the answer the next open serves
  size_t Piece = 4096;       // bytes a read delivers at most
  bool Stutter = false;      // non-blocking: every other read answers ERR_NEED_MORE_DATA
};
inline Script g_script;

struct ScriptedTransport {
  Stream Base;
  const std::string* Answer;  // NULL when closed
  size_t Position;
  int32_t Blocking;
  int32_t Calls;
};

inline ErrorCode Scripted_Open(Stream* stream, const char16_t* url, uint32_t) {
  auto* t = reinterpret_cast<ScriptedTransport*>(stream);
  t->Answer = nullptr;
  t->Position = 0;
  if (!url) return ERR_NONE;
  static const std::string kNothing;
  t->Answer = g_script.Next < g_script.Answers.size() ? &g_script.Answers[g_script.Next] : &kNothing;
  ++g_script.Next;
  return ERR_NONE;
}

inline ErrorCode Scripted_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  auto* t = reinterpret_cast<ScriptedTransport*>(stream);
  if (read) *read = 0;
  if (!t->Answer) return ERR_READ;
  if (!t->Blocking && g_script.Stutter && (++t->Calls & 1)) return ERR_NEED_MORE_DATA;
  const size_t left = t->Answer->size() - t->Position;
  if (left == 0) return ERR_END_OF_FILE;
  const size_t n = std::min({length, left, g_script.Piece});
  std::memcpy(buffer, t->Answer->data() + t->Position, n);
  t->Position += n;
  if (read) *read = n;
  return ERR_NONE;
}

inline ErrorCode Scripted_Write(Stream* stream, const void*, size_t length, size_t* written) {
  auto* t = reinterpret_cast<ScriptedTransport*>(stream);
  if (written) *written = t->Answer ? length : 0;
  return t->Answer ? ERR_NONE : ERR_WRITE;
}

inline ErrorCode Scripted_SetBlocking(Stream* stream, bool blocking) {
  reinterpret_cast<ScriptedTransport*>(stream)->Blocking = blocking ? 1 : 0;
  return ERR_NONE;
}

inline ErrorCode Scripted_Create(ScriptedTransport* t) {
  t->Blocking = 1;
  return ERR_NONE;
}

inline const MetaEntry kScriptedTransportClass[] = {
    MetaClass(FOURCC("FZTP")),
    MetaSize<ScriptedTransport>(),
    MetaText(CTEXT_SCHEMES, u"tcp"),
    MetaCreate<Scripted_Create>(),
    META_METHOD(StreamVmt, Open, Scripted_Open),
    META_METHOD(StreamVmt, Read, Scripted_Read),
    META_METHOD(StreamVmt, ReadSome, Scripted_Read),
    META_METHOD(StreamVmt, Write, Scripted_Write),
    META_METHOD(StreamVmt, SetBlocking, Scripted_SetBlocking),
    MetaEnd(FOURCC("STRM")),
};

// The Context of the targets: the framework's classes, the scripted
// transport and the HTTP classes; retries do not pause.
inline Context* FuzzContext() {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    Class_Register(c, kScriptedTransportClass, nullptr);
    Class_Register(c, g_HttpStreamClasses, nullptr);
    Http_SetRetryPause(0);
    return c;
  }();
  return context;
}

// Cuts the script into answers.
inline void Load(const uint8_t* data, size_t size) {
  g_script = Script{};
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string cut = "\n~~~~\n";
  size_t from = 0;
  for (size_t at; (at = all.find(cut, from)) != std::string::npos && g_script.Answers.size() < 40; from = at + cut.size())
    g_script.Answers.push_back(all.substr(from, at - from));
  g_script.Answers.push_back(all.substr(from));
}

// The sizes the mode byte chooses among for the pieces the transport hands
// out (and for the reads of the targets).
inline constexpr size_t kPieces[] = {1, 3, 7, 64, 1000, 4096, 65536, 5};

// Cuts the script into answers and sets how they are handed out: bits 2-4
// of mode choose the piece size, bit 5 makes every other non-blocking read
// come back empty.
inline void LoadWithMode(uint8_t mode, const uint8_t* data, size_t size) {
  Load(data, size);
  g_script.Piece = kPieces[(mode >> 2) & 7];
  g_script.Stutter = mode & 0x20;
}

// A tag listener that walks every text to its end (it must be terminated).
inline void WalkTagText(void*, FourCC, int32_t, const char16_t* text) {
  volatile size_t n = 0;
  while (text[n]) n = n + 1;
}

}  // namespace fuzz_http
