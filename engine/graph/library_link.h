// What the player asks of the media library. The library's manager class
// ('DBHS', a singleton) publishes this table as the constant of its param
// LIBRARY_LINK (Node_Meta with META_CONST), so the player reaches the
// library without linking to it; without the class, or with the library
// off, the player keeps its list to itself.
//
// Browser and manager are the library's nodes. Every call takes the
// library's lock itself; Lock and Unlock hold it across several calls (it
// is re-entrant). The player's locks are always taken first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"

struct Stream;

inline constexpr FourCC LIBRARY_HUB_CLASS = FOURCC("DBHS");
inline constexpr uint32_t LIBRARY_LINK = 0x104;  // constant: const LibraryLink*
inline constexpr int32_t LIBRARY_PLAYER_BROWSER = 100;  // the player's browser key

struct LibraryLink {
  // The browser under key, NULL when the library is off (the first call
  // opens the library and hooks the player).
  Node* (*GetBrowser)(Node* manager, int32_t key);
  ErrorCode (*AddPane)(Node* browser, int32_t* outId);
  ErrorCode (*RemovePane)(Node* browser, int32_t paneId);
  // The item of url and start offset (units of 16 ticks; below 0: any),
  // added when absent; -1 for an empty url or a failure.
  int32_t (*FindOrAddItem)(Node* browser, const char16_t* url, int32_t startOffset);
  ErrorCode (*GetItemPath)(Node* browser, int32_t item, char16_t* out, size_t size);
  int (*IsItem)(Node* browser, int32_t item);
  ErrorCode (*GetItemInt)(Node* browser, int32_t item, FourCC column, int32_t* out);
  ErrorCode (*GetItemText)(Node* browser, int32_t item, FourCC column, char16_t* out, size_t size);
  ErrorCode (*SetItemInt)(Node* browser, int32_t item, FourCC column, int32_t value);
  // A playlist file read into the library: the row of its list, -1 when no
  // class of classes (an Array of FourCC) took the stream.
  int32_t (*ImportPlaylist)(Node* manager, const Array* classes, Stream* stream, const char16_t* url,
                            const void* bytes, size_t length, int32_t refresh);
  ErrorCode (*GetPlaylistItems)(Node* browser, int32_t row, Array* outIds);
  // The player's list and its place in the state row.
  ErrorCode (*SetStateList)(Node* browser, const Array* ids);
  ErrorCode (*SetNowPlaying)(Node* browser, int32_t index, int32_t audio, int32_t video, int32_t subtitle,
                             int32_t positionNum, int32_t positionDen);
  void (*Lock)(Node* browser);
  void (*Unlock)(Node* browser);
};
