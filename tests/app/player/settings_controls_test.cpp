// The controls of the built-in skin's settings pages and dialogs as a person
// uses them on the headless device screen.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/window/dialog.h"
#include "app/window/native_controls.h"
#include "engine/audio/equalizer.h"
#include "engine/player/player.h"
#include "framework/context/config.h"
#include "platform/audio/testdevice.h"
#include "platform/gui/shell.h"
#include "tests/net/http_peer.h"
#include "tests/app/window/native_ui_fixture.h"
#include "app/library_views/channel_views.h"
#include "ui/controls/batch.h"
#include "ui/controls/control.h"
#include "ui/lists/list_view.h"
#include "ui/controls/page_browser.h"
#include "ui/gadget/style.h"
#include "ui/controls/drawables.h"
#include "ui/controls/slider.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/properties.h"

namespace nativetest {
namespace {

class SettingsControlsTest : public NativeUiTest {
 protected:
  void SetUp() override {
    // What plays goes to the test device, free running, not to a sound card.
    PlatAudioTestConfig audio;
    audio.Pace = PlatAudioPace::Free;
    PlatAudioTest_Install(audio);
    Start("screen = 480x640x32\nworkarea_top = 26\nlibraries = aygshell\n", true, App_RegisterBuiltInClasses);
    Stream* s = Context_OpenResource(ctx_, 0, DESKTOP_BUILTIN_SKIN);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Desk_LoadPackage(&Desk()->Base, s), ERR_NONE);
    Stream_Close(s);
    Desk_PrepareHotkeys(DeskGadget());
  }
  void TearDown() override {
    NativeUiTest::TearDown();
    PlatAudioTest_Uninstall();
  }
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      clock_.Advance(10);
      RouteQueuedMessages();
    }
  }
  // The control below root bound to (node, id).
  static Control* BoundTo(Gadget* root, Node* node, uint32_t id) {
    for (Gadget* c = Gadget_FirstChild(root); c; c = Gadget_Next(c)) {
      if (Control* control = Control_From(Gadget_Node(c)); control && control->Action.Node_ == node && control->Action.Id == id)
        return control;
      if (Control* found = BoundTo(c, node, id)) return found;
    }
    return nullptr;
  }
  static std::u16string Text(PlatWindow* edit) {
    char16_t text[EDITBOX_TEXT_LIMIT + 1] = {};
    (void)PlatWin_Send(edit, PLATWM_GETTEXT, EDITBOX_TEXT_LIMIT + 1, reinterpret_cast<intptr_t>(text));
    return text;
  }
  // The first gadget of that name below root that shows (or, with any, the
  // first whose parent shows).
  static Gadget* FindShownIn(Gadget* root, const char16_t* name, bool any = false) {
    for (Gadget* c = Gadget_FirstChild(root); c; c = Gadget_Next(c)) {
      if (Wcs_AsciiIEqual(Tree_Name(&c->Base), name) && (Gadget_IsShown(c) || (any && Gadget_IsShown(root)))) return c;
      if (Gadget* found = FindShownIn(c, name, any)) return found;
    }
    return nullptr;
  }
  void Click(NativeWindow* w, Gadget* g) {
    const Point at = Win_GetOffsetInWindow(g);
    int32_t x = at.x + Gadget_Width(g) / 2, y = at.y + Gadget_Height(g) / 2;
    ASSERT_TRUE(PlatWin_ClientToScreen(Handle(w), &x, &y));
    PlatInput_Button(PlatButton::Left, true, x, y);
    PlatInput_Button(PlatButton::Left, false, x, y);
    Settle();
  }
};

// Every check box of the settings pages and the equalizer shows its bool,
// and a click or Space flips it both ways; the last state reaches
// config.xml, and the next start shows it.
TEST_F(SettingsControlsTest, CheckBoxesShowTheirValueAndFlipBothWays) {
  const struct {
    const char16_t* Dialog;
    const char16_t* Page;
    FourCC Class;
    uint32_t Id;
    const char* Saved;  // the attribute config.xml holds after one flip
  } boxes[] = {
      {u"settingsdialog", u"settings", PLAYER_CLASS, PLAYER_KEEP_LIST, "KeepList=\"0\""},
      {u"settingsdialog", u"settings", PLAYER_CLASS, PLAYER_EXIT_AT_END, "ExitAtEnd=\"1\""},
      {u"settingsdialog", u"settings", PLAYER_CLASS, PLAYER_ONE_CLICK_PAUSE, "OneClickPause=\"0\""},
      {u"equalizerdialog", u"eq_props", EQUALIZER_CLASS, EQ_USE, "Use=\"1\""},
  };
  std::vector<int32_t> flipped;
  for (const auto& b : boxes) {
    SCOPED_TRACE(Narrow(b.Dialog) + " " + std::to_string(b.Id));
    NativeWindow* w = Show(b.Dialog);
    ASSERT_NE(w, nullptr);
    Settle();
    Node* src = Node_FindSingleton(ctx_, b.Class);
    ASSERT_NE(src, nullptr);
    Control* box = BoundTo(Find(b.Page), src, b.Id);
    ASSERT_NE(box, nullptr);
    Gadget* g = &box->Base;
    const int32_t first = Node_GetInt(src, b.Id);
    EXPECT_EQ(Node_GetInt(Gadget_Node(g), BUTTON_PARAM_DOWN), first);
    // Two clicks, then Space twice on the focused box: off and on again.
    for (int step = 0; step < 4; ++step) {
      if (step < 2) {
        Click(w, g);
      } else {
        ASSERT_EQ(Gadget_SetFocus(g), ERR_NONE);
        PlatInput_Key(PLATVK_SPACE, true);
        PlatInput_Key(PLATVK_SPACE, false);
        Settle();
      }
      const int32_t expected = step % 2 == 0 ? !first : first;
      EXPECT_EQ(Node_GetInt(src, b.Id), expected) << "step " << step;
      EXPECT_EQ(Node_GetInt(Gadget_Node(g), BUTTON_PARAM_DOWN), expected) << "step " << step;
    }
    Click(w, g);
    flipped.push_back(Node_GetInt(src, b.Id));
    EXPECT_EQ(flipped.back(), !first);
    (void)Node_SendEvent(Gadget_Node(Find(b.Dialog)), WINDOW_PARAM_OK);
    Settle();
  }
  ASSERT_EQ(Config_Save(ctx_), ERR_NONE);
  const std::string config = testsupport::ReadFile(std::string(std::getenv("VELMORA_DATA_DIR")) + "/config.xml");
  for (const auto& b : boxes) EXPECT_NE(config.find(b.Saved), std::string::npos) << b.Saved << " in\n" << config;
  // The next start reads them back and its boxes show them.
  Stop();
  SetUp();
  for (size_t i = 0; i < std::size(boxes); ++i) {
    const auto& b = boxes[i];
    NativeWindow* w = Show(b.Dialog);
    ASSERT_NE(w, nullptr);
    Settle();
    Node* src = Node_FindSingleton(ctx_, b.Class);
    EXPECT_EQ(Node_GetInt(src, b.Id), flipped[i]);
    Control* box = BoundTo(Find(b.Page), src, b.Id);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Node_GetInt(Gadget_Node(&box->Base), BUTTON_PARAM_DOWN), flipped[i]);
    (void)Node_SendEvent(Gadget_Node(Find(b.Dialog)), WINDOW_PARAM_OK);
    Settle();
  }
}

// The Open URL dialog: its field takes the focus with a caret, typed and
// pasted text shows in it, and OK (or Enter) hands the URL to the player,
// which asks the loopback peer for it; the dialog closes.
TEST_F(SettingsControlsTest, TheUrlDialogTakesTypedTextAndOkPlaysIt) {
  NET_REQUIRE(!net_test::FindTool("python3").empty(), "needs python3 for the fake HTTP peer");
  const std::string www = testsupport::TempPath("www");
  std::filesystem::create_directories(www);
  std::filesystem::copy_file(testsupport::DataDir() + "/ui/person_view/tone.wav", www + "/tone.wav");
  net_test::FakePeer peer(1, www);
  ASSERT_TRUE(peer.ok());
  // The player works for a window, as in the program.
  Context_SetAppWindow(ctx_, NodeOf(u"main"));
  for (const bool enter : {false, true}) {
    SCOPED_TRACE(enter ? "Enter" : "OK");
    NativeWindow* w = Show(u"urldialog");
    ASSERT_NE(w, nullptr);
    Settle();
    auto* field = reinterpret_cast<EditBox*>(Find(u"ud_url"));
    ASSERT_NE(field, nullptr);
    PlatWindow* edit = field->Child.Window;
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(PlatWin_IsEnabled(edit));
    EXPECT_EQ(PlatWin_GetFocus(), edit);
    // Typed text shows with the caret after it; a paste goes in at the caret.
    const std::string query = enter ? "via=enter" : "via=ok";
    const std::string url = peer.base() + "/files/tone.wav?" + query;
    const std::string head = url.substr(0, url.size() - 8), tail = url.substr(url.size() - 8);
    PlatInput_Text(std::u16string(head.begin(), head.end()).c_str());
    Settle();
    EXPECT_EQ(Narrow(Text(edit).c_str()), head);
    EXPECT_EQ(EditBox_GetCaret(field, 0), static_cast<int32_t>(head.size()));
    ASSERT_EQ(PlatShell_SetClipboard(std::u16string(tail.begin(), tail.end()).c_str()), ERR_NONE);
    PlatInput_Key(PLATVK_CONTROL, true);
    PlatInput_Key('V', true);
    PlatInput_Key('V', false);
    PlatInput_Key(PLATVK_CONTROL, false);
    Settle();
    EXPECT_EQ(Narrow(Text(edit).c_str()), url);
    const size_t before = peer.Requests().size();
    if (enter) {
      PlatInput_Key(PLATVK_RETURN, true);
      PlatInput_Key(PLATVK_RETURN, false);
      Settle();
    } else {
      Click(w, Find(u"ud_ok"));
    }
    EXPECT_FALSE(Shown(u"urldialog"));
    // The player's input thread asks the peer, and the file plays: its
    // length is known and the output receives it.
    Node* player = Node_FindSingleton(ctx_, PLAYER_CLASS);
    bool asked = false, playing = false;
    for (int i = 0; i < 1000 && !(asked && playing); ++i) {
      for (const auto& r : peer.Requests())
        if (r.Head.find("/files/tone.wav?" + query) != std::string::npos) asked = true;
      playing = Node_GetInt(player, PLAYER_PLAY) && Node_GetInt(player, PLAYER_DURATION) > 0 && !PlatAudioTest_Played().empty();
      if (!(asked && playing)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      RouteQueuedMessages();
    }
    EXPECT_TRUE(asked) << peer.Requests().size() - before << " new requests";
    EXPECT_TRUE(playing) << "duration " << Node_GetInt(player, PLAYER_DURATION) << ", " << PlatAudioTest_Played().size() << " bytes played";
  }
  // A URL longer than the player takes is refused whole, not opened cut
  // short: the dialog stays, the list keeps its items.
  NativeWindow* w = Show(u"urldialog");
  ASSERT_NE(w, nullptr);
  Settle();
  const int32_t items = Node_GetInt(Node_FindSingleton(ctx_, PLAYER_CLASS), PLAYER_LIST_COUNT);
  const std::u16string longUrl = u"http://127.0.0.1:9/" + std::u16string(300, u'a');
  (void)PlatWin_Send(reinterpret_cast<EditBox*>(Find(u"ud_url"))->Child.Window, PLATWM_SETTEXT, 0,
                     reinterpret_cast<intptr_t>(longUrl.c_str()));
  Click(w, Find(u"ud_ok"));
  EXPECT_TRUE(Shown(u"urldialog"));
  EXPECT_EQ(Node_GetInt(Node_FindSingleton(ctx_, PLAYER_CLASS), PLAYER_LIST_COUNT), items);
}

// The text a label shows.
std::string LabelText(Gadget* label) {
  char16_t text[MAXPATH] = {};
  if (!label || Node_GetString(Gadget_Node(label), LABEL_PARAM_TEXT, text, MAXPATH) != ERR_NONE) return "?";
  return Narrow(text);
}

// Sliders show their values: each slider row of the equalizer and of the
// audio page has a label with the value, which follows a click on the
// track; the player window's volume shows its value while it is dragged.
TEST_F(SettingsControlsTest, SlidersShowTheirValues) {
  Node* eq = Node_FindSingleton(ctx_, EQUALIZER_CLASS);
  Node* audio = Node_FindSingleton(ctx_, FOURCC("AUDI"));
  Node* player = Node_FindSingleton(ctx_, PLAYER_CLASS);
  ASSERT_TRUE(eq && audio && player);
  ASSERT_EQ(Node_SetInt(eq, EQ_BAND1 + 2, -7), ERR_NONE);
  ASSERT_EQ(Node_SetInt(player, PLAYER_VOLUME, 40), ERR_NONE);
  const FourCC audioPage = FOURCC("AUDI");
  const struct {
    const char16_t* Dialog;
    const char16_t* Page;
    Node* Src;
    std::vector<uint32_t> Ids;
    std::vector<const char*> Shown;
  } pages[] = {
      {u"equalizerdialog", u"eq_props", eq, {EQ_PREAMP, EQ_BAND1 + 2}, {"0", "-7"}},
      {u"settingsdialog", u"settings", audio, {PLAYER_VOLUME, PLAYER_PREAMP}, {"40", "0"}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(Narrow(page.Dialog));
    NativeWindow* w = Show(page.Dialog);
    ASSERT_NE(w, nullptr);
    if (page.Src == audio) {
      ASSERT_EQ(Node_Set(NodeOf(u"settings"), SETTINGS_PARAM_PAGE, &audioPage, sizeof(audioPage)), ERR_NONE);
    }
    Settle();
    for (size_t i = 0; i < page.Ids.size(); ++i) {
      Control* slider = BoundTo(Find(page.Page), page.Src, page.Ids[i]);
      ASSERT_NE(slider, nullptr) << page.Ids[i];
      EXPECT_TRUE(Node_IsA(Control_Node(slider), CLASS_SLIDER));
      TreeNode* found = Tree_FindChild(&Gadget_Parent(&slider->Base)->Base, u"ps_value", FOURCC("UIGD"), false);
      ASSERT_NE(found, nullptr);
      Gadget* value = Gadget_From(&found->Base);
      EXPECT_TRUE(Gadget_IsShown(value));
      EXPECT_EQ(LabelText(value), page.Shown[i]);
      // A click at three quarters of the track: the value and its label move.
      const Point at = Win_GetOffsetInWindow(&slider->Base);
      int32_t x = at.x + Gadget_Width(&slider->Base) * 3 / 4, y = at.y + Gadget_Height(&slider->Base) / 2;
      ASSERT_TRUE(PlatWin_ClientToScreen(Handle(w), &x, &y));
      PlatInput_Button(PlatButton::Left, true, x, y);
      PlatInput_Button(PlatButton::Left, false, x, y);
      Settle();
      const int32_t now = Node_GetInt(page.Src, page.Ids[i]);
      EXPECT_NE(std::to_string(now), page.Shown[i]);
      EXPECT_EQ(LabelText(value), std::to_string(now));
    }
    (void)Node_SendEvent(Gadget_Node(Find(page.Dialog)), WINDOW_PARAM_OK);
    Settle();
  }

  // The volume of the player window: its value shows while it is pressed.
  NativeWindow* w = Show(u"main");
  ASSERT_NE(w, nullptr);
  Settle();
  Gadget* volume = FindShownIn(Find(u"main"), u"volumeslider");
  Gadget* tip = FindShownIn(Find(u"main"), u"volumetip", true);
  ASSERT_TRUE(volume && tip);
  EXPECT_FALSE(Gadget_IsShown(tip));
  const Point at = Win_GetOffsetInWindow(volume);
  int32_t x = at.x + Gadget_Width(volume) / 4, y = at.y + Gadget_Height(volume) / 2;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(w), &x, &y));
  PlatInput_Button(PlatButton::Left, true, x, y);
  Settle();
  EXPECT_TRUE(Gadget_IsShown(tip));
  TreeNode* shown = Tree_FindChild(&tip->Base, u"value", FOURCC("UIGD"), false);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(LabelText(Gadget_From(&shown->Base)), std::to_string(Node_GetInt(player, PLAYER_VOLUME)));
  EXPECT_NE(Node_GetInt(player, PLAYER_VOLUME), 40);
  Screen("volume_tip");
  PlatInput_Button(PlatButton::Left, false, x, y);
  Settle();
  EXPECT_FALSE(Gadget_IsShown(tip));
}

// Names and titles show whole: every settings page has a title (in the
// page menu too), and the hot-key list's name column holds every key name.
// An empty channel list says so in words, and no count of 0 shows.
TEST_F(SettingsControlsTest, TitlesAndNamesShowAndAnEmptyListSaysSo) {
  ASSERT_NE(Show(u"settingsdialog"), nullptr);
  Settle();
  Node* settings = NodeOf(u"settings");
  EnumList list{};
  ASSERT_EQ(Node_Get(settings, SETTINGS_PARAM_PAGE | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  const char16_t* choice = Array_Data<char16_t>(&list.Texts);
  for (size_t i = 0, n = Array_Count<FourCC>(&list.Values); i < n; ++i) {
    FourCC id = Array_Data<FourCC>(&list.Values)[i];
    SCOPED_TRACE(std::string(1, static_cast<char>(id)) + char(id >> 8) + char(id >> 16) + char(id >> 24));
    EXPECT_NE(Narrow(choice), "");
    while (*choice) ++choice;
    ++choice;
    ASSERT_EQ(Node_Set(settings, SETTINGS_PARAM_PAGE, &id, sizeof(id)), ERR_NONE);
    Settle();
    EXPECT_NE(LabelText(Find(u"sd_title")), "");
  }
  EnumList_Free(&list);
  (void)Node_SendEvent(NodeOf(u"settingsdialog"), WINDOW_PARAM_OK);
  Settle();

  ASSERT_NE(Show(u"hotkeysdialog"), nullptr);
  Settle();
  auto* keys = ListView_From(NodeOf(u"hk_list"));
  ASSERT_NE(keys, nullptr);
  Style* style = Style_From(keys->Base.Base.Style);
  ASSERT_NE(style, nullptr);
  ASSERT_GT(keys->Rows, 5);
  for (int32_t row = 0; row < keys->Rows; ++row) {
    char16_t name[LIST_CELL_CHARS] = {};
    (void)ListView_Vmt(keys)->GetCell(keys, row, 0, name, LIST_CELL_CHARS);
    int32_t width = 0, height = 0;
    Style_MeasureText(style, name, &width, &height);
    EXPECT_LE(width + 4 * keys->Pad, ListView_Vmt(keys)->GetColumnWidth(keys, 0)) << Narrow(name);
  }
  Screen("hotkeys");
  (void)Node_SendEvent(NodeOf(u"hotkeysdialog"), WINDOW_PARAM_OK);
  Settle();

  // The channels' results page after a search that found nothing.
  ASSERT_NE(Show(u"main"), nullptr);
  ASSERT_EQ(Desk_RunBatch(Desktop_Node(&Desk()->Base), u"switch_channels_main"), ERR_NONE);
  Settle();
  Node* channel = NodeOf(u"channel");
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(Node_SetString(channel, CHANNEL_VIEW_TEXT_QUERY, u"nothing"), ERR_NONE);
  for (int i = 0; i < 100 && Node_GetInt(channel, CHANNEL_VIEW_QUERY_BUSY); ++i) Settle();
  ASSERT_EQ(Node_SetInt(NodeOf(u"channelsbrowser"), PAGE_BROWSER_PARAM_CURRENT, 1), ERR_NONE);
  Settle();
  EXPECT_EQ(Node_GetInt(channel, CHANNEL_VIEW_RESULTS), 0);
  Gadget* none = FindShownIn(Find(u"main"), u"ch_none");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(LabelText(none), "No results");
  EXPECT_EQ(FindShownIn(Find(u"main"), u"ch_count"), nullptr);
  Screen("channel_empty");
}

}  // namespace
}  // namespace nativetest
