// Formatter and scanner over arbitrary formats and texts (formats can come
// from language files, texts from stored files and network answers).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/text/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t half = (size / 2) & ~size_t(1);
  std::vector<char16_t> format(half / 2 + 1), text((size - half) / 2 + 1);
  for (size_t i = 0; i < half / 2; ++i) format[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[half + 2 * i] | data[half + 2 * i + 1] << 8);

  char16_t out[64];
  Fmt_Print(out, 64, format.data(), 42, u"text", "narrow", 2.5, static_cast<const void*>(data), -7);
  int32_t a, b;
  uint32_t c;
  double d;
  float f;
  Fmt_Scan(text.data(), format.data(), &a, &b, &c, &d, &f);
  return 0;
}
