// The program's Context made as the program makes it (Context_Create with
// the application's identity), started with a few test classes beside the
// built-in ones, and the files it keeps in the test's data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/context/platform.h"
#include "framework/object/tree.h"
#include "tests/support/isolation.h"

namespace platform_test {

constexpr uint32_t P_VOLUME = 0x100;   // saved
constexpr uint32_t P_COMMAND = 0x101;  // writable, not saved: config.xml must never set it
constexpr uint32_t P_QUIET = 0x102;    // saved, left out when 0 (default 5)
constexpr uint32_t P_FIXED = 0x103;    // saved but read-only for users
constexpr uint32_t P_PROBE = 0x104;    // saved; its getter counts the saves

// A saved singleton (TSET), an unsaved singleton with a saved parameter
// (TUNS), and a saved tree singleton (TTRE) with a saved (TCHD) and an
// unsaved (TCHN) child class.
struct Settings {
  Node Base;
  int32_t Volume;
  int32_t Command;
  int32_t Quiet;
  int32_t Fixed;
};

struct Events {
  std::vector<std::string> Seen;  // "startup:<volume>", "loaded:<volume>"
  int ProbeReads = 0;
};
inline Events g_events;

inline ErrorCode OnStartup(Settings* s) {
  g_events.Seen.push_back("startup:" + std::to_string(s->Volume));
  return ERR_NONE;
}
inline ErrorCode OnLoaded(Settings* s) {
  g_events.Seen.push_back("loaded:" + std::to_string(s->Volume));
  return ERR_NONE;
}
inline ErrorCode GetProbe(Node*, uint32_t, void* out, size_t size) {
  if (size != 4) return ERR_INVALID_DATA;
  ++g_events.ProbeReads;
  *static_cast<int32_t*>(out) = 1;
  return ERR_NONE;
}
inline ErrorCode SetProbe(Node*, uint32_t, const void*, size_t) { return ERR_NONE; }

inline const MetaEntry kTestClasses[] = {
    MetaClass(FOURCC("TSET")),
    MetaSize<Settings>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SAVE),
    MetaName(P_VOLUME, u"Volume"),
    MetaType(P_VOLUME, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_VOLUME, TYPE_INT, Settings, Volume),
    MetaName(P_COMMAND, u"Command"),
    MetaType(P_COMMAND, TYPE_INT),
    META_STORE(P_COMMAND, TYPE_INT, Settings, Command),
    MetaName(P_QUIET, u"Quiet"),
    MetaType(P_QUIET, TYPE_INT | TFLAG_SAVE | TFLAG_OMIT_EMPTY),
    META_STORE(P_QUIET, TYPE_INT, Settings, Quiet),
    META_DEFAULT(TYPE_INT, Settings, Quiet, 5),
    MetaName(P_FIXED, u"Fixed"),
    MetaType(P_FIXED, TYPE_INT | TFLAG_SAVE | TFLAG_READONLY),
    META_STORE(P_FIXED, TYPE_INT, Settings, Fixed),
    MetaName(P_PROBE, u"Probe"),
    MetaType(P_PROBE, TYPE_INT | TFLAG_SAVE),
    MetaGet<GetProbe>(P_PROBE),
    MetaSet<SetProbe>(P_PROBE),
    MetaEvent<OnStartup>(EVENT_STARTUP),
    MetaEvent<OnLoaded>(EVENT_CONFIG_LOADED),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TUNS")),
    MetaSize<Settings>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaName(P_VOLUME, u"Volume"),
    MetaType(P_VOLUME, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_VOLUME, TYPE_INT, Settings, Volume),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TTRE")),
    MetaSize<TreeNode>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SAVE),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(FOURCC("TCHD")),
    MetaSize<TreeNode>(),
    MetaFlags(CFLAG_SAVE),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(FOURCC("TCHN")),
    MetaSize<TreeNode>(),
    MetaEnd(FOURCC("TREE")),
};

inline void RegisterTestClasses(Context* context) { Class_Register(context, kTestClasses, nullptr); }

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events = Events{}; }
  void TearDown() override { Context_Destroy(context_); }

  // A new Context whose errors are collected in errors_.
  Context* Create() {
    Context_Destroy(context_);
    context_ = Context_Create(nullptr, App_SetIdentity);
    Platform* p = Platform_Of(context_);
    p->Errors.Callback = &PlatformTest::Collect;
    p->Errors.CallbackData = &errors_;
    return context_;
  }
  // Create and start with the test classes.
  Context* Start() {
    Create();
    EXPECT_EQ(Context_Start(context_, RegisterTestClasses), ERR_NONE);
    return context_;
  }
  void Destroy() {
    Context_Destroy(context_);
    context_ = nullptr;
  }

  Platform* platform() { return Platform_Of(context_); }
  Node* plat() { return &context_->Base.Base; }
  Node* Singleton(FourCC id) { return Node_FindSingleton(context_, id); }
  Settings* settings() { return reinterpret_cast<Settings*>(Singleton(FOURCC("TSET"))); }

  static std::u16string ParamText(Node* node, uint32_t id) {
    char16_t text[MAXPATH];
    return Node_GetString(node, id, text, MAXPATH) == ERR_NONE ? text : u"<error>";
  }
  static std::string DataFile(const std::string& name) { return std::string(std::getenv("VELMORA_DATA_DIR")) + "/" + name; }

  Context* context_ = nullptr;
  std::vector<std::u16string> errors_;

 private:
  static int Collect(void* data, FourCC, const char16_t* text) {
    static_cast<std::vector<std::u16string>*>(data)->push_back(text);
    return 0;
  }
};

}  // namespace platform_test
