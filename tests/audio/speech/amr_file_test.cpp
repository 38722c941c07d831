// The .amr and .awb file classes over the raw-audio base: the stream they
// publish, with a byte rate measured over the first frames, for files with
// and without their magic.
#include <gtest/gtest.h>

#include "audio/speech/amr.h"
#include "tests/audio/speech/speech_node.h"
#include "tests/formats/reader_support.h"

namespace {

class AmrFile : public readertest::ReaderTest {
 protected:
  AmrFile() : ReaderTest({g_RawFormatClasses, g_AmrFormatClasses}) {}
};

// Bytes per second of the first 64 frames after the magic (20 ms each).
int32_t ExpectedByteRate(const std::string& file, bool wide) {
  size_t at = wide ? 9 : 6, frames = 0;
  const size_t start = at;
  for (; frames < 64 && at < file.size(); ++frames) {
    const auto header = static_cast<uint8_t>(file[at]);
    at += static_cast<size_t>(wide ? Amr_WbFrameBytes(header) : Amr_NbFrameBytes(header));
  }
  return static_cast<int32_t>((at - start) * 8000 / (frames * 160));
}

TEST_F(AmrFile, PublishesOneStreamWithTheMeasuredByteRate) {
  struct Case {
    const char* Name;
    FourCC Class;
    bool Wide;
    bool DropMagic;
  } cases[] = {{"nb.amr", AMR_NB_FILE_CLASS, false, false},
               {"wb.awb", AMR_WB_FILE_CLASS, true, false},
               {"nb.amr", AMR_NB_FILE_CLASS, false, true}};
  for (const Case& c : cases) {
    std::string bytes = speechtest::Fixture(c.Name);
    const int32_t expected = ExpectedByteRate(bytes, c.Wide);
    if (c.DropMagic) bytes.erase(0, c.Wide ? 9 : 6);
    ASSERT_EQ(OpenMemory(bytes, c.Class), ERR_NONE) << c.Name;
    ASSERT_EQ(d()->StreamCount, 1) << c.Name;
    const PacketFormat& f = d()->Streams[0]->Format;
    EXPECT_EQ(f.Audio.FormatTag, c.Wide ? AMR_WB_FORMAT_TAG : AMR_NB_FORMAT_TAG);
    EXPECT_EQ(f.Audio.SampleRate, c.Wide ? 16000 : 8000);
    EXPECT_EQ(f.Audio.Channels, 1);
    // Without the magic the 6 bytes read first are the first frame; the
    // walk then counts one frame more than the file's 64 after the magic.
    EXPECT_NEAR(f.ByteRate, expected, expected / 20) << c.Name << c.DropMagic;
    session_->Close();
  }
}

}  // namespace
