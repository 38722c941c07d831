#include "engine/graph/packet_record.h"

#include <cstring>

namespace {

// A cursor over the 80 bytes that reads or writes one 32-bit little-endian
// word at a time, so that encoding and decoding walk the same field list.
class WordWriter {
 public:
  explicit WordWriter(uint8_t* out) : p_(out) {}
  void operator()(uint32_t v) {
    p_[0] = static_cast<uint8_t>(v);
    p_[1] = static_cast<uint8_t>(v >> 8);
    p_[2] = static_cast<uint8_t>(v >> 16);
    p_[3] = static_cast<uint8_t>(v >> 24);
    p_ += 4;
  }
  void operator()(int32_t v) { (*this)(static_cast<uint32_t>(v)); }

 private:
  uint8_t* p_;
};

class WordReader {
 public:
  explicit WordReader(const uint8_t* in) : p_(in) {}
  void operator()(uint32_t& v) {
    v = p_[0] | p_[1] << 8 | p_[2] << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
  }
  void operator()(int32_t& v) {
    uint32_t u;
    (*this)(u);
    v = static_cast<int32_t>(u);
  }

 private:
  const uint8_t* p_;
};

// The fields of the part by Type, in byte order. Words that the record
// carries but the part does not keep are passed as locals.
template <typename Fmt, typename Io>
void VisitPart(Fmt& fmt, Io& io) {
  if (fmt.Type == PACKET_VIDEO) {
    auto& v = fmt.Video;
    io(v.Direction), io(v.Aspect), io(v.Width), io(v.Height), io(v.Pitch);
    auto& p = v.Pixel;
    io(p.Flags), io(p.FourCC), io(p.BitCount), io(p.RMask), io(p.GMask), io(p.BMask), io(p.AMask);
    io(v.Spare);
  } else if (fmt.Type == PACKET_AUDIO) {
    auto& a = fmt.Audio;
    io(a.FormatTag), io(a.Channels), io(a.SampleRate), io(a.BlockAlign), io(a.Flags), io(a.Bits), io(a.FracBits);
    io(a.ChannelMask);
  } else if (fmt.Type == PACKET_SUBTITLE) {
    io(fmt.Subtitle.FourCC);
  }
}

}  // namespace

void Packet_FormatEncode(const PacketFormat* fmt, uint8_t out[PACKETFORMAT_RECORD_SIZE]) {
  std::memset(out, 0, PACKETFORMAT_RECORD_SIZE);
  WordWriter w(out);
  w(fmt->Type), w(fmt->ByteRate), w(fmt->PacketRate.Num), w(fmt->PacketRate.Den);
  w(uint32_t{0});  // extra-data pointer
  w(fmt->ExtraLength > 0 && fmt->Extra ? fmt->ExtraLength : 0);
  VisitPart(*fmt, w);  // the palette word and unused words stay zero
}

void Packet_FormatDecode(PacketFormat* fmt, const uint8_t in[PACKETFORMAT_RECORD_SIZE]) {
  *fmt = PacketFormat{};
  WordReader r(in);
  uint32_t ignored;
  r(fmt->Type), r(fmt->ByteRate), r(fmt->PacketRate.Num), r(fmt->PacketRate.Den);
  r(ignored), r(ignored);  // extra-data pointer and length: the reader's framing decides
  VisitPart(*fmt, r);
}
