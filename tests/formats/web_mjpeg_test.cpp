// The web motion-JPEG stream's probe: a multipart stream that names
// image/jpeg within its first 64 bytes is taken, whatever the case.
#include <gtest/gtest.h>

#include <string>

#include "engine/graph/probe.h"
#include "formats/web_mjpeg.h"

namespace {

TEST(WebMjpegProbe, RatesMultipartPicturesByTheirFirstBytes) {
  const std::string longLine = "--" + std::string(70, 'x') + "\r\nContent-Type: image/jpeg\r\n\r\n";
  const struct {
    std::string Head;
    int32_t Rating;
  } cases[] = {
      {"--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\n\xFF\xD8", 100},
      {"--b\r\ncontent-type: Image/JPEG\r\n\r\n", 100},
      {longLine, -100},
      {"Content-Type: image/jpeg\r\n\r\n--b\r\n", -100},
      {"--b\r\nContent-Type: image/png\r\n\r\n", -100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Probe_Match(reinterpret_cast<const uint8_t*>(c.Head.data()), c.Head.size(), WEB_MJPEG_PROBE), c.Rating)
        << c.Head;
}

}  // namespace
