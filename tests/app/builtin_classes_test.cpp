// The built-in class list: the socket layer starts between the RTP payload
// base and the downloader, the network blocks keep the system's order, and
// the Context's destruction shuts the socket layer down again.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/builtin_classes.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "net/tcp_stream.h"

namespace {

TEST(BuiltInClassesTest, TheSocketLayerStartsBetweenThePayloadsAndTheDownloader) {
  const std::vector<FourCC> order = App_BuiltInClassOrder();
  const auto start = std::find(order.begin(), order.end(), FourCC{0});
  ASSERT_NE(start, order.end());
  ASSERT_NE(start, order.begin());
  ASSERT_NE(start + 1, order.end());
  EXPECT_EQ(*(start - 1), FOURCC("PAYL"));
  EXPECT_EQ(*(start + 1), FOURCC("DOWN"));
  // The network blocks that exist come in the system's order.
  const std::vector<FourCC> network = {FOURCC("PAYL"), 0,              FOURCC("DOWN"), FOURCC("NETW"),
                                       FOURCC("M4PL"), FOURCC("CHAS"), FOURCC("MVPA"), FOURCC("P263"),
                                       FOURCC("TCP_"), FOURCC("TCPS"), FOURCC("HTTP"), FOURCC("RTPS"),
                                       FOURCC("RTPF"), FOURCC("YUTC")};
  std::vector<FourCC> present;
  for (FourCC id : order)
    if (std::find(network.begin(), network.end(), id) != network.end()) present.push_back(id);
  EXPECT_EQ(present, network);
  // No block twice.
  EXPECT_EQ(std::set<FourCC>(order.begin(), order.end()).size(), order.size());
}

TEST(BuiltInClassesTest, TheContextsDestructionShutsTheSocketLayerDown) {
  const bool before = Net_Available();  // another start of this process may hold it
  Context* context = Context_Create(nullptr, App_SetIdentity);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Context_Start(context, App_RegisterBuiltInClasses), ERR_NONE);
  EXPECT_TRUE(Net_Available());
  Context_Destroy(context);
  EXPECT_EQ(Net_Available(), before);
}

}  // namespace
