// The library manager's scan over the program's own readers and codecs: a
// folder tree made at run time from committed fixtures (nested folders, a
// link loop, a pipe, names differing in case only, a name that is not
// UTF-8, a playlist) is walked, its items read, and the rows compared with
// what mutagen and ffprobe say of the files. Then what rescans do: changed
// dates, deleted files, a source made for one scan, an abandoned walk, a
// source folder that is away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "framework/platform.h"
#include "framework/wcs.h"
#include "library/library_manager.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSteps = 20000;

FourCC Id(const char* name) { return FourCCFromChars(name[0], name[1], name[2], name[3]); }

class LibraryScanTest : public testing::Test {
 protected:
  void SetUp() override {
    Start();
    root_ = testsupport::TempPath("media");
    fs::create_directories(root_);
  }
  // The next run of the program on the same data folder.
  void Restart() {
    h_.reset();
    Start();
  }
  void Start() {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    Platform_Of(h_->ctx())->Database = 1;
    manager_ = Library_FindManager(h_->ctx());
    ASSERT_NE(manager_, nullptr);
    browser_ = Library_GetBrowser(manager_, LIBRARY_PLAYER_KEY);
    ASSERT_NE(browser_, nullptr);
    lib_ = browser_->LibraryNode;
  }
  void TearDown() override { h_.reset(); }

  static std::string Data(const std::string& name) { return testsupport::DataDir() + "/" + name; }
  void Copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(root_ + "/" + to).parent_path());
    fs::copy_file(Data(from), root_ + "/" + to, fs::copy_options::overwrite_existing);
  }

  // Steps until the scan answers 0; the number of steps.
  int ScanToEnd() {
    int steps = 0;
    while (steps < kMaxSteps && Library_ScanStep(manager_)) ++steps;
    EXPECT_LT(steps, kMaxSteps);
    h_->Pump();
    return steps;
  }
  void Scan(uint32_t flags = 1) {
    ASSERT_EQ(Library_ScanFolder(manager_, testsupport::ProgramPath(root_).c_str(), flags), ERR_NONE);
    ScanToEnd();
  }

  // Live items by their path relative to the media folder (host form).
  std::map<std::string, uint32_t> Items() {
    std::map<std::string, uint32_t> items;
    const std::u16string base = testsupport::ProgramPath(root_) + u"\\";
    for (uint32_t row = 1; row < lib_->Dict->Capacity; ++row) {
      if (!Table_IsLive(lib_->Dict, row)) continue;
      char16_t path[MAXPATH];
      Library_BuildItemPath(lib_->Dict, static_cast<int32_t>(row), path, MAXPATH);
      std::u16string p = path;
      if (p.compare(0, base.size(), base) == 0) p = p.substr(base.size());
      std::string host;
      for (char16_t ch : p) host += ch == u'\\' ? '/' : ch < 0x80 ? static_cast<char>(ch) : '?';
      items[host] = row;
    }
    return items;
  }
  std::u16string Text(Table* t, uint32_t row, const char* column) {
    char16_t text[MAXPATH];
    Table_GetText(Table_FindColumn(t, Id(column)), row, text, MAXPATH);
    return text;
  }
  uint32_t Int(Table* t, uint32_t row, const char* column) {
    return Table_GetInt(Table_FindColumn(t, Id(column)), row);
  }

  std::unique_ptr<testsupport::PlayerHarness> h_;
  LibraryManager* manager_ = nullptr;
  LibraryBrowser* browser_ = nullptr;
  MediaLibrary* lib_ = nullptr;
  std::string root_;
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The v2 lines of a tag reference written from mutagen's reading.
std::map<std::string, std::string> MutagenTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(testsupport::ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string where, key, value;
    if (std::getline(fields, where, '\t') && where == "v2" && std::getline(fields, key, '\t') &&
        std::getline(fields, value))
      tags[key] = value;
  }
  return tags;
}

TEST_F(LibraryScanTest, AFolderTreeBecomesItemsWithTheFilesTagsAndStreams) {
  Copy("tags/ffmpeg_v23.mp3", "Albums/song.mp3");
  Copy("mp4/av.mp4", "Albums/clip.mp4");
  Copy("mpeg-audio/file/xing.mp3", "a.mp3");
  Copy("mpeg-audio/file/xing.mp3", "A.mp3");
  std::ofstream(root_ + "/Albums/list.m3u") << "#EXTM3U\nsong.mp3\nclip.mp4\n";
  ASSERT_EQ(mkfifo((root_ + "/pipe.mp3").c_str(), 0600), 0);  // never opened: it would wait for a writer
  std::string deep = "Deep";
  for (int level = 1; level <= 12; ++level) {
    Copy("mpeg-audio/file/xing.mp3", deep + "/l" + std::to_string(level) + ".mp3");
    deep += "/d";
  }
  fs::create_directory_symlink("..", root_ + "/Albums/loop");
  const std::string odd = std::string("caf") + "\xe9" + ".mp3";  // Latin-1, not UTF-8
  Copy("mpeg-audio/file/xing.mp3", odd);

  Scan();
  std::map<std::string, uint32_t> items = Items();

  // The song: its tags as mutagen reads them, an audio item read to its end.
  ASSERT_TRUE(items.count("Albums/song.mp3"));
  const uint32_t song = items["Albums/song.mp3"];
  const auto tags = MutagenTags(Data("tags/ffmpeg_v23.tags"));
  for (const char* key : {"TIT2", "TPE1", "TALB", "TCON"}) EXPECT_EQ(Text(lib_->Dict, song, key), U16(tags.at(key))) << key;
  for (const char* key : {"TRCK", "TTRK", "TYER"}) EXPECT_EQ(Int(lib_->Dict, song, key), std::stoul(tags.at(key))) << key;
  EXPECT_EQ(Int(lib_->Dict, song, "SAUD"), 1u);
  EXPECT_EQ(Int(lib_->Dict, song, "SVID"), 0u);
  EXPECT_EQ(Int(lib_->Dict, song, "SCUT"), 0u);
  // The MP4 (ffprobe: H.264 176x144 and AAC, 2.0 s) is a video item.
  ASSERT_TRUE(items.count("Albums/clip.mp4"));
  const uint32_t clip = items["Albums/clip.mp4"];
  EXPECT_EQ(Int(lib_->Dict, clip, "SVID"), 1u);
  EXPECT_EQ(Int(lib_->Dict, clip, "SAUD"), 1u);
  EXPECT_NEAR(static_cast<double>(Int(lib_->Dict, clip, "DURA")), 2.0 * 16384, 16384 * 1024 / 44100 + 1);
  EXPECT_EQ(Text(lib_->Dict, clip, "TIT2"), u"clip.mp4");  // no title tag: the file's name

  // The playlist is a PLST row of its two entries, not an item.
  EXPECT_FALSE(items.count("Albums/list.m3u"));
  std::vector<uint32_t> lists;
  for (uint32_t row = 1; row < lib_->Plst->Capacity; ++row)
    if (Table_IsLive(lib_->Plst, row)) lists.push_back(row);
  ASSERT_EQ(lists.size(), 1u);
  Array ids{};
  ASSERT_EQ(Table_GetIdList(Table_FindColumn(lib_->Plst, Id("ITEM")), lists[0], &ids), ERR_NONE);
  ASSERT_EQ(Array_Count<uint32_t>(&ids), 2u);
  EXPECT_EQ(Array_Data<uint32_t>(&ids)[0], song);
  EXPECT_EQ(Array_Data<uint32_t>(&ids)[1], clip);
  Array_Free(&ids);
  EXPECT_EQ(Text(lib_->Plst, lists[0], "TIT2"), u"list");

  // Names differing in case are two items; the pipe is none.
  EXPECT_TRUE(items.count("a.mp3"));
  EXPECT_TRUE(items.count("A.mp3"));
  EXPECT_FALSE(items.count("pipe.mp3"));
  // Ten folders deep at most: the source folder and nine below it.
  std::string path = "Deep";
  for (int level = 1; level <= 12; ++level) {
    EXPECT_EQ(items.count(path + "/l" + std::to_string(level) + ".mp3"), level <= 9 ? 1u : 0u) << level;
    path += "/d";
  }
  // The link back up the tree is not followed.
  for (const auto& [name, row] : items) EXPECT_EQ(name.find("loop"), std::string::npos) << name;
  EXPECT_TRUE(items.count("caf?.mp3"));

  // A second scan of the unchanged tree adds nothing (the odd name included).
  const size_t count = items.size();
  EXPECT_EQ(count, 4u + 9u + 1u);
  Scan();
  EXPECT_EQ(Items().size(), count);
  EXPECT_FALSE(Library_GetBusy(manager_));
}

TEST_F(LibraryScanTest, RescansFollowChangedAndDeletedFiles) {
  Copy("tags/ffmpeg_v23.mp3", "one.mp3");
  Copy("tags/ffmpeg_v23.mp3", "two.mp3");
  Copy("mpeg-audio/file/xing.mp3", "Sub/three.mp3");
  Scan();
  auto items = Items();
  ASSERT_EQ(items.size(), 3u);
  // A file whose date changed is read again; an unchanged one is not.
  ASSERT_EQ(Table_SetText(Table_FindColumn(lib_->Dict, Id("TIT2")), items["one.mp3"], u"edited"), ERR_NONE);
  ASSERT_EQ(Table_SetText(Table_FindColumn(lib_->Dict, Id("TIT2")), items["two.mp3"], u"edited"), ERR_NONE);
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/one.mp3").c_str(), times, 0), 0);
  // A deleted file is gone when the walk ends.
  fs::remove(root_ + "/Sub/three.mp3");
  Scan(0);
  items = Items();
  EXPECT_EQ(Text(lib_->Dict, items["one.mp3"], "TIT2"), u"A Title");
  EXPECT_EQ(Text(lib_->Dict, items["two.mp3"], "TIT2"), u"edited");
  EXPECT_FALSE(items.count("Sub/three.mp3"));
  EXPECT_EQ(items.size(), 2u);
}

TEST_F(LibraryScanTest, SourcesMadeForOneScanGoAndAbandonedOrUnreachableWalksKeepTheirItems) {
  for (int i = 0; i < 3; ++i) Copy("mpeg-audio/file/xing.mp3", "F" + std::to_string(i) + "/x.mp3");
  // Flags 3: a source for this scan only.
  Scan(3);
  EXPECT_EQ(Items().size(), 3u);
  EXPECT_EQ(lib_->Srcs->LiveCount, 0u);

  // A kept source; its walk is abandoned after its first folder.
  Scan(1);
  ASSERT_EQ(lib_->Srcs->LiveCount, 1u);
  ASSERT_EQ(Library_ScanFolder(manager_, testsupport::ProgramPath(root_).c_str(), 0), ERR_NONE);
  int32_t source = -1;
  for (uint32_t row = 1; row < lib_->Srcs->Capacity; ++row)
    if (Table_IsLive(lib_->Srcs, row)) source = static_cast<int32_t>(row);
  for (int i = 0; i < 3; ++i) Library_ScanStep(manager_);  // the re-check, then the walk starts
  Library_RescanSource(manager_, source, 0);
  ScanToEnd();
  EXPECT_EQ(Items().size(), 3u);

  // A walk still pending at the start of the next run, whose source folder
  // is away (a card not inserted): it ends and deletes nothing.
  ASSERT_EQ(Table_SetInt(Table_FindColumn(lib_->Srcs, Id("SCNP")), source, 1), ERR_NONE);
  Restart();
  fs::rename(root_, root_ + ".away");
  ScanToEnd();
  EXPECT_EQ(Items().size(), 3u);
  // Back again, a walk that opens it finds what went meanwhile.
  fs::rename(root_ + ".away", root_);
  fs::remove_all(root_ + "/F1");
  Scan(0);
  EXPECT_EQ(Items().size(), 2u);
}

}  // namespace
