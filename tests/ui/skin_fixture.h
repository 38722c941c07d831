// A Context with every skin class, the stand-ins of skin_test_classes.h and
// a test desktop; loads the skin packages of tests/data/ui and dumps the
// desktop's tree as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/object/param_ref.h"
#include "platform/os/path.h"
#include "tests/support/isolation.h"
#include "tests/ui/skin_test_classes.h"

namespace skintest {

class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = {};
    g_screen = {};
    g_onAppRun = nullptr;
    g_builtInSkin.clear();
    ctx_ = StartSkinContext();
    ASSERT_NE(ctx_, nullptr);
    g_log = {};
  }
  void TearDown() override {
    g_onAppRun = nullptr;
    Context_Destroy(ctx_);
    ctx_ = nullptr;
    Win_SetHotkeyOps(nullptr);
    Menu_SetEntryOps(nullptr);
    PlatShell_SetHooks(nullptr);
  }

  Context* ctx() { return ctx_; }
  DesktopBase* Desk() { return Desk_Find(ctx_); }
  Gadget* DeskGadget() { return Desktop_Gadget(Desk()); }

  // A new screen, applied as at start-up.
  void SetScreen(int32_t width, int32_t height, int32_t dpi) {
    g_screen.Width = width;
    g_screen.Height = height;
    g_screen.DpiX = g_screen.DpiY = dpi << 16;
    ASSERT_EQ(Desk_ApplyScreen(Desk()), ERR_NONE);
  }

  // The program's path of a file of tests/data/ui.
  static std::u16string DataPath(const std::string& name) {
    const std::string host = testsupport::DataDir() + "/ui/" + name;
    char16_t path[MAXPATH];
    EXPECT_EQ(PlatPath_FromHost(host.c_str(), path, CountOf(path)), ERR_NONE) << host;
    return path;
  }

  ErrorCode Load(const std::string& name) {
    Stream* s = Stream_Open(ctx_, DataPath(name).c_str(), SFLAG_READ);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return ERR_FILE_NOT_FOUND;
    const ErrorCode err = Desk_LoadPackage(Desk(), s);
    Stream_Close(s);
    return err;
  }

  // Loads a description given as text, and prepares its hot keys as the
  // program does.
  ErrorCode LoadText(const std::string& xml) {
    Node* memory = Node_Create(ctx_, FOURCC("MEMS"));
    if (!memory) return ERR_NOT_SUPPORTED;
    (void)Node_Set(memory, STREAM_BLOCK, xml.data(), xml.size());
    const ErrorCode err = Desk_LoadPackage(Desk(), reinterpret_cast<Stream*>(memory));
    Node_Release(memory);
    Desk_PrepareHotkeys(DeskGadget());
    return err;
  }

  // A window of the loaded skin, popped up with the given size.
  WindowBase* Show(const char16_t* name, int32_t width = 100, int32_t height = 100) {
    WindowBase* w = Window_From(Find(name));
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_EQ(Window_Vmt(w)->Run(w, nullptr), ERR_NONE);
    (void)Gadget_SetRect(Window_Gadget(w), UiRect{0, 0, width, height});
    return w;
  }

  // The first gadget of that name below the desktop (or root), depth first.
  Gadget* Find(const char16_t* name, Gadget* root = nullptr) {
    TreeNode* t = Tree_FindChild(&(root ? root : DeskGadget())->Base, name, FOURCC("UIGD"), true);
    return t ? Gadget_From(&t->Base) : nullptr;
  }

  // One line per gadget in document order, indented by depth: the class,
  // the name, then every param that is neither volatile nor read-only and
  // whose text is not empty or 0, the edge codes when any is set, and the
  // kept and deferred texts.
  std::string Dump(Gadget* root = nullptr) {
    std::string out;
    DumpChildren(root ? root : DeskGadget(), 0, &out);
    return out;
  }

  Context* ctx_ = nullptr;

 private:
  static void DumpChildren(Gadget* g, int depth, std::string* out) {
    std::vector<Gadget*> list;
    for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) list.push_back(c);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      DumpOne(*it, depth, out);
      DumpChildren(*it, depth + 1, out);
    }
  }

  static void DumpOne(Gadget* g, int depth, std::string* out) {
    Node* n = Gadget_Node(g);
    const FourCC id = Node_ClassId(n);
    std::string line(2 * depth, ' ');
    for (int i = 0; i < 4; ++i) line += static_cast<char>(id >> (8 * i));
    line += " \"" + NameOf(g) + "\"";
    Array params;
    Array_InitOn(&params, nullptr);
    Node_ListParams(n, &params);
    for (size_t i = 0, count = Array_Count<ParamInfo>(&params); i < count; ++i) {
      const ParamInfo p = Array_Data<ParamInfo>(&params)[i];
      const uint32_t type = Type_Code(p.TypeWord);
      if ((p.TypeWord & (TFLAG_VOLATILE | TFLAG_READONLY)) || p.Id == PARAM_NAME || p.Id == GADGET_PARAM_VISIBLE ||
          type == TYPE_EVENT || type == TYPE_EXPR || type == TYPE_NONE)
        continue;
      alignas(8) uint8_t value[NODE_STRING_BYTES + 8] = {};
      const size_t size = Node_ParamSize(n, p.Id, p.TypeWord);
      if (size > sizeof(value) || Node_Get(n, p.Id, value, size) != ERR_NONE) continue;
      char16_t text[MAXPATH];
      Value_ToText(text, CountOf(text), value, size, p.TypeWord);
      const std::string t = Narrow(text);
      if (t.empty() || t == "0" || t == "0,0" || t == "0.000" || t == "#0") continue;
      char16_t pname[64];
      Value_ParamName(n, p.Id, pname, CountOf(pname));
      line += " " + Narrow(pname) + "=" + t;
    }
    Array_Free(&params);
    const EdgeCodes e = Gadget_GetEdges(g);
    if (e.Code[0] || e.Code[1] || e.Code[2] || e.Code[3]) {
      line += " edges=";
      for (int i = 0; i < 4; ++i)
        line += (i ? "," : "") + std::to_string(EdgeCode_Kind(e.Code[i])) + ":" + std::to_string(EdgeCode_Offset(e.Code[i]));
    }
    std::vector<std::string> texts;
    for (NodeValue* v = n->Values; v; v = v->Next) {
      const uint32_t type = v->Key & 0xff;
      if (type == TYPE_TEXT_A || type == TYPE_TEXT_B)
        texts.push_back((type == TYPE_TEXT_A ? " deferred " : " kept ") +
                        Narrow(static_cast<const char16_t*>(NodeValue_Payload(v))));
      if (type == TYPE_EXPR) texts.push_back(" expr_" + std::to_string(v->Key >> 8));
    }
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) line += *it;
    *out += line + "\n";
  }

};

}  // namespace skintest
