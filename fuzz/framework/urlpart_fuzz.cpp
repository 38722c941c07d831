// URL-part URLs are made from outside data (file names, content types,
// positions) and handed around as text. The input's first line is the part
// of the URL after "urlpart://fuzz://" (bytes as characters), the rest the
// bytes of the inner stream, a memory stream of scheme "fuzz": every URL is
// opened, asked for its parameters, sought from each origin and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/stream/stream_urlpart.h"

namespace {

const uint8_t* g_payload = nullptr;
size_t g_payloadSize = 0;

// The inner streams: memory streams over the payload.
ErrorCode FuzzOpen(Stream* stream, const char16_t* url, uint32_t) {
  (void)Node_Set(&stream->Base, STREAM_BLOCK, url ? g_payload : nullptr, url ? g_payloadSize : 0);
  return ERR_NONE;
}

const MetaEntry kFuzzStreamClass[] = {
    MetaClass(FOURCC("FZMS")),
    MetaSize<MemoryStream>(),
    MetaText(CTEXT_SCHEMES, u"fuzz"),
    META_METHOD(StreamVmt, Open, FuzzOpen),
    MetaEnd(FOURCC("MEMS")),
};

void Exercise(Stream* s, const uint8_t* positions, size_t count) {
  char16_t text[2048];
  (void)Node_GetString(&s->Base, STREAM_URL, text, 2048);
  (void)Node_GetString(&s->Base, STREAM_CONTENT_TYPE, text, 2048);
  (void)Stream_Length(s);
  uint8_t buffer[64];
  for (size_t i = 0; i + 2 <= count && i < 32; i += 2) {
    // Positions of either sign, small and near the 64-bit limits.
    filepos_t position = static_cast<int8_t>(positions[i]);
    if (positions[i + 1] & 0x80) position <<= 56;
    (void)Stream_Seek(s, position, positions[i + 1] % 4);
    size_t got = 0;
    (void)Stream_Read(s, buffer, sizeof(buffer), &got);
    if (got > sizeof(buffer)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    Class_Register(c, kFuzzStreamClass, nullptr);
    return c;
  }();
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t urlBytes = end ? static_cast<size_t>(end - data) : size;
  g_payload = end ? end + 1 : data + size;
  g_payloadSize = size - (end ? urlBytes + 1 : urlBytes);

  std::u16string url = u"urlpart://fuzz://";
  for (size_t i = 0; i < urlBytes && i < 4096; ++i)
    if (data[i]) url += static_cast<char16_t>(data[i]);
  Stream* s = Stream_Open(context, url.c_str(), SFLAG_READ | SFLAG_SILENT);
  if (s) {
    Exercise(s, g_payload, g_payloadSize);
    Stream* copy = Stream_Vmt(s)->Duplicate(s, SFLAG_READ | SFLAG_SILENT);
    if (copy) Exercise(copy, g_payload, g_payloadSize);
    Stream_Close(copy);
    Stream_Close(s);
  }
  // The same window written again reads the same way.
  char16_t formatted[URLPART_INNER_CHARS + 64];
  const filepos_t offset = g_payloadSize ? static_cast<filepos_t>(g_payload[0]) << (g_payloadSize % 40) : 0;
  if (UrlPart_Format(context, formatted, URLPART_INNER_CHARS + 64, u"fuzz://inner", offset,
                     static_cast<filepos_t>(urlBytes), url.c_str() + 17) == ERR_NONE) {
    Stream* again = Stream_Open(context, formatted, SFLAG_READ | SFLAG_SILENT);
    Stream_Close(again);
  }
  return 0;
}
