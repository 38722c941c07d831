// An entry URL of the video service played through the whole program
// headless, with config.xml pointing the service at the local fake
// (tools/netpeer/video_service.py): the program asks for the entry, the
// token and the format-18 media, and plays the same sound and pictures as
// the fake's MP4 file played from disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/test_video.h"
#include "tests/net/http_peer.h"
#include "tests/net/net_fixture.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(VideoServicePlayTest, AnEntryUrlPlaysAsTheServiceFile) {
  const std::string mp4 = testsupport::DataDir() + "/mp4";
  net_test::FakePeer fake("video_service.py", {"--media", mp4});
  NET_REQUIRE(fake.ok(), "python3 is needed for the fake video service");
  const char* data = std::getenv("VELMORA_DATA_DIR");
  ASSERT_NE(data, nullptr);
  const std::string config = "<CONFIG>\r\n  <YUTB Format=\"18\" FeedBase=\"" + fake.base() + "/feeds/api/\" WebHost=\"" +
                             fake.base() + "\"/>\r\n</CONFIG>\r\n";

  ASSERT_TRUE(testsupport::WriteFile(std::string(data) + "/config.xml", config));
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile local = testsupport::PlayToEnd(testsupport::RegisterWithTestVideo, mp4 + "/av.mp4");
  const std::string localPictures = testsupport::FrameMd5Text(testsupport::FrameMd5Frames());

  ASSERT_TRUE(testsupport::WriteFile(std::string(data) + "/config.xml", config));
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile net = testsupport::PlayUrlToEnd(testsupport::RegisterWithTestVideo, u"vidsvc://v18");
  ASSERT_TRUE(net.Stopped);
  EXPECT_TRUE(net.Errors.empty());
  EXPECT_FALSE(net.Played.empty());
  EXPECT_EQ(net.Played, local.Played);
  EXPECT_EQ(testsupport::FrameMd5Text(testsupport::FrameMd5Frames()), localPictures);

  std::vector<std::string> targets;
  for (const auto& r : fake.Requests()) targets.push_back(r.Head.substr(0, r.Head.find(" HTTP/1.1")));
  ASSERT_GE(targets.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + 3),
            (std::vector<std::string>{"GET /feeds/api/videos/v18", "GET /get_video_info?&video_id=v18",
                                      "GET /get_video?video_id=v18&t=Tv18&fmt=18"}));
}

}  // namespace
