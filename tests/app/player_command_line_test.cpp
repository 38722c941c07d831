// The player window's command line over a recording host: what each kind of
// word does to the player, the desktop and the window, and whether the
// window closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/player_command_line.h"
#include "framework/object/node.h"
#include "tests/support/isolation.h"

namespace {

// Works per UTF-16 unit: anything outside ASCII becomes '?', so a surrogate pair gives two.
// IsFolder passes the result to the file system, so folder paths in the cases have to be ASCII.
std::string Narrow(const std::u16string& t) {
  std::string s;
  for (char16_t c : t) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// Writes one line per call; the skin in use is "old.cps", folders are the
// existing ones.
class RecordingHost : public PlayerCmdHost {
 public:
  // Compared whole with a case's expected lines, so a missing, extra or reordered call fails the
  // case.
  std::vector<std::string> Log;
  void Broadcast(uint32_t event) override { Log.push_back("broadcast " + std::to_string(event)); }
  // False for the skin in use, with nothing logged: "--SKIN old.cps" therefore expects an empty
  // log and no close, while new.cps expects 1.
  bool ChangeSkin(const char16_t* file) override {
    if (Narrow(file) == "old.cps") return false;
    Log.push_back("skin " + Narrow(file));
    return true;
  }
  void RunBatch(const char16_t* name) override { Log.push_back("batch " + Narrow(name)); }
  // Asks the real file system and logs nothing, so the folder has to exist before the command line
  // runs; /a.mp4 counts as a file because no such directory is there.
  bool IsFolder(const char16_t* path) override { return std::filesystem::is_directory(Narrow(path)); }
  void ClearList() override { Log.push_back("ListCount 0"); }
  void OpenFolder(const char16_t* folder) override { Log.push_back("media dialog in " + Narrow(folder)); }
  void ShowNow() override { Log.push_back("paint now"); }
  // Returns the position after the new item, which is where the next one goes: /a.mp4 at 0 returns
  // 1, and /b.mp3 is inserted at 1.
  int32_t Insert(int32_t index, const char16_t* url) override {
    Log.push_back("insert " + std::to_string(index) + " " + Narrow(url));
    return index + 1;
  }
  bool SelectFirst() override {
    Log.push_back("ListCurr 0");
    return true;
  }
  void PlayWhenOpen() override { Log.push_back("0xdc 1"); }
  // Logs the length in place of the word, which keeps the expected line short: "/" and 300 x's
  // give 301.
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
      {"", 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line.substr(0, 80));
    const std::u16string text(c.Line.begin(), c.Line.end());
    RecordingHost host;
    EXPECT_EQ(PlayerCmd_Run(&host, text.c_str()), c.Close);
    EXPECT_EQ(host.Log, c.Log);
    // Gets the text without the host, so the answer can't rest on what the run above did. It is
    // true for --install as well, which inserts nothing.
    EXPECT_EQ(PlayerCmd_HasMedia(text.c_str()), c.HasMedia);
  }
}

TEST(PlayerCommandLineTest, WordsUpToAPathBufferAreKeptWhole) {
  std::vector<std::u16string> refused;
  // The longest word that leaves room for the terminating zero in a MAXPATH buffer, and one a
  // single unit longer.
  const std::u16string fits(MAXPATH - 1, u'a'), over(MAXPATH, u'b');
  // The last quote is never closed; its word still counts, and so does its place after a refused
  // one.
  const std::u16string text = u"\"" + fits + u"\" " + over + u" \"open";
  const std::vector<std::u16string> words = PlayerCmd_Words(text.c_str(), &refused);
  EXPECT_EQ(words, (std::vector<std::u16string>{fits, u"open"}));
  EXPECT_EQ(refused, std::vector<std::u16string>{over});
  // The skin loaded first: the last one named, quotes dropped.
  EXPECT_EQ(PlayerCmd_SkinWord(u"--batch --skin a.cps \"--SKIN\" \"b c.cps\" x"), u"b c.cps");
  // A --skin with no word after it names no skin.
  EXPECT_EQ(PlayerCmd_SkinWord(u"a.mp3 --skin"), u"");
}

}  // namespace
