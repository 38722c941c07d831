// The fuzz bytes as a file in memory for the targets that run the whole
// program (the player, the media information reader): a memory stream
// class for "memfuzz://..." URLs (a local scheme) over the current input,
// registered beside every built-in class, and the file extensions the
// readers list, so that readers rated by extension get their turn.
#pragma once

#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/demux/demux.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"

namespace programfuzz {

inline constexpr FourCC kInputStreamClass = FOURCC("MFZS");

// The bytes the memory stream opens: set for the length of one run.
inline const uint8_t* g_Data = nullptr;
inline size_t g_Size = 0;

inline ErrorCode OpenInput(Stream* stream, const char16_t* url, uint32_t) {
  return Node_Set(&stream->Base, STREAM_BLOCK, url ? g_Data : nullptr, url ? g_Size : 0);
}

inline const MetaEntry kInputStreamBlock[] = {
    MetaClass(kInputStreamClass),
    MetaText(CTEXT_SCHEMES, u"memfuzz"),
    META_METHOD(StreamVmt, Open, OpenInput),
    MetaEnd(FOURCC("MEMS")),
};

// A registrar: every built-in class and the memory stream; the machine's
// own decoders stay out (their behaviour is not the program's).
inline void RegisterProgram(Context* context) {
  setenv("VELMORA_SYSTEM_DECODERS", "0", 1);
  App_RegisterBuiltInClasses(context);
  Class_Register(context, kInputStreamBlock, nullptr);
}

// "" and the extensions of every media class ("ext:L" items joined by ';'),
// each with its dot.
inline std::vector<std::u16string> Extensions(Context* context) {
  std::vector<std::u16string> list{u""};
  Array text;
  Array_InitOn(&text, nullptr);
  if (Class_ListExtensions(context, &text, MEDIA_CLASS, nullptr)) {
    std::u16string all(Array_Data<char16_t>(&text));
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find(u';', at);
      if (end == std::u16string::npos) end = all.size();
      const std::u16string item = all.substr(at, end - at);
      const size_t colon = item.find(u':');
      if (colon != std::u16string::npos && colon > 0) list.push_back(u"." + item.substr(0, colon));
      at = end + 1;
    }
  }
  Array_Free(&text);
  return list;
}

// Makes data the input and answers its URL: the first byte picks the
// extension among extensions.
inline std::u16string SetInput(const uint8_t* data, size_t size, const std::vector<std::u16string>& extensions) {
  g_Data = data;
  g_Size = size;
  return u"memfuzz://input" + (size ? extensions[data[0] % extensions.size()] : std::u16string());
}

inline void ClearInput() {
  g_Data = nullptr;
  g_Size = 0;
}

}  // namespace programfuzz
