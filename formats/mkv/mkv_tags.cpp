// Tags of the Matroska parser: each Tag with its targets and its simple
// tags (name, value, language, default flag). Nested simple tags and
// binary values are not kept; a simple tag without a name or a value is
// not listed.
#include "formats/mkv/mkv_internal.h"

namespace {

void FreeSimpleTag(MkvParser* p, MkvSimpleTag& t) {
  Mkv_Free(p, t.Name);
  Mkv_Free(p, t.Value);
  t = {};
}

void FreeTag(MkvParser* p, MkvTag& tag) {
  ArrayFree(p, tag.Targets);
  ArrayFree(p, tag.SimpleTags, [p](MkvSimpleTag& t) { FreeSimpleTag(p, t); });
}

void ParseTargets(MkvParser* p, const MkvElement& element, MkvTag& tag) {
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    uint32_t kind;
    switch (e.Id) {
      case mkv_id::TagTrackUID: kind = MKV_TARGET_TRACK; break;
      case mkv_id::TagChapterUID: kind = MKV_TARGET_CHAPTER; break;
      case mkv_id::TagAttachmentUID: kind = MKV_TARGET_ATTACHMENT; break;
      case mkv_id::TagEditionUID: kind = MKV_TARGET_EDITION; break;
      default: continue;
    }
    const uint64_t uid = readUInt(p, e.Size);
    MkvTagTarget* target = ArrayAlloc(p, tag.Targets);
    target->UID = uid;
    target->Kind = kind;
  }
}

void ParseSimpleTag(MkvParser* p, const MkvElement& element, MkvTag& tag) {
  Mkv_ParseEntry(
      p, tag.SimpleTags,
      [&](MkvSimpleTag& t) {
        MkvChildren children = Mkv_Children(p, element);
        MkvElement e;
        while (children.Step(e)) {
          switch (e.Id) {
            case mkv_id::TagName:
              if (t.Name == nullptr) Mkv_ReadText(p, e.Size, &t.Name, true);
              break;
            case mkv_id::TagString:
              if (t.Value == nullptr) Mkv_ReadText(p, e.Size, &t.Value, true);
              break;
            case mkv_id::TagLanguage: Ebml_ReadLanguage(p, e.Size, t.Language); break;
            case mkv_id::TagDefault: t.Flags = readUInt(p, e.Size) != 0 ? 1 : 0; break;
            default: break;  // nested simple tags, binary values
          }
        }
        return t.Name != nullptr && t.Value != nullptr;
      },
      [p](MkvSimpleTag& t) { FreeSimpleTag(p, t); });
}

void ParseTag(MkvParser* p, const MkvElement& element) {
  MkvTag* tag = ArrayAlloc(p, p->Tags);
  MkvChildren fields = Mkv_Children(p, element);
  MkvElement f;
  while (fields.Step(f)) {
    if (f.Id == mkv_id::Targets)
      ParseTargets(p, f, *tag);
    else if (f.Id == mkv_id::SimpleTag)
      ParseSimpleTag(p, f, *tag);
  }
}

}  // namespace

void Mkv_ParseTags(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_TAGS;
  Mkv_EachChild(Mkv_Children(p, size), mkv_id::Tag, [p](const MkvElement& e) { ParseTag(p, e); });
}

void Mkv_FreeTags(MkvParser* p) {
  ArrayFree(p, p->Tags, [p](MkvTag& tag) { FreeTag(p, tag); });
}
