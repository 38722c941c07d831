// The media-session base FMNG.
#include "engine/graph/format_manager.h"

#include "framework/object/class.h"

bool FormatManager_ReadTag(Node* manager, FourCC tag, int32_t number, char16_t* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  if (!manager || !Node_IsA(manager, FORMAT_MANAGER_CLASS)) return false;
  // The cast is valid only after the class check above, since other nodes have no ReadTag slot in
  // their table.
  const auto* vmt = reinterpret_cast<const FormatManagerVmt*>(manager->Vmt);
  if (!vmt->ReadTag || !vmt->ReadTag(manager, tag, number, out, size)) {
    out[0] = 0;
    return false;
  }
  // Cuts a text that filled the whole buffer; size counts characters, so this is the last element.
  out[size - 1] = 0;
  return true;
}

const MetaEntry g_FormatManagerClass[] = {
    MetaClass(FORMAT_MANAGER_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaVmtSize<FormatManagerVmt>(),
    MetaEnd(FOURCC("NODE")),
};
