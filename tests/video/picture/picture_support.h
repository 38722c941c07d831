// Picture decoder tests: a context with the codec classes and the picture
// decoders, one decoder node driven through the codec's direct slots, and
// the decoded picture widened to RGBA bytes for comparison with the
// references of tests/data/picture (tools/fixtures/picture_fixtures.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "tests/support/isolation.h"
#include "video/picture/picture.h"

namespace picturetest {

inline std::vector<std::pair<FourCC, int32_t>>* g_reports = nullptr;

class PictureRun {
 public:
  explicit PictureRun(FourCC decoder, FourCC streamFourCC = 0, const PacketFormat* input = nullptr) {
    Context_Init(&ctx_, nullptr, nullptr, nullptr);
    ctx_.ErrorHook = [](Context*, Node*, FourCC group, int32_t number, FmtArgs) {
      if (g_reports) g_reports->push_back({group, number});
    };
    g_reports = &reports_;
    for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_PictureDecoderClasses})
      Class_Register(&ctx_, block, nullptr);
    node_ = Node_Create(&ctx_, decoder);
    PacketFormat f{};
    if (input) {
      f = *input;
    } else {
      f.Type = PACKET_VIDEO;
      f.Video.Pixel.Flags = PF_FOURCC | PF_BLIT_HINT;
      f.Video.Pixel.FourCC = streamFourCC ? streamFourCC : decoder;
    }
    opened_ = node_ ? Codec_Open(node_, &f) : ERR_NOT_SUPPORTED;
  }
  ~PictureRun() {
    if (node_) Node_Release(node_);
    Context_Done(&ctx_);
    g_reports = nullptr;
  }
  PictureRun(const PictureRun&) = delete;
  PictureRun& operator=(const PictureRun&) = delete;

  ErrorCode Opened() const { return opened_; }
  Codec* codec() { return reinterpret_cast<Codec*>(node_); }
  Node* node() { return node_; }
  const std::vector<std::pair<FourCC, int32_t>>& Reports() const { return reports_; }

  // Decodes one packet; the output packet when there is one.
  ErrorCode Decode(const std::string& bytes, const Packet** out) {
    // The packet lies in a buffer with slack behind it, as the reader's are.
    buffer_.assign(bytes.begin(), bytes.end());
    buffer_.resize(bytes.size() + 64);
    Packet p{};
    p.Data[0] = buffer_.data();
    p.Length = static_cast<int32_t>(bytes.size());
    p.RefTime = 0;
    *out = nullptr;
    if (const ErrorCode e = Codec_Send(node_, &p)) return e;
    const PacketFormat* format = nullptr;
    return Codec_Receive(node_, out, &format);
  }

  const VideoFormat& Output() { return codec()->OutFormat.Video; }

 private:
  Context ctx_{};
  Node* node_ = nullptr;
  ErrorCode opened_ = ERR_NONE;
  std::vector<uint8_t> buffer_;
  std::vector<std::pair<FourCC, int32_t>> reports_;
};

inline uint8_t Widen(uint32_t value, uint32_t mask) {
  if (!mask) return 255;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
  const uint32_t v = (value & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  uint32_t out = 0;
  for (int got = 0; got < 8; got += bits) out = (out << bits) | v;  // bit replication
  return static_cast<uint8_t>(out >> ((8 + bits - 1) / bits * bits - 8));
}

// The picture as RGBA rows (width x 4 bytes each): palette entries (alpha
// 255), RGB by masks (narrow fields widened by bit replication), alpha from
// the alpha mask when there is one.
inline std::string ToRgba(const VideoFormat& v, const uint8_t* data) {
  std::string out;
  const PixelFormat& p = v.Pixel;
  for (int y = 0; y < v.Height; ++y) {
    const uint8_t* row = data + static_cast<int64_t>(y) * v.Pitch;
    for (int x = 0; x < v.Width; ++x) {
      uint8_t rgba[4] = {0, 0, 0, 255};
      if (p.Flags & PF_PALETTE) {
        const int bits = p.BitCount;
        const int64_t bit = static_cast<int64_t>(x) * bits;
        const int index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
        std::memcpy(rgba, v.Palette + index * PALETTE_ENTRY_SIZE, 3);
      } else {
        const int bytes = p.BitCount / 8;
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(row[x * bytes + i]) << (8 * i);
        rgba[0] = Widen(value, p.RMask);
        rgba[1] = Widen(value, p.GMask);
        rgba[2] = Widen(value, p.BMask);
        if (p.Flags & PF_ALPHA_MASK) rgba[3] = Widen(value, p.AMask);
      }
      out.append(reinterpret_cast<const char*>(rgba), 4);
    }
  }
  return out;
}

// The first pixel at which two RGBA pictures differ, as text ("" when equal).
inline std::string FirstDifference(const std::string& ours, const std::string& reference, int width) {
  if (ours.size() != reference.size())
    return "size " + std::to_string(ours.size()) + " vs " + std::to_string(reference.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != reference[i]) {
      const size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") byte " +
             std::to_string(i % 4) + ": " + std::to_string(static_cast<uint8_t>(ours[i])) + " vs " +
             std::to_string(static_cast<uint8_t>(reference[i]));
    }
  return "";
}

inline std::string PictureData(const std::string& name) {
  return testsupport::ReadFile(testsupport::DataDir() + "/picture/" + name);
}

}  // namespace picturetest
