// The settings pages PLAB ("Buffering"), AUDI ("Audio") and VIDE
// ("Video"): each shows the player's params that its rows of the player's
// param table name, with the same ids, types and limits, and forwards Get
// and Set to the player. Their labels are the player's texts.
#include <type_traits>

#include "engine/output/output.h"
#include "engine/player/player_internal.h"
#include "framework/context/dump.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

constexpr int32_t kBufferPriority = 10060;
constexpr int32_t kAudioPriority = 10100;
constexpr int32_t kVideoPriority = 10110;

struct PlayerPage {
  Node Base;
  Node* Player;  // taken at start-up; not referenced (the player outlives its pages' use)
};
static_assert(std::is_standard_layout_v<PlayerPage>);

PlayerPage* AsPage(Node* node) { return reinterpret_cast<PlayerPage*>(node); }
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, Node_ClassId(node)); }

// The row of one of the page's params (a choice-list sub-query included).
const ParamRow* PageRow(Node* node, uint32_t id) {
  const ParamRow* row = Player_FindRow(id & ~(PARAM_ENUM_LIST | PARAM_HAS_CHOICES));
  return row && row->Page == Node_ClassId(node) ? row : nullptr;
}

ErrorCode Page_Startup(PlayerPage* page) {
  page->Player = Node_FindSingleton(&page->Base, PLAYER_CLASS);
  return ERR_NONE;
}

ErrorCode Page_Enum(Node* node, Array* outIds) {
  if (const ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  for (const ParamRow& row : Player_ParamRows())
    if (row.Page == Node_ClassId(node) && row.Type && !Array_Append(outIds, &row.Id, sizeof(row.Id), 0))
      return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

ErrorCode Page_Get(Node* node, uint32_t id, void* out, size_t size) {
  if (id == PARAM_DUMP_NODES) return ERR_INVALID_DATA;  // the player's graph is dumped under the player
  Node* player = AsPage(node)->Player;
  if (player && PageRow(node, id)) return Node_Get(player, id, out, size);
  return Inherited(node)->Get(node, id, out, size);
}

ErrorCode Page_Set(Node* node, uint32_t id, const void* data, size_t size) {
  Node* player = AsPage(node)->Player;
  if (player && PageRow(node, id) && !(id >= EVENT_INSTALL && id <= EVENT_SHUTDOWN))
    return Node_Set(player, id, data, size);
  return Inherited(node)->Set(node, id, data, size);
}

uintptr_t Page_Meta(Node* node, uint32_t id, uint32_t kind) {
  const ParamRow* row = PageRow(node, id);
  if (!row || row->Id != id) return Inherited(node)->Meta(node, id, kind);
  if (kind == META_TEXT) {
    Node* player = AsPage(node)->Player;
    return player ? Node_Meta(player, id, kind) : Inherited(node)->Meta(node, id, kind);
  }
  uintptr_t value = Player_RowMeta(Node_Context(node), *row, kind);
  // Without a video output that has a decoder of its own there is nothing
  // to accelerate: the row is not shown.
  if (kind == META_TYPE && id == PLAYER_VOUT_ACCEL) {
    Node* player = AsPage(node)->Player;
    if (!player || !Player_Core(player)->Video.IdctCompanion) value &= ~uintptr_t{TFLAG_SETTING};
  }
  return value;
}

uint32_t Page_FindParam(Node* node, const char16_t* name) {
  if (name && *name)
    for (const ParamRow& row : Player_ParamRows())
      if (row.Page == Node_ClassId(node) && row.Name && Wcs_AsciiIEqual(row.Name, name)) return row.Id;
  return Inherited(node)->FindParam(node, name);
}

}  // namespace

#define PLAYER_PAGE(id, priority, page)                                                                  \
  MetaClass(id), MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE), MetaPriority(priority),     \
      MetaSize<PlayerPage>(), MetaText(CTEXT_PAGE, page), MetaEvent<Page_Startup>(EVENT_STARTUP),     \
      META_METHOD(NodeVmt, Enum, Page_Enum), META_METHOD(NodeVmt, Get, Page_Get),                      \
      META_METHOD(NodeVmt, Set, Page_Set), META_METHOD(NodeVmt, Meta, Page_Meta),                      \
      META_METHOD(NodeVmt, FindParam, Page_FindParam)

const MetaEntry g_PlayerPageClasses[] = {
    PLAYER_PAGE(PLAYER_BUFFER_PAGE, kBufferPriority, u"Buffer"),
    MetaEnd(FOURCC("NODE"), true),
    PLAYER_PAGE(PLAYER_AUDIO_PAGE, kAudioPriority, u"Audio"),
    MetaEnd(FOURCC("NODE"), true),
    PLAYER_PAGE(PLAYER_VIDEO_PAGE, kVideoPriority, u"Video"),
    MetaEnd(FOURCC("NODE")),
};
