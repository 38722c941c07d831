// The channel views over the video service's channel, its service the
// local fake (tools/netpeer/video_service.py): a text search fills the
// grid, paging moves through the results, Right shows an entry's details,
// a rating without a scale is 0 and not available, Play without an entry
// does nothing and Play of an entry makes its URL the player's list.
#include <cstdlib>

#include "app/library_views/channel_views.h"
#include "net/channels/video_channel.h"
#include "tests/app/library_views/library_views_fixture.h"
#include "tests/net/http_peer.h"
#include "tests/net/net_fixture.h"
#include "ui/menu/hotkey.h"

namespace libviewtest {
namespace {

// Wires the channel widgets together against a local peer: a class set on the view gives it a
// channel, a channels list shows that channel's page in a grid, and the list's view action points
// at a details item. Each test calls MakeViews first and then Search, which sets the query text
// and waits for the first page. Results come some time after the call that asks for them, so tests
// wait on a condition rather than read the grid straight after an event.
constexpr int kTimeoutMs = 30000;

class ChannelViewsTest : public LibraryViewTest {
 protected:
  // The peer is up before the base fixture starts, and TearDown ends them in the opposite order,
  // so the service is there as long as the views are.
  void SetUp() override {
    peer_ = net_test::StartVideoService();
    ASSERT_TRUE(peer_);
    LibraryViewTest::SetUp();
  }
  void TearDown() override {
    LibraryViewTest::TearDown();
    peer_.reset();
  }

  // The view bound to the video service, the grid over its channel with a
  // template of one item, and a details item the grid views into.
  void MakeViews() {
    view_ = Make(CLASS_CHANNEL_VIEW);
    // The class goes in by address and size. Once it is set the view has a channel node, which is
    // read back here and handed to the list, so both work on the same results.
    ASSERT_EQ(Node_Set(Gadget_Node(view_), CHANNEL_VIEW_CLASS, &kVideo, sizeof(kVideo)), ERR_NONE);
    channel_ = Node_GetNode(Gadget_Node(view_), CHANNEL_VIEW_CHANNEL);
    ASSERT_NE(channel_, nullptr);
    details_ = Make(CLASS_CHANNEL_ITEM);
    Gadget* tmpl = Make(CLASS_TEMPLATE);
    Make(CLASS_CHANNEL_ITEM, tmpl);
    list_ = Make(CLASS_CHANNELS_LIST);
    Node* n = Gadget_Node(list_);
    ASSERT_EQ(Node_SetNode(n, CHANNELS_LIST_CHANNEL, channel_), ERR_NONE);
    ASSERT_EQ(Node_SetNode(n, CHANNELS_LIST_ITEM_TEMPLATE, Gadget_Node(tmpl)), ERR_NONE);
    ASSERT_EQ(Node_SetNode(n, CHANNELS_LIST_VIEW_DST, Gadget_Node(details_)), ERR_NONE);
    // A node and parameter pair: what the list fires when an entry is to be viewed. The listener
    // on CHANNEL_ITEM_VIEW in the details test counts exactly this.
    const ParamRef action{Gadget_Node(details_), CHANNEL_ITEM_VIEW};
    ASSERT_EQ(Node_Set(n, CHANNELS_LIST_VIEW_ACTION, &action, sizeof(action)), ERR_NONE);
    // Activated last, with channel, template and view target already in place.
    Activate(list_);
  }
  Grid* ListGrid() { return reinterpret_cast<Grid*>(list_); }
  bool Idle() { return Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_QUERY_BUSY) == 0; }
  // The buffer starts zeroed and the result is ignored, so a read that fails without writing gives
  // an empty title.
  std::u16string Title(Gadget* item) {
    char16_t text[260] = {};
    (void)Node_GetString(Gadget_Node(item), CHANNEL_ITEM_TITLE, text, 260);
    return text;
  }
  // The item lies somewhere below the cell or is the cell itself. Null means there is no such
  // cell; Title does not check for that, so the waits test Rows > 0 first.
  Gadget* CellItem(int32_t row) {
    Gadget* cell = Grid_GetCell(ListGrid(), 0, row);
    if (!cell) return nullptr;
    TreeNode* found = Tree_FindChild(&cell->Base, nullptr, CLASS_CHANNEL_ITEM, true);
    return found ? Gadget_From(&found->Base) : cell;
  }
  // Searches and waits for the page.
  void Search(const std::u16string& text) {
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_EQ(Node_SetString(Gadget_Node(view_), CHANNEL_VIEW_TEXT_QUERY, text.c_str()), ERR_NONE);
    ASSERT_TRUE(h_->WaitFor([&] { return Idle() && ListGrid()->Rows > 0; }, kTimeoutMs));
  }

  static constexpr FourCC kVideo = VIDEO_CHANNEL_CLASS;
  std::unique_ptr<net_test::FakePeer> peer_;
  Gadget* view_ = nullptr;
  Gadget* list_ = nullptr;
  Gadget* details_ = nullptr;
  // Read from the view, not made here, so the tests never release it.
  Node* channel_ = nullptr;
};

TEST_F(ChannelViewsTest, TheSameClassKeepsTheChannelAndASearchFillsTheGridPageByPage) {
  ASSERT_NO_FATAL_FAILURE(MakeViews());
  // Setting the class the view already has must not replace the channel: the list still holds the
  // old node.
  ASSERT_EQ(Node_Set(Gadget_Node(view_), CHANNEL_VIEW_CLASS, &kVideo, sizeof(kVideo)), ERR_NONE);
  EXPECT_EQ(Node_GetNode(Gadget_Node(view_), CHANNEL_VIEW_CHANNEL), channel_);
  // With CHANNEL_VIEW_AVAILABLE added to the id, the answer is whether the parameter can be used
  // now, not its value.
  EXPECT_EQ(Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_TEXT_QUERY | CHANNEL_VIEW_AVAILABLE), 1);
  EXPECT_NE(Node_SetString(Gadget_Node(view_), CHANNEL_VIEW_TEXT_QUERY, u""), ERR_NONE);

  ASSERT_NO_FATAL_FAILURE(Search(u"clip"));
  const int32_t rows = ListGrid()->Rows;
  EXPECT_EQ(ListGrid()->CurrentRow, 0);
  EXPECT_EQ(Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_RESULTS | CHANNEL_VIEW_AVAILABLE), 1);
  EXPECT_GT(Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_RESULTS), rows);  // more than one page
  const std::u16string first = Title(CellItem(0));
  EXPECT_FALSE(first.empty());
  ASSERT_EQ(Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_NEXT_PAGE | CHANNEL_VIEW_AVAILABLE), 1);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(view_), CHANNEL_VIEW_NEXT_PAGE), ERR_NONE);
  // Idle and Rows > 0 may still hold for the old page right after the event, so the changed first
  // title is what proves the new page.
  ASSERT_TRUE(h_->WaitFor([&] { return Idle() && ListGrid()->Rows > 0 && Title(CellItem(0)) != first; }, kTimeoutMs));
  EXPECT_EQ(Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_PREV_PAGE | CHANNEL_VIEW_AVAILABLE), 1);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(view_), CHANNEL_VIEW_PREV_PAGE), ERR_NONE);
  ASSERT_TRUE(h_->WaitFor([&] { return Idle() && ListGrid()->Rows > 0 && Title(CellItem(0)) == first; }, kTimeoutMs));
}

TEST_F(ChannelViewsTest, RightShowsTheDetailsAndRatingsWithoutScaleAreNotAvailable) {
  ASSERT_NO_FATAL_FAILURE(MakeViews());
  ASSERT_NO_FATAL_FAILURE(Search(u"clip"));
  int views = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  // The listener writes to a local of this test while the details item belongs to the fixture, so
  // it is removed by the same function and data before the test ends.
  Node_AddListener(Gadget_Node(details_), CHANNEL_ITEM_VIEW, count, &views);
  KeyEvent right{KEY_RIGHT, 0, 0};
  // A key up alone does nothing but is taken.
  EXPECT_EQ(Gadget_Vmt(list_)->HandleEvent(list_, UIEV_KEY_UP, reinterpret_cast<intptr_t>(&right), nullptr), ERR_NONE);
  EXPECT_EQ(views, 0);
  EXPECT_EQ(Node_GetNode(Gadget_Node(details_), CHANNEL_ITEM_SRC), nullptr);
  EXPECT_EQ(Gadget_Vmt(list_)->HandleEvent(list_, UIEV_KEY_DOWN, reinterpret_cast<intptr_t>(&right), nullptr), ERR_NONE);
  EXPECT_EQ(views, 1);
  EXPECT_EQ(Title(details_), Title(CellItem(0)));
  Node_RemoveListener(Gadget_Node(details_), CHANNEL_ITEM_VIEW, count, &views);

  // Every entry, page by page: a rating is a percentage where the entry
  // has a scale; without one it is 0 and not available.
  Channel* c = reinterpret_cast<Channel*>(channel_);
  Node* d = Gadget_Node(details_);
  int unrated = 0;
  // At most five pages, fewer when the view says there is no next one.
  for (int page = 0; page < 5; ++page) {
    for (int32_t i = 0; i < c->ResultCount; ++i) {
      ChannelEntry* e = Channel_Vmt(c)->GetEntry(c, i);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(Node_SetNode(d, CHANNEL_ITEM_SRC, &e->Base), ERR_NONE);
      Fraction r{};
      // An entry counts as rated only when the rating can be read and its denominator is not 0.
      const bool rated = Node_Get(&e->Base, CHANNEL_ENTRY_RATING, &r, sizeof(r)) == ERR_NONE && r.Den != 0;
      EXPECT_EQ(Node_GetInt(d, CHANNEL_ITEM_RATING | CHANNEL_VIEW_AVAILABLE), rated) << Narrow(Title(details_));
      // 2/3 gives 200 / 3 = 66, the fraction cut off. The product is made in 64 bits, so a large
      // numerator does not overflow before the division.
      EXPECT_EQ(Node_GetInt(d, CHANNEL_ITEM_RATING), rated ? static_cast<int32_t>(int64_t{r.Num} * 100 / r.Den) : 0);
      unrated += !rated;
    }
    if (!Node_GetInt(Gadget_Node(view_), CHANNEL_VIEW_NEXT_PAGE | CHANNEL_VIEW_AVAILABLE)) break;
    const std::u16string first = Title(CellItem(0));
    ASSERT_EQ(Node_SendEvent(Gadget_Node(view_), CHANNEL_VIEW_NEXT_PAGE), ERR_NONE);
    ASSERT_TRUE(h_->WaitFor([&] { return Idle() && ListGrid()->Rows > 0 && Title(CellItem(0)) != first; }, kTimeoutMs));
  }
  // Without this the loop could pass having met no entry without a scale.
  EXPECT_GT(unrated, 0);
  // A rating of a zero denominator, whoever made it, divides nothing.
  ChannelEntry* e = Channel_Vmt(c)->GetEntry(c, 0);
  ASSERT_NE(e, nullptr);
  // The numerator is not 0, so a result of 0 can come only from the handling of the denominator.
  const Fraction zero{3, 0};
  Node_SetValue(&e->Base, CHANNEL_ENTRY_RATING, TYPE_FRACTION, &zero);
  ASSERT_EQ(Node_SetNode(d, CHANNEL_ITEM_SRC, &e->Base), ERR_NONE);
  EXPECT_EQ(Node_GetInt(d, CHANNEL_ITEM_RATING), 0);
  EXPECT_EQ(Node_GetInt(d, CHANNEL_ITEM_RATING | CHANNEL_VIEW_AVAILABLE), 0);
}

TEST_F(ChannelViewsTest, PlayWithoutAnEntryDoesNothingAndAnEntryBecomesTheList) {
  ASSERT_NO_FATAL_FAILURE(MakeViews());
  // A list of one entry to start from: it must survive a Play without an entry.
  h_->SetList({u"\\none.wav"});
  int opens = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(Gadget_Node(details_), CHANNEL_ITEM_ON_OPEN, count, &opens);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(details_), CHANNEL_ITEM_PLAY), ERR_NONE);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 1);

  ASSERT_NO_FATAL_FAILURE(Search(u"v18"));
  Channel* c = reinterpret_cast<Channel*>(channel_);
  ChannelEntry* v18 = nullptr;
  // Stops at the first entry whose id contains the text; a null entry is passed over.
  for (int32_t i = 0; i < c->ResultCount && !v18; ++i) {
    ChannelEntry* e = Channel_Vmt(c)->GetEntry(c, i);
    if (e && std::u16string(ChannelEntry_Text(e, CHANNEL_ENTRY_ID)).find(u"v18") != std::u16string::npos) v18 = e;
  }
  ASSERT_NE(v18, nullptr);
  ASSERT_EQ(Node_SetNode(Gadget_Node(details_), CHANNEL_ITEM_SRC, &v18->Base), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(details_), CHANNEL_ITEM_PLAY), ERR_NONE);
  EXPECT_EQ(opens, 1);
  // Still 1, not 2: the entry replaced the list instead of joining it. The count alone cannot show
  // that, so the URL is checked too.
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 1);
  char16_t url[MAXPATH] = {};
  ASSERT_EQ(Node_GetString(h_->player(), PLAYER_ITEM_URL, url, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(url), u"vidsvc://v18");
  ASSERT_TRUE(h_->WaitForStop(60000));
  EXPECT_TRUE(h_->Errors().empty());
  Node_RemoveListener(Gadget_Node(details_), CHANNEL_ITEM_ON_OPEN, count, &opens);
}

}  // namespace
}  // namespace libviewtest
