// ID3 tags come from outside: the input is read as an ID3v2 tag (whole and
// through the file-reading path) and its first and last 128 bytes as
// ID3v1 tags. Pictures are reported as windows of an input stream with a
// URL, so the URL-part formatting runs too. Every text reported must be
// terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/tags/id3.h"
#include "framework/context/app_hooks.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"

namespace {

void Check(void* data, FourCC, int32_t, const char16_t* text) {
  // The length walks the whole text: a missing terminator is caught.
  *static_cast<size_t*>(data) += Wcs_Len(text);
}

struct Source {
  const uint8_t* Data;
  size_t Size;
  size_t At;
};

bool ReadRest(void* data, uint8_t* buffer, size_t length) {
  auto* s = static_cast<Source*>(data);
  if (length > s->Size - s->At) return false;
  std::memcpy(buffer, s->Data + s->At, length);
  s->At += length;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    return c;
  }();
  Stream* input = reinterpret_cast<Stream*>(Node_Create(context, FOURCC("MEMS")));
  if (!input) abort();
  (void)Node_Set(&input->Base, STREAM_BLOCK, data, size);
  (void)Node_SetString(&input->Base, STREAM_URL, u"http://host/fuzz.mp3");

  size_t total = 0;
  MetaHook hook{&Check, &total, 0};
  Id3_ReadV2(data, size, &hook, input);
  if (size >= ID3V2_HEADER_SIZE) {
    Source source{data, size, ID3V2_HEADER_SIZE};
    (void)Id3_ReadV2Tag(data, static_cast<filepos_t>(size), &ReadRest, &source, &hook, input);
  }
  if (size >= ID3V1_SIZE) {
    Id3_ReadV1(data, &hook);
    Id3_ReadV1(data + size - ID3V1_SIZE, &hook);
  }
  Stream_Close(input);
  return 0;
}
