// EXIF text tags of JPEG pictures (the first image directory only).
#include <cstring>

#include "engine/tags/tag.h"
#include "framework/object/context_charset.h"
#include "framework/object/value_text.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"
#include "video/jpeg/jpeg_decoder.h"

namespace {

constexpr int kMaxText = 260;
constexpr uint16_t kTypeAscii = 2;
constexpr FourCC kDateKey = FOURCC("DTCR");  // seconds of the picture's date, as decimal text

struct Directory {
  const uint8_t* Tiff;  // the TIFF header; every offset counts from it
  uint32_t Size;        // bytes from Tiff to the end of the segment
  bool LittleEndian;
};

uint32_t Read16(const Directory& dir, uint32_t at) {
  const uint8_t* p = dir.Tiff + at;
  return dir.LittleEndian ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
}

uint32_t Read32(const Directory& dir, uint32_t at) {
  const uint8_t* p = dir.Tiff + at;
  return dir.LittleEndian ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24
                          : static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The ASCII value of the entry at `entry` as UTF-16 (at most kMaxText
// characters); false when it is no text or lies outside the segment. A value
// of up to 4 bytes is held in the entry itself.
bool EntryText(const void* anyNode, const Directory& dir, uint32_t entry, char16_t* out) {
  if (Read16(dir, entry + 2) != kTypeAscii) return false;
  const uint32_t count = Read32(dir, entry + 4);
  uint64_t at = entry + 8;
  if (count > 4) {
    at = Read32(dir, entry + 8);
    if (at + count > dir.Size) return false;
  }
  char bytes[kMaxText + 1];
  const uint32_t n = count < kMaxText ? count : kMaxText;
  std::memcpy(bytes, dir.Tiff + at, n);
  bytes[n] = 0;
  Charset_FromSystem(anyNode, out, kMaxText + 1, bytes);
  return true;
}

void Report(const MetaHook* hook, FourCC key, const char16_t* text) {
  if (text[0]) hook->Fn(hook->Data, key, -1, text);
}

}  // namespace

void Jpeg_ParseExif(const void* anyNode, const uint8_t* payload, int32_t length, const MetaHook* hook) {
  if (!hook || !hook->Fn || length < 6 + 8 || std::memcmp(payload, "Exif", 4) != 0) return;
  Directory dir{payload + 6, static_cast<uint32_t>(length - 6), payload[6] == 'I' && payload[7] == 'I'};
  const uint64_t ifd = Read32(dir, 4);
  if (ifd + 2 > dir.Size) return;
  const uint32_t count = Read16(dir, static_cast<uint32_t>(ifd));
  char16_t encoder[3 * (kMaxText + 3) + 1] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + 2 + 12ull * i;
    if (entry + 12 > dir.Size) break;  // entries beyond the segment
    const uint32_t at = static_cast<uint32_t>(entry);
    const uint32_t tag = Read16(dir, at);
    char16_t text[kMaxText + 1];
    FourCC key = 0;
    switch (tag) {
      case 270: key = TAG_TITLE; break;
      case 315: key = TAG_ARTIST; break;
      case 33432: key = TAG_COPYRIGHT; break;
      case 306: case 271: case 272: case 305: break;
      default: continue;
    }
    if (key && Read32(dir, at + 4) > kMaxText) continue;
    if (!EntryText(anyNode, dir, at, text)) continue;
    if (key) {
      Report(hook, key, text);
    } else if (tag == 306) {
      if (const DateSeconds date = Date_ParseIso(text)) {
        char16_t seconds[16];
        Str_FromInt(seconds, 16, date, false);
        Report(hook, kDateKey, seconds);
      }
      text[4 < kMaxText ? 4 : kMaxText] = 0;
      Report(hook, TAG_YEAR, text);
    } else if (text[0]) {
      if (encoder[0]) Wcs_Cat(encoder, sizeof(encoder) / sizeof(encoder[0]), u" - ");
      Wcs_Cat(encoder, sizeof(encoder) / sizeof(encoder[0]), text);
    }
  }
  Report(hook, TAG_ENCODED_BY, encoder);
}
