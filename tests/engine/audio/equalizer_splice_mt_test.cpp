// The equalizer in the player's graph, with the real worker threads (run
// under ThreadSanitizer by the threading tests): switched on while playing
// it goes in between the source and the wave output without stopping,
// switched off the two are linked directly again; switched on before an
// open, the graph builds it in ahead of the audio output, and with every
// gain at 0 dB what reaches the output is the plain run's audio one sample
// late (compared in Q27, before any output rounding, through a recording
// output).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/equalizer.h"
#include "engine/player/player_internal.h"
#include "platform/audio/testdevice.h"
#include "tests/engine/player/player_fakes.h"
#include "tests/support/player_harness.h"

namespace {

using player_fakes::Fakes;

constexpr FourCC kRecorderClass = FOURCC("TREC");

// What the recording output received of its first two channels, in Q27.
struct Recording {
  std::mutex Lock;
  std::vector<int32_t> Channels[2];
  int32_t Bits = 0;
};
Recording g_recording;

struct Recorder {
  Node Base;
  Pin In;
  PacketFormat Format;
};

ErrorCode Recorder_Process(Node* node, const Packet* packet, const FlowState*) {
  const AudioFormat& f = reinterpret_cast<Recorder*>(node)->Format.Audio;
  if (!packet || packet->Length <= 0) return ERR_NONE;
  std::lock_guard<std::mutex> lock(g_recording.Lock);
  g_recording.Bits = f.Bits;
  const int channels = std::min(f.Channels, 2);
  if (f.Flags & AF_PLANAR) {
    for (int c = 0; c < channels; ++c) {
      const auto* s = static_cast<const int32_t*>(packet->Data[c]);
      g_recording.Channels[c].insert(g_recording.Channels[c].end(), s, s + packet->Length / 4);
    }
  } else {
    const auto* s = static_cast<const int16_t*>(packet->Data[0]);
    for (int32_t i = 0; i < packet->Length / 2; ++i)
      if (i % f.Channels < channels) g_recording.Channels[i % f.Channels].push_back(int32_t{s[i]} * 4096);
  }
  return ERR_NONE;
}
ErrorCode Recorder_SetFormat(Recorder* r, uint32_t, const void* data, size_t size) {
  return Flow_SetFormat(&r->Format, data, size);
}
ErrorCode Recorder_GetFormat(Recorder* r, uint32_t, void* out, size_t size) { return Flow_GetFormat(&r->Format, out, size); }
ErrorCode Recorder_GetProcess(Recorder*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Recorder_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, sizeof(fn));
  return ERR_NONE;
}
void Recorder_Delete(Recorder* r) { Packet_FormatClear(&r->Format); }

const MetaEntry kRecorderBlock[] = {
    MetaClass(kRecorderClass),
    MetaSize<Recorder>(),
    MetaPriority(1),
    MetaDelete<Recorder_Delete>(),
    META_STORE(OUTPUT_IN, TYPE_PIN, Recorder, In),
    MetaSet<Recorder_SetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<Recorder_GetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<Recorder_GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),
    MetaEnd(AOUT_CLASS),
};

// The fake container's reader, rated above the others, describing its
// 16-bit PCM with the binary point below the sign bit as real readers do;
// frames of kSixChannelFrame bytes make it six channels.
constexpr FourCC kPcmReaderClass = FOURCC("TPCM");
constexpr int32_t kSixChannelFrame = 6144;
ErrorCode PcmReader_Init(player_fakes::FakeReader* fr) {
  const ErrorCode e = player_fakes::Reader_Init(fr, true);
  for (int32_t i = 0; e == ERR_NONE && i < fr->Base.StreamCount; ++i) {
    AudioFormat& a = fr->Base.Streams[i]->Format.Audio;
    if (fr->Base.Streams[i]->Format.Type != PACKET_AUDIO) continue;
    a.FracBits = 15;
    if (fr->FrameSize == kSixChannelFrame) {
      a.Channels = 6;
      a.BlockAlign = 12;
    }
  }
  return e;
}
const MetaEntry kPcmReaderBlock[] = {
    MetaClass(kPcmReaderClass),
    MetaSize<player_fakes::FakeReader>(),
    MetaPriority(1300),
    MetaText(CTEXT_PROBE, u"eq(le32,'PFK1')=400"),
    META_FORMAT_MEMBER(Init, PcmReader_Init),
    META_FORMAT_MEMBER(ReadFrame, player_fakes::Reader_ReadFrame),
    META_FORMAT_MEMBER(Seek, player_fakes::Reader_Seek),
    MetaEnd(FORMAT_CLASS),
};

void Register(Context* context) {
  player_fakes::RegisterAll(context);
  for (const MetaEntry* block : {g_EqualizerClass, kRecorderBlock, kPcmReaderBlock})
    Class_Register(context, block, nullptr);
}

class EqualizerSpliceTest : public testing::Test {
 protected:
  void Begin(PlatAudioPace pace, bool untimed, int32_t frameSize = 4096) {
    Fakes().Reset();
    PlatAudioTestConfig device;
    device.Pace = pace;
    PlatAudioTest_Install(device);
    testsupport::PlayerHarness::Options options;
    options.Registrar = Register;
    options.Untimed = untimed;
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    ASSERT_NE(eq(), nullptr);
    h_->Attach();
    ASSERT_EQ(h_->SetInt(PLAYER_REPEAT, 0), ERR_NONE);
    player_fakes::Media m;
    m.Frames = 120;
    m.FrameSize = frameSize;
    m.FrameTicks = 380;
    Fakes().Add(u"memtest://pcm.pfk", player_fakes::Build(m));
    h_->SetList({u"memtest://pcm.pfk"});
  }
  void TearDown() override {
    if (h_ && eq()) (void)Node_SetInt(eq(), EQ_USE, 0);
    h_.reset();
    PlatAudioTest_Uninstall();
    Fakes().Reset();
  }
  PlayerCore* core() { return Player_Core(h_->player()); }
  Node* eq() { return Node_FindSingleton(h_->ctx(), EQUALIZER_CLASS); }
  // The node and the pin a node's pin is connected to, read under the
  // player's locks.
  Pin Peer(Node* node, uint32_t pin) {
    PlayerLock lock(core(), false);
    Pin peer{};
    if (node) (void)Node_Get(node, pin, &peer, sizeof(peer));
    return peer;
  }
  Node* Demuxer() {
    PlayerLock lock(core(), false);
    return core()->Media.Demux ? &core()->Media.Demux->Base : nullptr;
  }
  Node* SourcePeer() { return Peer(Demuxer(), FORMAT_STREAM_PIN).Node_; }
  bool InGraph(Node* node) {
    PlayerLock lock(core(), false);
    for (const player::GraphEntry& e : core()->Pipeline.Graph)
      if (e.Node_ == node) return true;
    return false;
  }
  std::vector<int32_t> Take(int c) {
    std::lock_guard<std::mutex> lock(g_recording.Lock);
    return g_recording.Channels[c];
  }
  void ClearRecording() {
    std::lock_guard<std::mutex> lock(g_recording.Lock);
    for (auto& ch : g_recording.Channels) ch.clear();
  }

  std::unique_ptr<testsupport::PlayerHarness> h_;
};

TEST_F(EqualizerSpliceTest, SwitchingUseWhilePlayingSplicesWithoutStopping) {
  Begin(PlatAudioPace::Manual, false);
  ASSERT_EQ(h_->SetInt(PLAYER_AOUT, static_cast<int32_t>(WAVE_CLASS)), ERR_NONE);
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitFor(
      [&] {
        Node* n = SourcePeer();
        return n && Node_ClassId(n) == WAVE_CLASS;
      },
      20000));
  Node* wave = SourcePeer();
  PlatAudioTest_Advance(100);

  ASSERT_EQ(Node_SetInt(eq(), EQ_USE, 1), ERR_NONE);
  EXPECT_EQ(SourcePeer(), eq());
  EXPECT_EQ(Peer(eq(), CODEC_OUTPUT).Node_, wave);
  EXPECT_EQ(Peer(wave, OUTPUT_IN).Node_, eq());
  EXPECT_TRUE(InGraph(eq()));
  EXPECT_EQ(h_->GetInt(PLAYER_PLAY), 1);
  PacketFormat f{};
  {
    PlayerLock lock(core(), false);
    ASSERT_EQ(Node_Get(wave, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
  }
  EXPECT_EQ(f.Audio.Bits, 32);
  EXPECT_EQ(f.Audio.FracBits, 27);
  EXPECT_EQ(f.Audio.Flags & AF_PLANAR, AF_PLANAR);
  const size_t before = PlatAudioTest_Played().size();
  // The output reopens for the new format and refills from the process
  // thread: the device is moved on until something plays.
  for (int i = 0; i < 4000 && PlatAudioTest_Played().size() == before; ++i) {
    PlatAudioTest_Advance(20);
    (void)h_->WaitFor([] { return false; }, 5);
  }
  EXPECT_GT(PlatAudioTest_Played().size(), before);  // it plays through the equalizer

  ASSERT_EQ(Node_SetInt(eq(), EQ_USE, 0), ERR_NONE);
  EXPECT_EQ(SourcePeer(), wave);
  EXPECT_EQ(Peer(wave, OUTPUT_IN).Node_, Demuxer());
  EXPECT_EQ(Peer(eq(), CODEC_INPUT).Node_, nullptr);
  EXPECT_EQ(Peer(eq(), CODEC_OUTPUT).Node_, nullptr);
  EXPECT_FALSE(InGraph(eq()));
  EXPECT_EQ(h_->GetInt(PLAYER_PLAY), 1);

  bool stopped = false;
  for (int i = 0; i < 2000 && !stopped; ++i) {
    PlatAudioTest_Advance(100);
    stopped = h_->WaitFor([&] { return h_->GetInt(PLAYER_PLAY) == 0; }, 2);
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(h_->Errors().empty());
}

// Six channels are more than the equalizer takes: switching it on leaves
// the source on the output, which goes on playing.
TEST_F(EqualizerSpliceTest, AFailedSpliceRestoresTheDirectLink) {
  Begin(PlatAudioPace::Free, false, kSixChannelFrame);
  ASSERT_EQ(h_->SetInt(PLAYER_AOUT, static_cast<int32_t>(kRecorderClass)), ERR_NONE);
  ClearRecording();
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitFor([&] { return !Take(0).empty(); }, 20000));
  Node* recorder = SourcePeer();
  ASSERT_NE(recorder, nullptr);

  ASSERT_EQ(Node_SetInt(eq(), EQ_USE, 1), ERR_NONE);
  EXPECT_EQ(SourcePeer(), recorder);
  EXPECT_EQ(Peer(recorder, OUTPUT_IN).Node_, Demuxer());
  EXPECT_FALSE(InGraph(eq()));
  EXPECT_EQ(Peer(eq(), CODEC_OUTPUT).Node_, nullptr);
  PacketFormat f{};
  {
    PlayerLock lock(core(), false);
    ASSERT_EQ(Node_Get(recorder, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
  }
  EXPECT_EQ(f.Audio.Channels, 6);
  // It plays on to the end of the list (the running output may already
  // have had the whole source by now).
  const size_t before = Take(0).size();
  ASSERT_TRUE(h_->WaitForStop(30000));
  EXPECT_GE(Take(0).size(), before);
  EXPECT_TRUE(h_->Errors().empty());
}

TEST_F(EqualizerSpliceTest, FlatEqualizerPlaysTheAudioOneSampleLate) {
  Begin(PlatAudioPace::Free, true);
  ASSERT_EQ(h_->SetInt(PLAYER_AOUT, static_cast<int32_t>(kRecorderClass)), ERR_NONE);
  ClearRecording();
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(30000));
  const std::vector<int32_t> plain[2] = {Take(0), Take(1)};
  ASSERT_FALSE(plain[0].empty());

  ASSERT_EQ(Node_SetInt(eq(), EQ_USE, 1), ERR_NONE);
  ClearRecording();
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(30000));
  {
    std::lock_guard<std::mutex> lock(g_recording.Lock);
    EXPECT_EQ(g_recording.Bits, 32);  // the equalizer's Q27 planes
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const std::vector<int32_t> equalized = Take(c);
    ASSERT_EQ(equalized.size(), plain[c].size());
    EXPECT_EQ(equalized[0], 0);
    for (size_t i = 1; i < equalized.size(); ++i) ASSERT_EQ(equalized[i], plain[c][i - 1]) << i;
  }
  EXPECT_TRUE(h_->Errors().empty());
}

}  // namespace
