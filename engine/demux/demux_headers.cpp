// What readers take out of headers: tags reported through the demuxer's
// MetaHook, and stream descriptions read from bitmap-info and wave-format
// headers through a FormatReader.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/demux/demux_internal.h"
#include "engine/readers/format_helpers.h"
#include "engine/tags/tag.h"

namespace {

constexpr int32_t kCommentBytes = 510;
// The longest headers taken in: a wave format with the most extra bytes its
// size word can name; a bitmap-info header with a long tail (codec set-up).
constexpr int32_t kWaveFormatMax = 18 + 0xFFFF;
constexpr int32_t kBitmapInfoMax = 0x100000;

// UTF-16 text of n bytes (big-endian when swapped), up to the first zero.
std::u16string Utf16Text(const uint8_t* bytes, size_t n, bool bigEndian) {
  std::u16string text;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const char16_t c = bigEndian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                                 : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Reads up to length bytes (at most max) of a header, hands them to take
// and skips the rest of length. take answers the bytes it left unused.
template <typename Take>
bool ReadHeader(FormatReader* r, PacketFormat* f, int32_t length, int32_t max, Take take) {
  if (!r || !f || length <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(length, max)));
  const int32_t got = r->Read(r, bytes.data(), static_cast<int32_t>(bytes.size()));
  if (length > got) r->Skip(r, length - got);
  const size_t n = static_cast<size_t>(std::max(got, 0));
  return n > 0 && take(f, bytes.data(), n) < n;
}

}  // namespace

void Format_ReportComment(Demuxer* d, FourCC key, const DemuxStream* stream, const char16_t* text) {
  if (!d->MetaHook.Fn || !text || !*text) return;
  const int32_t number = stream ? stream->Index + 1 : 0;
  d->MetaHook.Fn(d->MetaHook.Data, key, number, text);
}

void Format_ReportKeyValueComment(Demuxer* d, FourCC key, const DemuxStream* stream, const char* text) {
  if (!d->MetaHook.Fn || !text || !*text) return;
  // UTF-8 never takes more UTF-16 units than bytes.
  std::u16string value(std::strlen(text) + 1, u'\0');
  const FourCC id = Tag_ParseKeyValue(d, value.data(), value.size(), text, key);
  if (id) Format_ReportComment(d, id, stream, value.c_str());
}

int32_t Format_ReadCommentText(FormatReader* r, FourCC key, const DemuxStream* stream, int32_t length) {
  if (!r || length <= 0) return 0;
  uint8_t bytes[kCommentBytes];
  const int32_t got = std::max(r->Read(r, bytes, std::min(length, kCommentBytes)), 0);
  const size_t n = static_cast<size_t>(got);
  std::u16string text;
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    text = Utf16Text(bytes + 2, n - 2, true);
  } else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text = Utf16Text(bytes + 2, n - 2, false);
  } else {
    char16_t converted[kCommentBytes + 1];
    Tag_BytesToWide(r->Owner, true, converted, CountOf(converted), bytes, n);
    text = converted;
  }
  Format_ReportComment(r->Owner, key, stream, text.c_str());
  return got;
}

bool Format_ReadWaveFormat(FormatReader* r, PacketFormat* f, int32_t length) {
  return ReadHeader(r, f, length, kWaveFormatMax, Format_AudioFromWaveFormat);
}

bool Format_ReadBitmapInfo(FormatReader* r, PacketFormat* f, int32_t length) {
  return ReadHeader(r, f, length, kBitmapInfoMax, Format_VideoFromBitmapInfo);
}
