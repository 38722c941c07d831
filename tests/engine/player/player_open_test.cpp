// Opening items: the choice of reader, opens that wait for data, what is
// reported for items that cannot be played, and redirects.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/player/player_test_fixture.h"
#include "tests/support/isolation.h"

namespace player_test {
namespace {

using player_fakes::kReaderA;
using player_fakes::kReaderB;

TEST_F(PlayerTest, RefusedReaderGivesWayAndIsNotTriedAgain) {
  Media m;
  m.RefuseA = true;
  Add(u"memtest://a.pfk", m);
  ASSERT_EQ(Open({u"memtest://a.pfk"}), ERR_NONE);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_DEMUX_CLASS)), kReaderB);
  EXPECT_EQ(Fakes().InitsA.load(), 1);
  EXPECT_EQ(Fakes().InitsB.load(), 1);
  // The stream was given back from its start: the second reader plays it.
  EXPECT_EQ(StreamNode(0), player_fakes::kAudioOut);

  // A rebuild, a quick restart and a selection again never try it again.
  ASSERT_EQ(Set(PLAYER_AOUT, static_cast<int32_t>(player_fakes::kAudioOut)), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_LIST_CURR, 0), ERR_NONE);
  EXPECT_EQ(Fakes().InitsA.load(), 1);
  EXPECT_EQ(StreamNode(0), player_fakes::kAudioOut);
}

TEST_F(PlayerTest, OpenWaitingForDataIsContinuedByTheProcessThread) {
  player_fakes::FakeFile* f = Add(u"http://host/a.pfk", Media{});
  f->Available = 0;
  ASSERT_EQ(Open({u"http://host/a.pfk"}), ERR_NONE);  // pending
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);           // plays once it is open
  EXPECT_EQ(Get(PLAYER_LOADING), 0);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_NO_READER);
  h_->RunProcess();
  EXPECT_EQ(Get(PLAYER_LOADING), 0);

  f->Available = -1;
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1; }, 5));
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_DEMUX_CLASS)), kReaderA);
  EXPECT_EQ(Get(PLAYER_PLAY), 1);
  EXPECT_EQ(Get(PLAYER_IS_LIVE), 0);  // it reports a length
  EXPECT_TRUE(h_->Errors().empty());
}

TEST_F(PlayerTest, HundredByteFileIsRatedOnItsHundredBytes) {
  Media m;
  m.FrameSize = 100 - player_fakes::kFixedHeader - 8;
  m.Frames = 1;
  Add(u"memtest://small.pfk", m);
  ASSERT_EQ(player_fakes::Build(m).size(), 100u);
  ASSERT_EQ(Open({u"memtest://small.pfk"}), ERR_NONE);
  EXPECT_EQ(core()->Media.ProbeLength, 100);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_DEMUX_CLASS)), kReaderA);
}

TEST_F(PlayerTest, ItemsThatCannotBePlayedReportWhatIsWrong) {
  struct Case {
    std::u16string Url;
    std::string Bytes;
    std::u16string Error;   // empty: nothing reported
    std::u16string Served;  // the URL the stream is asked for, empty: Url
  };
  const Case cases[] = {
      {u"memtest://empty.pfk", "", u"memtest://empty.pfk\nThe file is empty!", u""},
      {u"memtest://text.bin", "not a media file at all", u"memtest://text.bin\nUnknown file format!", u""},
      {u"memtest://setup.exe", "MZ not a media file", u"", u""},
      // The user information of a URL stays out of messages (and out of
      // the URL the stream opens: the credentials are kept aside).
      {u"http://user:secret@host/x.bin", "not a media file", u"http://host/x.bin\nUnknown file format!",
       u"http://host/x.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Url.begin(), c.Url.end()));
    h_->ClearErrors();
    Fakes().Add(c.Served.empty() ? c.Url : c.Served, c.Bytes);
    EXPECT_EQ(Open({c.Url}), ERR_NOT_SUPPORTED);
    EXPECT_EQ(Get(PLAYER_LOADING), 0);
    EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_NO_INPUT);
    const std::vector<std::u16string> errors = h_->Errors();
    if (c.Error.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.Error);
    }
  }
}

// A media file in the test's folder; its path in the program's form.
std::u16string WriteMedia(const std::string& name, const Media& media) {
  const std::string path = testsupport::TempPath(name);
  EXPECT_TRUE(testsupport::WriteFile(path, player_fakes::Build(media)));
  std::u16string text(path.begin(), path.end());
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

TEST_F(PlayerTest, RedirectsAreFollowedOnlyWithinTheirLocalityAndAFewTimes) {
  const std::u16string localTarget = WriteMedia("b.pfk", Media{});
  Add(u"http://host/b.pfk", Media{});
  struct Case {
    const char* Name;
    std::string Item;    // a local file name, or a remote URL
    std::string Target;  // the redirect the media names
    bool Followed;
  };
  const std::string localPath(localTarget.begin(), localTarget.end());
  const Case cases[] = {
      {"local to itself", "a0.pfk", "a0.pfk", false},
      {"local to local", "a1.pfk", "b.pfk", true},
      {"local to remote", "a2.pfk", "http://host/b.pfk", false},
      {"local to a resource", "a3.pfk", "res://b.pfk", false},
      {"local to a URL part", "a4.pfk", "urlpart://0-10/" + localPath, false},
      {"remote to remote", "http://host/a5.pfk", "http://host/b.pfk", true},
      {"remote to local", "http://host/a6.pfk", "file://" + localPath, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Media m;
    m.Redirect = c.Target;
    const bool remote = c.Item.rfind("http", 0) == 0;
    std::u16string url(c.Item.begin(), c.Item.end());
    if (remote)
      Add(url, m);
    else
      url = WriteMedia(c.Item, m);
    Fakes().Files[u"http://host/b.pfk"]->Opens = 0;
    ASSERT_EQ(Open({url}), ERR_NONE);
    EXPECT_EQ(Get(PLAYER_LOADING), 1);
    char16_t played[MAXPATH];
    ASSERT_EQ(Node_GetString(player(), PLAYER_ITEM_URL, played, MAXPATH), ERR_NONE);
    const std::u16string target = remote ? u"http://host/b.pfk" : localTarget;
    EXPECT_EQ(std::u16string(played), c.Followed ? target : url);
    EXPECT_EQ(Fakes().Files[u"http://host/b.pfk"]->Opens.load(), c.Followed && remote ? 1 : 0);
  }
}

TEST_F(PlayerTest, RedirectLoopStopsAfterFourRedirects) {
  Media a, b;
  a.Redirect = "http://host/b.pfk";
  b.Redirect = "a.pfk";  // relative to the folder of b
  Add(u"http://host/a.pfk", a);
  Add(u"http://host/b.pfk", b);
  ASSERT_EQ(Open({u"http://host/a.pfk"}), ERR_NONE);
  // a, b, a, b, a: four redirects, then the fifth media plays itself.
  EXPECT_EQ(Fakes().Files[u"http://host/a.pfk"]->Opens.load(), 3);
  EXPECT_EQ(Fakes().Files[u"http://host/b.pfk"]->Opens.load(), 2);
  EXPECT_EQ(Get(PLAYER_LOADING), 1);
  char16_t url[MAXPATH];
  ASSERT_EQ(Node_GetString(player(), PLAYER_ITEM_URL, url, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(url), u"http://host/a.pfk");
}

}  // namespace
}  // namespace player_test
