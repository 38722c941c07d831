// The AMR RTP payloads (octet-aligned) fed packets built from the frames of
// the AMR fixtures: every frame comes out as a storage-format frame (its
// table-of-contents byte, then its data); an AMR-NB entry without data is
// skipped while the frames around it are delivered; packets whose table
// runs off their end, whose frames are cut short or that name a frame type
// without a size are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/speech/amr.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "net/rtp/payload.h"
#include "tests/audio/speech/speech_node.h"
#include "tests/support/packet_sink.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::RecordingSink;

void Register(Context* context) {
  Class_Register(context, g_RtpPayloadClasses, nullptr);
  Class_Register(context, g_AmrPayloadClasses, nullptr);
}

// The storage-format frames of an AMR file (after its magic).
std::vector<Bytes> Frames(const std::string& file, bool wide) {
  std::vector<Bytes> frames;
  for (size_t at = wide ? 9 : 6; at < file.size();) {
    const auto header = static_cast<uint8_t>(file[at]);
    const size_t n = static_cast<size_t>(wide ? Amr_WbFrameBytes(header) : Amr_NbFrameBytes(header));
    if (at + n > file.size()) break;
    frames.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
    at += n;
  }
  return frames;
}

// A packet: the mode request, the frames' headers as the table of contents
// (F set on all but the last), then their data.
Bytes Packet(const std::vector<Bytes>& frames) {
  Bytes p{0xF0};
  for (size_t i = 0; i < frames.size(); ++i)
    p.push_back(static_cast<uint8_t>(frames[i][0] | (i + 1 < frames.size() ? 0x80 : 0)));
  for (const Bytes& f : frames) p.insert(p.end(), f.begin() + 1, f.end());
  return p;
}

class AmrPayload : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = Context_Create(nullptr, nullptr);
    ASSERT_EQ(Context_Start(context_, Register), ERR_NONE);
    nb_ = Node_Create(context_, AMR_NB_PAYLOAD_CLASS);
    wb_ = Node_Create(context_, AMR_WB_PAYLOAD_CLASS);
    ASSERT_TRUE(nb_ && wb_);
  }
  void TearDown() override {
    for (Node* n : {nb_, wb_})
      if (n) Node_Release(n);
    Context_Destroy(context_);
  }
  ErrorCode Feed(Node* payload, const Bytes& data) {
    sink_.Units.clear();
    return Payload_Depacketize(payload, data.data(), static_cast<int32_t>(data.size()), &sink_.Sink);
  }
  // The units with the F bit of their first byte cleared.
  std::vector<Bytes> Units() const {
    std::vector<Bytes> units = sink_.Units;
    for (Bytes& u : units) u[0] &= 0x7F;
    return units;
  }
  Context* context_ = nullptr;
  Node* nb_ = nullptr;
  Node* wb_ = nullptr;
  RecordingSink sink_;
};

TEST_F(AmrPayload, DescribesTheTrack) {
  for (auto [payload, tag, rate] : {std::tuple{nb_, AMR_NB_FORMAT_TAG, 8000}, std::tuple{wb_, AMR_WB_FORMAT_TAG, 16000}}) {
    PacketFormat format{};
    int32_t clock = 90000;
    ASSERT_EQ(Payload_InitFormat(payload, &format, &clock), ERR_NONE);
    EXPECT_EQ(format.Type, PACKET_AUDIO);
    EXPECT_EQ(format.Audio.FormatTag, tag);
    EXPECT_EQ(format.Audio.SampleRate, rate);
    EXPECT_EQ(format.Audio.Channels, 1);
    EXPECT_EQ(format.Audio.Flags, AF_FRAMED);
    EXPECT_EQ(clock, rate);
  }
}

// Packets of one to four frames of every mode give back the file's frames.
TEST_F(AmrPayload, DeliversStorageFormatFrames) {
  for (bool wide : {false, true}) {
    const std::vector<Bytes> frames = Frames(speechtest::Fixture(wide ? "wb.awb" : "nb.amr"), wide);
    ASSERT_GE(frames.size(), 10u);
    for (size_t count = 1; count <= 4; ++count) {
      const std::vector<Bytes> some(frames.begin() + 3, frames.begin() + 3 + static_cast<long>(count));
      ASSERT_EQ(Feed(wide ? wb_ : nb_, Packet(some)), ERR_NONE) << wide << count;
      EXPECT_EQ(Units(), some) << wide << count;
    }
  }
}

// A narrow-band entry without data (frame type 15) takes no bytes and
// gives no frame; a wide-band one is a frame of its header alone.
TEST_F(AmrPayload, AnEntryWithoutDataIsSkipped) {
  const std::vector<Bytes> nb = Frames(speechtest::Fixture("nb.amr"), false);
  const Bytes noData{15 << 3 | 0x04};
  ASSERT_EQ(Feed(nb_, Packet({nb[1], noData, nb[2]})), ERR_NONE);
  EXPECT_EQ(Units(), (std::vector<Bytes>{nb[1], nb[2]}));
  const std::vector<Bytes> wb = Frames(speechtest::Fixture("wb.awb"), true);
  ASSERT_EQ(Feed(wb_, Packet({wb[1], noData, wb[2]})), ERR_NONE);
  EXPECT_EQ(Units(), (std::vector<Bytes>{wb[1], noData, wb[2]}));
}

TEST_F(AmrPayload, RefusesMalformedPackets) {
  const std::vector<Bytes> nb = Frames(speechtest::Fixture("nb.amr"), false);
  const std::vector<Bytes> wb = Frames(speechtest::Fixture("wb.awb"), true);
  Bytes cut = Packet({nb[0], nb[1]});
  cut.pop_back();
  Bytes wideCut = Packet({wb[0]});
  wideCut.pop_back();
  const struct {
    bool Wide;
    Bytes Data;
  } cases[] = {
      {false, {0xF0}},                      // no table of contents
      {false, {0xF0, 0x80 | 0x04, 0x84}},   // the table runs off the end
      {false, cut},                         // the last frame is cut short
      {false, Packet({{9 << 3 | 0x04}})},   // frame type 9 has no size
      {true, Packet({{12 << 3 | 0x04}})},   // nor has wide-band type 12
      {true, wideCut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Feed(c.Wide ? wb_ : nb_, c.Data), ERR_INVALID_DATA) << c.Data.size();
  }
}

}  // namespace
