// A running Platform with singletons that exercise the node dump: plain
// parameters, one left out of dumps, texts with credentials, a transient
// class, a node owning sub-nodes (one transient, one listing its owner; each
// with two params of one name, written once), a
// stream holding a user name and password, and a node whose getter faults.
// Dumps are written to files and checked for well-formedness by xmllint.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/context/dump.h"
#include "framework/context/platform.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"
#include "platform/os/path.h"
#include "tests/framework/context/platform_fixture.h"
#include "tests/platform/os/crash_child.h"
#include "tests/support/isolation.h"

namespace dump_test {

constexpr uint32_t P_VOLUME = 0x100;
constexpr uint32_t P_HIDDEN = 0x101;  // left out of dumps
constexpr uint32_t P_URL = 0x102;
constexpr uint32_t P_NOTES = 0x103;
constexpr uint32_t P_INDEX = 0x100;
constexpr uint32_t P_INDEX_AGAIN = 0x101;  // a second param named Index, as a forwarding node lists
constexpr uint32_t P_BEFORE = 0x100;
constexpr uint32_t P_BOOM = 0x101;   // its getter faults
constexpr uint32_t P_AFTER = 0x102;
constexpr uint32_t P_STREAM_USER = 0x88;
constexpr uint32_t P_STREAM_PASSWORD = 0x89;

inline constexpr char16_t kSecretUrl[] = u"http://alice:s3cret@media.example:8080/a.mp3?x=1";
inline constexpr char16_t kShownUrl[] = u"http://media.example:8080/a.mp3?x=1";

struct Plain {
  Node Base;
  int32_t Volume;
  int32_t Hidden;
  char16_t Url[MAXPATH];
  char16_t Notes[MAXPATH];
};

struct Owner {
  Node Base;
  Array Children;  // Node*, references held by the test
};

struct Sub {
  Node Base;
  int32_t Index;
};

struct Faulty {
  Node Base;
  int32_t Before;
  int32_t After;
};

inline ErrorCode GetChildren(Owner* owner, uint32_t, void* out, size_t size) {
  if (size != sizeof(Array)) return ERR_INVALID_DATA;
  *static_cast<Array*>(out) = owner->Children;
  return ERR_NONE;
}

inline ErrorCode GetIndexAgain(Sub* sub, uint32_t, void* out, size_t size) {
  if (size != sizeof(int32_t)) return ERR_INVALID_DATA;
  *static_cast<int32_t*>(out) = sub->Index + 100;
  return ERR_NONE;
}

inline ErrorCode GetBoom(Node*, uint32_t, void* out, size_t) {
  *static_cast<int32_t*>(out) = crash_test::ReadFault();
  return ERR_NONE;
}

inline const MetaEntry kDumpClasses[] = {
    MetaClass(FOURCC("TDMP")),
    MetaSize<Plain>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaName(P_VOLUME, u"Volume"),
    MetaType(P_VOLUME, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_VOLUME, TYPE_INT, Plain, Volume),
    MetaName(P_HIDDEN, u"Hidden"),
    MetaType(P_HIDDEN, TYPE_INT | TFLAG_NODUMP),
    META_STORE(P_HIDDEN, TYPE_INT, Plain, Hidden),
    MetaName(P_URL, u"Url"),
    MetaType(P_URL, TYPE_STRING),
    META_STORE(P_URL, TYPE_STRING, Plain, Url),
    MetaName(P_NOTES, u"Notes"),
    MetaType(P_NOTES, TYPE_STRING),
    META_STORE(P_NOTES, TYPE_STRING, Plain, Notes),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TTRN")),
    MetaSize<Plain>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_TRANSIENT),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TOWN")),
    MetaSize<Owner>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaGet<GetChildren>(PARAM_DUMP_NODES),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TSUB")),
    MetaSize<Sub>(),
    MetaName(P_INDEX, u"Index"),
    MetaType(P_INDEX, TYPE_INT),
    META_STORE(P_INDEX, TYPE_INT, Sub, Index),
    MetaName(P_INDEX_AGAIN, u"Index"),
    MetaType(P_INDEX_AGAIN, TYPE_INT),
    MetaGet<GetIndexAgain>(P_INDEX_AGAIN),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TSTN")),
    MetaSize<Sub>(),
    MetaFlags(CFLAG_TRANSIENT),
    MetaEnd(FOURCC("TSUB"), true),

    MetaClass(FOURCC("TFLT")),
    MetaSize<Faulty>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaName(P_BEFORE, u"Before"),
    MetaType(P_BEFORE, TYPE_INT),
    META_STORE(P_BEFORE, TYPE_INT, Faulty, Before),
    MetaName(P_BOOM, u"Boom"),
    MetaType(P_BOOM, TYPE_INT),
    MetaGet<GetBoom>(P_BOOM),
    MetaName(P_AFTER, u"After"),
    MetaType(P_AFTER, TYPE_INT),
    META_STORE(P_AFTER, TYPE_INT, Faulty, After),
    MetaEnd(FOURCC("NODE"), true),

    // A stream that keeps the credentials of its URL, as network streams do.
    MetaClass(FOURCC("TNET")),
    MetaSize<Stream>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaName(P_STREAM_USER, u"User"),
    MetaType(P_STREAM_USER, TYPE_STRING),
    MetaStoreValue(P_STREAM_USER, TYPE_STRING),
    MetaName(P_STREAM_PASSWORD, u"Password"),
    MetaType(P_STREAM_PASSWORD, TYPE_STRING),
    MetaStoreValue(P_STREAM_PASSWORD, TYPE_STRING),
    MetaEnd(FOURCC("STRM")),  // the last class: registration stops here
};

inline void RegisterDumpClasses(Context* context) { Class_Register(context, kDumpClasses, nullptr); }

// An address as dumps write it: hexadecimal at the host's pointer width.
inline std::string Hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%0*" PRIxPTR, static_cast<int>(2 * sizeof(void*)), value);
  return text;
}
inline std::string Hex(const void* address) { return Hex(reinterpret_cast<uintptr_t>(address)); }

// xmllint, a reference XML parser, accepts the file.
inline bool WellFormed(const std::string& path) {
  return std::system(("xmllint --noout '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

inline std::u16string ProgramPath(const std::string& host) {
  char16_t out[MAXPATH];
  return PlatPath_FromHost(host.c_str(), out, MAXPATH) == ERR_NONE ? out : u"";
}

class DumpTest : public platform_test::PlatformTest {
 protected:
  // Starts the Platform with the dump classes and gives them their values.
  void StartWithDumpClasses() {
    Create();
    ASSERT_EQ(Context_Start(context_, RegisterDumpClasses), ERR_NONE);
    Node* plain = Singleton(FOURCC("TDMP"));
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(Node_SetInt(plain, P_VOLUME, 80), ERR_NONE);
    ASSERT_EQ(Node_SetInt(plain, P_HIDDEN, 4711), ERR_NONE);
    ASSERT_EQ(Node_SetString(plain, P_URL, kSecretUrl), ERR_NONE);
    ASSERT_EQ(Node_SetString(plain, P_NOTES, u"mirror ftp://bob@files.example/x, then rtsp://h/\"q\""), ERR_NONE);
    Node* net = Singleton(FOURCC("TNET"));
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(Node_SetString(net, P_STREAM_USER, u"alice"), ERR_NONE);
    ASSERT_EQ(Node_SetString(net, P_STREAM_PASSWORD, u"s3cret"), ERR_NONE);
    ASSERT_EQ(Node_SetString(net, STREAM_URL, kSecretUrl), ERR_NONE);
    Node* faulty = Singleton(FOURCC("TFLT"));
    ASSERT_EQ(Node_SetInt(faulty, P_BEFORE, 1), ERR_NONE);
    ASSERT_EQ(Node_SetInt(faulty, P_AFTER, 2), ERR_NONE);
    // The owner lists two sub-nodes, a transient one and itself.
    owner_ = reinterpret_cast<Owner*>(Singleton(FOURCC("TOWN")));
    ASSERT_NE(owner_, nullptr);
    Array_InitOn(&owner_->Children, nullptr);
    for (FourCC id : {FOURCC("TSUB"), FOURCC("TSTN"), FOURCC("TSUB")}) {
      Node* sub = Node_Create(context_, id);
      ASSERT_NE(sub, nullptr);
      reinterpret_cast<Sub*>(sub)->Index = static_cast<int32_t>(Array_Count<Node*>(&owner_->Children));
      ASSERT_TRUE(Array_Append(&owner_->Children, &sub, sizeof(sub), 0));
    }
    Node* self = &owner_->Base;
    ASSERT_TRUE(Array_Append(&owner_->Children, &self, sizeof(self), 0));
  }

  void TearDown() override {
    if (owner_) {
      Node* const* items = Array_Data<Node*>(&owner_->Children);
      for (size_t i = 0, n = Array_Count<Node*>(&owner_->Children); i + 1 < n; ++i) Node_Release(items[i]);
      Array_Free(&owner_->Children);
    }
    PlatformTest::TearDown();
  }

  // dump.xml of the running Context, written to a file of the test folder.
  std::string WriteDump(const std::string& name) {
    const std::string path = testsupport::TempPath(name);
    Stream* out = Stream_Open(context_, ProgramPath(path).c_str(), SFLAG_WRITE | SFLAG_CREATE);
    EXPECT_NE(out, nullptr);
    if (!out) return path;
    Context_WriteDump(context_, out);
    Stream_Close(out);
    return path;
  }

  Owner* owner_ = nullptr;
};

}  // namespace dump_test
