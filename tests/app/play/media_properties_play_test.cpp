// The media properties over the real player, headless: the MP4 fixture
// with H.264 and AAC (tests/data/mp4/av.mp4) played through the built-in
// classes, then the report read as a table. Its stream facts must be the
// ones ffprobe gives for the same file
//   ffprobe -v error -show_streams tests/data/mp4/av.mp4
// (176 x 144 at 25/1, AAC at 44100 Hz in one channel), and the codecs
// named are the program's own decoder classes.
#include <string>
#include <vector>

#include "app/player/reports.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "tests/app/headless_fixture.h"
#include "tests/support/isolation.h"
#include "ui/gadget/gadget.h"
#include "ui/lists/report_list.h"

namespace {

class MediaPropertiesPlayTest : public testsupport::HeadlessPlayerTest {
 protected:
  // The report's lines, built for the media the player has now.
  std::vector<std::string> Report() {
    Gadget* g = Gadget_CreateChild(h_->ctx(), nullptr, u"props", CLASS_MEDIA_PROPERTIES);
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    Gadget_Vmt(g)->Activate(g);
    std::vector<char16_t> text(16384);
    EXPECT_EQ(Node_GetString(Gadget_Node(g), REPORT_PARAM_TEXT, text.data(), text.size()), ERR_NONE);
    Gadget_Vmt(g)->Deactivate(g);
    Node_Release(Gadget_Node(g));
    std::vector<std::string> lines;
    std::string line;
    for (const char16_t* t = text.data(); *t; ++t) {
      if (*t == u'\r') continue;
      if (*t == u'\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += *t < 0x80 ? static_cast<char>(*t) : '?';
      }
    }
    return lines;
  }
  std::string Codec(FourCC id) {
    const char16_t* name = Class_GetTextById(h_->ctx(), id, 0);
    std::string out;
    for (; name && *name; ++name) out += static_cast<char>(*name);
    return "Codec : " + out;
  }
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST_F(MediaPropertiesPlayTest, StreamFactsAreFfprobesAndCodecsOurs) {
  h_->SetList({testsupport::ProgramPath(testsupport::DataDir() + "/mp4/av.mp4")});
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitFor([&] { return h_->GetInt(PLAYER_VOUT_FRAMES) > 0; }, 30000));
  const std::vector<std::string> lines = Report();
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  SCOPED_TRACE(all);
  EXPECT_TRUE(Has(lines, "Video Size : 176 x 144"));
  char16_t rate[64];
  const Fraction ffprobeRate{25, 1};
  ASSERT_TRUE(Value_ToText(rate, 64, &ffprobeRate, sizeof(ffprobeRate), 0x200103));
  std::string rateText;
  for (const char16_t* r = rate; *r; ++r) rateText += static_cast<char>(*r);
  EXPECT_TRUE(Has(lines, "Frame Rate : " + rateText));
  EXPECT_TRUE(Has(lines, "Audio Format : 44100 Hz 1 Ch"));
  EXPECT_TRUE(Has(lines, Codec(FOURCC("AVC_"))));
  EXPECT_TRUE(Has(lines, Codec(FOURCC("CAAC"))));
  EXPECT_TRUE(h_->WaitForStop(60000));
}

}  // namespace
