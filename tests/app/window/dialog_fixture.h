// Dialogs on the headless device screen: the native classes with the real
// controls, lists, edit boxes, enum boxes and dialogs, a player stand-in
// that records what Open and OpenPod were given and keeps the folders, and
// keys pressed through the platform's input queue and routed as the run
// loop routes them.
#pragma once

#include <string>
#include <vector>

#include "app/window/dialog.h"
#include "app/window/native_controls.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/text/wcs.h"
#include "tests/app/window/native_ui_fixture.h"
#include "ui/controls/drawables.h"
#include "ui/controls/enum_box.h"
#include "ui/lists/list_view.h"
#include "ui/lists/scroll_area.h"

namespace nativetest {

// The player as the dialogs use it.
struct PlayerStandIn {
  Node Base;
  char16_t Opened[MAXPATH];  // the last Open or OpenPod text
  int32_t Podcast;           // it came through OpenPod
  char16_t CurrentDir[MAXPATH];
  char16_t NetworkDir[MAXPATH];
};

template <int Pod>
ErrorCode PlayerOpen(PlayerStandIn* p, uint32_t, const void* data, size_t size) {
  p->Opened[0] = 0;
  if (data) Wcs_CopyN(p->Opened, MAXPATH, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  p->Podcast = Pod;
  return ERR_NONE;
}

inline const MetaEntry kPlayerStandIn[] = {
    MetaClass(PLAYER_CLASS),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<PlayerStandIn>(),
    MetaType(PLAYER_OPEN, TYPE_STRING),
    MetaSet<PlayerOpen<0>>(PLAYER_OPEN),
    MetaType(PLAYER_OPEN_POD, TYPE_STRING),
    MetaSet<PlayerOpen<1>>(PLAYER_OPEN_POD),
    MetaType(PLAYER_CURRENT_DIR, TYPE_STRING),
    META_STORE_STRING(PLAYER_CURRENT_DIR, PlayerStandIn, CurrentDir),
    MetaType(PLAYER_NETWORK_DIR, TYPE_STRING),
    META_STORE_STRING(PLAYER_NETWORK_DIR, PlayerStandIn, NetworkDir),
    MetaEnd(FOURCC("NODE")),
};

inline const MetaEntry* g_extraDialogClasses = nullptr;

inline void RegisterDialogClasses(Context* context) {
  RegisterClasses(context);
  for (const MetaEntry* block : {g_ControlClasses, g_DrawableClasses, g_EditBoxClasses, g_ScrollAreaClass,
                                 g_ListViewClass, g_EnumClasses, g_DialogClasses, g_FileDialogClasses, kPlayerStandIn})
    Class_Register(context, block, nullptr);
  if (g_extraDialogClasses) Class_Register(context, g_extraDialogClasses, nullptr);
}

class DialogTestBase : public NativeUiTest {
 protected:
  void SetUp() override {}  // each test begins with its skin
  // A started device with the dialog classes (and extra, registered last)
  // and the skin loaded; the application window "main" shown.
  void Begin(const std::string& skin, const MetaEntry* extra = nullptr) {
    g_extraDialogClasses = extra;
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", true, RegisterDialogClasses);
    ASSERT_EQ(LoadText(skin), ERR_NONE);
    main_ = Show(u"main");
    ASSERT_NE(main_, nullptr);
    player_ = reinterpret_cast<PlayerStandIn*>(Node_FindSingleton(ctx_, PLAYER_CLASS));
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    NativeUiTest::TearDown();
    g_extraDialogClasses = nullptr;
  }

  // The run loop's routing: keys go to the gadget tree first.
  static void Run() { RouteQueuedMessages(); }
  static void Press(uint32_t virtualKey) {
    PlatInput_Key(virtualKey, true);
    PlatInput_Key(virtualKey, false);
    Run();
  }

  NativeWindow* main_ = nullptr;
  PlayerStandIn* player_ = nullptr;
};

}  // namespace nativetest
