// The playlist view and the edits of the list.
#include "app/player/playlist_view.h"

#include <vector>

#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "framework/text/wcs.h"
#include "ui/gadget/window_base.h"

namespace {

// Which rows the edits act on: the checked ones, else the current one.
class Marks {
 public:
  // The scan stops at the first checked row, and its answer is fixed for the life of the object:
  // an edit that moves rows cannot switch between checked rows and current row halfway. The
  // current row is held by pointer instead, so without checks the mark follows it as the edit
  // updates its variable.
  Marks(PlaylistRows* rows, const int32_t* current) : rows_(rows), current_(current) {
    for (int32_t i = 0; i < rows->Count() && !any_; ++i) any_ = rows->Checked(i);
  }
  bool operator()(int32_t row) const { return any_ ? rows_->Checked(row) : row == *current_; }

 private:
  PlaylistRows* rows_;
  const int32_t* current_;
  bool any_ = false;
};

// Swaps two neighbouring rows; the current row stays on its item.
void SwapFollowing(PlaylistRows* rows, int32_t a, int32_t b, int32_t* current) {
  // The current row is compared after the swap but against the old positions, so an item on a ends
  // at b and the other way round; a current row elsewhere is untouched.
  rows->Swap(a, b);
  if (*current == a)
    *current = b;
  else if (*current == b)
    *current = a;
}

}  // namespace

int32_t PlaylistEdit_Remove(PlaylistRows* rows, int32_t current, bool crop) {
  int32_t count = rows->Count();
  // Marks read before anything moves: a removal only shifts later rows,
  // which were already walked.
  const Marks marked(rows, &current);
  // Comparing with crop flips the choice: delete takes the rows where the mark is true, crop those
  // where it is false.
  std::vector<bool> remove(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) remove[static_cast<size_t>(i)] = marked(i) != crop;
  // Walking from the end keeps the indexes still to be visited valid. With five rows, 1 and 3
  // checked and 3 current, row 3 is swapped to the end first, then row 1 behind the remaining
  // rows; the old rows 0, 2 and 4 are left in order.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (!remove[static_cast<size_t>(i)]) continue;
    for (int32_t j = i; j + 1 < count; ++j) rows->Swap(j, j + 1);
    --count;
    // A current row behind the removed one moves up with its item. If the current row itself goes,
    // the index stays and now names the item that followed, or steps back when it was the last;
    // removing the single remaining row gives -1.
    if (current > i || current >= count) --current;
  }
  // The swaps leave the list at its full length with the removed rows at its tail, so one cut
  // finishes the job. Nothing is written when no row was removed.
  if (count != rows->Count()) rows->Truncate(count);
  return current;
}

int32_t PlaylistEdit_MoveUp(PlaylistRows* rows, int32_t current) {
  const Marks marked(rows, &current);
  // Ascending order moves a marked row by one place: with current row 2, the swap puts it at 1 and
  // the next test looks at row 3. Descending order would meet it again and carry it to the top.
  // Row 0 has nowhere to go, so the tests begin at row 1.
  for (int32_t i = 0; i + 1 < rows->Count(); ++i)
    if (marked(i + 1)) SwapFollowing(rows, i + 1, i, &current);
  return current;
}

int32_t PlaylistEdit_MoveDown(PlaylistRows* rows, int32_t current) {
  const Marks marked(rows, &current);
  // Descending for the same reason as MoveUp ascends: after row 1 has moved to 2, the next test is
  // row 0, not row 2. The last row is not tested, as it has no row below it.
  for (int32_t i = rows->Count() - 2; i >= 0; --i)
    if (marked(i)) SwapFollowing(rows, i, i + 1, &current);
  return current;
}

int32_t PlaylistEdit_Sort(PlaylistRows* rows, int32_t current) {
  // Neighbours are swapped in repeated passes until one pass changes nothing, whatever rows are
  // checked. The comparison must stay strict: equal URLs keep their order, and swapping them would
  // keep the loop running for ever. A row whose URL cannot be read is not swapped, so it stays put
  // and other rows do not sort past it.
  for (bool swapped = true; swapped;) {
    swapped = false;
    std::u16string a, b;
    for (int32_t i = 0; i + 1 < rows->Count(); ++i)
      if (rows->Url(i, &a) && rows->Url(i + 1, &b) && Wcs_ICompare(a.c_str(), b.c_str()) > 0) {
        SwapFollowing(rows, i, i + 1, &current);
        swapped = true;
      }
  }
  return current;
}

void PlayerUi_SwitchMode(Gadget* g, Node* mode) {
  Gadget* window = g ? Gadget_GetWindow(g) : nullptr;
  if (!mode || !window) return;
  Node* now = Node_GetNode(Gadget_Node(window), WINDOW_PARAM_MODE);
  // A window that has no mode yet takes the new one without this test.
  if (now && Node_GetInt(now, MODE_PARAM_NO_REPLACE)) return;
  (void)Node_SetNode(Gadget_Node(window), WINDOW_PARAM_MODE, mode);
}

namespace {

// These casts hold only while Base stays the first field of PlaylistView.
PlaylistView* AsView(ListView* l) { return reinterpret_cast<PlaylistView*>(l); }
PlaylistView* AsView(Gadget* g) { return reinterpret_cast<PlaylistView*>(g); }

// The player's list as the edits see it.
class PlayerRows : public PlaylistRows {
 public:
  explicit PlayerRows(Node* player) : player_(player) {}
  int32_t Count() override { return Node_GetInt(player_, PLAYER_LIST_COUNT); }
  bool Checked(int32_t row) override {
    // Per-item parameters are addressed as a base id plus the row number; SetChecked writes the
    // same one, so the boxes in the view are the marks the edits use.
    return Node_GetInt(player_, PLAYER_ITEM_USER + static_cast<uint32_t>(row)) != 0;
  }
  void Swap(int32_t a, int32_t b) override {
    reinterpret_cast<const PlayerVmt*>(player_->Vmt)->SwapListItems(player_, a, b);
  }
  bool Url(int32_t row, std::u16string* out) override {
    char16_t url[MAXPATH];
    // On failure out keeps its old text, so callers must look at the result before using it.
    if (Node_GetString(player_, PLAYER_ITEM_URL + static_cast<uint32_t>(row), url, MAXPATH) != ERR_NONE)
      return false;
    out->assign(url);
    return true;
  }
  void Truncate(int32_t count) override { (void)Node_SetInt(player_, PLAYER_LIST_COUNT, count); }

 private:
  Node* player_;
};

using Edit = int32_t (*)(PlaylistRows* rows, int32_t current);

ErrorCode RunEdit(PlaylistView* v, Edit edit) {
  PlayerRows rows(v->Player);
  // The edits start from the list view's selected row, not from CurrentItem, which is the player's
  // item. The selection is set again afterwards because the edit may have moved its item or
  // removed it.
  const int32_t current = edit(&rows, v->Base.Current);
  List_SetCurrentRow(&v->Base, current, true);
  return ERR_NONE;
}
ErrorCode Delete(PlaylistView* v) {
  // Edit is a plain function pointer, so this lambda must stay without captures; it exists to bind
  // the crop flag.
  return RunEdit(v, [](PlaylistRows* r, int32_t c) { return PlaylistEdit_Remove(r, c, false); });
}
ErrorCode Crop(PlaylistView* v) {
  return RunEdit(v, [](PlaylistRows* r, int32_t c) { return PlaylistEdit_Remove(r, c, true); });
}
ErrorCode MoveUp(PlaylistView* v) { return RunEdit(v, PlaylistEdit_MoveUp); }
ErrorCode MoveDown(PlaylistView* v) { return RunEdit(v, PlaylistEdit_MoveDown); }
ErrorCode Sort(PlaylistView* v) { return RunEdit(v, PlaylistEdit_Sort); }

ErrorCode Create(PlaylistView* v) {
  v->Player = Node_FindSingleton(ListView_Node(&v->Base), PLAYER_CLASS);
  // The other functions use Player without a test, so creation has to fail here when there is
  // none.
  if (!v->Player) return ERR_INVALID_DATA;
  v->Base.Multiple = 1;
  v->Base.NoLeftToggle = 1;
  // No row has index -1, so GetRowStyle marks none as current until the player has been read.
  v->CurrentItem = -1;
  return ERR_NONE;
}

int OnList(void* data) {
  auto* v = static_cast<PlaylistView*>(data);
  const int32_t count = Node_GetInt(v->Player, PLAYER_LIST_COUNT);
  // A changed list can put the player's item at another index, so it is read again along with the
  // row count.
  v->CurrentItem = Node_GetInt(v->Player, PLAYER_LIST_CURR);
  (void)Node_SetInt(ListView_Node(&v->Base), LIST_PARAM_ROWS, count);
  return 0;
}

int OnCurrent(void* data) {
  auto* v = static_cast<PlaylistView*>(data);
  const int32_t current = Node_GetInt(v->Player, PLAYER_LIST_CURR);
  // The repaint is requested only when the index differs from the one last seen; GetRowStyle then
  // picks the new row's style.
  if (current != v->CurrentItem) {
    v->CurrentItem = current;
    Gadget_Invalidate(ListView_Gadget(&v->Base), nullptr);
  }
  return 0;
}

const GadgetVmt* Inherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_PLAYLIST_VIEW));
}

void Activate(Gadget* g) {
  PlaylistView* v = AsView(g);
  Inherited(g)->Activate(g);
  Node_AddListener(v->Player, PLAYER_LIST_POS, OnCurrent, v);
  // This one also runs OnList at once, which fills the row count and CurrentItem. The selection
  // below depends on both, so it has to come after.
  Node_AddListenerAndCall(v->Player, PLAYER_LIST_CHANGED, OnList, v);
  List_SetCurrentRow(&v->Base, v->CurrentItem, true);
}

void Deactivate(Gadget* g) {
  PlaylistView* v = AsView(g);
  // Removal names the same callback and data pointer as Activate did; the two must be changed
  // together.
  Node_RemoveListener(v->Player, PLAYER_LIST_POS, OnCurrent, v);
  Node_RemoveListener(v->Player, PLAYER_LIST_CHANGED, OnList, v);
  Inherited(g)->Deactivate(g);
}

Gadget* GetCell(ListView* l, int32_t row, int32_t, char16_t* text, size_t size) {
  // A failed read yields an empty string rather than whatever the caller's buffer held. The column
  // is ignored, since a row has a single text.
  if (text && size &&
      Node_GetString(AsView(l)->Player, PLAYER_ITEM_DISPLAY + static_cast<uint32_t>(row), text, size) != ERR_NONE)
    text[0] = 0;
  return nullptr;
}

void PushRow(ListView* l, int32_t row) {
  PlaylistView* v = AsView(l);
  (void)Node_SetInt(v->Player, PLAYER_LIST_CURR, row);
  (void)Node_SetInt(v->Player, PLAYER_PLAY_WHEN_OPEN, 1);  // plays once open
  // The item is chosen and set to play before the window changes mode. With OpenMode unset the row
  // still plays and the window stays as it is.
  PlayerUi_SwitchMode(ListView_Gadget(l), v->OpenMode);
}

uint32_t GetRowStyle(ListView* l, int32_t row) {
  return row == AsView(l)->CurrentItem ? PLAYLIST_ROW_CURRENT : PLAYLIST_ROW_OTHER;
}

bool IsChecked(ListView* l, int32_t row) {
  return Node_GetInt(AsView(l)->Player, PLAYER_ITEM_USER + static_cast<uint32_t>(row)) != 0;
}

void SetChecked(ListView* l, int32_t row, bool checked) {
  (void)Node_SetInt(AsView(l)->Player, PLAYER_ITEM_USER + static_cast<uint32_t>(row), checked ? 1 : 0);
}

}  // namespace

#define PLAYLIST_EVENT(id, name, fn) MetaName((id), (name)), MetaType((id), TYPE_EVENT), MetaEvent<fn>(id)

const MetaEntry g_PlaylistViewClass[] = {
    MetaClass(CLASS_PLAYLIST_VIEW),
    MetaSize<PlaylistView>(),
    MetaText(CTEXT_NAME, u"playlist"),
    MetaCreate<Create>(),
    MetaName(PLAYLIST_PARAM_OPEN_MODE, u"OpenMode"),
    MetaType(PLAYLIST_PARAM_OPEN_MODE, TYPE_NODE),
    META_STORE(PLAYLIST_PARAM_OPEN_MODE, TYPE_NODE, PlaylistView, OpenMode),
    PLAYLIST_EVENT(PLAYLIST_PARAM_DELETE, u"Delete", Delete),
    PLAYLIST_EVENT(PLAYLIST_PARAM_CROP, u"Crop", Crop),
    PLAYLIST_EVENT(PLAYLIST_PARAM_MOVE_UP, u"MoveUp", MoveUp),
    PLAYLIST_EVENT(PLAYLIST_PARAM_MOVE_DOWN, u"MoveDown", MoveDown),
    PLAYLIST_EVENT(PLAYLIST_PARAM_SORT, u"Sort", Sort),
    META_METHOD(GadgetVmt, Activate, Activate),
    META_METHOD(GadgetVmt, Deactivate, Deactivate),
    META_METHOD(ListViewVmt, GetCell, GetCell),
    META_METHOD(ListViewVmt, PushRow, PushRow),
    META_METHOD(ListViewVmt, GetRowStyle, GetRowStyle),
    META_METHOD(ListViewVmt, IsChecked, IsChecked),
    META_METHOD(ListViewVmt, SetChecked, SetChecked),
    MetaEnd(CLASS_LIST_VIEW),
};
