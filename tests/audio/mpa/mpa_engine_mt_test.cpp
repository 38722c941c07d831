// The shared tables are built once, whichever engine initialises first:
// several players starting together decode identically.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolation.h"
#include "devsupport/mpa_pcm.h"

TEST(MpaEngineMtTest, ConcurrentFirstInitialisationsDecodeAlike) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/mpeg2_22k_joint.mp3");
  ASSERT_FALSE(bytes.empty());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::vector<MpaPcm> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, data, &bytes] { r = MpaDecodeBuffer(data, bytes.size()); });
  for (auto& t : threads) t.join();
  ASSERT_GT(results[0].Samples.size(), 10000u);
  for (const auto& r : results) EXPECT_EQ(r.Samples, results[0].Samples);
}
