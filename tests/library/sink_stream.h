// A stream class ('TSNK') that collects what is written to it in a
// std::string, optionally failing once a number of bytes is reached: the
// library tests, the benchmark and the fuzz target save databases into it
// and load them from memory streams.
#pragma once

#include <cstring>
#include <string>

#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "library/table.h"

struct SinkStream {
  Stream Base;
  std::string* Out;
  size_t Limit;  // writes past this many bytes in all fail with ERR_WRITE (0: none)
};

inline ErrorCode Sink_Write(Stream* s, const void* buffer, size_t length, size_t* written) {
  auto* sink = reinterpret_cast<SinkStream*>(s);
  size_t n = length;
  if (sink->Limit && sink->Out->size() + n > sink->Limit) n = sink->Limit - sink->Out->size();
  sink->Out->append(static_cast<const char*>(buffer), n);
  if (written) *written = n;
  return n == length ? ERR_NONE : ERR_WRITE;
}

inline const MetaEntry kSinkStreamClass[] = {
    MetaClass(FOURCC("TSNK")),
    MetaSize<SinkStream>(),
    META_METHOD(StreamVmt, Write, Sink_Write),
    MetaEnd(FOURCC("STRM")),
};

// A sink on out (a new reference; the caller releases it), or NULL when
// the class is not registered.
inline Stream* Sink_Open(Context* context, std::string* out, size_t limit = 0) {
  auto* sink = reinterpret_cast<SinkStream*>(Node_Create(context, FOURCC("TSNK")));
  if (!sink) return nullptr;
  sink->Out = out;
  sink->Limit = limit;
  return &sink->Base;
}

// What saving and loading databases in memory needs in a bare Context: the
// stream base, the memory stream, the sink and the table classes.
inline void Sink_RegisterClasses(Context* context) {
  Class_Register(context, g_StreamClasses, nullptr);
  Class_Register(context, g_MemoryStreamClasses, nullptr);
  Class_Register(context, kSinkStreamClass, nullptr);
  Class_Register(context, g_TableClasses, nullptr);
}
