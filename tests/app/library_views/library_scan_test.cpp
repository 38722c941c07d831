// The library manager's scan over the program's own readers and codecs: the
// committed scan folder, with nested folders, a link loop, a pipe and a name
// that is not UTF-8 added at run time, is walked, its items read, and the
// rows compared with what mutagen and ffprobe say of the files. Then what rescans do: changed
// dates, deleted files, a source made for one scan, an abandoned walk, a
// source folder that is away, renamed away or a mount point without its file
// system, a mount point below it without its file system, a sub-folder that
// cannot be listed; and how much one step may do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/graph/format_manager.h"
#include "framework/context/platform.h"
#include "framework/text/wcs.h"
#include "library/library_manager.h"
#include "library/library_manager_internal.h"
#include "library/media_info.h"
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

// The reference of the scan folder (tools/fixtures/library_scan.sh): one
// fact a line, fields separated by tabs.
std::vector<std::vector<std::string>> Reference() {
  std::vector<std::vector<std::string>> facts;
  std::istringstream lines(testsupport::ReadFile(testsupport::DataDir() + "/library/scan.ref"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    if (!fields.empty()) facts.push_back(fields);
  }
  return facts;
}

std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// The scan of the committed folder, with what cannot be committed added at
// run time: twelve nested levels, a link back up the tree, a pipe named
// like a song and a name that is not UTF-8. Every item is what ffprobe and
// mutagen say of its file (the committed reference); the playlist is a list
// row of its entries and no item.
TEST_F(LibraryScanTest, TheScanFolderBecomesItemsAsFfprobeAndMutagenReadTheFiles) {
  fs::copy(Data("library/scan"), root_, fs::copy_options::recursive);
  ASSERT_EQ(mkfifo((root_ + "/pipe.mp3").c_str(), 0600), 0);  // never opened: it would wait for a writer
  std::string deep = "deep";
  for (int level = 1; level <= 12; ++level) {
    Copy("library/scan/case/a.mp3", deep + "/l" + std::to_string(level) + ".mp3");
    deep += "/d";
  }
  fs::create_directory_symlink("..", root_ + "/mp3/loop");
  const std::string odd = std::string("caf") + "\xe9" + ".mp3";  // Latin-1, not UTF-8
  Copy("library/scan/case/a.mp3", odd);

  Scan();
  std::map<std::string, uint32_t> items = Items();

  constexpr const char* kTextColumns[] = {"TIT2", "TPE1", "TPE2", "TALB", "TCON", "COMM"};
  constexpr const char* kNumberColumns[] = {"TRCK", "TTRK", "TYER", "SAUD", "SVID", "SIMG"};
  std::map<std::string, std::map<std::string, std::string>> expected;
  size_t referenced = 0;
  for (const auto& fact : Reference()) {
    const std::string& kind = fact[0];
    const std::string& file = fact[1];
    SCOPED_TRACE(file);
    if (kind == "item") {
      ++referenced;
      EXPECT_TRUE(items.count(file));
      expected[file];
    } else if (kind == "cell" && items.count(file)) {
      expected[file][fact[2]] = fact[3];
    } else if (kind == "dura" && items.count(file)) {
      EXPECT_NEAR(static_cast<double>(Int(lib_->Dict, items[file], "DURA")), std::stod(fact[2]), std::stod(fact[3]));
    } else if (kind == "list") {
      EXPECT_FALSE(items.count(file));
      uint32_t list = 0;
      const std::u16string path = testsupport::ProgramPath(root_ + "/" + file);
      for (uint32_t row = 1; row < lib_->Plst->Capacity; ++row)
        if (Table_IsLive(lib_->Plst, row) && Text(lib_->Plst, row, "PATH") == path) list = row;
      ASSERT_NE(list, 0u);
      EXPECT_EQ(Text(lib_->Plst, list, "TIT2"), FromUtf8(fact[2]));
      Array ids{};
      ASSERT_EQ(Table_GetIdList(Table_FindColumn(lib_->Plst, Id("ITEM")), list, &ids), ERR_NONE);
      std::vector<uint32_t> got(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
      Array_Free(&ids);
      std::vector<uint32_t> want;
      for (size_t i = 3; i < fact.size(); ++i) want.push_back(items.count(fact[i]) ? items[fact[i]] : 0);
      EXPECT_EQ(got, want);
    }
  }
  // Each item's columns: the reference's values, the others empty.
  for (const auto& [file, cells] : expected) {
    if (!items.count(file)) continue;
    SCOPED_TRACE(file);
    const uint32_t row = items[file];
    for (const char* column : kTextColumns) {
      auto it = cells.find(column);
      EXPECT_EQ(Text(lib_->Dict, row, column), it == cells.end() ? u"" : FromUtf8(it->second)) << column;
    }
    for (const char* column : kNumberColumns) {
      auto it = cells.find(column);
      EXPECT_EQ(Int(lib_->Dict, row, column), it == cells.end() ? 0u : std::stoul(it->second)) << column;
    }
    EXPECT_EQ(Int(lib_->Dict, row, "SCUT"), 0u);
  }

  // The pipe is no item; names differing in case are two.
  EXPECT_FALSE(items.count("pipe.mp3"));
  EXPECT_NE(items["case/a.mp3"], items["case/A.mp3"]);
  // Ten folders deep at most: the source folder and nine below it.
  std::string path = "deep";
  for (int level = 1; level <= 12; ++level) {
    EXPECT_EQ(items.count(path + "/l" + std::to_string(level) + ".mp3"), level <= 9 ? 1u : 0u) << level;
    path += "/d";
  }
  // The link back up the tree is not followed.
  for (const auto& [name, row] : items) EXPECT_EQ(name.find("loop"), std::string::npos) << name;
  EXPECT_TRUE(items.count("caf?.mp3"));
  EXPECT_EQ(items.size(), referenced + 9 + 1);

  // A second scan of the unchanged tree adds nothing (the odd name included).
  Scan();
  EXPECT_EQ(Items().size(), items.size());
  EXPECT_FALSE(Library_GetBusy(manager_));
}

// The streams of each item, as the media information reader reports them
// and ffprobe reads them.
TEST_F(LibraryScanTest, TheReaderReportsTheStreamsFfprobeFinds) {
  Node* reader = Node_Create(h_->ctx(), MEDIA_INFO_CLASS);
  ASSERT_NE(reader, nullptr);
  int loaded = 0;
  const ListenerFn onLoaded = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(reader, MEDIA_INFO_LOADED, onLoaded, &loaded);
  std::string open;
  for (const auto& fact : Reference()) {
    if (fact[0] != "stream") continue;
    SCOPED_TRACE(fact[1]);
    if (fact[1] != open) {
      open = fact[1];
      loaded = 0;
      ASSERT_EQ(Node_SetString(reader, MEDIA_INFO_URL, testsupport::ProgramPath(Data("library/scan/" + open)).c_str()),
                ERR_NONE);
      for (int i = 0; i < 1000 && !loaded; ++i)
        if (MediaInfo_ProcessLoop(reader) == MEDIA_INFO_IDLE) break;
      ASSERT_EQ(loaded, 1);
    }
    char16_t text[MAXPATH];
    ASSERT_TRUE(FormatManager_ReadTag(reader, Id(fact[3].c_str()), std::stoi(fact[2]), text, MAXPATH)) << fact[3];
    EXPECT_EQ(std::u16string(text), FromUtf8(fact[4])) << fact[2] << " " << fact[3];
  }
  Node_RemoveListener(reader, MEDIA_INFO_LOADED, onLoaded, &loaded);
  Node_Release(reader);
}

// An Ogg file's duration is its last page's granule position, as ffprobe
// reads it, however the file's size falls against the reads of its end:
// files of 16.4 to 18.5 KB, whose last page runs over the first 16 KB read.
TEST_F(LibraryScanTest, OggDurationsAreTheLastGranuleWhateverTheFileSize) {
  std::map<std::string, int64_t> expected;
  std::istringstream lines(testsupport::ReadFile(Data("ogg/noise.durations")));
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find(','), b = line.rfind(',');
    ASSERT_NE(a, b) << line;
    const std::string name = line.substr(0, a);
    expected[name] = std::stoll(line.substr(b + 1)) * 16384 / std::stoll(line.substr(a + 1, b - a - 1));
    Copy("ogg/" + name, name);
  }
  ASSERT_EQ(expected.size(), 3u);
  Scan();
  const auto items = Items();
  for (const auto& [name, ticks] : expected) {
    ASSERT_TRUE(items.count(name)) << name;
    EXPECT_EQ(Int(lib_->Dict, items.at(name), "DURA"), ticks) << name;
  }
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

// Whether the report texts name the folder.
bool Reported(const std::vector<std::u16string>& errors, const std::string& folder) {
  const std::u16string name = testsupport::ProgramPath(folder);
  for (const std::u16string& e : errors)
    if (e.find(name) != std::u16string::npos) return true;
  return false;
}

// A source folder renamed away, then scanned: the re-check and the walk
// remove nothing and the folder is reported. Back again, a file deleted
// meanwhile goes.
TEST_F(LibraryScanTest, ASourceFolderRenamedAwayRemovesNothingAndIsReported) {
  for (int i = 0; i < 3; ++i) Copy("mpeg-audio/file/xing.mp3", "F" + std::to_string(i) + "/x.mp3");
  Copy("mpeg-audio/file/xing.mp3", "top.mp3");
  Scan();
  ASSERT_EQ(Items().size(), 4u);
  h_->ClearErrors();
  fs::rename(root_, root_ + ".away");
  Scan(0);
  EXPECT_EQ(Items().size(), 4u);
  EXPECT_TRUE(Reported(h_->Errors(), root_));
  fs::rename(root_ + ".away", root_);
  fs::remove(root_ + "/top.mp3");
  fs::remove_all(root_ + "/F1");
  h_->ClearErrors();
  Scan(0);
  EXPECT_EQ(Items().size(), 2u);
  EXPECT_FALSE(Reported(h_->Errors(), root_));
}

// Runs body in a forked child (the test's harness released first); what
// it answers comes back, and *exited tells whether the child ended well.
std::string InChild(const std::function<std::string()>& body, bool* exited) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string text = body();
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// Runs body in a child in a mount namespace of its own (a user namespace
// too when not root), where it may mount tmpfs file systems; "skip" when
// no such namespace can be made here (a failure under CI).
std::string InMountNamespace(const std::function<std::string()>& body, bool* exited) {
  const std::string out = InChild(
      [&]() -> std::string {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no namespace";
        if (uid != 0) {
          std::ofstream("/proc/self/setgroups") << "deny";
          std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
          std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "no mount";
        return body();
      },
      exited);
  if (out == "no namespace" || out == "no mount") {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") ADD_FAILURE() << out;
    return "skip";
  }
  return out;
}

bool MountTmpfs(const std::string& folder) { return mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m") == 0; }

// The source folder is a mount point whose file system goes (a card
// unmounted): what is left is an empty folder. Nothing is removed and the
// folder is reported.
TEST_F(LibraryScanTest, AMountPointThatLostItsFileSystemRemovesNothingAndIsReported) {
  h_.reset();
  bool exited = false;
  const std::string out = InMountNamespace(
      [&]() -> std::string {
        if (!MountTmpfs(root_)) return "no mount";
        for (int i = 0; i < 2; ++i) Copy("mpeg-audio/file/xing.mp3", "F" + std::to_string(i) + "/x.mp3");
        Copy("mpeg-audio/file/xing.mp3", "top.mp3");
        Start();
        Scan();
        const size_t before = Items().size();
        h_->ClearErrors();
        if (umount2(root_.c_str(), MNT_DETACH) != 0) return "no unmount";
        Scan(0);
        const size_t after = Items().size();
        const bool reported = Reported(h_->Errors(), root_);
        h_.reset();
        return "items " + std::to_string(before) + " " + std::to_string(after) + (reported ? " reported" : " silent");
      },
      &exited);
  if (out == "skip") GTEST_SKIP() << "mount namespaces cannot be made here";
  EXPECT_TRUE(exited);
  EXPECT_EQ(out, "items 3 3 reported");
}

// The same for a folder below the source that is a mount point: unmounted
// after a walk found it mounted, and (in a later run, which has not seen it
// mounted) with an empty file system mounted on it, it removes nothing and
// is reported. A plain folder the user emptied loses its items
// (RescansFollowChangedAndDeletedFiles).
TEST_F(LibraryScanTest, ANestedMountPointThatLostItsFileSystemRemovesNothingAndIsReported) {
  h_.reset();
  bool exited = false;
  const std::string out = InMountNamespace(
      [&]() -> std::string {
        const std::string card = root_ + "/Card";
        fs::create_directories(card);
        if (!MountTmpfs(card)) return "no mount";
        Copy("mpeg-audio/file/xing.mp3", "Card/a.mp3");
        Copy("mpeg-audio/file/xing.mp3", "Card/Album/b.mp3");
        Copy("mpeg-audio/file/xing.mp3", "top.mp3");
        Start();
        Scan();
        std::string result = "items " + std::to_string(Items().size());
        for (const bool restart : {false, true}) {
          if (restart) {
            if (!MountTmpfs(card)) return "no mount";  // empty
            Restart();
          } else if (umount2(card.c_str(), MNT_DETACH) != 0) {
            return "no unmount";
          }
          h_->ClearErrors();
          Scan(0);
          result += " " + std::to_string(Items().size()) + (Reported(h_->Errors(), card) ? " reported" : " silent");
        }
        h_.reset();
        return result;
      },
      &exited);
  if (out == "skip") GTEST_SKIP() << "mount namespaces cannot be made here";
  EXPECT_TRUE(exited);
  EXPECT_EQ(out, "items 3 3 reported 3 reported");
}

// Drops the calling thread's right to read past permissions (root's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so that a folder without read
// access cannot be listed by it either; threads it starts inherit that.
bool DropPermissionOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// What applies to the source folder applies to every folder under it: a
// sub-folder that cannot be listed removes nothing (the rows stay, play
// counts with them) and is reported; readable again, the next scan finds
// the same rows. In a child that drops root's right to read past
// permissions.
TEST_F(LibraryScanTest, AnUnreadableSubFolderRemovesNothingAndIsReported) {
  h_.reset();
  bool exited = false;
  const std::string out = InChild(
      [&]() -> std::string {
        if (!DropPermissionOverride()) return "no capabilities";
        for (const char* name : {"top.mp3", "open/x.mp3", "locked/x.mp3", "locked/deeper/y.mp3"})
          Copy("mpeg-audio/file/xing.mp3", name);
        Start();
        Scan();
        const std::map<std::string, uint32_t> before = Items();
        for (const auto& [name, row] : before) (void)Table_SetInt(Table_FindColumn(lib_->Dict, Id("PLYC")), row, 7);
        h_->ClearErrors();
        chmod((root_ + "/locked").c_str(), 0);
        Scan(0);
        const bool same = Items() == before;
        const bool reported = Reported(h_->Errors(), root_ + "/locked");
        chmod((root_ + "/locked").c_str(), 0755);
        Scan(0);
        bool counted = Items() == before;
        for (const auto& [name, row] : before) counted = counted && Int(lib_->Dict, row, "PLYC") == 7;
        h_.reset();
        return "items " + std::to_string(before.size()) + (same ? " kept" : " lost") +
               (reported ? " reported" : " silent") + (counted ? " counted" : " recounted");
      },
      &exited);
  EXPECT_TRUE(exited);
  EXPECT_EQ(out, "items 4 kept reported counted");
}

// How much one step does: a folder of more files than a step lists is
// walked over several steps, and the reader gets one call a step (a
// processing call, or the open of one due item, refused or not).
TEST_F(LibraryScanTest, EveryStepListsABoundedPartOfAFolderOrMakesOneReaderCall) {
  const size_t empty = LIBRARY_WALK_BATCH + 20;  // empty files: refused at once when opened
  fs::create_directories(root_ + "/many");
  for (size_t i = 0; i < empty; ++i) std::ofstream(root_ + "/many/e" + std::to_string(i) + ".mp3");
  for (int i = 0; i < 3; ++i) {
    std::ofstream(root_ + "/noise" + std::to_string(i) + ".mp3") << std::string(4096, static_cast<char>('a' + i));
    Copy("tags/ffmpeg_v23.mp3", "songs/t" + std::to_string(i) + ".mp3");
  }
  const auto due = [&] {
    uint32_t n = 0;
    for (uint32_t row = 1; row < lib_->Dict->Capacity; ++row)
      if (Table_IsLive(lib_->Dict, row)) n += Int(lib_->Dict, row, "SCUT");
    return n;
  };
  LibraryManagerCore* core = Manager_Core(manager_);
  ASSERT_EQ(Library_ScanFolder(manager_, testsupport::ProgramPath(root_).c_str(), 1), ERR_NONE);
  int steps = 0, walkSteps = 0;
  for (bool more = true; more && steps < kMaxSteps; ++steps) {
    const uint32_t itemsBefore = lib_->Dict->LiveCount, dueBefore = due();
    const bool reading = core->ReadingItem != -1, walking = core->WalkPending;
    more = Library_ScanStep(manager_) != 0;
    const uint32_t itemsAfter = lib_->Dict->LiveCount, dueAfter = due();
    SCOPED_TRACE(steps);
    EXPECT_LE(itemsAfter, itemsBefore + LIBRARY_WALK_BATCH);
    walkSteps += walking && itemsAfter > itemsBefore;
    if (walking) continue;
    // Reading: the item in hand gets its call and no other is offered; a
    // free reader takes at most one due item.
    EXPECT_EQ(dueAfter, reading ? dueBefore : std::max(dueBefore, 1u) - 1);
  }
  EXPECT_LT(steps, kMaxSteps);
  EXPECT_GE(walkSteps, 3);  // the first part of many, the rest of it, songs
  const auto items = Items();
  EXPECT_EQ(items.size(), empty + 6);
  EXPECT_EQ(due(), 0u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Text(lib_->Dict, items.at("songs/t" + std::to_string(i) + ".mp3"), "TIT2"), u"A Title");
  EXPECT_FALSE(Library_GetBusy(manager_));
}

}  // namespace
