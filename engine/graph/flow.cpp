/*
 * Shared helpers for nodes that keep a packet format or are walked by their parameters, with the
 * class block that declares the flow parameters. A format is stored by deep copy and read back by
 * shallow copy, so the holder keeps ownership of the extra data.
 */
#include "engine/graph/flow.h"

#include <cstring>

#include "framework/runtime/array.h"

ErrorCode Flow_SetFormat(PacketFormat* held, const void* data, size_t size) {
  if (!data) {
    Packet_FormatClear(held);
    return ERR_NONE;
  }
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  // Copied aside first: the given format may be held itself, or a shallow
  // copy of it whose extra data the clear below would free.
  PacketFormat copy{};
  if (!Packet_FormatCopy(&copy, static_cast<const PacketFormat*>(data))) {
    Packet_FormatClear(&copy);
    return ERR_OUT_OF_MEMORY;
  }
  // The assignment below hands the copy's extra data over to held, so copy must not be cleared
  // afterwards.
  Packet_FormatClear(held);
  *held = copy;
  return ERR_NONE;
}

std::vector<ParamInfo> Flow_ListParams(Node* node) {
  Array params;
  Array_InitOn(&params, nullptr);
  Node_ListParams(node, &params);
  std::vector<ParamInfo> list(Array_Data<ParamInfo>(&params),
                              Array_Data<ParamInfo>(&params) + Array_Count<ParamInfo>(&params));
  // The vector already has its own copies of the entries, so the array can go.
  Array_Free(&params);
  return list;
}

ErrorCode Flow_GetFormat(const PacketFormat* held, void* out, size_t size) {
  if (!out || size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  // A cleared format is also answered with ERR_NONE; callers have to test Type for PACKET_NONE.
  std::memcpy(out, held, sizeof(PacketFormat));
  return ERR_NONE;
}

const MetaEntry g_FlowClasses[] = {
    MetaClass(FLOW_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaName(FLOW_BUFFERED, u"Buffered"),
    MetaType(FLOW_BUFFERED, TYPE_BOOL | TFLAG_READONLY),
    MetaType(FLOW_RESEND, TYPE_EVENT),
    MetaType(FLOW_FLUSH, TYPE_EVENT),
    MetaType(FLOW_OWNER, TYPE_PIN),
    MetaType(FLOW_LOW_DELAY, TYPE_BOOL),
    MetaEnd(FOURCC("NODE")),
};
