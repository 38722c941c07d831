// A bare Context with the gadget class, the expression hooks and a test
// window: a WindowBase kept in memory that records what reaches it
// (invalidated rectangles, layouts) and keeps the pointer capture and hover
// gadget the way the real window does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/hotkey.h"
#include "framework/object/tree.h"
#include "ui/gadget/gadget.h"
#include "ui/skin/expr.h"
#include "ui/gadget/window_base.h"

namespace uitest {

inline constexpr FourCC kWindowClass = FOURCC("TWIN");

// What the test window saw.
struct WindowLog {
  std::vector<UiRect> Invalidated;
  int Layouts = 0;
};
inline WindowLog g_windowLog;

inline ErrorCode WindowCreate(WindowBase* w) {
  w->Base.Base.Flags |= GADGET_WINDOW;
  return ERR_NONE;
}

inline void WindowInvalidate(Gadget*, const UiRect* rect) {
  g_windowLog.Invalidated.push_back(rect ? *rect : UiRect{0, 0, 0, 0});
}

inline void WindowLayout(Gadget* g) {
  ++g_windowLog.Layouts;
  GadgetBase_Layout(g);
}

inline void WindowSetCapture(WindowBase* w, Gadget* g) {
  if (w->Capture) w->Capture->Flags &= ~GADGET_CAPTURED;
  w->Capture = g;
  if (g) g->Flags |= GADGET_CAPTURED;
}

inline void WindowSetHover(WindowBase* w, Gadget* g) { w->Hover = g; }

inline const MetaEntry kWindowClassBlock[] = {
    MetaClass(kWindowClass),
    MetaSize<WindowBase>(),
    MetaVmtSize<WindowBaseVmt>(),
    MetaCreate<WindowCreate>(),
    META_METHOD(GadgetVmt, Invalidate, WindowInvalidate),
    META_METHOD(GadgetVmt, Layout, WindowLayout),
    META_METHOD(WindowBaseVmt, SetCapture, WindowSetCapture),
    META_METHOD(WindowBaseVmt, SetHover, WindowSetHover),
    MetaEnd(FOURCC("UIGD")),
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SkinExpr_InstallHooks();
    Context_Init(&ctx_, nullptr, nullptr, nullptr);
    SkinExpr_RegisterType(&ctx_);
    ctx_.LangHook = &UiTest::Lang;
    current_ = this;
    g_windowLog = {};
    Class_Register(&ctx_, g_GadgetClass, nullptr);
    Class_Register(&ctx_, kWindowClassBlock, nullptr);
  }
  void TearDown() override {
    for (Gadget* g : owned_) Node_Release(Gadget_Node(g));
    owned_.clear();
    Context_Done(&ctx_);
    current_ = nullptr;
  }

  Context* ctx() { return &ctx_; }

  // A gadget the test owns (released at the end), or a child of parent.
  Gadget* Make(FourCC classId, Gadget* parent = nullptr, const char16_t* name = nullptr) {
    Gadget* g = Gadget_CreateChild(&ctx_, parent, name, classId);
    EXPECT_NE(g, nullptr);
    if (g && !parent) owned_.push_back(g);
    return g;
  }
  // A shown, active window of the given size.
  Gadget* MakeWindow(int32_t width, int32_t height) {
    Gadget* w = Make(kWindowClass);
    Gadget_Vmt(w)->Activate(w);
    Gadget_Vmt(w)->SetDetached(w, false);
    (void)Gadget_SetRect(w, UiRect{0, 0, width, height});
    return w;
  }

  void SetText(FourCC group, int32_t number, const std::u16string& text) { texts_[{group, number}] = text; }

  Context ctx_{};
  std::vector<Gadget*> owned_;
  std::map<std::pair<FourCC, int32_t>, std::u16string> texts_;

 private:
  static inline UiTest* current_ = nullptr;
  static const char16_t* Lang(Context*, FourCC group, int32_t number) {
    auto it = current_->texts_.find({group, number});
    return it == current_->texts_.end() ? u"" : it->second.c_str();
  }
};

// Sets an int param, expecting success.
inline void SetInt(Gadget* g, uint32_t id, int32_t v) { EXPECT_EQ(Node_SetInt(Gadget_Node(g), id, v), ERR_NONE); }
inline int32_t GetInt(Gadget* g, uint32_t id) { return Node_GetInt(Gadget_Node(g), id); }

inline std::string RectText(const UiRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

}  // namespace uitest
