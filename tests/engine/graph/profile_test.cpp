// Profile sets in a started program Context (English texts loaded, config.xml
// in the test's data folder): the colour profile COLO and the equalizer
// profiles EQPR over the equalizer EQUA. Picking, matching, saving into a
// deleted entry, the capability gating of the colour settings, the
// equalizer switched by its profiles, and user profiles through config.xml.
#include "engine/graph/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/equalizer.h"
#include "engine/graph/flow.h"
#include "engine/player/player.h"
#include "framework/context/config.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "tests/support/isolation.h"

namespace {

int g_colorChanged = 0;  // events PLAYER_COLOR_CHANGED the stand-in player received

ErrorCode OnColorChanged(Node*) {
  ++g_colorChanged;
  return ERR_NONE;
}

// A stand-in for the player: only the colour profile's notice.
const MetaEntry kPlayerStandIn[] = {
    MetaClass(PLAYER_CLASS),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<Node>(),
    MetaEvent<OnColorChanged>(PLAYER_COLOR_CHANGED),
    MetaEnd(FOURCC("NODE")),
};

void Register(Context* context) {
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_EqualizerClass, g_ProfileClasses, kPlayerStandIn})
    Class_Register(context, block, nullptr);
}

int Count(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    g_colorChanged = 0;
    Start();
  }
  void TearDown() override { Context_Destroy(context_); }
  void Start() {
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(Context_Start(context_, Register), ERR_NONE);
    ASSERT_TRUE(colors() && eqProfiles() && equalizer());
  }
  void Restart() {
    Context_Destroy(context_);
    Start();
  }
  Node* colors() { return Node_FindSingleton(context_, COLOR_PROFILE_CLASS); }
  Node* eqProfiles() { return Node_FindSingleton(context_, EQUALIZER_PROFILE_CLASS); }
  Node* equalizer() { return Node_FindSingleton(context_, EQUALIZER_CLASS); }

  static std::u16string Name(Node* set, int32_t i) {
    char16_t text[MAXPATH];
    return Node_GetString(set, PROFILE_NAME + i, text, MAXPATH) == ERR_NONE ? text : u"<error>";
  }
  // The choices of Profile: (index, name) in the order offered.
  static std::vector<std::pair<int32_t, std::u16string>> Choices(Node* set) {
    EnumList list{};
    std::vector<std::pair<int32_t, std::u16string>> out;
    if (Node_Get(set, PROFILE_CURRENT | PARAM_ENUM_LIST, &list, sizeof(list)) != ERR_NONE) return out;
    const char16_t* text = Array_Data<char16_t>(&list.Texts);
    for (size_t i = 0; i < Array_Count<int32_t>(&list.Values); ++i) {
      out.emplace_back(Array_Data<int32_t>(&list.Values)[i], text);
      text += std::char_traits<char16_t>::length(text) + 1;
    }
    EnumList_Free(&list);
    return out;
  }
  static std::vector<int8_t> Value(Node* set, int32_t size) {
    std::vector<int8_t> v(static_cast<size_t>(size));
    EXPECT_EQ(Node_Get(set, PROFILE_VALUE, v.data(), v.size()), ERR_NONE);
    return v;
  }

  Context* context_ = nullptr;
};

// Start-up leaves the "Mobile" values; picking "Native" reads back as
// profile 2, a hand-tuned value as -2, and all zero as the first all-zero
// profile. Choices come sorted by name.
TEST_F(ProfileTest, ColourProfilesArePickedAndRecognised) {
  Node* c = colors();
  EXPECT_EQ(Node_GetInt(c, PROFILE_COUNT), 3);
  EXPECT_EQ(Node_GetInt(c, PROFILE_CURRENT), 2);  // a desktop host starts at "Native"
  EXPECT_EQ(Choices(c), (std::vector<std::pair<int32_t, std::u16string>>{
                            {1, u"Color Boost"}, {0, u"Mobile"}, {2, u"Native"}}));

  ASSERT_EQ(Node_SetInt(c, PROFILE_CURRENT, 1), ERR_NONE);
  EXPECT_EQ(Value(c, COLOR_VALUE_SIZE), (std::vector<int8_t>{40, 22, 32, 0, 0, 0, 0, 0}));
  ASSERT_EQ(Node_SetInt(c, PROFILE_CURRENT, 2), ERR_NONE);
  EXPECT_EQ(Node_GetInt(c, PROFILE_CURRENT), 2);
  ASSERT_EQ(Node_SetInt(c, COLOR_RED, -5), ERR_NONE);
  EXPECT_EQ(Node_GetInt(c, PROFILE_CURRENT), PROFILE_NONE);
  EXPECT_EQ(Value(c, COLOR_VALUE_SIZE), (std::vector<int8_t>{0, 0, 0, 0, -5, 0, 0, 0}));

  // The first all-zero entry wins: a deleted profile 0 is zeroed.
  ASSERT_EQ(Node_SetInt(c, PROFILE_DELETE, 0), ERR_NONE);
  ASSERT_EQ(Node_SetInt(c, PROFILE_CURRENT, 2), ERR_NONE);
  EXPECT_EQ(Node_GetInt(c, PROFILE_CURRENT), 0);
  // An index outside the list gives all zeros.
  ASSERT_EQ(Node_SetInt(c, PROFILE_CURRENT, 1), ERR_NONE);
  ASSERT_EQ(Node_SetInt(c, PROFILE_CURRENT, 7), ERR_NONE);
  EXPECT_EQ(Value(c, COLOR_VALUE_SIZE), std::vector<int8_t>(COLOR_VALUE_SIZE, 0));
  EXPECT_EQ(Node_GetInt(eqProfiles(), PROFILE_CURRENT), PROFILE_NONE_ZERO);  // no all-zero equalizer profile
}

// Saving while a deleted entry exists reuses it; with none, the list grows.
TEST_F(ProfileTest, SavingReusesADeletedEntry) {
  Node* c = colors();
  ASSERT_EQ(Node_SetInt(c, PROFILE_DELETE, 1), ERR_NONE);
  EXPECT_EQ(Node_GetInt(c, PROFILE_COUNT), 3);
  EXPECT_EQ(Name(c, 1), u"");
  EXPECT_EQ(Choices(c).size(), 2u);

  ASSERT_EQ(Node_SetInt(c, COLOR_CONTRAST, 9), ERR_NONE);
  ASSERT_EQ(Node_SetString(c, PROFILE_SAVE, u"Mine"), ERR_NONE);
  EXPECT_EQ(Node_GetInt(c, PROFILE_COUNT), 3);
  EXPECT_EQ(Name(c, 1), u"Mine");
  EXPECT_EQ(Node_GetInt(c, PROFILE_CURRENT), 1);

  ASSERT_EQ(Node_SetInt(c, COLOR_BLUE, 3), ERR_NONE);
  ASSERT_EQ(Node_SetString(c, PROFILE_SAVE, u"Other"), ERR_NONE);
  EXPECT_EQ(Node_GetInt(c, PROFILE_COUNT), 4);
  EXPECT_EQ(Name(c, 3), u"Other");
  EXPECT_EQ(Node_GetInt(c, PROFILE_CURRENT), 3);
  EXPECT_EQ(Node_SetInt(c, PROFILE_DELETE, 4), ERR_INVALID_PARAM);
  EXPECT_EQ(Node_SetInt(c, PROFILE_COUNT, PROFILE_MAX_COUNT + 1), ERR_INVALID_PARAM);
}

// A colour setting the video output cannot apply answers ERR_NOT_SUPPORTED
// (with its value); a change is notified and sent to the player, an
// unchanged value is not.
// A handheld's panel starts brightened (the built-in "Mobile" values), a
// desktop's monitor neutral.
TEST_F(ProfileTest, TheStartingColoursFollowTheDevice) {
  // The value is given even where the output cannot apply it.
  auto value = [&](uint32_t id) {
    int32_t v = -99;
    (void)Node_Get(colors(), id, &v, sizeof(v));
    return v;
  };
  EXPECT_EQ(value(COLOR_BRIGHTNESS), 0);
  EXPECT_EQ(value(COLOR_SATURATION), 0);
  setenv("VELMORA_DEVICE", (testsupport::DataDir() + "/devices/pocketpc-2003.device").c_str(), 1);
  Restart();
  unsetenv("VELMORA_DEVICE");
  EXPECT_EQ(value(COLOR_BRIGHTNESS), 14);
  EXPECT_EQ(value(COLOR_SATURATION), 14);
}

TEST_F(ProfileTest, ColourSettingsFollowTheOutputsCapabilities) {
  Node* c = colors();
  struct Case {
    int32_t Caps;
    std::vector<uint32_t> Supported;
  };
  const std::vector<uint32_t> all = {COLOR_BRIGHTNESS, COLOR_CONTRAST, COLOR_SATURATION, COLOR_RED, COLOR_GREEN, COLOR_BLUE};
  for (const Case& k : {Case{0, {}}, Case{COLOR_CAN_BRIGHTNESS, {COLOR_BRIGHTNESS}},
                        Case{COLOR_CAN_CONTRAST | COLOR_CAN_OFFSETS, {COLOR_CONTRAST, COLOR_RED, COLOR_GREEN, COLOR_BLUE}},
                        Case{30, all}}) {
    SCOPED_TRACE(k.Caps);
    ASSERT_EQ(Node_SetInt(c, COLOR_CAPS, k.Caps), ERR_NONE);
    for (uint32_t id : all) {
      int32_t v = -99;
      const bool supported = std::find(k.Supported.begin(), k.Supported.end(), id) != k.Supported.end();
      EXPECT_EQ(Node_Get(c, id, &v, sizeof(v)), supported ? ERR_NONE : ERR_NOT_SUPPORTED) << id;
      EXPECT_EQ(v, 0);  // a desktop host starts neutral
    }
  }
  EXPECT_EQ(g_colorChanged, 0);

  int notified = 0;
  Node_AddListener(c, COLOR_SATURATION, Count, &notified);
  ASSERT_EQ(Node_SetInt(c, COLOR_SATURATION, 0), ERR_NONE);
  EXPECT_EQ(notified, 0);
  ASSERT_EQ(Node_SetInt(c, COLOR_SATURATION, -20), ERR_NONE);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(g_colorChanged, 1);
  Node_RemoveListener(c, COLOR_SATURATION, Count, &notified);
}

// Equalizer profiles write every equalizer setting; one with any non-zero
// byte switches it on, an all-zero one off, each time notifying Use.
TEST_F(ProfileTest, EqualizerProfilesSwitchTheEqualizer) {
  Node* p = eqProfiles();
  Node* eq = equalizer();
  EXPECT_EQ(Node_GetInt(p, PROFILE_COUNT), 9);
  EXPECT_EQ(Choices(p).front(), (std::pair<int32_t, std::u16string>{0, u"Bass Boost"}));
  EXPECT_EQ(Choices(p).back(), (std::pair<int32_t, std::u16string>{8, u"Treble Boost"}));
  int notified = 0;
  Node_AddListener(eq, EQ_USE, Count, &notified);

  ASSERT_EQ(Node_SetInt(p, PROFILE_CURRENT, 5), ERR_NONE);  // Rock
  EXPECT_EQ(Node_GetInt(eq, EQ_USE), 1);
  EXPECT_EQ(Node_GetInt(eq, EQ_BAND1), 7);
  EXPECT_EQ(Node_GetInt(eq, EQ_BAND1 + 9), 10);
  EXPECT_EQ(Node_GetInt(p, PROFILE_CURRENT), 5);
  EXPECT_EQ(notified, 1);

  ASSERT_EQ(Node_SetInt(eq, EQ_BAND1 + 3, -1), ERR_NONE);
  EXPECT_EQ(Node_GetInt(p, PROFILE_CURRENT), PROFILE_NONE);
  const std::vector<int8_t> handTuned{1, -3, 7, 4, -5, -1, -4, 3, 8, 10, 10, 10};
  ASSERT_EQ(Node_Set(p, PROFILE_VALUE, handTuned.data(), handTuned.size()), ERR_NONE);
  EXPECT_EQ(Node_GetInt(eq, EQ_VOLNORM), 1);
  EXPECT_EQ(Node_GetInt(eq, EQ_PREAMP), -3);
  EXPECT_EQ(Value(p, EQ_PROFILE_VALUE_SIZE), handTuned);

  ASSERT_EQ(Node_SetInt(p, PROFILE_CURRENT, -1), ERR_NONE);  // all zero
  EXPECT_EQ(Node_GetInt(eq, EQ_USE), 0);
  EXPECT_EQ(Node_GetInt(p, PROFILE_CURRENT), PROFILE_NONE_ZERO);
  EXPECT_EQ(notified, 3);
  Node_RemoveListener(eq, EQ_USE, Count, &notified);
}

// User profiles, a deleted built-in and the settings come back from
// config.xml.
TEST_F(ProfileTest, UserProfilesRoundTripThroughConfigXml) {
  ASSERT_EQ(Node_SetInt(colors(), COLOR_GREEN, -7), ERR_NONE);
  ASSERT_EQ(Node_SetString(colors(), PROFILE_SAVE, u"Greenish"), ERR_NONE);
  ASSERT_EQ(Node_SetInt(colors(), PROFILE_DELETE, 0), ERR_NONE);
  const std::vector<int8_t> mine{0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, -10};
  ASSERT_EQ(Node_Set(eqProfiles(), PROFILE_VALUE, mine.data(), mine.size()), ERR_NONE);
  ASSERT_EQ(Node_SetString(eqProfiles(), PROFILE_SAVE, u"Mine"), ERR_NONE);
  ASSERT_EQ(Config_Save(context_), ERR_NONE);

  Restart();
  EXPECT_EQ(Node_GetInt(colors(), PROFILE_COUNT), 4);
  EXPECT_EQ(Name(colors(), 3), u"Greenish");
  EXPECT_EQ(Name(colors(), 0), u"");
  ASSERT_EQ(Node_SetInt(colors(), PROFILE_CURRENT, 3), ERR_NONE);
  EXPECT_EQ(Value(colors(), COLOR_VALUE_SIZE), (std::vector<int8_t>{0, 0, 0, 0, 0, -7, 0, 0}));

  EXPECT_EQ(Node_GetInt(eqProfiles(), PROFILE_COUNT), 10);
  EXPECT_EQ(Name(eqProfiles(), 9), u"Mine");
  EXPECT_EQ(Node_GetInt(eqProfiles(), PROFILE_CURRENT), 9);  // the equalizer's own settings came back too
  EXPECT_EQ(Node_GetInt(equalizer(), EQ_USE), 1);
}

}  // namespace
