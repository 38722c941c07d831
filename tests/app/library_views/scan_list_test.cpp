// The scan list and the sources dialog over the library's sources: a
// source pending a scan opens checked, Cancel changes no scan state while
// removed folders stay removed, OK marks what is checked; the sources
// dialog rescans only with an option on; a folder chosen in the file dialog
// is added checked. The dialog classes are stand-ins here.
#include "app/library_views/library_lists.h"
#include "app/window/open_dialog.h"
#include "tests/app/library_views/library_views_fixture.h"

namespace libviewtest {
namespace {

ErrorCode DialogCreate(WindowBase* w) {
  w->Base.Base.Flags |= GADGET_WINDOW;
  return ERR_NONE;
}

const MetaEntry kDialogStandIn[] = {
    MetaClass(CLASS_DIALOG),
    MetaSize<WindowBase>(),
    MetaVmtSize<WindowBaseVmt>(),
    MetaCreate<DialogCreate>(),
    MetaEnd(FOURCC("UIGD")),
};

class ScanListTest : public LibraryViewTest {
 protected:
  void SetUp() override {
    LibraryViewTest::SetUp();
    Class_Register(h_->ctx(), kDialogStandIn, nullptr);
    lib_ = browser_->LibraryNode;
  }

  // Three sources: two folders of the scan and one more.
  void AddSources() {
    for (const char16_t* path : {u"\\media\\a\\", u"\\media\\b\\", u"\\media\\c\\"})
      ASSERT_GT(Library_FindOrAddSource(lib_, path, true, true, true, true), 0);
  }
  int32_t Pending(int32_t source) {
    int32_t v = 0;
    (void)Library_GetSourceInt(browser_, source, Id("SCNP"), &v);
    return v;
  }
  std::vector<int32_t> AllSources() {
    Array ids;
    Array_InitOn(&ids, nullptr);
    EXPECT_EQ(Library_QuerySources(browser_, nullptr, nullptr, &ids), ERR_NONE);
    std::vector<int32_t> out(Array_Data<int32_t>(&ids), Array_Data<int32_t>(&ids) + Array_Count<int32_t>(&ids));
    Array_Free(&ids);
    return out;
  }
  // The dialog with a scan list inside, opened.
  ScanList* Open(Gadget** dialog) {
    *dialog = Make(CLASS_DIALOG);
    Gadget* g = Make(CLASS_SCAN_LIST, *dialog);
    Activate(*dialog);
    Activate(g);
    return ScanList_From(Gadget_Node(g));
  }
  void Close(Gadget* dialog, ScanList* list, uint32_t reason) {
    Window_From(dialog)->CloseReason = reason;
    Gadget_Vmt(ListView_Gadget(&list->Base))->Deactivate(ListView_Gadget(&list->Base));
  }

  MediaLibrary* lib_ = nullptr;
};

TEST_F(ScanListTest, CancelKeepsScanStateAndOkMarksTheCheckedSources) {
  ASSERT_NO_FATAL_FAILURE(AddSources());
  std::vector<int32_t> sources = AllSources();
  ASSERT_EQ(sources.size(), 3u);
  Library_RescanSource(manager_, sources[1], 1);  // b is pending
  Library_RescanSource(manager_, sources[0], 0);
  Library_RescanSource(manager_, sources[2], 0);

  Gadget* dialog = nullptr;
  ScanList* list = Open(&dialog);
  ListView* l = &list->Base;
  ASSERT_EQ(l->Rows, 3);
  char16_t text[260];
  (void)ListView_Vmt(l)->GetCell(l, 0, 0, text, 260);
  EXPECT_EQ(std::u16string(text), u"/media/a/");  // shown as the host writes paths
  EXPECT_FALSE(ListView_Vmt(l)->IsChecked(l, 0));
  EXPECT_TRUE(ListView_Vmt(l)->IsChecked(l, 1));  // pending: checked
  // Checks and a removed folder, then Cancel: the scan marks stay, the
  // folder stays removed.
  ListView_Vmt(l)->SetChecked(l, 0, true);
  ListView_Vmt(l)->SetChecked(l, 1, false);
  List_SetCurrentRow(l, 2, false);
  ASSERT_EQ(Node_SendEvent(ListView_Node(l), SCAN_LIST_PARAM_REMOVE_DIR), ERR_NONE);
  EXPECT_EQ(l->Rows, 2);
  EXPECT_TRUE(ListView_Vmt(l)->IsChecked(l, 0));  // kept over the reload
  Close(dialog, list, WINDOW_PARAM_CANCEL);
  EXPECT_EQ(Pending(sources[0]), 0);
  EXPECT_NE(Pending(sources[1]), 0);
  EXPECT_EQ(AllSources().size(), 2u);

  // Again with OK: a checked, b not.
  Activate(ListView_Gadget(l));
  ListView_Vmt(l)->SetChecked(l, 0, true);
  ListView_Vmt(l)->SetChecked(l, 1, false);
  Close(dialog, list, WINDOW_PARAM_OK);
  EXPECT_NE(Pending(sources[0]), 0);
  EXPECT_EQ(Pending(sources[1]), 0);
}

// The file dialog in folder mode, as the scan list opens it: what it was
// asked for, and the callback to answer with.
FileDialogCallback g_folderCallback{};
uint32_t g_folderFlags = 0;
ErrorCode StandInFolderDialog(Node*, const FileDialogCallback& callback, const char16_t*, uint32_t flags, FourCC,
                              const char16_t*) {
  g_folderCallback = callback;
  g_folderFlags = flags;
  return ERR_NONE;
}

TEST_F(ScanListTest, AChosenFolderIsAddedChecked) {
  ASSERT_NO_FATAL_FAILURE(AddSources());
  Gadget* dialog = nullptr;
  ScanList* list = Open(&dialog);
  ListView* l = &list->Base;
  ASSERT_EQ(l->Rows, 3);
  g_PlayerOpenFile = StandInFolderDialog;
  g_folderCallback = {};
  const ErrorCode asked = Node_SendEvent(ListView_Node(l), SCAN_LIST_PARAM_ADD_DIR);
  g_PlayerOpenFile = Dialog_OpenFile;
  ASSERT_EQ(asked, ERR_NONE);
  EXPECT_EQ(g_folderFlags, OPEN_FILE_FOLDER);
  ASSERT_NE(g_folderCallback.Fn, nullptr);
  // Closed with OK on a folder without a closing separator: a fourth source
  // with one, listed checked among the others by path.
  g_folderCallback.Fn(g_folderCallback.Owner, u"\\media\\b2", nullptr);
  ASSERT_EQ(l->Rows, 4);
  char16_t text[260];
  (void)ListView_Vmt(l)->GetCell(l, 1, 0, text, 260);  // b2 sorts before b and its separator
  EXPECT_EQ(std::u16string(text), u"/media/b2/");
  EXPECT_TRUE(ListView_Vmt(l)->IsChecked(l, 1));
  EXPECT_FALSE(ListView_Vmt(l)->IsChecked(l, 0));
  // The same folder again adds nothing.
  g_folderCallback.Fn(g_folderCallback.Owner, u"\\media\\b2\\", nullptr);
  EXPECT_EQ(l->Rows, 4);
  Close(dialog, list, WINDOW_PARAM_CANCEL);
}

TEST_F(ScanListTest, TheSourcesDialogRescansOnlyWithAnOptionOn) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  Gadget* dialog = Make(CLASS_SOURCES_DIALOG);
  ASSERT_NE(dialog, nullptr);
  Node* n = Gadget_Node(dialog);
  int rescans = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(&manager_->Base, LIBRARY_SCAN, count, &rescans);
  auto close = [&](uint32_t reason) {
    Window_From(dialog)->CloseReason = reason;
    Gadget_Vmt(dialog)->Deactivate(dialog);
  };
  // Both options off: OK does nothing.
  Activate(dialog);
  EXPECT_EQ(Node_GetInt(n, SOURCES_DIALOG_PARAM_DEL_FILES), 1);
  EXPECT_EQ(Node_GetInt(n, SOURCES_DIALOG_PARAM_DEL_URLS), 1);
  ASSERT_EQ(Node_SetInt(n, SOURCES_DIALOG_PARAM_DEL_FILES, 0), ERR_NONE);
  ASSERT_EQ(Node_SetInt(n, SOURCES_DIALOG_PARAM_DEL_URLS, 0), ERR_NONE);
  close(WINDOW_PARAM_OK);
  EXPECT_EQ(rescans, 0);
  // Cancel with the options on: nothing either.
  Activate(dialog);
  close(WINDOW_PARAM_CANCEL);
  EXPECT_EQ(rescans, 0);
  // OK with the options on and CleanAll: every item is checked again.
  Activate(dialog);
  EXPECT_EQ(Node_GetInt(n, SOURCES_DIALOG_PARAM_CLEAN_ALL), 0);
  ASSERT_EQ(Node_SetInt(n, SOURCES_DIALOG_PARAM_CLEAN_ALL, 1), ERR_NONE);
  close(WINDOW_PARAM_OK);
  EXPECT_EQ(rescans, 1);
  EXPECT_NE(Library_ScanStep(manager_), 0);
  Node_RemoveListener(&manager_->Base, LIBRARY_SCAN, count, &rescans);
}

}  // namespace
}  // namespace libviewtest
