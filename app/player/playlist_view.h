// The playlist view ('UIPL', element "playlist", below the list view): the
// player's playlist as rows with check boxes. A push plays the row; the
// events Delete, Crop, MoveUp, MoveDown and Sort edit the list. They act on
// the checked rows, or on the current row alone when none is checked.
//
// The edits themselves run on PlaylistRows, which the view implements over
// the player (its item swaps and count), so they can be checked on any
// list.
#pragma once

#include <cstdint>
#include <string>

#include "ui/lists/list_view.h"

inline constexpr FourCC CLASS_PLAYLIST_VIEW = FOURCC("UIPL");

inline constexpr uint32_t PLAYLIST_PARAM_OPEN_MODE = 0x300;  // node: the mode to switch to when a row plays
inline constexpr uint32_t PLAYLIST_PARAM_DELETE = 0x301;
inline constexpr uint32_t PLAYLIST_PARAM_CROP = 0x302;
inline constexpr uint32_t PLAYLIST_PARAM_MOVE_UP = 0x303;
inline constexpr uint32_t PLAYLIST_PARAM_MOVE_DOWN = 0x304;
inline constexpr uint32_t PLAYLIST_PARAM_SORT = 0x305;

// Row styles: the current item stands apart.
inline constexpr uint32_t PLAYLIST_ROW_CURRENT = 0x4D;
inline constexpr uint32_t PLAYLIST_ROW_OTHER = 0x55;

struct PlaylistView {
  ListView Base;
  Node* Player;
  int32_t CurrentItem;  // the player's ListCurr as last seen
  Node* OpenMode;
};

// A list the edits work on.
class PlaylistRows {
 public:
  virtual ~PlaylistRows() = default;
  virtual int32_t Count() = 0;
  virtual bool Checked(int32_t row) = 0;
  virtual void Swap(int32_t a, int32_t b) = 0;
  // False when the row's URL cannot be read.
  virtual bool Url(int32_t row, std::u16string* out) = 0;
  // Drops the rows from count on.
  virtual void Truncate(int32_t count) = 0;
};

// Each answers the current row afterwards (it follows the item it was on).
// Delete removes the marked rows, crop the others.
int32_t PlaylistEdit_Remove(PlaylistRows* rows, int32_t current, bool crop);
int32_t PlaylistEdit_MoveUp(PlaylistRows* rows, int32_t current);
int32_t PlaylistEdit_MoveDown(PlaylistRows* rows, int32_t current);
// By URL, without regard to case.
int32_t PlaylistEdit_Sort(PlaylistRows* rows, int32_t current);

// Switches the window of g to mode when it is set and the current mode
// does not forbid being replaced (NoReplace).
void PlayerUi_SwitchMode(Gadget* g, Node* mode);

// The class block of 'UIPL' (after the list view's).
extern const MetaEntry g_PlaylistViewClass[];
