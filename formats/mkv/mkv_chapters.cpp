// Chapters of the Matroska parser: editions holding chapter atoms, which
// nest (at most MKV_MAX_CHAPTER_DEPTH deep), with their displays, tracks
// and processes. Displays without a string, commands without data and
// processes without commands are not listed.
#include "formats/mkv/mkv_internal.h"

namespace {

// Clearing the entry after the free leaves no pointer to released text, both when a whole list is
// freed and when ParseDisplay gives up an entry.
void FreeDisplay(MkvParser* p, MkvChapterDisplay& d) {
  Mkv_Free(p, d.String);
  d = {};
}

void FreeCommand(MkvParser* p, MkvChapterCommand& command) {
  Mkv_Free(p, command.Data);
  command = {};
}

// Each command owns a data buffer, so the commands array is freed with a callback per command;
// without it only the array itself would go.
void FreeProcess(MkvParser* p, MkvChapterProcess& process) {
  Mkv_Free(p, process.Private);
  ArrayFree(p, process.Commands, [p](MkvChapterCommand& command) { FreeCommand(p, command); });
  process = {};
}

// Works for editions too, since they are stored as MkvChapter. It recurses through Children, and
// the depth check in Mkv_ParseChapterAtom bounds that recursion. Tracks holds plain numbers and
// needs no callback.
void FreeChapter(MkvParser* p, MkvChapter& c) {
  ArrayFree(p, c.Tracks);
  ArrayFree(p, c.Displays, [p](MkvChapterDisplay& d) { FreeDisplay(p, d); });
  ArrayFree(p, c.Processes, [p](MkvChapterProcess& process) { FreeProcess(p, process); });
  ArrayFree(p, c.Children, [p](MkvChapter& child) { FreeChapter(p, child); });
  c = {};
}

// The first lambda fills the new entry and answers whether it is worth listing; the second
// releases what an entry holds.
void ParseDisplay(MkvParser* p, const MkvElement& element, MkvChapter& c) {
  Mkv_ParseEntry(
      p, c.Displays,
      [&](MkvChapterDisplay& d) {
        MkvChildren children = Mkv_Children(p, element);
        MkvElement e;
        while (children.Step(e)) {
          // The null test makes the first string win; Mkv_ReadText would otherwise free it and
          // store the later one. A child that is not read here is skipped by the next Step.
          if (e.Id == mkv_id::ChapString && d.String == nullptr)
            Mkv_ReadText(p, e.Size, &d.String, true);
          else if (e.Id == mkv_id::ChapLanguage)
            Ebml_ReadLanguage(p, e.Size, d.Language);
          else if (e.Id == mkv_id::ChapCountry)
            Ebml_ReadLanguage(p, e.Size, d.Country);
        }
        // An empty ChapString still counts: Mkv_ReadText allocates one byte for the terminator, so
        // the pointer is set.
        return d.String != nullptr;
      },
      [p](MkvChapterDisplay& d) { FreeDisplay(p, d); });
}

// The test for null Data matters for ownership: Mkv_ReadData overwrites its slot without freeing
// it, so a second data element would leak the first buffer.
void ParseCommand(MkvParser* p, const MkvElement& element, MkvChapterProcess& process) {
  Mkv_ParseEntry(
      p, process.Commands,
      [&](MkvChapterCommand& command) {
        MkvChildren children = Mkv_Children(p, element);
        MkvElement e;
        while (children.Step(e)) {
          // Only the low 32 bits of the time are kept.
          if (e.Id == mkv_id::ChapProcessTime)
            command.Time = static_cast<uint32_t>(readUInt(p, e.Size));
          else if (e.Id == mkv_id::ChapProcessData && command.Data == nullptr)
            Mkv_ReadData(p, e.Size, &command.Data, &command.DataLength);
        }
        return command.Data != nullptr;
      },
      [p](MkvChapterCommand& command) { FreeCommand(p, command); });
}

void ParseProcess(MkvParser* p, const MkvElement& element, MkvChapter& c) {
  Mkv_ParseEntry(
      p, c.Processes,
      [&](MkvChapterProcess& process) {
        MkvChildren children = Mkv_Children(p, element);
        MkvElement e;
        while (children.Step(e)) {
          if (e.Id == mkv_id::ChapProcessCodecID)
            process.CodecID = static_cast<uint32_t>(readUInt(p, e.Size));
          else if (e.Id == mkv_id::ChapProcessPrivate && process.Private == nullptr)
            Mkv_ReadData(p, e.Size, &process.Private, &process.PrivateLength);
          else if (e.Id == mkv_id::ChapProcessCommand)
            ParseCommand(p, e, process);
        }
        ArrayShrink(p, process.Commands);
        // A process with just a codec ID or private data answers false here and is not listed.
        return process.Commands.Count > 0;
      },
      [p](MkvChapterProcess& process) { FreeProcess(p, process); });
}

// Writes the flag both ways, so the last element of a kind decides and an absent one leaves the
// default. An element of size 0 reads as 0 and clears the flag.
void SetFlag(MkvParser* p, const MkvElement& e, uint32_t& flags, uint32_t flag) {
  flags = readUInt(p, e.Size) != 0 ? flags | flag : flags & ~flag;
}

// The chapter atom element appended to parent's children; depth 1 for the
// chapters of an edition.
void Mkv_ParseChapterAtom(MkvParser* p, const MkvElement& element, MkvChapter& parent, int depth) {
  // Checked before anything is allocated; it limits the stack used by parsing and, later, by
  // FreeChapter.
  if (depth > MKV_MAX_CHAPTER_DEPTH) Mkv_Fail(p, "Chapters are nested more than %d deep", MKV_MAX_CHAPTER_DEPTH);
  // The entry belongs to the parent from here on, so a failure further down leaves it where
  // Mkv_FreeChapters finds it. The pointer stays valid through the loop because nested atoms grow
  // c->Children and not parent.Children.
  MkvChapter* c = ArrayAlloc(p, parent.Children);
  // A chapter counts as enabled unless a ChapterFlagEnabled of 0 clears the bit.
  c->Flags = MKV_CHAPTER_ENABLED;
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::ChapterUID: c->UID = readUInt(p, e.Size); break;
      case mkv_id::ChapterTimeStart: c->Start = static_cast<int64_t>(readUInt(p, e.Size)); break;
      case mkv_id::ChapterTimeEnd: c->End = static_cast<int64_t>(readUInt(p, e.Size)); break;
      case mkv_id::ChapterFlagHidden: SetFlag(p, e, c->Flags, MKV_CHAPTER_HIDDEN); break;
      case mkv_id::ChapterFlagEnabled: SetFlag(p, e, c->Flags, MKV_CHAPTER_ENABLED); break;
      case mkv_id::ChapterSegmentUID:
        // A UID of another length is ignored and the field stays zero.
        if (e.Size == sizeof c->SegmentUID) Mkv_ReadBytes(p, c->SegmentUID, sizeof c->SegmentUID);
        break;
      case mkv_id::ChapterTrack:
        Mkv_EachChild(Mkv_Children(p, e), mkv_id::ChapterTrackNumber, [p, c](const MkvElement& t) {
          // Read before the entry is made, so a number that fails to parse adds no empty track.
          const uint64_t number = readUInt(p, t.Size);
          *ArrayAlloc(p, c->Tracks) = number;
        });
        break;
      case mkv_id::ChapterDisplay: ParseDisplay(p, e, *c); break;
      case mkv_id::ChapProcess: ParseProcess(p, e, *c); break;
      case mkv_id::ChapterAtom: Mkv_ParseChapterAtom(p, e, *c, depth + 1); break;
      default: break;
    }
  }
  // Nothing is appended after the loop, so the spare room from doubling can go: five tracks sit in
  // a capacity of eight until this point.
  ArrayShrink(p, c->Tracks);
  ArrayShrink(p, c->Displays);
  ArrayShrink(p, c->Children);
  ArrayShrink(p, c->Processes);
}

// An edition is an MkvChapter whose Children are its top-level chapters. Unlike a chapter, it
// starts with no flags set.
void ParseEdition(MkvParser* p, const MkvElement& element) {
  MkvChapter* edition = ArrayAlloc(p, p->Chapters);
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::EditionUID: edition->UID = readUInt(p, e.Size); break;
      case mkv_id::EditionFlagHidden: SetFlag(p, e, edition->Flags, MKV_CHAPTER_HIDDEN); break;
      case mkv_id::EditionFlagDefault: SetFlag(p, e, edition->Flags, MKV_CHAPTER_DEFAULT_EDITION); break;
      case mkv_id::EditionFlagOrdered: SetFlag(p, e, edition->Flags, MKV_CHAPTER_ORDERED_EDITION); break;
      case mkv_id::ChapterAtom: Mkv_ParseChapterAtom(p, e, *edition, 1); break;
      default: break;
    }
  }
}

}  // namespace

// Editions are appended to p->Chapters, so a second call adds to the list and does not replace it.
void Mkv_ParseChapters(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_CHAPTERS;
  Mkv_EachChild(Mkv_Children(p, size), mkv_id::EditionEntry, [p](const MkvElement& e) { ParseEdition(p, e); });
}

void Mkv_FreeChapters(MkvParser* p) {
  ArrayFree(p, p->Chapters, [p](MkvChapter& c) { FreeChapter(p, c); });
}
