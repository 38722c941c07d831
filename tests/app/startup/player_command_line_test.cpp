// The player window's command line over a recording host: what each kind of
// word does to the player, the desktop and the window, and whether the
// window closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup/player_command_line.h"
#include "app/startup/startup.h"
#include "platform/os/path.h"
#include "framework/object/node.h"
#include "tests/support/isolation.h"

namespace {

std::string Narrow(const std::u16string& t) {
  std::string s;
  for (char16_t c : t) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// Writes one line per call; the skin in use is "old.cps", folders are the
// existing ones.
class RecordingHost : public PlayerCmdHost {
 public:
  std::vector<std::string> Log;
  void Broadcast(uint32_t event) override { Log.push_back("broadcast " + std::to_string(event)); }
  bool ChangeSkin(const char16_t* file) override {
    if (Narrow(file) == "old.cps") return false;
    Log.push_back("skin " + Narrow(file));
    return true;
  }
  void RunBatch(const char16_t* name) override { Log.push_back("batch " + Narrow(name)); }
  bool IsFolder(const char16_t* path) override { return std::filesystem::is_directory(Narrow(path)); }
  void ClearList() override { Log.push_back("ListCount 0"); }
  void OpenFolder(const char16_t* folder) override { Log.push_back("media dialog in " + Narrow(folder)); }
  void ShowNow() override { Log.push_back("paint now"); }
  int32_t Insert(int32_t index, const char16_t* url) override {
    Log.push_back("insert " + std::to_string(index) + " " + Narrow(url));
    return index + 1;
  }
  bool SelectFirst() override {
    Log.push_back("ListCurr 0");
    return true;
  }
  void PlayWhenOpen() override { Log.push_back("0xdc 1"); }
  void Refuse(const std::u16string& word, const char* why) override {
    Log.push_back("refused " + std::to_string(word.size()) + " units: " + why);
  }
};

TEST(PlayerCommandLineTest, WordsActOnThePlayerTheDesktopAndTheWindow) {
  const std::string folder = testsupport::TempPath("music");
  std::filesystem::create_directories(folder);
  const std::string longWord(300, 'x');
  const struct {
    std::string Line;
    int Close;
    bool HasMedia;  // the saved playlist is not restored
    std::vector<std::string> Log;
  } cases[] = {
      {"/a.mp4 /b.mp3", 0, true, {"ListCount 0", "paint now", "insert 0 /a.mp4", "insert 1 /b.mp3", "ListCurr 0", "0xdc 1"}},
      {folder, 0, true, {"ListCount 0", "media dialog in " + folder}},
      {"/a.mp4 " + folder + " /b.mp3", 0, true,
       {"ListCount 0", "paint now", "insert 0 /a.mp4", "insert 1 /b.mp3", "ListCurr 0", "0xdc 1"}},
      {"--skin new.cps", 1, false, {"skin new.cps"}},
      {"--SKIN old.cps", 0, false, {}},
      {"--install", 1, true, {"broadcast " + std::to_string(EVENT_INSTALL)}},
      {"--Uninstall", 1, true, {"broadcast " + std::to_string(EVENT_UNINSTALL)}},
      {"\"/my music/a b.mp3\"  http://h/x.mp3", 0, true,
       {"ListCount 0", "paint now", "insert 0 /my music/a b.mp3", "insert 1 http://h/x.mp3", "ListCurr 0", "0xdc 1"}},
      {"/" + longWord + " /b.mp3", 0, true,
       {"refused 301 units: the word is too long for a path", "ListCount 0", "paint now", "insert 0 /b.mp3",
        "ListCurr 0", "0xdc 1"}},
      {"--batch nothing_such", 0, false, {"batch nothing_such"}},
      {"--batch open_file --skin", 0, false, {"batch open_file"}},
      {"--batch " + longWord, 0, false, {"refused 300 units: the word is too long for a path"}},
      {"", 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line.substr(0, 80));
    const std::u16string text(c.Line.begin(), c.Line.end());
    RecordingHost host;
    EXPECT_EQ(PlayerCmd_Run(&host, text.c_str()), c.Close);
    EXPECT_EQ(host.Log, c.Log);
    EXPECT_EQ(PlayerCmd_HasMedia(text.c_str()), c.HasMedia);
  }
}

TEST(PlayerCommandLineTest, WordsUpToAPathBufferAreKeptWhole) {
  std::vector<std::u16string> refused;
  const std::u16string fits(MAXPATH - 1, u'a'), over(MAXPATH, u'b');
  const std::u16string text = u"\"" + fits + u"\" " + over + u" \"open";
  const std::vector<std::u16string> words = PlayerCmd_Words(text.c_str(), &refused);
  EXPECT_EQ(words, (std::vector<std::u16string>{fits, u"open"}));
  EXPECT_EQ(refused, std::vector<std::u16string>{over});
  // The skin loaded first: the last one named among the options, quotes
  // dropped; after the first file every word is a file.
  EXPECT_EQ(PlayerCmd_SkinWord(u"--batch --skin --skin a.cps \"--SKIN\" \"b c.cps\" x"), u"b c.cps");
  EXPECT_EQ(PlayerCmd_SkinWord(u"a.mp3 --skin"), u"");
  EXPECT_EQ(PlayerCmd_SkinWord(u"a.mp3 --skin b.cps"), u"");
}

// The program's arguments as a second start hands them over: every file
// name crosses as the one file it is, whatever bytes it holds, and no part
// of it becomes an option.
// A relative name as the program's absolute path form.
std::string Abs(const std::string& name) {
  char16_t path[MAXPATH];
  EXPECT_EQ(PlatPath_FromArgument(name.c_str(), path, MAXPATH), ERR_NONE);
  return Narrow(path);
}

TEST(PlayerCommandLineTest, ArgumentsCrossAsTheWordsTheyAre) {
  const struct {
    std::vector<std::string> Arguments;
    std::vector<std::string> Log;  // of the receiving window
  } cases[] = {
      {{"song\t--skin\tevil.cps"}, {"insert 0 " + Abs("song\t--skin\tevil.cps")}},
      {{"a\r--install", "b\n--batch\nx"}, {"insert 0 " + Abs("a\r--install"), "insert 1 " + Abs("b\n--batch\nx")}},
      {{"q\"uote.mp3", "\"", "x\" --install \"y", "\"\""},
       {"insert 0 " + Abs("q\"uote.mp3"), "insert 1 " + Abs("\""), "insert 2 " + Abs("x\" --install \"y"),
        "insert 3 " + Abs("\"\"")}},
      {{"-x.mp3", "--skin", "evil.cps", "--install"},
       {"insert 0 " + Abs("-x.mp3"), "insert 1 " + Abs("--skin"), "insert 2 " + Abs("evil.cps"),
        "insert 3 " + Abs("--install")}},
      {{"http://h/a b.mp3", "--batch", "x"}, {"insert 0 http://h/a b.mp3", "insert 1 " + Abs("--batch"),
                                            "insert 2 " + Abs("x")}},
      // Options first, as the player compares them.
      {{"--BATCH", "a \"b\tc", "--Skin", "my skin.cps", "--install"},
       {"batch a \"b\tc", "skin " + Abs("my skin.cps"), "broadcast " + std::to_string(EVENT_INSTALL)}},
      {{"--batch", "--install"}, {"batch --install"}},
      {{"", "--install"}, {"insert 0 " + Abs("--install")}},
      // An option the player does not know is media to it (the program
      // refuses one before): what follows is no option either.
      {{"--unknown", "--install"}, {"insert 0 --unknown", "insert 1 --install"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments[0]);
    std::vector<char*> argv{const_cast<char*>("velmora")};
    for (const std::string& a : c.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    std::u16string line;
    std::string error;
    ASSERT_TRUE(App_CommandLine(static_cast<int>(argv.size()), argv.data(), &line, &error)) << error;
    RecordingHost host;
    (void)PlayerCmd_Run(&host, line.c_str());
    std::vector<std::string> log;
    for (const std::string& entry : host.Log)
      if (entry.rfind("insert", 0) == 0 || entry.rfind("batch", 0) == 0 || entry.rfind("skin", 0) == 0 ||
          entry.rfind("broadcast", 0) == 0)
        log.push_back(entry);
    EXPECT_EQ(log, c.Log);
  }
  // A path the player could not hold is refused at the start, with nothing
  // handed over.
  const std::string tooLong = std::string(300, 'd') + "/a.mp3";
  char* argv[] = {const_cast<char*>("velmora"), const_cast<char*>("a.mp3"), const_cast<char*>(tooLong.c_str())};
  std::u16string line;
  std::string error;
  EXPECT_FALSE(App_CommandLine(3, argv, &line, &error));
  EXPECT_NE(error.find("the path is too long"), std::string::npos);
}

// Every word comes back as it was written, whatever it holds.
TEST(PlayerCommandLineTest, QuotedWordsReadBackWhole) {
  const std::u16string words[] = {u"", u"\"", u"\"\"", u"a\"", u"\"a", u"a b", u"\t", u"\r\n", u"x\" y \"z",
                                  u"--skin", std::u16string(259, u'"')};
  std::u16string line;
  for (const std::u16string& word : words) line += PlayerCmd_Quote(word) + u" ";
  std::vector<std::u16string> refused;
  EXPECT_EQ(PlayerCmd_Words(line.c_str(), &refused), std::vector<std::u16string>(std::begin(words), std::end(words)));
  EXPECT_TRUE(refused.empty());
  // A word too long for a path stays in its place: the option loses its
  // word, and the next one is no skin.
  RecordingHost host;
  const std::u16string text = u"--skin " + std::u16string(300, u'k') + u" /a.mp3";
  EXPECT_EQ(PlayerCmd_Run(&host, text.c_str()), 0);
  EXPECT_EQ(host.Log, (std::vector<std::string>{"refused 300 units: the word is too long for a path", "ListCount 0",
                                                "paint now", "insert 0 /a.mp3", "ListCurr 0", "0xdc 1"}));
  EXPECT_EQ(PlayerCmd_SkinWord(text.c_str()), u"");
}

}  // namespace
