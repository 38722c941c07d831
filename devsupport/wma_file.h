// WMA streams from WAV files (format tags 0x0160 and 0x0161) and ASF files
// (a minimal packet walker: the first audio stream's media objects, cut into
// packets of the stream's block size), and whole-stream decoding with the
// engine into interleaved 16-bit PCM. Shared by the wmadec developer tool,
// the tests, the benchmark and the fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "audio/wma/wma.h"
#include "base/byte_order.h"
#include "framework/device/cpu.h"

struct WmaPacket {
  std::vector<uint8_t> Data;
  int64_t Time = -1;  // 100 ns, -1: none
};

struct WmaFile {
  WmaStreamFormat Format = {};
  std::vector<WmaPacket> Packets;
};

// Receives each packet of the stream as it is found: its bytes (valid only
// during the call) and its time (100 ns, -1: none).
using WmaPacketSink = std::function<void(const uint8_t* data, size_t size, int64_t time)>;

namespace wmafile {

// The stream format from a WAVEFORMATEX of size bytes; the decode flags
// come from the extra data (bytes 2-3 for version 1, 4-5 for version 2).
inline bool ReadWaveFormat(const uint8_t* p, size_t size, WmaStreamFormat* f, std::string* error) {
  if (size < 16) {
    *error = "format record too short";
    return false;
  }
  *f = {};
  f->FormatTag = static_cast<uint16_t>(Le16(p));
  f->Channels = static_cast<uint16_t>(Le16(p + 2));
  f->SampleRate = Le32(p + 4);
  f->ByteRate = Le32(p + 8);
  f->BlockAlign = static_cast<uint16_t>(Le16(p + 12));
  f->BitsPerSample = static_cast<uint16_t>(Le16(p + 14));
  const size_t extra = size >= 18 ? Le16(p + 16) : 0;
  if (18 + extra > size) {
    *error = "format extra data runs past its record";
    return false;
  }
  const uint8_t* x = p + 18;
  if (f->FormatTag == 0x0160 && extra >= 4) {
    f->DecodeFlags = static_cast<uint16_t>(Le16(x + 2));
  } else if (f->FormatTag == 0x0161 && extra >= 10) {
    f->DecodeFlags = static_cast<uint16_t>(Le16(x + 4));
  } else {
    *error = "not a WMA version 1 or 2 format, or its extra data is short";
    return false;
  }
  return true;
}

inline void CutPackets(const WmaStreamFormat& format, const WmaPacketSink& sink, const uint8_t* data, size_t size,
                       int64_t time) {
  const size_t block = format.BlockAlign ? format.BlockAlign : size;
  for (size_t at = 0; at < size; at += block) sink(data + at, size - at < block ? size - at : block, at == 0 ? time : -1);
}

inline bool ParseWav(const uint8_t* d, size_t size, WmaStreamFormat* format, const WmaPacketSink& sink,
                     std::string* error) {
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= size;) {
    const uint32_t length = Le32(d + at + 4);
    const size_t body = at + 8;
    const size_t have = size - body < length ? size - body : length;
    if (!std::memcmp(d + at, "fmt ", 4)) {
      if (!ReadWaveFormat(d + body, have, format, error)) return false;
      haveFormat = true;
    } else if (!std::memcmp(d + at, "data", 4)) {
      if (!haveFormat) {
        *error = "data chunk before the format chunk";
        return false;
      }
      CutPackets(*format, sink, d + body, have, 0);
      return true;
    }
    at = body + length + (length & 1);
  }
  *error = haveFormat ? "no data chunk" : "no format chunk";
  return false;
}

// ASF object ids (first 4 bytes suffice to tell the objects used here).
constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAsfStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAsfAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// A field of the given length type (0: none, 1: byte, 2: word, 3: dword).
inline bool ReadTyped(const uint8_t* d, size_t end, size_t* at, int type, uint32_t* value) {
  const size_t n = type == 3 ? 4 : static_cast<size_t>(type);
  if (*at + n > end) return false;
  *value = n == 0 ? 0 : n == 1 ? d[*at] : n == 2 ? Le16(d + *at) : Le32(d + *at);
  *at += n;
  return true;
}

struct AsfState {
  const WmaStreamFormat* Format = nullptr;
  const WmaPacketSink* Sink = nullptr;
  int Stream = -1;
  uint64_t Preroll = 0;
  std::vector<uint8_t> Object;  // media object being assembled
  uint32_t ObjectSize = 0;
  int64_t ObjectTime = -1;
};

inline void AddPayload(AsfState* st, const uint8_t* p, size_t n, uint32_t offset, uint32_t size,
                       int64_t time) {
  if (offset == 0) {
    st->Object.clear();
    st->ObjectSize = size;
    st->ObjectTime = time;
  }
  if (offset != st->Object.size()) return;  // a lost fragment: the object is dropped
  st->Object.insert(st->Object.end(), p, p + n);
  if (st->Object.size() >= st->ObjectSize) {
    CutPackets(*st->Format, *st->Sink, st->Object.data(), st->Object.size(), st->ObjectTime);
    st->Object.clear();
  }
}

inline int64_t AsfTime(const AsfState& st, uint32_t ms) {
  const int64_t t = static_cast<int64_t>(ms) - static_cast<int64_t>(st.Preroll);
  return t < 0 ? 0 : t * 10000;
}

// One data packet of packetSize bytes.
inline void ParseAsfPacket(AsfState* st, const uint8_t* d, size_t packetSize) {
  size_t at = 0;
  const size_t end = packetSize;
  if (end < 2) return;
  if (d[0] & 0x80) at += 1 + (d[0] & 0x0F);  // error correction data
  if (at + 2 > end) return;
  const uint8_t lengthFlags = d[at], propertyFlags = d[at + 1];
  at += 2;
  uint32_t packetLength, sequence, padding;
  if (!ReadTyped(d, end, &at, (lengthFlags >> 5) & 3, &packetLength) ||
      !ReadTyped(d, end, &at, (lengthFlags >> 1) & 3, &sequence) ||
      !ReadTyped(d, end, &at, (lengthFlags >> 3) & 3, &padding))
    return;
  at += 6;  // send time and duration
  if (at > end) return;
  const size_t used = packetLength && packetLength <= end ? packetLength : end;
  const size_t limit = used > padding ? used - padding : 0;
  const bool multiple = lengthFlags & 1;
  int payloads = 1, payloadLengthType = 0;
  if (multiple) {
    if (at >= limit) return;
    payloads = d[at] & 0x3F;
    payloadLengthType = d[at] >> 6;
    ++at;
  }
  for (int i = 0; i < payloads && at < limit; ++i) {
    const int stream = d[at++] & 0x7F;
    uint32_t objectNumber, offset, replicated;
    if (!ReadTyped(d, limit, &at, (propertyFlags >> 4) & 3, &objectNumber) ||
        !ReadTyped(d, limit, &at, (propertyFlags >> 2) & 3, &offset) ||
        !ReadTyped(d, limit, &at, propertyFlags & 3, &replicated))
      return;
    const size_t repAt = at;
    if (replicated > limit - at) return;
    at += replicated;
    uint32_t length;
    if (multiple) {
      if (!ReadTyped(d, limit, &at, payloadLengthType, &length)) return;
    } else {
      length = static_cast<uint32_t>(limit - at);
    }
    if (length > limit - at) return;
    if (stream == st->Stream) {
      if (replicated >= 8) {
        AddPayload(st, d + at, length, offset, Le32(d + repAt), AsfTime(*st, Le32(d + repAt + 4)));
      } else if (replicated == 1) {
        // Compressed payload: whole media objects, each after a length byte;
        // the offset field holds the presentation time.
        int64_t time = AsfTime(*st, offset);
        for (size_t p = at; p < at + length;) {
          const size_t n = d[p++];
          if (n > at + length - p) break;
          AddPayload(st, d + p, n, 0, static_cast<uint32_t>(n), time);
          time = -1;
          p += n;
        }
      }
    }
    at += length;
  }
}

inline bool ParseAsf(const uint8_t* d, size_t size, WmaStreamFormat* format, const WmaPacketSink& sink,
                     std::string* error) {
  if (size < 30) {
    *error = "truncated ASF header";
    return false;
  }
  const uint64_t headerSize = Le64(d + 16);
  if (headerSize > size || headerSize < 30) {
    *error = "ASF header size out of range";
    return false;
  }
  AsfState st;
  st.Format = format;
  st.Sink = &sink;
  uint32_t packetSize = 0;
  for (size_t at = 30; at + 24 <= headerSize;) {
    const uint64_t length = Le64(d + at + 16);
    if (length < 24 || length > headerSize - at) break;
    const uint8_t* body = d + at + 24;
    const size_t bodySize = static_cast<size_t>(length - 24);
    if (!std::memcmp(d + at, kAsfFileProperties, 16) && bodySize >= 80) {
      st.Preroll = Le64(body + 56);
      packetSize = Le32(body + 68);  // minimum packet size; equal to the maximum
    } else if (!std::memcmp(d + at, kAsfStreamProperties, 16) && bodySize >= 54 && st.Stream < 0 &&
               !std::memcmp(body, kAsfAudioMedia, 16)) {
      const uint32_t typeLength = Le32(body + 40);
      if (54 + static_cast<uint64_t>(typeLength) <= bodySize &&
          ReadWaveFormat(body + 54, typeLength, format, error))
        st.Stream = Le16(body + 48) & 0x7F;
      else
        return false;
    }
    at += static_cast<size_t>(length);
  }
  if (st.Stream < 0) {
    *error = "no audio stream in the ASF header";
    return false;
  }
  if (packetSize == 0) {
    *error = "no packet size in the ASF header";
    return false;
  }
  const size_t dataAt = static_cast<size_t>(headerSize);
  if (dataAt + 50 > size || std::memcmp(d + dataAt, kAsfData, 16) != 0) {
    *error = "no ASF data object after the header";
    return false;
  }
  for (size_t at = dataAt + 50; at + packetSize <= size; at += packetSize) ParseAsfPacket(&st, d + at, packetSize);
  return true;
}

}  // namespace wmafile

// Reads the stream format of a WAV or ASF file held in memory and hands
// its packets, in order, to sink.
inline bool WmaFile_Scan(const uint8_t* data, size_t size, WmaStreamFormat* format, const WmaPacketSink& sink,
                         std::string* error) {
  *format = {};
  if (size >= 12 && !std::memcmp(data, "RIFF", 4) && !std::memcmp(data + 8, "WAVE", 4))
    return wmafile::ParseWav(data, size, format, sink, error);
  if (size >= 16 && !std::memcmp(data, wmafile::kAsfHeader, 16))
    return wmafile::ParseAsf(data, size, format, sink, error);
  *error = "neither a WAV nor an ASF file";
  return false;
}

// Reads a WAV or ASF file held in memory, keeping its packets.
inline bool WmaFile_Parse(const uint8_t* data, size_t size, WmaFile* file, std::string* error) {
  *file = {};
  return WmaFile_Scan(
      data, size, &file->Format,
      [file](const uint8_t* p, size_t n, int64_t time) { file->Packets.push_back({{p, p + n}, time}); }, error);
}

// The capabilities of this processor, limited by VELMORA_CPU_FLAGS.
inline uint32_t WmaFile_CpuCaps() {
  static const uint32_t caps = [] {
    CpuInfo cpu;
    Cpu_Detect(&cpu);
    return cpu.Caps;
  }();
  return caps;
}

// Drives the engine the way the codec node does, with the kernels that
// cpuCaps allow (by default those of this processor): packets go in whole
// (pieceSize 0) or in pieces of pieceSize bytes, and each fetched piece of
// interleaved PCM goes to sink(samples, count, time).
class WmaFileDecoder {
 public:
  using PcmSink = std::function<void(const int16_t* samples, size_t count, int64_t time)>;

  WmaFileDecoder(size_t pieceSize, PcmSink sink, uint32_t cpuCaps = WmaFile_CpuCaps())
      : pieceSize_(pieceSize), sink_(std::move(sink)), cpuCaps_(cpuCaps) {}
  ~WmaFileDecoder() {
    if (engine_) Wma_EngineDelete(engine_);
  }
  WmaFileDecoder(const WmaFileDecoder&) = delete;
  WmaFileDecoder& operator=(const WmaFileDecoder&) = delete;

  // Answers the engine's initialisation result.
  WmaResult Start(const WmaStreamFormat& f) {
    engine_ = Wma_EngineNew(0, 0);
    if (!engine_) return WMARES_OUT_OF_MEMORY;
    Wma_EngineUseCpu(engine_, cpuCaps_);
    const WmaPcmFormat pcm = {f.SampleRate, f.Channels, f.ChannelMask, 16, 2, 0};
    const WmaDecodeOptions options = {};
    const WmaResult init = Wma_EngineInit(engine_, &f, &pcm, &options, &status_, nullptr);
    if (init != WMARES_OK) {
      Wma_EngineDelete(engine_);
      engine_ = nullptr;
      return init;
    }
    const size_t channels = f.Channels ? f.Channels : 1;
    buffer_.resize(static_cast<size_t>(32767) * 2 * channels);
    samples_.resize(32767 * channels);
    return WMARES_OK;
  }

  void Feed(const uint8_t* data, size_t size, int64_t time) {
    if (!engine_) return;
    const size_t step = pieceSize_ ? pieceSize_ : (size ? size : 1);
    for (size_t at = 0; at < size; at += step) {
      const size_t n = size - at < step ? size - at : step;
      Wma_EngineInput(engine_, data + at, static_cast<uint32_t>(n), at == 0, 0, at == 0 && time >= 0, time, &status_,
                      nullptr);
      Drain();
    }
  }

  // Signals the end, so the last frame's tail is delivered.
  void Finish() {
    if (!engine_) return;
    Wma_EngineInput(engine_, nullptr, 0, 1, 1, 0, 0, &status_, nullptr);
    Drain();
  }

 private:
  void Drain() {
    for (int guard = 0; guard < 1 << 20; ++guard) {
      if (status_ == WMA_STATUS_DECODE) {
        uint32_t ready = 0;
        Wma_EngineDecode(engine_, &ready, &status_, nullptr);
      } else if (status_ == WMA_STATUS_PCM_READY) {
        uint32_t count = 0, bytes = 0;
        int64_t time = 0;
        if (Wma_EngineGetPcm(engine_, 32767, &count, buffer_.data(), static_cast<uint32_t>(buffer_.size()), &bytes,
                             &time, &status_) < 0)
          break;
        for (size_t i = 0; i < bytes / 2; ++i)
          samples_[i] = static_cast<int16_t>(buffer_[2 * i] | buffer_[2 * i + 1] << 8);
        sink_(samples_.data(), static_cast<size_t>(bytes / 2), time);
      } else if (status_ == WMA_STATUS_NONE) {
        Wma_EngineReset(engine_);
        status_ = WMA_STATUS_NEED_INPUT;
        return;
      } else {
        return;  // needs input
      }
    }
  }

  size_t pieceSize_;
  PcmSink sink_;
  uint32_t cpuCaps_;
  WmaEngine* engine_ = nullptr;
  int32_t status_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<int16_t> samples_;
};

// Decodes every packet of a parsed file (see WmaFileDecoder). With
// endOfInput the end is signalled. Answers the engine's initialisation
// result.
template <typename Sink>
WmaResult WmaFile_DecodeTo(const WmaFile& file, size_t pieceSize, bool endOfInput, Sink&& sink,
                           uint32_t cpuCaps = WmaFile_CpuCaps()) {
  WmaFileDecoder decoder(pieceSize, std::forward<Sink>(sink), cpuCaps);
  const WmaResult init = decoder.Start(file.Format);
  if (init != WMARES_OK) return init;
  for (const WmaPacket& packet : file.Packets) decoder.Feed(packet.Data.data(), packet.Data.size(), packet.Time);
  if (endOfInput) decoder.Finish();
  return WMARES_OK;
}

struct WmaDecoded {
  std::vector<int16_t> Samples;  // interleaved
  std::vector<int64_t> Times;    // time of each fetched piece's first sample (100 ns)
  WmaResult Init = WMARES_OK;
};

// The whole stream decoded into memory.
inline WmaDecoded WmaFile_Decode(const WmaFile& file, size_t pieceSize, bool endOfInput,
                                 uint32_t cpuCaps = WmaFile_CpuCaps()) {
  WmaDecoded out;
  out.Init = WmaFile_DecodeTo(
      file, pieceSize, endOfInput,
      [&](const int16_t* samples, size_t count, int64_t time) {
        out.Samples.insert(out.Samples.end(), samples, samples + count);
        out.Times.push_back(time);
      },
      cpuCaps);
  return out;
}
