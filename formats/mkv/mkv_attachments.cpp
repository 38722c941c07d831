// Attached files of the Matroska parser: name, description, MIME type, UID
// and where the payload lies. The payload itself is never read.
#include "formats/mkv/mkv_internal.h"

namespace {

void FreeAttachment(MkvParser* p, MkvAttachment& a) {
  Mkv_Free(p, a.Name);
  Mkv_Free(p, a.Description);
  Mkv_Free(p, a.MimeType);
  a = {};
}

// Reads an attached file; false when it has no payload.
bool ParseFields(MkvParser* p, const MkvElement& element, MkvAttachment& a) {
  bool hasData = false;
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      // A text that cannot be allocated stays NULL.
      case mkv_id::FileName: Mkv_ReadText(p, e.Size, &a.Name, false); break;
      case mkv_id::FileDescription: Mkv_ReadText(p, e.Size, &a.Description, false); break;
      case mkv_id::FileMimeType: Mkv_ReadText(p, e.Size, &a.MimeType, false); break;
      case mkv_id::FileUID: a.UID = readUInt(p, e.Size); break;
      case mkv_id::FileData:
        a.Position = e.Start;
        a.Length = e.Size;
        hasData = true;
        break;
      default: break;
    }
  }
  return hasData;
}

}  // namespace

void Mkv_ParseAttachments(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_ATTACHMENTS;
  Mkv_EachChild(Mkv_Children(p, size), mkv_id::AttachedFile, [p](const MkvElement& e) {
    Mkv_ParseEntry(
        p, p->Attachments, [p, &e](MkvAttachment& a) { return ParseFields(p, e, a); },
        [p](MkvAttachment& a) { FreeAttachment(p, a); });
  });
}

void Mkv_FreeAttachments(MkvParser* p) {
  ArrayFree(p, p->Attachments, [p](MkvAttachment& a) { FreeAttachment(p, a); });
}
