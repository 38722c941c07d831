// The library views over a real library: the program's classes, the
// committed scan folder read by the library's own scan, the player on the
// test audio device, and the views made as gadgets of the same Context.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/library_views/library_views.h"
#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"
#include "platform/audio/testdevice.h"
#include "platform/gui/window.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"
#include "ui/skin/template.h"

namespace libviewtest {

inline FourCC Id(const char* name) { return FourCCFromChars(name[0], name[1], name[2], name[3]); }

inline std::string Narrow(const std::u16string& t) {
  std::string s;
  for (char16_t c : t) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

class LibraryViewTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    Date_ReloadTimeZone();
    PlatAudioTestConfig config;
    config.Pace = PlatAudioPace::Free;
    PlatAudioTest_Install(config);
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.Untimed = true;
    options.ManualWorkers = manualWorkers_;
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    ASSERT_TRUE(h_->AttachForComparison());
    Platform_Of(h_->ctx())->Database = 1;
    manager_ = Library_FindManager(h_->ctx());
    ASSERT_NE(manager_, nullptr);
    browser_ = Library_GetBrowser(manager_, kKey);
    ASSERT_NE(browser_, nullptr);
    current_ = this;
    oldLang_ = h_->ctx()->LangHook;
    h_->ctx()->LangHook = &LibraryViewTest::Lang;
    texts_[{Id("UFDA"), 0}] = u"All";
    texts_[{Id("UFUK"), 0}] = u"<Unknown>";
  }
  void TearDown() override {
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
      if ((*it)->Flags & GADGET_ACTIVE) Gadget_Vmt(*it)->Deactivate(*it);
      Node_Release(Gadget_Node(*it));
    }
    owned_.clear();
    if (h_) h_->ctx()->LangHook = oldLang_;
    h_.reset();
    PlatAudioTest_Uninstall();
    // A dialog's native window starts the shell's taskbar, a window of the
    // process: it goes with the rest.
    PlatWin_ResetForTests();
    current_ = nullptr;
  }

  // The committed scan folder, copied and read by the library's scan.
  void ScanFixtures() {
    const std::string root = testsupport::TempPath("media");
    std::filesystem::create_directories(root);
    std::filesystem::copy(testsupport::DataDir() + "/library/scan", root, std::filesystem::copy_options::recursive);
    ASSERT_EQ(Library_ScanFolder(manager_, testsupport::ProgramPath(root).c_str(), 1), ERR_NONE);
    int steps = 0;
    while (steps < 20000 && Library_ScanStep(manager_)) ++steps;
    h_->Pump();
    ASSERT_GT(AllItems().size(), 5u);
  }

  // Every item of the library, in the library's order.
  std::vector<int32_t> AllItems() {
    Array ids;
    Array_InitOn(&ids, nullptr);
    EXPECT_EQ(Library_QueryItems(browser_, -1, nullptr, &ids), ERR_NONE);
    std::vector<int32_t> out(Array_Data<int32_t>(&ids), Array_Data<int32_t>(&ids) + Array_Count<int32_t>(&ids));
    Array_Free(&ids);
    return out;
  }

  std::u16string Text(int32_t item, const char* column) {
    char16_t text[512] = {};
    (void)Library_GetItemText(browser_, item, Id(column), text, 512);
    return text;
  }

  // A view made and activated; released at the end.
  Gadget* Make(FourCC classId, Gadget* parent = nullptr) {
    Gadget* g = Gadget_CreateChild(h_->ctx(), parent, nullptr, classId);
    EXPECT_NE(g, nullptr);
    if (g && !parent) owned_.push_back(g);
    return g;
  }
  void Activate(Gadget* g) { Gadget_Vmt(g)->Activate(g); }
  void SetVisible(Gadget* g, bool visible) {
    (void)Gadget_Vmt(g)->HandleEvent(g, UIEV_VISIBLE_CHANGED, visible, nullptr);
  }

  DbFieldList* MakeFieldList(int32_t select) {
    Gadget* g = Make(CLASS_DB_FIELD_LIST);
    EXPECT_EQ(Node_SetInt(Gadget_Node(g), FIELD_LIST_PARAM_DB_NUM, kKey), ERR_NONE);
    Activate(g);
    EXPECT_EQ(Node_SetInt(Gadget_Node(g), FIELD_LIST_PARAM_SELECT, select), ERR_NONE);
    return DbFieldList_From(Gadget_Node(g));
  }

  // A grid whose rows are copies of a template holding one library item.
  DbBrowser* MakeGrid(bool noQuery) {
    Gadget* tmpl = Make(CLASS_TEMPLATE);
    Make(CLASS_DB_ITEM, tmpl);
    Gadget* g = Make(CLASS_DB_BROWSER);
    Node* n = Gadget_Node(g);
    EXPECT_EQ(Node_SetInt(n, DB_BROWSER_PARAM_DB_NUM, kKey), ERR_NONE);
    EXPECT_EQ(Node_SetInt(n, DB_BROWSER_PARAM_NO_QUERY, noQuery), ERR_NONE);
    EXPECT_EQ(Node_SetNode(n, DB_BROWSER_PARAM_ITEM_TEMPLATE, Gadget_Node(tmpl)), ERR_NONE);
    Activate(g);
    return DbBrowser_From(n);
  }

  static std::vector<int32_t> List(Node* n, uint32_t id) {
    Array ids;
    Array_InitOn(&ids, nullptr);
    EXPECT_EQ(Node_Get(n, id, &ids, sizeof(ids)), ERR_NONE);
    std::vector<int32_t> out(Array_Data<int32_t>(&ids), Array_Data<int32_t>(&ids) + Array_Count<int32_t>(&ids));
    Array_Free(&ids);
    return out;
  }
  static ErrorCode SetList(Node* n, uint32_t id, const std::vector<int32_t>& ids) {
    Array a;
    Array_InitOn(&a, nullptr);
    if (!ids.empty() && !Array_Append(&a, ids.data(), ids.size() * sizeof(int32_t), 0)) return ERR_OUT_OF_MEMORY;
    const ErrorCode err = Node_Set(n, id, &a, sizeof(a));
    Array_Free(&a);
    return err;
  }

  static constexpr int32_t kKey = 250;
  // The player's workers run only when the test runs their rounds (set
  // before SetUp, by a test that must see a state the player passes by).
  bool manualWorkers_ = false;
  std::unique_ptr<testsupport::PlayerHarness> h_;
  LibraryManager* manager_ = nullptr;
  LibraryBrowser* browser_ = nullptr;
  std::vector<Gadget*> owned_;
  std::map<std::pair<FourCC, int32_t>, std::u16string> texts_;

 private:
  static inline LibraryViewTest* current_ = nullptr;
  LangHookFn oldLang_ = nullptr;
  static const char16_t* Lang(Context* ctx, FourCC group, int32_t number) {
    auto it = current_->texts_.find({group, number});
    if (it != current_->texts_.end()) return it->second.c_str();
    return current_->oldLang_ ? current_->oldLang_(ctx, group, number) : nullptr;
  }
};

}  // namespace libviewtest
