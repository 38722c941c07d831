// The built-in class list: the blocks keep the system's order, the socket
// layer starts between the RTP payload base and the downloader, singletons
// made before the ones they use still find them, the Context's destruction
// shuts the socket layer down again, and playback without windows leaves
// the windows out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "engine/graph/format_manager.h"
#include "engine/graph/profile.h"
#include "framework/object/class.h"
#include "ui/gadget/desktop.h"
#include "net/sockets/tcp_stream.h"

namespace {

// The system's block order after the framework's own classes; the socket
// layer starts between PAYL and DOWN.
FourCC Id(const char* t) { return FourCCFromChars(t[0], t[1], t[2], t[3]); }
const std::vector<FourCC> kSystemOrder = [] {
  std::vector<FourCC> ids;
  for (const char* text : {
    "FLOW", "CODC", "VOUT", "AOUT", "FMTB", "IDCT", "OVLA", "PRF_", "PAYL", "DOWN", "NETW", "COLO", "DBHS",
    "EQUA", "M4PL", "NULA", "PLAY", "FMTL", "RAWA", "RAWI", "QYXR", "TIMR", "WAVO", "UPAT", "FMNG", "MTRD",
    "ASSO", "ADMO", "LNGS", "CTB_", "RASF", "RAVI", "MP4F", "MPEG", "RNSV", "TSST", "RWAV", "MATR", "ADPC",
    "LAW_", "SIDC", "RASX", "PLS_", "M3U_", "RSS_", "DRAW", "QTVO", "RLE_", "RFLV", "CHAS", "DIRC", "XSCD",
    "GDI_", "S1D1", "RAWD", "WAVT", "UIGD", "UIMD", "UICO", "UIME", "UIHK", "UDSK", "UIAP", "UIDT", "UIBB",
    "UICT", "UIDR", "UIFI", "UIIM", "UILA", "UICR", "UIPY", "UIBT", "UISL", "UIEN", "UIEL", "UILV", "UIRP",
    "UIGR", "UITE", "UIMB", "UINF", "UIPB", "UIPM", "UIDG", "UISP", "UISA", "UITX", "UIHL", "UIHC", "UIPG",
    "UIIT", "UILN", "UIKY", "UIVR", "UIMT", "UICG", "UIPR", "UIST", "UIFD", "BATC", "WMPP", "DESK", "UIEB",
    "UIBM", "UIBE", "UIDL", "UIDB", "UIDS", "UIED", "UIMP", "UPLY", "UIPL", "UIHM", "AMRN", "AMRW", "AHI_",
    "270I", "MVES", "MVPA", "MPG1", "MP4B", "DIVX", "MP43", "H263", "P263", "SIDA", "MP3D", "MP3R", "MP3_",
    "GSMC", "CAAC", "AAC_", "AACR", "AVC_", "RAVC", "AVCP", "WMAD", "PNG_", "MJPG", "TIFF", "BMP_", "CRAM",
    "MPCF", "FLAC", "SPEX", "WVPF", "OGGV", "OGGE", "OGGP", "VORV", "ZIZA", "TCP_", "TCPS", "HTTP", "RTPS",
    "RTPF", "YUTC",
       })
    ids.push_back(Id(text));
  return ids;
}();

TEST(BuiltInClassesTest, TheSocketLayerStartsBetweenThePayloadsAndTheDownloader) {
  const std::vector<FourCC> order = App_BuiltInClassOrder();
  const auto start = std::find(order.begin(), order.end(), FourCC{0});
  ASSERT_NE(start, order.end());
  ASSERT_NE(start, order.begin());
  ASSERT_NE(start + 1, order.end());
  EXPECT_EQ(*(start - 1), FOURCC("PAYL"));
  EXPECT_EQ(*(start + 1), FOURCC("DOWN"));
  // The blocks named by their first class in the system's list come in its
  // order (the framework's own eight, BUFS to ADVP, are the context's).
  std::vector<FourCC> present;
  for (FourCC id : order)
    if (id && std::find(kSystemOrder.begin(), kSystemOrder.end(), id) != kSystemOrder.end()) present.push_back(id);
  std::vector<FourCC> expected;
  for (FourCC id : kSystemOrder)
    if (std::find(order.begin(), order.end(), id) != order.end()) expected.push_back(id);
  EXPECT_EQ(present, expected);
  // No block twice.
  EXPECT_EQ(std::set<FourCC>(order.begin(), order.end()).size(), order.size());
}

TEST(BuiltInClassesTest, TheContextsDestructionShutsTheSocketLayerDown) {
  const bool before = Net_Available();  // another start of this process may hold it
  Context* context = Context_Create(nullptr, App_SetIdentity);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Context_Start(context, App_RegisterBuiltInClasses), ERR_NONE);
  EXPECT_TRUE(Net_Available());
  // The equalizer profiles come to life before the equalizer and reach it
  // on first use.
  Node* profiles = Node_FindSingleton(context, EQUALIZER_PROFILE_CLASS);
  ASSERT_NE(profiles, nullptr);
  uint8_t value[EQ_PROFILE_VALUE_SIZE];
  EXPECT_EQ(Node_Get(profiles, PROFILE_VALUE, value, sizeof(value)), ERR_NONE);
  Context_Destroy(context);
  EXPECT_EQ(Net_Available(), before);
}

}  // namespace

// Playback without windows (--play) registers the engine, readers, codecs,
// outputs, the library and the network, and none of the UI toolkit or the
// player's windows and views.
TEST(BuiltInClassesTest, PlaybackLeavesTheWindowsOut) {
  const std::vector<FourCC> engine = {PLAYER_CLASS, FOURCC("MP3D"), FOURCC("AVC_"), FOURCC("EQUA"), FOURCC("CTDB"),
                                      FOURCC("HTTP"), FOURCC("YUTC")};
  const std::vector<FourCC> windows = {CLASS_DESKTOP, FOURCC("UPLY"), FOURCC("UIW_"), FOURCC("UIGR"),
                                       FOURCC("UICH")};
  for (const bool playback : {false, true}) {
    Context* context = Context_Create(nullptr, App_SetIdentity);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Context_Start(context, playback ? App_RegisterPlaybackClasses : App_RegisterBuiltInClasses), ERR_NONE);
    for (FourCC id : engine) EXPECT_NE(Class_Find(context, id), nullptr) << playback << " " << id;
    for (FourCC id : windows) EXPECT_EQ(Class_Find(context, id) != nullptr, !playback) << playback << " " << id;
    Context_Destroy(context);
  }
}
