// The file dialog on a temporary folder tree: what a folder lists (up
// entry, folders, files of the class's extensions with their kinds, no
// dot-files, sorted), going up to the folder just left, a vanished start
// folder, folder mode, saving a bare name, All and PushAll, results with
// names in non-UTF-8 bytes, a skin without the dialog, and the whole
// sequence through the platform's input queue: arrow keys to a file, Enter,
// the requester's callback and the player's folder written back.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/path.h"
#include "tests/app/window/dialog_fixture.h"
#include "tests/app/window/screen_golden.h"

namespace nativetest {
namespace {

// Media classes the dialog filters by: audio files and playlists below one
// base, video below another.
const MetaEntry kMediaClasses[] = {
    MetaClass(FOURCC("TAUB")),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Node>(),
    MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("TAU1")),
    MetaSize<Node>(),
    MetaText(CTEXT_EXTENSIONS, u"mp3:A;wav:A;m3u:P"),
    MetaEnd(FOURCC("TAUB"), true),
    MetaClass(FOURCC("TVIB")),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Node>(),
    MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("TVI1")),
    MetaSize<Node>(),
    MetaText(CTEXT_EXTENSIONS, u"avi:V"),
    MetaEnd(FOURCC("TVIB")),
};
constexpr FourCC kAudio = FOURCC("TAUB");

constexpr const char* kSkin =
    "<SKIN><style NAME=\"st\" TextHeight=\"12\" Color=\"#000000\" BackColor=\"#FFFFFF\"/>"
    "<style NAME=\"sel\" TextHeight=\"12\" Color=\"#FFFFFF\" BackColor=\"#000080\"/>"
    "<application NAME=\"main\"><mode NAME=\"m\" DEFAULT=\"1\"/></application>"
    "<filedialog NAME=\"FileDialog\" WIDTH=\"200\" HEIGHT=\"220\">"
    "<filelist NAME=\"files\" LEFT=\"0\" TOP=\"0\" WIDTH=\"200\" HEIGHT=\"200\" TabStop=\"1\" DEFAULT=\"1\" "
    "Style=\"st\" Style_Focus=\"sel\"/>"
    "</filedialog></SKIN>";

// The names of the tree, in host bytes: "\xff\xfe.mp3" is no UTF-8.
const char kOddName[] = "\xff\xfe.mp3";

struct Answer {
  int Calls = 0;
  std::u16string Path;
  std::vector<std::pair<std::u16string, bool>> Results;
};

void Collect(void* owner, const char16_t* path, const Array* results) {
  auto* a = static_cast<Answer*>(owner);
  ++a->Calls;
  a->Path = path;
  a->Results.clear();
  size_t offset = 0;
  bool folder = false;
  while (const char16_t* p = FileDialog_NextResult(results, &offset, &folder)) a->Results.emplace_back(p, folder);
}

class FileDialogTest : public DialogTestBase {
 protected:
  void SetUp() override {
    MakeTree();
    Begin(kSkin, kMediaClasses);
  }
  void MakeTree() {
    namespace fs = std::filesystem;
    host_ = testsupport::TempPath("tree");
    fs::remove_all(host_);
    for (const char* d : {"alpha", "Beta", ".dot"}) fs::create_directories(host_ + "/" + d);
    for (const char* f : {"x.mp3", "Y.wav", "notes.txt", ".hidden.mp3", "list.m3u", "clip.avi", "alpha/in.mp3", kOddName})
      std::ofstream(host_ + "/" + f) << "data";
    ASSERT_EQ(PlatPath_FromHost(host_.c_str(), root_, MAXPATH), ERR_NONE);
  }
  std::u16string In(const std::u16string& name) { return std::u16string(root_) + u"\\" + name; }

  ErrorCode OpenDialog(const std::u16string& start, uint32_t flags, FourCC type = kAudio) {
    const FileDialogCallback callback{Collect, &answer_};
    const ErrorCode e = Dialog_OpenFile(Gadget_Node(DeskGadget()), callback, start.c_str(), flags, type, nullptr);
    Run();
    return e;
  }
  FileList* List() { return reinterpret_cast<FileList*>(Find(u"files")); }
  Node* ListNode() { return Gadget_Node(Find(u"files")); }
  // The shown names, one per row.
  std::vector<std::u16string> Rows() {
    std::vector<std::u16string> rows;
    ListView* l = &List()->Base;
    for (int32_t r = 0; r < l->Rows; ++r) {
      char16_t text[MAXPATH] = {};
      (void)ListView_Vmt(l)->GetCell(l, r, 1, text, MAXPATH);
      rows.emplace_back(text);
    }
    return rows;
  }
  int32_t RowOf(const std::u16string& text) {
    const std::vector<std::u16string> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == text) return static_cast<int32_t>(i);
    return -1;
  }
  std::u16string Listed() {
    char16_t text[MAXPATH] = {};
    EXPECT_EQ(Node_Get(ListNode(), FILE_LIST_PARAM_LISTED, text, sizeof(text)), ERR_NONE);
    return text;
  }
  int32_t Current() { return List()->Base.Current; }
  void PushRowOf(const std::u16string& text) {
    const int32_t row = RowOf(text);
    ASSERT_GE(row, 0);
    List_SetCurrentRow(&List()->Base, row, true);
    ASSERT_EQ(Node_SendEvent(ListNode(), LIST_PARAM_PUSH), ERR_NONE);
    Run();
  }
  void Close(uint32_t event) {
    ASSERT_EQ(Node_SendEvent(NodeOf(FILE_DIALOG_NAME), event), ERR_NONE);
    Run();
  }

  std::string host_;
  char16_t root_[MAXPATH] = {};
  Answer answer_;
};

const std::u16string kOdd = u"\xDCFF\xDCFE.mp3";

TEST_F(FileDialogTest, AFolderListsItsFoldersAndFilesOfTheClassSorted) {
  ASSERT_EQ(OpenDialog(root_, 0), ERR_NONE);
  ASSERT_TRUE(Shown(FILE_DIALOG_NAME));
  char16_t title[64] = {};
  ASSERT_EQ(Node_Get(NodeOf(FILE_DIALOG_NAME), WINDOW_PARAM_TITLE, title, sizeof(title)), ERR_NONE);
  EXPECT_EQ(std::u16string(title), u"File Selection");
  // No dot-files, no text or video files; folders first; case ignored.
  const std::vector<std::u16string> expected = {u".", u"alpha", u"Beta", u"list.m3u", u"x.mp3", u"Y.wav", kOdd};
  EXPECT_EQ(Rows(), expected);
  const int32_t kinds[] = {FILE_ENTRY_UP, FILE_ENTRY_FOLDER, FILE_ENTRY_FOLDER, FILE_ENTRY_PLAYLIST,
                           FILE_ENTRY_AUDIO, FILE_ENTRY_AUDIO, FILE_ENTRY_AUDIO};
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(Array_Data<FileEntry>(&List()->Entries)[i].Kind, kinds[i]) << i;
    EXPECT_EQ(ListView_Vmt(&List()->Base)->GetRowStyle(&List()->Base, i), 0u) << i;  // a single-file dialog
  }
  EXPECT_EQ(Current(), 0);
  // Into a folder and up again: the folder just left is current.
  PushRowOf(u"alpha");
  EXPECT_EQ(Listed(), In(u"alpha"));
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u".", u"in.mp3"}));
  PushRowOf(u".");
  EXPECT_EQ(Listed(), std::u16string(root_));
  EXPECT_EQ(Current(), RowOf(u"alpha"));
  PushRowOf(u"Beta");
  PushRowOf(u".");
  EXPECT_EQ(Current(), RowOf(u"Beta"));
  Close(WINDOW_PARAM_CANCEL);
  EXPECT_FALSE(Shown(FILE_DIALOG_NAME));
  EXPECT_EQ(answer_.Calls, 0);

  // A start folder that vanished shows its nearest parent, the missing
  // child not selected.
  ASSERT_EQ(OpenDialog(In(u"gone\\deeper"), 0), ERR_NONE);
  EXPECT_EQ(Listed(), std::u16string(root_));
  EXPECT_EQ(Current(), 0);
  Close(WINDOW_PARAM_CANCEL);

  // A folder dialog lists folders only and answers the folder listed.
  ASSERT_EQ(OpenDialog(root_, OPEN_FILE_FOLDER), ERR_NONE);
  ASSERT_EQ(Node_Get(NodeOf(FILE_DIALOG_NAME), WINDOW_PARAM_TITLE, title, sizeof(title)), ERR_NONE);
  EXPECT_EQ(std::u16string(title), u"Folder Selection");
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u".", u"alpha", u"Beta"}));
  PushRowOf(u"Beta");
  Close(WINDOW_PARAM_OK);
  EXPECT_EQ(answer_.Calls, 1);
  EXPECT_EQ(answer_.Path, In(u"Beta"));
  ASSERT_EQ(answer_.Results.size(), 1u);
  EXPECT_EQ(answer_.Results[0], std::make_pair(In(u"Beta"), true));
}

TEST_F(FileDialogTest, SavingABareNameGivesItTheClassExtension) {
  struct Case {
    const char16_t* Typed;
    const char16_t* Chosen;
  } cases[] = {{u"song", u"song.mp3"}, {u"tune.wav", u"tune.wav"}, {u"x.mp3", u"x.mp3"}, {u"alpha\\new", u"alpha\\new.mp3"}};
  for (const Case& c : cases) {
    answer_ = {};
    ASSERT_EQ(OpenDialog(root_, OPEN_FILE_SAVING), ERR_NONE);
    const std::u16string typed = c.Typed;
    EXPECT_EQ(Node_Set(ListNode(), FILE_LIST_PARAM_DIRECT_PATH, typed.c_str(), (typed.size() + 1) * 2), ERR_NONE);
    Run();
    EXPECT_FALSE(Shown(FILE_DIALOG_NAME));
    ASSERT_EQ(answer_.Calls, 1);
    ASSERT_EQ(answer_.Results.size(), 1u);
    EXPECT_EQ(answer_.Results[0], std::make_pair(In(c.Chosen), false));
  }
  // Typing a folder lists it and clears the text; a missing one while
  // opening keeps the folder.
  ASSERT_EQ(OpenDialog(root_, 0), ERR_NONE);
  EXPECT_EQ(Node_Set(ListNode(), FILE_LIST_PARAM_DIRECT_PATH, u"alpha", 12), ERR_NONE);
  EXPECT_EQ(Listed(), In(u"alpha"));
  char16_t typed[MAXPATH] = {};
  ASSERT_EQ(Node_Get(ListNode(), FILE_LIST_PARAM_DIRECT_PATH, typed, sizeof(typed)), ERR_NONE);
  EXPECT_EQ(typed[0], 0);
  EXPECT_NE(Node_Set(ListNode(), FILE_LIST_PARAM_DIRECT_PATH, u"nowhere\\x", 20), ERR_NONE);
  EXPECT_EQ(Listed(), In(u"alpha"));
  EXPECT_TRUE(Shown(FILE_DIALOG_NAME));
  Close(WINDOW_PARAM_CANCEL);
}

TEST_F(FileDialogTest, AllChecksFoldersOnceEveryFileIsCheckedAndNamesRoundTrip) {
  ASSERT_EQ(OpenDialog(root_, OPEN_FILE_MULTIPLE), ERR_NONE);
  ListView* l = &List()->Base;
  EXPECT_EQ(ListView_Vmt(l)->GetRowStyle(l, RowOf(u".")), 0u);
  EXPECT_EQ(ListView_Vmt(l)->GetRowStyle(l, RowOf(u"alpha")), ROW_CHECK_BOX | ROW_CHECK_ZONE);
  EXPECT_EQ(ListView_Vmt(l)->GetRowStyle(l, RowOf(u"x.mp3")), ROW_CHECK_BOX);
  auto checked = [&] {
    std::vector<std::u16string> names;
    for (int32_t r = 0; r < l->Rows; ++r)
      if (ListView_Vmt(l)->IsChecked(l, r)) names.push_back(Rows()[static_cast<size_t>(r)]);
    return names;
  };
  // Pushing a file toggles it; All checks the files, then the folders.
  PushRowOf(u"x.mp3");
  EXPECT_EQ(checked(), (std::vector<std::u16string>{u"x.mp3"}));
  ASSERT_EQ(Node_SendEvent(ListNode(), LIST_PARAM_ALL), ERR_NONE);
  EXPECT_EQ(checked(), (std::vector<std::u16string>{u"list.m3u", u"x.mp3", u"Y.wav", kOdd}));
  ASSERT_EQ(Node_SendEvent(ListNode(), LIST_PARAM_ALL), ERR_NONE);
  EXPECT_EQ(checked(), (std::vector<std::u16string>{u"alpha", u"Beta", u"list.m3u", u"x.mp3", u"Y.wav", kOdd}));
  ASSERT_EQ(Node_SendEvent(ListNode(), LIST_PARAM_NONE), ERR_NONE);
  PushRowOf(kOdd);
  PushRowOf(u"Y.wav");
  Close(WINDOW_PARAM_OK);
  ASSERT_EQ(answer_.Calls, 1);
  ASSERT_EQ(answer_.Results.size(), 2u);
  EXPECT_EQ(answer_.Results[0], std::make_pair(In(u"Y.wav"), false));
  EXPECT_EQ(answer_.Results[1], std::make_pair(In(kOdd), false));
  // The odd name goes back to the very bytes on disk.
  char host[4096];
  ASSERT_EQ(PlatPath_ToHost(answer_.Results[1].first.c_str(), host, sizeof(host)), ERR_NONE);
  EXPECT_EQ(std::string(host), host_ + "/" + kOddName);
  struct stat st {};
  EXPECT_EQ(stat(host, &st), 0);

  // PushAll in a single-file dialog: every entry but the up entry.
  answer_ = {};
  ASSERT_EQ(OpenDialog(In(u"alpha"), 0), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(ListNode(), FILE_LIST_PARAM_PUSH_ALL), ERR_NONE);
  Run();
  EXPECT_FALSE(Shown(FILE_DIALOG_NAME));
  ASSERT_EQ(answer_.Calls, 1);
  EXPECT_EQ(answer_.Results, (std::vector<std::pair<std::u16string, bool>>{{In(u"alpha\\in.mp3"), false}}));
  // PushAll in a multiple dialog with one file checked: every entry but
  // the up entry all the same, not only the checked one.
  answer_ = {};
  ASSERT_EQ(OpenDialog(root_, OPEN_FILE_MULTIPLE), ERR_NONE);
  PushRowOf(u"x.mp3");
  ASSERT_EQ(Node_SendEvent(ListNode(), FILE_LIST_PARAM_PUSH_ALL), ERR_NONE);
  Run();
  ASSERT_EQ(answer_.Calls, 1);
  EXPECT_EQ(answer_.Results, (std::vector<std::pair<std::u16string, bool>>{{In(u"alpha"), true},
                                                                           {In(u"Beta"), true},
                                                                           {In(u"list.m3u"), false},
                                                                           {In(u"x.mp3"), false},
                                                                           {In(u"Y.wav"), false},
                                                                           {In(kOdd), false}}));
}

TEST_F(FileDialogTest, ArrowKeysAndEnterChooseAFileForTheCallback) {
  // Without a start path the dialog starts in the player's folder and
  // writes the folder it ends in back.
  Wcs_Copy(player_->CurrentDir, MAXPATH, root_);
  ASSERT_EQ(OpenDialog(u"", 0), ERR_NONE);
  ASSERT_TRUE(Shown(FILE_DIALOG_NAME));
  EXPECT_EQ(Listed(), std::u16string(root_));
  const int32_t target = RowOf(u"x.mp3");
  ASSERT_GT(target, 0);
  for (int32_t i = 0; i < target; ++i) Press(PLATVK_DOWN);
  EXPECT_EQ(Current(), target);
  Press(PLATVK_RETURN);
  EXPECT_FALSE(Shown(FILE_DIALOG_NAME));
  ASSERT_EQ(answer_.Calls, 1);
  EXPECT_EQ(answer_.Path, std::u16string(root_));
  EXPECT_EQ(answer_.Results, (std::vector<std::pair<std::u16string, bool>>{{In(u"x.mp3"), false}}));
  EXPECT_EQ(std::u16string(player_->CurrentDir), std::u16string(root_));
  // Into a folder by keys, then Escape: no answer, the folder is kept.
  answer_ = {};
  ASSERT_EQ(OpenDialog(u"", 0), ERR_NONE);
  for (int32_t i = 0; i < RowOf(u"Beta"); ++i) Press(PLATVK_DOWN);
  Press(PLATVK_RETURN);
  EXPECT_EQ(Listed(), In(u"Beta"));
  Press(PLATVK_ESCAPE);
  EXPECT_FALSE(Shown(FILE_DIALOG_NAME));
  EXPECT_EQ(answer_.Calls, 0);
  EXPECT_EQ(std::u16string(player_->CurrentDir), In(u"Beta"));
}

// The dialog as a person sees it, against tests/data/ui/file_dialog_golden.png
// within a tolerance for the font renderer. Without the golden the screen
// is written there to be reviewed and committed (under CI=true that fails).
TEST_F(FileDialogTest, TheDialogLooksAsItsGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  namespace fs = std::filesystem;
  const std::string shown = host_ + "/shown";
  for (const char* d : {"Albums", "Podcasts"}) fs::create_directories(shown + "/" + d);
  for (const char* f : {"intro.mp3", "song.wav", "talk.m3u", "notes.txt"}) std::ofstream(shown + "/" + f) << "data";
  ASSERT_EQ(OpenDialog(In(u"shown"), 0), ERR_NONE);
  Press(PLATVK_DOWN);
  Press(PLATVK_DOWN);
  ASSERT_EQ(Current(), RowOf(u"Podcasts"));
  (void)PlatMsg_Pump();
  const std::vector<uint32_t> screen = Screen("file_dialog");
  const std::string golden = testsupport::DataDir() + "/ui/file_dialog_golden.png";
  screengolden::Picture expected;
  if (!fs::exists(golden)) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "missing " << golden;
    fs::copy_file(std::string(VELMORA_ARTEFACT_DIR) + "/ui/file_dialog.png", golden);
    GTEST_SKIP() << "wrote " << golden << ": review and commit it";
  }
  ASSERT_TRUE(screengolden::ReadPng(golden, &expected)) << golden;
  ASSERT_EQ(expected.Pixels.size(), screen.size());
  // Glyph edges may differ; the rows, colours and places may not.
  EXPECT_LE(screengolden::CountDifferent(screen, expected.Pixels, 64), screen.size() / 100);
}

class FileDialogMissingTest : public DialogTestBase {};

TEST_F(FileDialogMissingTest, WithoutAFileDialogInTheSkinNothingOpens) {
  Begin("<SKIN><application NAME=\"main\"><mode NAME=\"m\" DEFAULT=\"1\"/></application>"
        "<dialog NAME=\"other\"/></SKIN>");
  const FileDialogCallback callback{Collect, nullptr};
  EXPECT_EQ(Dialog_OpenFile(Gadget_Node(DeskGadget()), callback, u"\\", 0, kAudio, nullptr), ERR_NOT_SUPPORTED);
  EXPECT_FALSE(Shown(u"other"));
}

}  // namespace
}  // namespace nativetest
