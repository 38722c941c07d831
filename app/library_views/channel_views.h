// The channel views of the skin: "Channel" ('UICH', binds the skin to one
// channel class: sections, text query, paging, sort order, busy states,
// logo and result count), "ChannelsList" ('UIHM', a grid of one cell per
// entry of the current page) and "channel_item" ('UICM', one entry's
// fields for the skin; plays it).
//
// UI thread only.
#pragma once

#include <cstdint>

#include "framework/object/param_ref.h"
#include "ui/lists/grid.h"

inline constexpr FourCC CLASS_CHANNEL_VIEW = FOURCC("UICH");
inline constexpr FourCC CLASS_CHANNELS_LIST = FOURCC("UIHM");
inline constexpr FourCC CLASS_CHANNEL_ITEM = FOURCC("UICM");

// Availability of a param: the answer to id | this.
inline constexpr uint32_t CHANNEL_VIEW_AVAILABLE = 0x40000;

// ChannelView.
inline constexpr uint32_t CHANNEL_VIEW_CLASS = 0x100;         // FOURCC, set only
inline constexpr uint32_t CHANNEL_VIEW_CHANNEL = 0x101;       // node 'CHAN', read only
inline constexpr uint32_t CHANNEL_VIEW_SECTION = 0x102;       // enum
inline constexpr uint32_t CHANNEL_VIEW_QUERY_BUSY = 0x103;    // bool
inline constexpr uint32_t CHANNEL_VIEW_SECTION_BUSY = 0x104;  // bool
inline constexpr uint32_t CHANNEL_VIEW_TEXT_QUERY = 0x105;    // string
inline constexpr uint32_t CHANNEL_VIEW_ON_QUERY = 0x106;      // expression
inline constexpr uint32_t CHANNEL_VIEW_LOGO = 0x107;          // string, read only
inline constexpr uint32_t CHANNEL_VIEW_ICON = 0x108;          // string, read only
inline constexpr uint32_t CHANNEL_VIEW_RESULTS = 0x109;       // int, read only
inline constexpr uint32_t CHANNEL_VIEW_NEXT_PAGE = 0x10a;     // event
inline constexpr uint32_t CHANNEL_VIEW_PREV_PAGE = 0x10b;     // event
inline constexpr uint32_t CHANNEL_VIEW_SORT = 0x10c;          // enum

// ChannelItem.
inline constexpr uint32_t CHANNEL_ITEM_SRC = 0x200;          // node 'CHEN'
inline constexpr uint32_t CHANNEL_ITEM_SELECTED = 0x201;     // bool
inline constexpr uint32_t CHANNEL_ITEM_VIEW = 0x202;         // event
inline constexpr uint32_t CHANNEL_ITEM_VIEW_ACTION = 0x203;  // param reference
inline constexpr uint32_t CHANNEL_ITEM_PLAY = 0x204;         // event
inline constexpr uint32_t CHANNEL_ITEM_OPEN_MODE = 0x205;    // node 'UIMD'
inline constexpr uint32_t CHANNEL_ITEM_ON_OPEN = 0x208;      // expression
inline constexpr uint32_t CHANNEL_ITEM_TITLE = 0x210;        // 0x210..0x21a: the entry's fields, read only
inline constexpr uint32_t CHANNEL_ITEM_DATE = 0x214;
inline constexpr uint32_t CHANNEL_ITEM_RATING = 0x215;
inline constexpr uint32_t CHANNEL_ITEM_PLAYABLE = 0x21a;

// ChannelsList.
inline constexpr uint32_t CHANNELS_LIST_CHANNEL = 0x300;        // node 'CHAN'
inline constexpr uint32_t CHANNELS_LIST_ITEM_TEMPLATE = 0x301;  // node 'UITE'
inline constexpr uint32_t CHANNELS_LIST_VIEW_DST = 0x303;       // node 'UICM'
inline constexpr uint32_t CHANNELS_LIST_VIEW = 0x304;           // node 'UICM', set only
inline constexpr uint32_t CHANNELS_LIST_VIEW_ACTION = 0x305;    // param reference

struct ChannelView {
  Gadget Base;
  Node* Channel;
  int32_t Section;      // -1 none
  int32_t QueryBusy;    // copies of the channel's
  int32_t SectionBusy;
};

struct ChannelItem {
  Gadget Base;
  Node* Src;
  int32_t Selected;
  ParamRef ViewAction;
  Node* OpenMode;
};

struct ChannelsList {
  Grid Base;
  Node* Channel;
  Node* ItemTemplate;
  Node* ViewDst;
  ParamRef ViewAction;
};

static_assert(std::is_standard_layout_v<ChannelView> && std::is_standard_layout_v<ChannelItem> &&
              std::is_standard_layout_v<ChannelsList>);

// The class blocks of 'UICH', 'UICM' and 'UIHM'.
extern const MetaEntry g_ChannelViewClasses[];
