// The player's settings: type words and limits as the settings pages and
// config.xml see them, values clamped on the way in, the audio settings
// pushed to the audio output in their order, and the saved settings coming
// back from config.xml.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/tags/tag.h"
#include "framework/context/config.h"
#include "tests/engine/player/player_test_fixture.h"

namespace player_test {
namespace {

using Settings = std::vector<std::pair<uint32_t, int32_t>>;

int CountNotice(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

class PlayerParamsTest : public PlayerTest {
 protected:
  // Opens a media with one audio track: the graph holds the audio output.
  void OpenAudio() {
    Add(u"memtest://a.pfk", Media{});
    ASSERT_EQ(Open({u"memtest://a.pfk"}), ERR_NONE);
    ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1 && core()->Pipeline.AudioOutput; }, 100));
  }
  // The full push with the player's current values, in the output's order.
  Settings FullPush(int32_t stereo, int32_t quality, int32_t preamp, int32_t volume, int32_t mute,
                    int32_t balance) {
    return {{AOUT_STEREO, stereo}, {AOUT_QUALITY, quality}, {AOUT_PREAMP, preamp}, {AOUT_VOLUME, volume},
            {AOUT_MUTE, mute},     {AOUT_BALANCE, balance}, {AOUT_PRELOAD, 81920}};
  }
};

struct TypeRow {
  const char16_t* Name;  // nullptr: reached by id only
  uint32_t Id;
  uint32_t TypeWord;
  int32_t Min, Max;  // Min == Max: no limits declared
};

// What the settings pages, the skin and config.xml learn of each param.
TEST_F(PlayerParamsTest, ParamsDeclareTheirNamesTypeWordsAndLimits) {
  const TypeRow rows[] = {
      {u"BufSize", PLAYER_BUF_SIZE, 0x3000C02, 512, 131072},
      {u"MDMode", PLAYER_MD_MODE, 0xD01, 0, 0},
      {u"Repeat", PLAYER_REPEAT, 0x7120402, 0, 0},
      {u"Shuffle", PLAYER_SHUFFLE, 0x120401, 0, 0},
      {u"PlayAtOpen", PLAYER_PLAY_AT_OPEN, 0x6000401, 0, 0},
      {u"Percent", PLAYER_PERCENT, 0x60403, 0, 0},
      {u"DurationSet", PLAYER_DURATION_SET, 0x2001A, 0, 0},
      {u"Position", PLAYER_POSITION, 0xD, 0, 0},
      {u"AutoTitle", PLAYER_AUTO_TITLE, 0x20004, 0, 0},
      {u"ReloadNetworkStreams", PLAYER_RELOAD_NETWORK, 0x6000C01, 0, 0},
      {u"ContPlay", PLAYER_CONT_PLAY, 0x6000C01, 0, 0},
      {u"Play", PLAYER_PLAY, 0x120001, 0, 0},
      {u"OneClickPause", PLAYER_ONE_CLICK_PAUSE, 0x6000C01, 0, 0},
      {u"Speed", PLAYER_SPEED, 0x2020C03, 0, 0},
      {u"Volume", PLAYER_VOLUME, 0x120C02, 0, 100},
      {u"Mute", PLAYER_MUTE, 0x120C01, 0, 0},
      {u"AQual", PLAYER_AQUAL, 0x7000402, 0, 2},
      {u"Duration", PLAYER_DURATION, 0xD, 0, 0},
      {u"KeepList", PLAYER_KEEP_LIST, 0x6000C01, 0, 0},
      {u"FFwd", PLAYER_FFWD, 0x120001, 0, 0},
      {u"FFSpeed", PLAYER_FF_SPEED, 0x2000403, 0, 0},
      {u"Benchmark", PLAYER_BENCHMARK, 0x1, 0, 0},
      {u"KeepPlyAud", PLAYER_KEEP_PLAY_AUDIO, 0x6000C01, 0, 0},
      {u"KeepPlyVid", PLAYER_KEEP_PLAY_VIDEO, 0x6000C01, 0, 0},
      {u"VUnderrun", PLAYER_VUNDERRUN, 0x2000C02, 0, 1024},
      {u"BwdStep", PLAYER_BWD_STEP, 0x4000C0D, 0, 9830400},
      {u"FwdStep", PLAYER_FWD_STEP, 0x4000C0D, 0, 9830400},
      {u"Stereo", PLAYER_STEREO, 0x7100C02, 0, 4},
      {u"VStrm", PLAYER_VSTREAM, 0x7520402, 0, 0},
      {u"AStrm", PLAYER_ASTREAM, 0x7520402, 0, 0},
      {u"SStrm", PLAYER_SSTREAM, 0x7420402, 0, 0},
      {u"PlayAtOpenFull", PLAYER_PLAY_AT_OPEN_FULL, 0x6000C01, 0, 0},
      {u"Timer", PLAYER_TIMER, 0x20004, 0, 0},
      {u"TimerLeft", PLAYER_TIMER_LEFT, 0x501, 0, 0},
      {u"MDSize", PLAYER_MD_SIZE, 0x3000C02, 512, 131072},
      {u"AOut", PLAYER_AOUT, 0x7000C08, 0, 0},
      {u"VOut", PLAYER_VOUT, 0x7000C08, 0, 0},
      {u"LoadMode", PLAYER_LOAD_MODE, 0x201, 0, 0},
      {u"Backward", PLAYER_BACKWARD, 0x14001A, 0, 0},
      {u"Forward", PLAYER_FORWARD, 0x14001A, 0, 0},
      {nullptr, PLAYER_BALANCE, TYPE_INT, 0, 0},
      {u"PreAmp", PLAYER_PREAMP, 0x100C02, -100, 100},
      {u"AOutMax", PLAYER_AOUT_MAX, 0x408, 0, 0},
      {u"VOutMax", PLAYER_VOUT_MAX, 0x408, 0, 0},
      {u"ListIdx", PLAYER_LIST_IDX, 0x2, 0, 0},
      {u"MDStart", PLAYER_MD_START, 0x3000C02, 512, 131072},
      {u"ExitAtEnd", PLAYER_EXIT_AT_END, 0x6000C01, 0, 0},
      {u"AUnderrun", PLAYER_AUNDERRUN, 0x3000C02, 32, 131072},
      {u"OneClickFull", PLAYER_ONE_CLICK_FULL, 0x6000C01, 0, 0},
      {u"TimerTotal", PLAYER_TIMER_TOTAL, 0x20004, 0, 0},
      {u"TimerAndTotal", PLAYER_TIMER_AND_TOTAL, 0x20004, 0, 0},
      {u"Next", PLAYER_NEXT, 0x10001A, 0, 0},
      {u"Prev", PLAYER_PREV, 0x10001A, 0, 0},
      {u"Stop", PLAYER_STOP, 0x10001A, 0, 0},
      {u"NextFile", PLAYER_NEXT_FILE, 0x10001A, 0, 0},
      {u"PrevFile", PLAYER_PREV_FILE, 0x10001A, 0, 0},
      {u"CloseMedia", PLAYER_CLOSE_MEDIA, 0x10001A, 0, 0},
      {u"FindFiles", PLAYER_FIND_FILES, 0x1A, 0, 0},
      {u"ListPos", PLAYER_LIST_POS, 0x20004, 0, 0},
      {u"Artist", PLAYER_ARTIST, 0x20204, 0, 0},
      {u"Album", PLAYER_ALBUM, 0x20204, 0, 0},
      {u"Title", PLAYER_TITLE, 0x20204, 0, 0},
      {u"OpenMore", PLAYER_OPEN_MORE, 0x1E, 0, 0},
      {u"Chapter", PLAYER_CHAPTER, 0x7420002, 0, 0},
      {u"Loading", PLAYER_LOADING, 0x20201, 0, 0},
      {u"OpenPod", PLAYER_OPEN_POD, 0x4, 0, 0},
      {u"BenchTime", PLAYER_BENCH_TIME, 0x20D, 0, 0},
      {u"Open", PLAYER_OPEN, 0x4, 0, 0},
      {u"FilePos", PLAYER_FILE_POS, 0x9, 0, 0},
      {u"FileSize", PLAYER_FILE_SIZE, 0x9, 0, 0},
      {u"State", PLAYER_STATE, 0x20202, 0, 0},
      {u"LowDelay", PLAYER_LOW_DELAY, 0xC01, 0, 0},
      {u"BufPreload", PLAYER_BUF_PRELOAD, 0x40D, 0, 0},
      {u"Channel_Class", PLAYER_CHANNEL_CLASS, 0x420208, 0, 0},
      {u"AOutSamples", PLAYER_AOUT_SAMPLES, 0x202, 0, 0},
      {u"VOutFrames", PLAYER_VOUT_FRAMES, 0x202, 0, 0},
      {u"VOutDropped", PLAYER_VOUT_DROPPED, 0x202, 0, 0},
      // Kept as they were: the list is restored from the items' own saved
      // params, and the current item is chosen at start-up without opening.
      {u"ListCount", PLAYER_LIST_COUNT, 0x20002, 0, 0},
      {u"ListCurr", PLAYER_LIST_CURR, 0x2, 0, 0},
      {nullptr, PLAYER_POSITION_APPROX, 0xD, 0, 0},
      {u"Dither", PLAYER_DITHER, 0x120C01, 0, 0},
      {u"FullZ", PLAYER_FULL_ZOOM, 0x403, 0, 0},
      {u"SkinZ", PLAYER_SKIN_ZOOM, 0x403, 0, 0},
      {u"FullDir", PLAYER_FULL_DIR, 0x7120402, 0, 0},
      {u"SkinDir", PLAYER_SKIN_DIR, 0x7120402, 0, 0},
      {u"Clipping", PLAYER_CLIPPING, 0x1, 0, 0},
      {u"Clipping2", PLAYER_CLIPPING2, 0x1, 0, 0},
      {u"SkinViewport", PLAYER_SKIN_VIEWPORT, 0x5, 0, 0},
      {u"AutoPreRot", PLAYER_AUTO_PREROTATE, 0x6000C01, 0, 0},
      {u"Fullscreen", PLAYER_FULLSCREEN, 0x120001, 0, 0},
      {u"VOutAccel", PLAYER_VOUT_ACCEL, 0x20C01, 0, 0},
      {u"Smooth", PLAYER_SMOOTH, 0x7000C02, 0, 2},
      {u"CurrentDir", PLAYER_CURRENT_DIR, 0x404, 0, 0},
      {u"Background", PLAYER_BACKGROUND, 0x1, 0, 0},
      {u"Foreground", PLAYER_FOREGROUND, 0x1, 0, 0},
      {u"VQual", PLAYER_VQUAL, 0x7000C02, 0, 2},
      {u"Aspect", PLAYER_ASPECT, 0x7120403, 0, 0},
      {u"ShowInBack", PLAYER_SHOW_IN_BACK, 0x6000C01, 0, 0},
      {u"IsViewport", PLAYER_IS_VIEWPORT, 0x20001, 0, 0},
      {u"Fullscreen_Play", PLAYER_FULLSCREEN_PLAY, 0x100001, 0, 0},
      {u"Invalidate", PLAYER_INVALIDATE, 0x2001A, 0, 0},
      {u"Zoom", PLAYER_ZOOM, 0x7120003, 0, 0},
      {u"Dump", PLAYER_DUMP, 0x1A, 0, 0},
      {nullptr, PLAYER_COVER_STREAM, 0x2020F, 0, 0},
  };
  // Every typed param of the player's table is one of these, and each of
  // these is a row of it.
  for (const player::ParamRow& param : Player_ParamRows()) {
    if (!param.Type) continue;
    const bool listed = std::any_of(std::begin(rows), std::end(rows), [&](const TypeRow& r) { return r.Id == param.Id; });
    EXPECT_TRUE(listed) << "param 0x" << std::hex << param.Id;
  }
  for (const TypeRow& row : rows) {
    EXPECT_NE(Player_FindRow(row.Id), nullptr) << "param 0x" << std::hex << row.Id;
    SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << row.Id);
    EXPECT_EQ(Node_Meta(player(), row.Id, META_TYPE), row.TypeWord);
    if (row.Name) {
      EXPECT_EQ(Node_FindParam(player(), row.Name), row.Id);
    }
    if (row.Min != row.Max) {
      EXPECT_EQ(static_cast<int32_t>(Node_Meta(player(), row.Id, META_MIN)), row.Min);
      EXPECT_EQ(static_cast<int32_t>(Node_Meta(player(), row.Id, META_MAX)), row.Max);
    }
  }
}

// Start-up defaults, then values beyond the limits are clamped, flags read
// back as 0 or 1, and the audio settings are heard of by listeners.
TEST_F(PlayerParamsTest, SettingsStartAtTheirDefaultsAndStoreClampedValues) {
  struct Row {
    uint32_t Id;
    int32_t Default, Given, Stored;
    bool Notified;
  };
  const Row rows[] = {
      {PLAYER_PLAY_AT_OPEN, 0, 7, 1, false},       {PLAYER_RELOAD_NETWORK, 0, 1, 1, false},
      {PLAYER_CONT_PLAY, 0, -1, 1, false},         {PLAYER_ONE_CLICK_PAUSE, 1, 0, 0, false},
      {PLAYER_MUTE, 0, 5, 1, true},                {PLAYER_AQUAL, 2, 7, 2, true},
      {PLAYER_KEEP_LIST, 1, 0, 0, false},          {PLAYER_KEEP_PLAY_AUDIO, 1, 0, 0, false},
      {PLAYER_KEEP_PLAY_VIDEO, 0, 1, 1, false},    {PLAYER_BWD_STEP, 163840, -5, 0, false},
      {PLAYER_FWD_STEP, 163840, 20000000, 9830400, false},
      {PLAYER_STEREO, 0, 9, 4, true},              {PLAYER_PLAY_AT_OPEN_FULL, 0, 1, 1, false},
      {PLAYER_BALANCE, 0, -30, -30, true},         {PLAYER_PREAMP, 0, -150, -100, true},
      {PLAYER_EXIT_AT_END, 0, 1, 1, false},        {PLAYER_ONE_CLICK_FULL, 1, 0, 0, false},
      {PLAYER_VOLUME, 90, 130, 100, true},         {PLAYER_REPEAT, 0, 3, 2, true},  // the fixture set Repeat 0
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << row.Id);
    EXPECT_EQ(Get(row.Id), row.Default);
    int notices = 0;
    Node_AddListener(player(), row.Id, CountNotice, &notices);
    EXPECT_EQ(Set(row.Id, row.Given), ERR_NONE);
    h_->Pump();
    Node_RemoveListener(player(), row.Id, CountNotice, &notices);
    EXPECT_EQ(Get(row.Id), row.Stored);
    EXPECT_EQ(notices > 0, row.Notified);
  }
  // OpenMore takes any list and does nothing.
  const int32_t more[2] = {1, 2};
  EXPECT_EQ(Node_Set(player(), PLAYER_OPEN_MORE, more, sizeof(more)), ERR_NONE);
}

// Commands and settings that did what they were asked answer success, so
// callers (the benchmark start, config.xml, the skin) see no failure.
TEST_F(PlayerParamsTest, AppliedCommandsAnswerSuccess) {
  EXPECT_EQ(Set(PLAYER_BUF_PRELOAD, -5), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_BUF_PRELOAD), 0);
  EXPECT_EQ(Set(PLAYER_BUF_PRELOAD, 40960), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_BUF_PRELOAD), 40960);

  int notices = 0;
  Node_AddListener(player(), PLAYER_INVALIDATE, CountNotice, &notices);
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_INVALIDATE), ERR_NONE);
  h_->Pump();
  Node_RemoveListener(player(), PLAYER_INVALIDATE, CountNotice, &notices);
  EXPECT_GT(notices, 0);

  (void)Set(PLAYER_PLAY, 1);
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_PAUSE_NO_PREROLL), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_PLAY), 0);

  // Without media there is no benchmark to start; the flag stays off.
  EXPECT_EQ(Set(PLAYER_BENCHMARK, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_BENCHMARK), 0);
}

TEST_F(PlayerParamsTest, ChoiceParamsListTheirTexts) {
  const std::pair<uint32_t, std::vector<std::u16string>> cases[] = {
      {PLAYER_REPEAT, {u"Off", u"All", u"Track"}},
      {PLAYER_AQUAL, {u"Low", u"Medium", u"High"}},
      {PLAYER_STEREO, {u"Stereo", u"Stereo swapped", u"Mono Join", u"Mono Left", u"Mono Right"}},
  };
  for (const auto& [id, texts] : cases) {
    SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << id);
    EnumList list{};
    ASSERT_EQ(Node_Get(player(), id | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
    std::vector<std::u16string> got;
    const char16_t* text = Array_Data<char16_t>(&list.Texts);
    for (size_t i = 0; i < Array_Count<int32_t>(&list.Values); ++i) {
      EXPECT_EQ(Array_Data<int32_t>(&list.Values)[i], static_cast<int32_t>(i));
      got.emplace_back(text);
      text += std::char_traits<char16_t>::length(text) + 1;
    }
    EnumList_Free(&list);
    EXPECT_EQ(got, texts);
  }
}

// Choices whose values are not their positions: directions, and zooms and
// aspects as fractions.
TEST_F(PlayerParamsTest, DirectionZoomAndAspectChoicesCarryTheirValues) {
  struct Case {
    uint32_t Id;
    size_t Index;
    Fraction Value;  // Den 0: an int value
    const char16_t* Text;
    size_t Count;
  };
  const Case cases[] = {
      {PLAYER_FULL_DIR, 1, {3, 0}, u"Left-handed", 4},
      {PLAYER_SKIN_DIR, 2, {6, 0}, u"Upside Down", 4},
      {PLAYER_SKIN_DIR, 3, {5, 0}, u"Right-handed", 4},
      {PLAYER_ZOOM, 1, {-4, 65536}, u"Fill Screen", 7},
      {PLAYER_ZOOM, 6, {-140, 100}, u"Fit + 40%", 7},
      {PLAYER_ASPECT, 5, {-16, 9}, u"16:9 Screen", 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << k.Id << " choice " << k.Index);
    EnumList list{};
    ASSERT_EQ(Node_Get(player(), k.Id | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
    const size_t count = Array_Size(&list.Values) / list.ElementSize;
    EXPECT_EQ(count, k.Count);
    const char16_t* text = Array_Data<char16_t>(&list.Texts);
    for (size_t i = 0; i < k.Index && i < count; ++i) text += std::char_traits<char16_t>::length(text) + 1;
    EXPECT_EQ(std::u16string(text), k.Text);
    if (k.Value.Den) {
      ASSERT_EQ(list.ElementSize, sizeof(Fraction));
      const Fraction f = Array_Data<Fraction>(&list.Values)[k.Index];
      EXPECT_EQ(f.Num, k.Value.Num);
      EXPECT_EQ(f.Den, k.Value.Den);
    } else {
      EXPECT_EQ(Array_Data<int32_t>(&list.Values)[k.Index], k.Value.Num);
    }
    EnumList_Free(&list);
  }
}

// The audio output gets every audio setting when it joins the graph and
// again after each change of one of them; a volume change sends the volume
// alone.
TEST_F(PlayerParamsTest, AudioSettingsArePushedInOrder) {
  ASSERT_EQ(Set(PLAYER_STEREO, 2), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PREAMP, 12), ERR_NONE);
  OpenAudio();
  EXPECT_EQ(Fakes().TakeAudioSettings(), FullPush(2, 2, 12, 90, 0, 0));

  ASSERT_EQ(Set(PLAYER_MUTE, 1), ERR_NONE);
  EXPECT_EQ(Fakes().TakeAudioSettings(), FullPush(2, 2, 12, 90, 1, 0));
  ASSERT_EQ(Set(PLAYER_AQUAL, 0), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_BALANCE, -40), ERR_NONE);
  const Settings pushed = Fakes().TakeAudioSettings();
  ASSERT_EQ(pushed.size(), 14u);
  EXPECT_EQ(Settings(pushed.begin() + 7, pushed.end()), FullPush(2, 0, 12, 90, 1, -40));

  ASSERT_EQ(Set(PLAYER_VOLUME, 30), ERR_NONE);
  EXPECT_EQ(Fakes().TakeAudioSettings(), (Settings{{AOUT_VOLUME, 30}}));
}

// The saved settings come back from config.xml in the next run and reach
// the audio output of the first media.
TEST_F(PlayerParamsTest, SavedSettingsComeBackFromConfigXml) {
  const std::pair<uint32_t, int32_t> saved[] = {
      {PLAYER_VOLUME, 40},  {PLAYER_MUTE, 1},       {PLAYER_REPEAT, 2},           {PLAYER_STEREO, 3},
      {PLAYER_PREAMP, -20}, {PLAYER_AQUAL, 0},      {PLAYER_KEEP_PLAY_VIDEO, 1},  {PLAYER_FWD_STEP, 16384},
      {PLAYER_CONT_PLAY, 1}, {PLAYER_ONE_CLICK_FULL, 0}, {PLAYER_PLAY_AT_OPEN, 1},
      {PLAYER_BUF_SIZE, 1024}, {PLAYER_SMOOTH, 0},  {PLAYER_VQUAL, 1},           {PLAYER_FULL_DIR, 6},
      {PLAYER_SHOW_IN_BACK, 1}, {PLAYER_AUTO_PREROTATE, 1},
  };
  for (const auto& [id, value] : saved) ASSERT_EQ(Set(id, value), ERR_NONE);
  ASSERT_EQ(Config_Save(h_->ctx()), ERR_NONE);

  h_.reset();
  testsupport::PlayerHarness::Options options;
  options.Registrar = player_fakes::RegisterAll;
  options.ManualWorkers = true;
  h_ = std::make_unique<testsupport::PlayerHarness>(options);
  ASSERT_TRUE(h_->ok());
  for (const auto& [id, value] : saved) EXPECT_EQ(Get(id), value) << "param 0x" << std::hex << id;

  h_->Attach();
  (void)Fakes().TakeAudioSettings();
  OpenAudio();
  EXPECT_EQ(Fakes().TakeAudioSettings(), FullPush(3, 0, -20, 40, 1, 0));
}

// On a live stream whose duration is unknown, Forward steps by a 256th of
// the stream's bytes (kept as the pending position while the key is held).
TEST_F(PlayerParamsTest, ForwardOnALiveStreamWithoutDurationStepsByA256thOfTheStream) {
  Media m;
  m.Frames = 100;
  player_fakes::FakeFile* f = Add(u"memtest://live.pfk", m);
  ASSERT_EQ(Open({u"memtest://live.pfk"}), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1 && !core()->Media.PendingOpen; }, 100));
  core()->Media.Live = 1;
  ASSERT_EQ(Set(PLAYER_HOLD_FORWARD, 1), ERR_NONE);
  filepos_t at = -1;
  ASSERT_EQ(Node_Get(player(), PLAYER_FILE_POS, &at, sizeof(at)), ERR_NONE);
  const int64_t length = static_cast<int64_t>(f->Bytes.size());
  ASSERT_EQ(Node_Set(player(), PLAYER_FORWARD, nullptr, 0), ERR_NONE);
  EXPECT_EQ(core()->Media.PendingPercent.Num, at + length / 256);
  EXPECT_EQ(core()->Media.PendingPercent.Den, length);
}

}  // namespace
}  // namespace player_test

namespace player_test {
namespace {

TEST(ChapterTest, TimesParseIn64Bits) {
  const std::pair<const char16_t*, Tick> cases[] = {
      {u"0:00:00", 0},
      {u"0:00:01.500", 16384 + 8192},
      {u"0:02:11", 131 * 16384},   // past 131 s, where a 32-bit product wraps
      {u"3:00:00", 10800 * 16384},
      {u"1:02:03.004", static_cast<Tick>((3723004LL * 16384) / 1000)},
  };
  for (const auto& [text, ticks] : cases) {
    Tick t = -1;
    EXPECT_TRUE(Chapter_ParseTime(text, &t));
    EXPECT_EQ(t, ticks);
  }
  Tick t = 0;
  for (const char16_t* bad : {u"", u"12", u"1:30", u"x:1:2", u"40:00:00", u"-1:00:00"})
    EXPECT_FALSE(Chapter_ParseTime(bad, &t));
}

TEST(ChapterTest, CurrentChapterAndStepsSkipNearChapters) {
  // Chapters at 0, 100 s, 200 s and 3 h.
  const std::vector<Tick> times{0, 100 * TICKSPERSEC, 200 * TICKSPERSEC, 10800 * TICKSPERSEC};
  struct Row {
    Tick Position;
    int32_t Current, Next, Prev;
  };
  // Chapter 3 is near from closer than min(100 s / 32, 10 s) = 3.125 s.
  const Row rows[] = {
      {-1, -1, 0, 0},
      {0, 1, 2, 0},
      {50 * TICKSPERSEC, 1, 2, 1},
      {100 * TICKSPERSEC, 2, 3, 1},
      {198 * TICKSPERSEC, 2, 4, 2},  // chapter 3 is near: Next goes past it
      {201 * TICKSPERSEC, 3, 4, 2},  // and Prev too
      {210 * TICKSPERSEC, 3, 4, 3},
      {10801 * TICKSPERSEC, 4, 0, 3},  // the last chapter is 3 h in
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Position);
    EXPECT_EQ(Chapter_Number(times, row.Position), row.Current);
    if (row.Position >= 0) {
      EXPECT_EQ(Chapter_Step(times, row.Position, +1), row.Next);
      EXPECT_EQ(Chapter_Step(times, row.Position, -1), row.Prev);
    }
  }
  EXPECT_EQ(Chapter_Number({}, 0), -1);
}

// The media's chapter tags give the list, the current chapter and seeks.
TEST_F(PlayerParamsTest, ChapterTagsListAndSeek) {
  Media m;
  m.Frames = 60;
  m.Duration = 6 * TICKSPERSEC;
  Add(u"memtest://a.pfk", m);
  ASSERT_EQ(Open({u"memtest://a.pfk"}), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1 && !core()->Media.PendingOpen; }, 100));
  EXPECT_EQ(Get(PLAYER_CHAPTER | PARAM_HAS_CHOICES), 0);
  EXPECT_EQ(Set(PLAYER_CHAPTER, 1), ERR_INVALID_DATA);
  Player_OnTag(core(), Tag_ChapterId(TAG_CHAPTER_TIME, 1), 0, u"0:00:00");
  Player_OnTag(core(), Tag_ChapterId(TAG_CHAPTER_NAME, 1), 0, u"Opening");
  Player_OnTag(core(), Tag_ChapterId(TAG_CHAPTER_TIME, 2), 0, u"0:00:03.500");
  Player_OnTag(core(), Tag_ChapterId(TAG_CHAPTER_TIME, 4), 0, u"0:00:05");  // no chapter 3: not listed

  EnumList list{};
  ASSERT_EQ(Node_Get(player(), PLAYER_CHAPTER | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  ASSERT_EQ(Array_Count<int32_t>(&list.Values), 2u);
  EXPECT_EQ(std::u16string(Array_Data<char16_t>(&list.Texts)), u"Opening");
  EXPECT_EQ(std::u16string(Array_Data<char16_t>(&list.Texts) + 8), u"2");
  EnumList_Free(&list);
  EXPECT_EQ(Get(PLAYER_CHAPTER | PARAM_HAS_CHOICES), 1);
  EXPECT_EQ(Get(PLAYER_CHAPTER), 1);

  int notices = 0;
  Node_AddListener(player(), PLAYER_CHAPTER, CountNotice, &notices);
  ASSERT_EQ(Set(PLAYER_CHAPTER, 2), ERR_NONE);
  h_->Pump();
  Node_RemoveListener(player(), PLAYER_CHAPTER, CountNotice, &notices);
  EXPECT_EQ(notices, 1);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_POSITION) >= 3 * TICKSPERSEC + TICKSPERSEC / 2; }, 200));
  EXPECT_EQ(Get(PLAYER_CHAPTER), 2);
  // Prev goes back to chapter 1 rather than to another item.
  EXPECT_EQ(Node_Set(player(), PLAYER_PREV, nullptr, 0), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_POSITION) < TICKSPERSEC; }, 200));
  EXPECT_EQ(Get(PLAYER_CHAPTER), 1);
}

// Backward and Forward step by BwdStep and FwdStep in a timed media;
// without an open media they act as Prev and Next.
TEST_F(PlayerParamsTest, BackwardAndForwardStepByTheirSettings) {
  Media m;
  m.Frames = 60;
  m.Duration = 6 * TICKSPERSEC;
  Add(u"memtest://a.pfk", m);
  Add(u"memtest://b.pfk", m);
  h_->SetList({u"memtest://a.pfk", u"memtest://b.pfk"});
  ASSERT_EQ(Node_Set(player(), PLAYER_FORWARD, nullptr, 0), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1 && !core()->Media.PendingOpen; }, 100));
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 1);

  ASSERT_EQ(Set(PLAYER_FWD_STEP, 3 * TICKSPERSEC), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_BWD_STEP, 2 * TICKSPERSEC), ERR_NONE);
  ASSERT_EQ(Node_Set(player(), PLAYER_FORWARD, nullptr, 0), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_POSITION) >= 3 * TICKSPERSEC - m.FrameTicks; }, 200));
  ASSERT_EQ(Node_Set(player(), PLAYER_BACKWARD, nullptr, 0), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_POSITION) <= TICKSPERSEC + m.FrameTicks; }, 200));
  EXPECT_GE(Get(PLAYER_POSITION), TICKSPERSEC - m.FrameTicks);
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 1);
}

}  // namespace
}  // namespace player_test
