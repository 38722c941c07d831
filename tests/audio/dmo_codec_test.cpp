// The decoder-object bridge over the test decoder library: which library a
// class binds, class availability, media types it sets, key-frame waits,
// drops, times, output buffer sizes and faults.
#include "audio/dmo_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/device_profile.h"
#include "tests/audio/dmo_test_provider.h"
#include "tests/support/pcm_sink.h"

namespace {

using dmotest::g_log;
using dmotest::g_script;

const char16_t* const kWmvLibraries[] = {u"wmvdecoder.dll", u"wmv9decoder.dll", u"wmvdecod.dll", u"wmvdmod.dll"};

class DmoCodecTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    dmotest::Reset();
  }
  void TearDown() override {
    if (codec_) Node_Release(&codec_->Base.Base);
    if (sink_) Node_Release(&sink_->Base);
    for (const char16_t* name : kWmvLibraries) PlatModule_Unregister(name);
    PlatModule_Unregister(u"wmadmod.dll");
    ContextTest::TearDown();
    dmotest::Reset();
  }
  void RegisterClasses() {
    for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_DmoCodecClasses, testsupport::kPcmSinkClassBlock})
      Class_Register(ctx(), block, nullptr);
  }
  // A node of class id feeding a recording sink; false when it cannot be made.
  bool Make(FourCC id) {
    RegisterClasses();
    codec_ = reinterpret_cast<DmoCodec*>(Node_Create(ctx(), id));
    sink_ = testsupport::PcmSink_Create(ctx(), &sinkLog_);
    return codec_ && sink_ && Pin_Connect(&codec_->Base.Base, CODEC_OUTPUT, &sink_->Base, testsupport::kPcmSinkIn) == ERR_NONE;
  }
  ErrorCode SetInput(PacketFormat f) {
    const ErrorCode e = Node_Set(&codec_->Base.Base, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof f);
    Packet_FormatClear(&f);
    return e;
  }
  int Process(const std::string& bytes, int32_t key, Tick time = TICK_NOT_SET, int32_t drop = DROP_NONE) {
    Packet p{};
    p.Data[0] = const_cast<char*>(bytes.data());
    p.Length = static_cast<int32_t>(bytes.size());
    p.Key = key;
    p.RefTime = time;
    const FlowState state{drop, 1000};
    return Dmo_Process(&codec_->Base, &p, &state);
  }

  static PacketFormat Video(const char (&fourcc)[5], int extra) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.PacketRate = {25, 1};
    f.Video.Width = 64;
    f.Video.Height = 48;
    f.Video.Pixel.Flags = PF_FOURCC;
    f.Video.Pixel.FourCC = static_cast<uint32_t>(static_cast<uint8_t>(fourcc[0])) | static_cast<uint8_t>(fourcc[1]) << 8 |
                           static_cast<uint8_t>(fourcc[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(fourcc[3])) << 24;
    f.Video.Pixel.BitCount = 24;
    if (extra && Packet_FormatSetExtra(&f, extra))
      for (int i = 0; i < extra; ++i) static_cast<uint8_t*>(f.Extra)[i] = static_cast<uint8_t>(0xA0 + i);
    return f;
  }
  static PacketFormat Audio(int32_t tag, int32_t channels) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.ByteRate = 16000;
    f.Audio.FormatTag = tag;
    f.Audio.Channels = channels;
    f.Audio.SampleRate = 44100;
    f.Audio.BlockAlign = 2048;
    f.Audio.Bits = 16;
    if (Packet_FormatSetExtra(&f, 10)) static_cast<uint8_t*>(f.Extra)[4] = 0x0F;
    return f;
  }

  DmoCodec* codec_ = nullptr;
  testsupport::PcmSink* sink_ = nullptr;
  testsupport::SinkLog sinkLog_;
};

// Direct libraries (texts 0x201, 0x204) before the class-factory ones
// (0x200, 0x203); the first present of each pair.
TEST_F(DmoCodecTest, BindsTheFirstLibraryPresentInOrder) {
  struct Case {
    std::vector<int> present;  // indexes into kWmvLibraries
    const char* made;
  } cases[] = {
      {{0, 1, 2, 3}, "CreateCodecDMO#0"}, {{1, 2, 3}, "CreateCodecDMO#1"},
      {{2, 3}, "DllGetClassObject#2"},    {{3}, "DllGetClassObject#3"},
  };
  const PlatModuleEntry* tables[] = {dmotest::kDirect<0>, dmotest::kDirect<1>, dmotest::kFactory<2>, dmotest::kFactory<3>};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    TearDown();
    SetUp();
    for (int i : c.present) ASSERT_TRUE(PlatModule_Register(kWmvLibraries[i], tables[i], 1));
    ASSERT_TRUE(Make(DMO_WMV_CLASS));
    EXPECT_NE(Class_Find(ctx(), DMO_WMV_FILE_CLASS), nullptr);
    ASSERT_EQ(SetInput(Video("WMV2", 0)), ERR_NONE);
    EXPECT_EQ(g_log.Library, c.made);
  }
}

// Without any of its libraries a class is absent, and so is its file class.
TEST_F(DmoCodecTest, ClassesWithoutLibrariesAreAbsent) {
  ASSERT_TRUE(PlatModule_Register(u"wmadmod.dll", dmotest::kFactory<0>, 1));
  RegisterClasses();
  for (FourCC id : {DMO_WMV_CLASS, DMO_WMS_CLASS, DMO_WMVA_CLASS, DMO_WMAV_CLASS, DMO_MP3_CLASS})
    EXPECT_EQ(Node_Create(ctx(), id), nullptr);
  EXPECT_EQ(Class_Find(ctx(), DMO_WMV_FILE_CLASS), nullptr);
  EXPECT_NE(Class_Find(ctx(), DMO_WMA_FILE_CLASS), nullptr);
  Node* wma = Node_Create(ctx(), DMO_WMA_CLASS);
  ASSERT_NE(wma, nullptr);
  Node_Release(wma);
}

// WMA decodes to 16-bit PCM of the stream's channels and rate; the
// decoder's latency holds outputs back, times come back in ticks.
TEST_F(DmoCodecTest, AudioBecomes16BitPcmOfTheStreamsChannels) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    TearDown();
    SetUp();
    g_script.Latency = 1;
    ASSERT_TRUE(PlatModule_Register(u"wmadmod.dll", dmotest::kFactory<0>, 1));
    ASSERT_TRUE(Make(DMO_WMA_CLASS));
    ASSERT_EQ(SetInput(Audio(0x161, channels)), ERR_NONE);
    const AudioFormat& out = codec_->Base.OutFormat.Audio;
    EXPECT_EQ(out.Channels, channels);
    EXPECT_EQ(out.SampleRate, 44100);
    EXPECT_EQ(out.Bits, 16);
    WaveFormatEx in, pcm;
    ASSERT_GE(g_log.In.FormatSize, sizeof in + 10);
    std::memcpy(&in, g_log.In.Format, sizeof in);
    std::memcpy(&pcm, g_log.Out.Format, sizeof pcm);
    EXPECT_EQ(in.wFormatTag, 0x161);
    EXPECT_EQ(in.cbSize, 10);
    EXPECT_EQ(pcm.wFormatTag, 1);
    EXPECT_EQ(pcm.nChannels, channels);
    EXPECT_EQ(pcm.wBitsPerSample, 16);
    EXPECT_EQ(Process("abcd", PACKET_KEY, 16384), ERR_NEED_MORE_DATA);  // held by the latency
    EXPECT_EQ(Process("efgh", 0, 32768), ERR_NONE);  // audio never waits for a key frame
    EXPECT_EQ(std::string(static_cast<char*>(codec_->Base.PendingPacket.Data[0]), 4), "abcd");
    EXPECT_EQ(codec_->Base.PendingPacket.RefTime, 16384);
  }
}

// WMV3 (and WMV2) pass at most 4 extra bytes; other FOURCCs all of them.
TEST_F(DmoCodecTest, Wmv3PassesFourOfItsExtraBytes) {
  struct Case {
    const char fourcc[5];
    int extra, passed;
  } cases[] = {{"WMV3", 8, 4}, {"WMV2", 4, 4}, {"WMV1", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    TearDown();
    SetUp();
    ASSERT_TRUE(PlatModule_Register(u"wmvdecod.dll", dmotest::kFactory<0>, 1));
    ASSERT_TRUE(Make(DMO_WMV_CLASS));
    ASSERT_EQ(SetInput(Video(c.fourcc, c.extra)), ERR_NONE);
    ASSERT_EQ(g_log.In.FormatSize, sizeof(VideoInfoHeader) + c.passed);
    VideoInfoHeader vih;
    std::memcpy(&vih, g_log.In.Format, sizeof vih);
    EXPECT_EQ(vih.bmiHeader.biSize, 40u + c.passed);
    EXPECT_EQ(vih.AvgTimePerFrame, 400000);
    EXPECT_EQ(g_log.In.Format[sizeof vih + c.passed - 1], 0xA0 + c.passed - 1);
    EXPECT_EQ(codec_->Base.OutFormat.Video.Pixel.FourCC, FOURCC("I420"));
  }
}

// A decoder that refuses the YUV request is set up with its RGB 5-6-5
// type on a 16-bit screen (its first type, 32-bit RGB, on a 32-bit one).
TEST_F(DmoCodecTest, RefusedYuvFallsBackToTheScreensRgb) {
  struct Case {
    int32_t screenBits, outBits;
  } cases[] = {{16, 16}, {32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenBits);
    TearDown();
    SetUp();
    PlatDevice_SetHostScreen(640, 480, c.screenBits);
    g_script.RefuseYuv = true;
    ASSERT_TRUE(PlatModule_Register(u"wmvdecod.dll", dmotest::kFactory<0>, 1));
    ASSERT_TRUE(Make(DMO_WMV_CLASS));
    ASSERT_EQ(SetInput(Video("WMV2", 4)), ERR_NONE);
    const PixelFormat& p = codec_->Base.OutFormat.Video.Pixel;
    EXPECT_EQ(p.BitCount, c.outBits);
    EXPECT_TRUE(p.Flags & PF_RGB);
    EXPECT_EQ(p.GMask, c.outBits == 16 ? 0x07E0u : 0xFF00u);
  }
  PlatDevice_SetHostScreen(640, 480, 32);
}

// Video waits for a key frame after a format change, a flush and a drop;
// at drop level 2 the packet never reaches the decoder.
TEST_F(DmoCodecTest, KeyFrameWaitsAndDrops) {
  ASSERT_TRUE(PlatModule_Register(u"wmvdecod.dll", dmotest::kFactory<0>, 1));
  ASSERT_TRUE(Make(DMO_WMV_CLASS));
  ASSERT_EQ(SetInput(Video("WMV2", 4)), ERR_NONE);
  EXPECT_EQ(Process("p", 0), ERR_NEED_MORE_DATA);
  EXPECT_EQ(g_log.Inputs, 0);
  EXPECT_EQ(Process("k", PACKET_KEY, 8192), ERR_NONE);
  EXPECT_EQ(static_cast<uint8_t*>(codec_->Base.PendingPacket.Data[0])[0], 'k');
  EXPECT_EQ(codec_->Base.PendingPacket.RefTime, 8192);
  EXPECT_EQ(Process("p", 0), ERR_NONE);
  EXPECT_EQ(g_log.Inputs, 2);
  EXPECT_EQ(Process("k", PACKET_KEY, TICK_NOT_SET, DROP_VERY_LATE), ERR_NONE);
  EXPECT_EQ(g_log.Inputs, 2);
  EXPECT_EQ(Process("p", 0), ERR_NEED_MORE_DATA);
  EXPECT_EQ(Process("k", PACKET_KEY), ERR_NONE);
  Dmo_Flush(&codec_->Base);
  EXPECT_EQ(Process("p", 0), ERR_NEED_MORE_DATA);
  EXPECT_EQ(g_log.Inputs, 3);
  // Resend shows the held picture again, uncounted.
  EXPECT_EQ(Dmo_Resend(codec_), ERR_INVALID_DATA);  // flushed: nothing held
  EXPECT_EQ(Process("k", PACKET_KEY), ERR_NONE);
  const size_t shown = sinkLog_.Packets.size();
  EXPECT_EQ(Dmo_Resend(codec_), ERR_NONE);
  EXPECT_EQ(sinkLog_.Packets.size(), shown + 1);
}

// Output buffers: the decoder's size, +4096 above Windows Media 9; when it
// gives none, the minimum (a frame for video, 128 KB for audio).
TEST_F(DmoCodecTest, OutputBufferSizeRules) {
  struct Case {
    bool video;
    int32_t wmv;
    uint32_t sizeInfo, expected;
  } cases[] = {
      {false, 10, 0, DMO_MIN_AUDIO_OUTPUT}, {false, 9, 0, DMO_MIN_AUDIO_OUTPUT}, {false, 10, 5000, 9096},
      {false, 9, 5000, 5000},               {true, 10, 0, 64 * 48 * 3 / 2},    {true, 10, 8000, 12096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.video << " " << c.wmv << " " << c.sizeInfo);
    TearDown();
    SetUp();
    g_script.SizeInfo = c.sizeInfo;
    ASSERT_TRUE(PlatModule_Register(c.video ? u"wmvdecod.dll" : u"wmadmod.dll", dmotest::kFactory<0>, 1));
    ASSERT_TRUE(Make(c.video ? DMO_WMV_CLASS : DMO_WMA_CLASS));
    codec_->Wmv = c.wmv;
    ASSERT_EQ(SetInput(c.video ? Video("WMV2", 4) : Audio(0x161, 2)), ERR_NONE);
    (void)Process("k", PACKET_KEY);
    ASSERT_FALSE(g_log.OutputMaxLengths.empty());
    EXPECT_EQ(g_log.OutputMaxLengths[0], c.expected);
  }
}

// A fault while decoding releases the decoder: nothing is decoded until
// the next format; a fault while setting types refuses the format.
TEST_F(DmoCodecTest, FaultsReleaseTheDecoder) {
  ASSERT_TRUE(PlatModule_Register(u"wmvdecod.dll", dmotest::kFactory<0>, 1));
  ASSERT_TRUE(Make(DMO_WMV_CLASS));
  ASSERT_EQ(SetInput(Video("WMV2", 4)), ERR_NONE);
  const int releases = dmotest::Count("Release");
  g_script.Throw = "ProcessInput";
  EXPECT_EQ(Process("k", PACKET_KEY), ERR_NOT_SUPPORTED);
  EXPECT_EQ(dmotest::Count("Release"), releases + 1);
  g_script.Throw.clear();
  EXPECT_EQ(Process("k", PACKET_KEY), ERR_NOT_SUPPORTED);
  EXPECT_EQ(dmotest::Count("ProcessInput"), 1);
  ASSERT_EQ(SetInput(Video("WMV2", 4)), ERR_NONE);
  EXPECT_EQ(Process("k", PACKET_KEY), ERR_NONE);

  g_script.Throw = "SetInputType";
  EXPECT_NE(SetInput(Video("WMV2", 4)), ERR_NONE);
  g_script.Throw = "AllocateStreamingResources";  // ignored
  EXPECT_EQ(SetInput(Video("WMV2", 4)), ERR_NONE);
}

// Input buffers: a size below 1 gives none; a released buffer returns to
// its pool and is handed out again, emptied.
TEST(DmoBuffers, PooledBuffersComeBackEmpty) {
  DmoBuffer* pool = nullptr;
  EXPECT_EQ(Dmo_BufferAcquire(0, &pool), nullptr);
  IMediaBufferLite* a = Dmo_BufferAcquire(16, &pool);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->SetLength(17), E_INVALIDARG);
  EXPECT_EQ(a->SetLength(16), S_OK);
  void* unknown = nullptr;
  EXPECT_EQ(a->QueryInterface(IID_IMediaObject, &unknown), E_NOINTERFACE);
  EXPECT_EQ(a->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(a->Release(), 0u);
  IMediaBufferLite* b = Dmo_BufferAcquire(64, &pool);
  EXPECT_EQ(b, a);
  uint32_t length = 1, max = 0;
  b->GetBufferAndLength(nullptr, &length);
  b->GetMaxLength(&max);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(max, 64u);
  b->Release();
  Dmo_BufferFreePool(&pool);
  EXPECT_EQ(pool, nullptr);
}

}  // namespace
