// The cover picture: from the media's tag (only a window of the media
// itself or a file in its folder is ever opened), else from the picture
// files beside an audio file; shown at synchronisation, repeated by a node
// that keeps it, its errors never shown.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/raw_support.h"

using namespace raw_test;

namespace {

class CoverTest : public RawTest {
 protected:
  void SetUp() override {
    RawTest::SetUp();
    album_ = MakeFolder("album");
    mp3_ = testsupport::ReadFile(testsupport::DataDir() + "/engine/raw/tagged.mp3");
    ASSERT_GT(mp3_.size(), 4096u + 128u);
    audio_ = mp3_.substr(4096, mp3_.size() - 4096 - 128);  // without its tags
  }

  // A file in the album folder; its program path.
  std::u16string Put(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(testsupport::WriteFile(album_ + "/" + name, bytes));
    return ProgramPath(album_ + "/" + name);
  }
  std::u16string Fifo(const std::string& folder, const std::string& name) {
    const std::string host = folder + "/" + name;
    EXPECT_EQ(::mkfifo(host.c_str(), 0600), 0);
    return ProgramPath(host);
  }

  bool Opened(const std::u16string& url) const {
    return std::find(world_.Opens.begin(), world_.Opens.end(), url) != world_.Opens.end();
  }
  bool OpenedAny(const std::u16string& part) const {
    for (const std::u16string& url : world_.Opens)
      if (url.find(part) != std::u16string::npos) return true;
    return false;
  }

  // Opens an audio file and synchronises (the cover search runs then).
  void PlayAudio(const std::u16string& path, bool tags) {
    ASSERT_EQ(OpenFile(kAudioClass, path, tags), ERR_NONE);
    Connect(0);
    ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
  }

  // The cover stream's picture, empty without one.
  std::string CoverBytes() const {
    const DemuxStream* c = demuxer_->Cover;
    if (!c) return {};
    return std::string(reinterpret_cast<const char*>(c->Packet.Data[0]), static_cast<size_t>(c->Packet.Length));
  }

  std::string album_;
  std::string mp3_;
  std::string audio_;
};

TEST_F(CoverTest, APictureBesideAnAudioFileIsTakenInNameOrder) {
  const std::u16string media = Put("song.mp3", audio_);
  const std::u16string pipe = Fifo(album_, "cover.jpg");            // the first name, but no file
  const std::u16string folder = Put("folder.jpg", "folder picture");
  const std::u16string png = Put("cover.png", "png picture");
  PlayAudio(media, true);

  ASSERT_NE(demuxer_->Cover, nullptr);
  EXPECT_EQ(CoverBytes(), "folder picture");
  EXPECT_TRUE(Opened(folder));
  EXPECT_FALSE(Opened(pipe)) << "a pipe would block the process thread";
  EXPECT_FALSE(Opened(png));
  EXPECT_EQ(world_.PlayerTags, (Tags{{TAG_PICTURE, folder}}));

  const DemuxStream* c = demuxer_->Cover;
  EXPECT_EQ(c->Format.Type, PACKET_VIDEO);
  EXPECT_EQ(c->Format.Video.Pixel.Flags, PF_FOURCC | PF_NO_PREROTATE | PF_BLIT_HINT);
  EXPECT_EQ(c->Format.Video.Pixel.FourCC, FOURCC("MJPG"));
  EXPECT_EQ(c->Packet.RefTime, 0);
  EXPECT_EQ(c->Packet.Key, PACKET_COVER);
  EXPECT_EQ(Node_GetInt(&demuxer_->Base, FORMAT_STREAM_COUNT), 2);
  EXPECT_EQ(Node_GetInt(&demuxer_->Base, FORMAT_COVER_INDEX), 1);
}

TEST_F(CoverTest, AVideoFileGetsNoFolderPicture) {
  // A scripted video format over a file of the synthetic source bytes.
  std::string bytes(4096, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(demux_test::SourceByte(static_cast<filepos_t>(i)));
  const std::u16string media = Put("movie.avi", bytes);
  const std::u16string cover = Put("cover.jpg", "cover picture");
  demux_test::Script script;
  script.Streams = {{PACKET_VIDEO, static_cast<int32_t>(FOURCC("TEST"))}};
  for (int i = 0; i < 4; ++i) script.Frames.push_back({0, 1024, i * 1000});
  Stream* input = Stream_Open(ctx_, media.c_str(), SFLAG_READ);
  Close();
  input_ = input;
  demuxer_ = reinterpret_cast<Demuxer*>(Node_Create(ctx_, demux_test::kScriptClass));
  ASSERT_NE(demuxer_, nullptr);
  reinterpret_cast<demux_test::ScriptDemuxer*>(demuxer_)->S = &script;
  ASSERT_EQ(Node_SetNode(&demuxer_->Base, FORMAT_INPUT, &input->Base), ERR_NONE);
  Connect(0);
  ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);

  EXPECT_EQ(demuxer_->Cover, nullptr);
  EXPECT_FALSE(Opened(cover));
  EXPECT_EQ(script.Violations, 0);
}

// Tags are outside data: the picture they name is opened only when it is a
// window of the media itself or a regular file in the media's folder.
TEST_F(CoverTest, ATagOpensOnlyTheMediaItselfOrItsFolder) {
  const std::u16string media = Put("song.mp3", mp3_);
  const std::u16string art = Put("art.jpg", "art picture");
  const std::u16string pipe = Fifo(album_, "pipe.jpg");
  const std::string elsewhere = MakeFolder("elsewhere");
  EXPECT_TRUE(testsupport::WriteFile(elsewhere + "/art.jpg", "foreign picture"));
  EXPECT_TRUE(testsupport::WriteFile(elsewhere + "/song.mp3", mp3_));
  const std::u16string foreign = ProgramPath(elsewhere + "/art.jpg");
  const std::u16string foreignSong = ProgramPath(elsewhere + "/song.mp3");
  const std::string picture = mp3_.substr(128, 1260);  // the JPEG the reference tagger put in the tag

  struct Case {
    const char* name;
    std::u16string tag;     // empty: the tag the file reports
    std::u16string opened;  // what must be opened (empty: nothing)
    std::string cover;      // the picture (empty: none)
  };
  const Case cases[] = {
      {"the file's own picture window", u"", u"", picture},
      {"a regular file beside it", art, art, "art picture"},
      {"the same as a file URL", u"file://" + art, art, "art picture"},
      {"a window of another file", u"urlpart://" + foreignSong + u"$ofs=128#len=1260#mime=image/jpeg#", u"", ""},
      {"a file in another folder", foreign, u"", ""},
      {"a remote picture", u"http://127.0.0.1:9/art.jpg", u"", ""},
      {"a pipe beside it", pipe, u"", ""},
      {"a name without a folder", u"art.jpg", u"", ""},
      {"a way out of the folder", ProgramPath(album_) + u"\\..\\elsewhere\\art.jpg", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.Opens.clear();
    world_.PlayerTags.clear();
    ASSERT_EQ(OpenFile(kAudioClass, media, true), ERR_NONE);
    auto tag = std::find_if(world_.PlayerTags.begin(), world_.PlayerTags.end(),
                            [](const auto& t) { return t.first == TAG_PICTURE; });
    ASSERT_NE(tag, world_.PlayerTags.end());
    if (!c.tag.empty()) tag->second = c.tag;
    Connect(0);
    ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);

    EXPECT_TRUE(CoverBytes() == c.cover) << "a cover of " << CoverBytes().size() << " bytes";
    // Besides the media itself (which the window of case 1 opens again),
    // only what the case allows was opened.
    std::vector<std::u16string> others;
    for (const std::u16string& u : world_.Opens)
      if (u != media && u != c.opened) others.push_back(u);
    EXPECT_TRUE(others.empty()) << "opened " << std::string(others.front().begin(), others.front().end());
    EXPECT_TRUE(c.opened.empty() || Opened(c.opened));
    EXPECT_FALSE(OpenedAny(u"elsewhere")) << "another folder";
    EXPECT_FALSE(OpenedAny(u"http:")) << "a remote URL";
    EXPECT_FALSE(Opened(pipe)) << "a pipe";
  }
}

TEST_F(CoverTest, TheCoverIsShownAtEachSynchronisationWithoutItsErrors) {
  const std::u16string media = Put("song.mp3", audio_);
  Put("cover.jpg", "cover picture");
  PlayAudio(media, false);
  ASSERT_NE(demuxer_->Cover, nullptr);
  Recorder* shown = Connect(Node_GetInt(&demuxer_->Base, FORMAT_COVER_INDEX));
  shown->Log->ReportError = true;  // the picture does not decode

  // A resynchronisation where the input is shows the picture again.
  EXPECT_EQ(Demuxer_Seek(demuxer_, -1, -1, false), ERR_SYNCHRONIZED);
  ASSERT_EQ(shown->Log->Calls.size(), 1u);
  const Received got = shown->Log->Calls[0];
  EXPECT_EQ(got.Data, "cover picture");
  EXPECT_EQ(got.Key, PACKET_COVER);
  EXPECT_EQ(got.RefTime, 0);
  EXPECT_EQ(got.DropLevel, DROP_NONE);
  EXPECT_EQ(got.CurrTime, FLOW_TIME_SYNCING);
  EXPECT_EQ(world_.ErrorsShown, 0) << "the picture's errors are not shown";
  Error_Report(ctx_, nullptr, LANG_GROUP_ERRORS, ERR_INVALID_DATA);
  EXPECT_EQ(world_.ErrorsShown, 1) << "the error output is back";

  // A seek synchronises with the picture too; a node that keeps the
  // picture repeats it instead.
  shown->Log->Buffered = true;
  ASSERT_EQ(Demuxer_Seek(demuxer_, 0, -1, true), ERR_NONE);
  ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
  EXPECT_EQ(shown->Log->Resends, 1);
  EXPECT_EQ(shown->Log->Calls.size(), 1u);
}

}  // namespace
