// The Matroska parser's open and close: the EBML header, the Segment's
// top-level elements (found by a linear scan and through SeekHeads, then
// the deferred parse of those the scan did not reach), the first cluster's
// timecode, segment information and the time normalisation; and the
// accessors of what was parsed.
#include <algorithm>

#include "formats/mkv/mkv_internal.h"

namespace {

// --- EBML header ------------------------------------------------------------------

void Ebml_ParseHeader(MkvParser* p, uint64_t size) {
  // A limit is checked when its element turns up; a header that leaves one out passes that check.
  // Any refusal here unwinds through Mkv_ParseFile and fails the open.
  MkvChildren children = Mkv_Children(p, size);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::EBMLReadVersion: {
        const uint64_t v = readUInt(p, e.Size);
        if (v > 1) Mkv_Fail(p, "File requires version %d EBML parser", v);
        break;
      }
      case mkv_id::EBMLMaxIDLength: {
        const uint64_t v = readUInt(p, e.Size);
        if (v > 4) Mkv_Fail(p, "File has identifiers longer than %d", v);
        break;
      }
      case mkv_id::EBMLMaxSizeLength: {
        const uint64_t v = readUInt(p, e.Size);
        if (v > 8) Mkv_Fail(p, "File has integers longer than %d", v);
        break;
      }
      case mkv_id::DocType: {
        char docType[32];
        readString(p, e.Size, docType, sizeof docType);
        if (strcmp(docType, "matroska") != 0) Mkv_Fail(p, "Unsupported DocType: %s", docType);
        break;
      }
      case mkv_id::DocTypeReadVersion: {
        const uint64_t v = readUInt(p, e.Size);
        if (v > 2) Mkv_Fail(p, "File requires version %d Matroska parser", v);
        break;
      }
      case mkv_id::EBMLVersion:
      case mkv_id::DocTypeVersion:
        readUInt(p, e.Size);
        break;
      default:
        break;
    }
  }
}

// --- segment information ----------------------------------------------------------

void ReadUID(MkvParser* p, const MkvElement& e, uint8_t (&uid)[16], const char* error) {
  // uid is a reference to an array, so sizeof gives 16 and not a pointer's size. error must hold
  // one %d, which takes that 16.
  if (e.Size != sizeof uid) Mkv_Fail(p, error, static_cast<int32_t>(sizeof uid));
  Mkv_ReadBytes(p, uid, sizeof uid);
}

void Mkv_ParseInfo(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_INFO;
  MkvFileInfo& info = p->FileInfo;
  // Kept aside until the loop ends, because TimecodeScale may come after Duration in the file.
  int64_t duration = 0;  // 32.32 timecode units
  MkvChildren children = Mkv_Children(p, size);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::TimecodeScale:
        info.TimecodeScale = readUInt(p, e.Size);
        // A zero scale would turn the duration and the cue times into 0, so it fails the open.
        if (info.TimecodeScale == 0) Mkv_Fail(p, "Segment timecode scale is zero");
        break;
      case mkv_id::Duration: duration = readFloat(p, e.Size); break;
      case mkv_id::DateUTC: info.DateUTC = static_cast<int64_t>(readUInt(p, e.Size)); break;
      case mkv_id::Title: Mkv_ReadText(p, e.Size, &info.Title, true); break;
      case mkv_id::MuxingApp: Mkv_ReadText(p, e.Size, &info.MuxingApp, true); break;
      case mkv_id::WritingApp: Mkv_ReadText(p, e.Size, &info.WritingApp, true); break;
      case mkv_id::SegmentFilename: Mkv_ReadText(p, e.Size, &info.SegmentFilename, true); break;
      case mkv_id::PrevFilename: Mkv_ReadText(p, e.Size, &info.PrevFilename, true); break;
      case mkv_id::NextFilename: Mkv_ReadText(p, e.Size, &info.NextFilename, true); break;
      case mkv_id::SegmentUID: ReadUID(p, e, info.SegmentUID, "SegmentUID size is not %d bytes"); break;
      case mkv_id::PrevUID: ReadUID(p, e, info.PrevUID, "PrevUID size is not %d bytes"); break;
      case mkv_id::NextUID: ReadUID(p, e, info.NextUID, "NextUID size is not %d bytes"); break;
      default: break;
    }
  }
  // The 32.32 value times an integer scale, shifted down by 32, gives whole nanoseconds: 5000.5
  // units at scale 1000000 become 5000500000.
  info.Duration = Mkv_MulFixed(duration, static_cast<int64_t>(info.TimecodeScale));
}

// --- first cluster ----------------------------------------------------------------

// Adds the track number and relative timecode of the block at the position
// to the first timecode.
void AddBlockTimecode(MkvParser* p) {
  // The track number is read to get past it; its value does not enter the sum.
  Ebml_ReadVint(p, nullptr);
  uint8_t bytes[2];
  Mkv_ReadBytes(p, bytes, sizeof bytes);
  // Big-endian and signed, so a block may lie before its cluster's timecode: bytes FF FE are -2,
  // and a cluster timecode of 100 gives 98.
  const int16_t relative = static_cast<int16_t>(bytes[0] << 8 | bytes[1]);
  p->FirstTimecode = Mkv_Add(p->FirstTimecode, relative);
}

// Sums the cluster's Timecode and the relative timecode of its first block, then stops looking.
// With no block the cluster's own timecode stands.
void Mkv_ParseFirstCluster(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_CLUSTER;
  p->FirstTimecode = 0;
  MkvChildren children = Mkv_Children(p, size);
  MkvElement e;
  while (children.Step(e)) {
    if (e.Id == mkv_id::Timecode) {
      p->FirstTimecode = Mkv_Add(p->FirstTimecode, static_cast<int64_t>(readUInt(p, e.Size)));
    } else if (e.Id == mkv_id::SimpleBlock) {
      AddBlockTimecode(p);
      break;
    } else if (e.Id == mkv_id::BlockGroup) {
      MkvChildren group = Mkv_Children(p, e);
      MkvElement b;
      bool found = false;
      while (!found && group.Step(b)) {
        if (b.Id == mkv_id::Block) {
          AddBlockTimecode(p);
          found = true;
        }
      }
      // A group without a Block does not end the search; the next Step of the outer walk moves
      // past the group.
      if (found) break;
    }
  }
  // The early breaks leave the position inside a block, so it is moved to the cluster's end
  // whichever way the loop ended.
  Mkv_SkipTo(p, children.End);
}

// --- SeekHead ---------------------------------------------------------------------

void parseSeekEntry(MkvParser* p, const MkvElement& entry) {
  uint64_t id = 0;
  bool hasPosition = false;
  uint64_t position = 0;
  MkvChildren children = Mkv_Children(p, entry);
  MkvElement e;
  while (children.Step(e)) {
    if (e.Id == mkv_id::SeekID) {
      if (e.Size > 4) Mkv_Fail(p, "Invalid ID size in parseSeekEntry: %d\n", e.Size);
      // The id's bytes are read as one integer with their marker bits, which is the form of the
      // mkv_id constants: 15 49 A9 66 becomes 0x1549A966, Info. An entry without SeekID keeps 0
      // and matches no case below.
      id = readUInt(p, e.Size);
    } else if (e.Id == mkv_id::SeekPosition) {
      position = readUInt(p, e.Size);
      hasPosition = true;
    }
  }
  if (!hasPosition) Mkv_Fail(p, "Invalid element position in parseSeekEntry");
  // Seek positions count from the first byte of the Segment's data: with SegmentStart 52, a stored
  // 4096 means 4148 in the input.
  const filepos_t at = Mkv_Offset(p->SegmentStart, position);
  switch (id) {
    case mkv_id::Chapters: p->ChaptersPos = at; break;
    case mkv_id::SeekHead:
      if (++p->SeekHeadLinks > 1) Mkv_Fail(p, "SeekHead contains more than one SeekHead pointer");
      p->NextSeekHeadPos = at;
      break;
    case mkv_id::Tags: p->TagsPos = at; break;
    case mkv_id::Info: p->InfoPos = at; break;
    case mkv_id::Tracks: p->TracksPos = at; break;
    case mkv_id::Attachments: p->AttachmentsPos = at; break;
    case mkv_id::Cues: p->CuesPos = at; break;
    case mkv_id::Cluster:
      // The first Cluster entry wins, while for the other elements a later entry replaces an
      // earlier one.
      if (p->FirstClusterPos == 0) p->FirstClusterPos = at;
      break;
    default: break;
  }
}

void ParseSeekHead(MkvParser* p, uint64_t size) {
  // Both fields describe one SeekHead, so they start afresh here. parseSeekEntry fills them, and
  // FollowSeekHeads reads NextSeekHeadPos to find the next link.
  p->NextSeekHeadPos = 0;
  p->SeekHeadLinks = 0;
  Mkv_EachChild(Mkv_Children(p, size), mkv_id::Seek, [p](const MkvElement& e) { parseSeekEntry(p, e); });
}

// SeekHeads are parsed at most MKV_MAX_SEEKHEADS times in one open and
// never twice at the same position, so SeekHeads naming each other (or
// many naming one large one) cannot keep the open going round.
bool SeekHeadAllowed(const MkvParser* p, filepos_t at) {
  const filepos_t* end = p->SeekHeads + p->SeekHeadCount;
  return p->SeekHeadCount < MKV_MAX_SEEKHEADS && std::find(p->SeekHeads, end, at) == end;
}

// STOP leaves the located elements to Mkv_ParseDeferred. RESUME_HERE scans on from the current
// position, behind the last SeekHead of the chain. RESUME_AFTER_FIRST goes back to just behind the
// SeekHead the scan met.
enum class ScanNext { STOP, RESUME_HERE, RESUME_AFTER_FIRST };

// The SeekHead whose data (size bytes) starts at the position (its id at
// at), then the SeekHeads it links to. Answers where the segment scan goes
// on.
ScanNext FollowSeekHeads(MkvParser* p, filepos_t at, uint64_t size) {
  // This append has no bounds check of its own, so the caller must have asked SeekHeadAllowed
  // first, as the loop below does for each link.
  p->SeekHeads[p->SeekHeadCount++] = at;
  ParseSeekHead(p, size);
  int parsed = 1;
  // True when the chain ended by itself. If the loop breaks off at a refused or wrong link it
  // stays false, because the SeekHead before it did have a link, and the scan then resumes after
  // the first SeekHead.
  bool lastWithoutLink = p->NextSeekHeadPos == 0;
  while (p->NextSeekHeadPos != 0) {
    const filepos_t next = p->NextSeekHeadPos;
    p->NextSeekHeadPos = 0;
    if (!SeekHeadAllowed(p, next)) break;
    Mkv_SeekTo(p, next);
    // The end of the input also ends the chain here: its id of -1 equals no element id.
    if (Ebml_ReadId(p) != mkv_id::SeekHead) break;
    const uint64_t nextSize = Ebml_ReadSize(p);
    p->SeekHeads[p->SeekHeadCount++] = next;
    ParseSeekHead(p, nextSize);
    ++parsed;
    lastWithoutLink = p->NextSeekHeadPos == 0;
  }
  p->NextSeekHeadPos = 0;
  if (lastWithoutLink && p->InfoPos && p->TracksPos && p->CuesPos && p->FirstClusterPos) {
    // All the positions needed are known. Several SeekHeads without a Tags position, with data
    // left behind the last one, are the one case that scans on, so that Tags lying there are still
    // found.
    if (p->TagsPos || parsed == 1 || Mkv_Tell(p) >= p->SegmentEnd) return ScanNext::STOP;
    return ScanNext::RESUME_HERE;
  }
  return ScanNext::RESUME_AFTER_FIRST;
}

// --- segment ----------------------------------------------------------------------

// Parses the top-level element whose data (size bytes) starts at the
// position, by its id; other ids are ignored. Info and the first cluster
// are read once only.
void ParseTopLevel(MkvParser* p, uint32_t id, uint64_t size) {
  // Where the position stands afterwards depends on the element, and an ignored one is left
  // unread, so a caller that goes on must seek by itself.
  switch (id) {
    case mkv_id::Info:
      if (!(p->Seen & MKV_SEEN_INFO)) Mkv_ParseInfo(p, size);
      break;
    case mkv_id::Cluster:
      if (!(p->Seen & MKV_SEEN_CLUSTER)) Mkv_ParseFirstCluster(p, size);
      break;
    case mkv_id::Tracks: Mkv_ParseTracks(p, size); break;
    case mkv_id::Cues: Mkv_ParseCues(p, size); break;
    case mkv_id::Attachments: Mkv_ParseAttachments(p, size); break;
    case mkv_id::Chapters: Mkv_ParseChapters(p, size); break;
    case mkv_id::Tags: Mkv_ParseTags(p, size); break;
    default: break;
  }
}

// Records where each top-level element starts and parses it on the spot, except for SeekHeads,
// which add positions of elements not yet reached. Those are left with their Seen bit clear for
// Mkv_ParseDeferred.
void Mkv_ParseSegment(MkvParser* p) {
  bool stopEarly = true;  // end once Info, Tracks and the first Cluster are located
  while (Mkv_Tell(p) < p->SegmentEnd) {
    const filepos_t at = Mkv_Tell(p);
    const int64_t id = Ebml_ReadId(p);
    if (id < 0) break;  // the input ends inside the segment: what is there is all there is
    const uint64_t size = Ebml_ReadSize(p);
    const filepos_t start = Mkv_Tell(p);
    const filepos_t end = Mkv_Offset(start, size);
    switch (id) {
      case mkv_id::Info: p->InfoPos = at; break;
      case mkv_id::Tracks: p->TracksPos = at; break;
      case mkv_id::Cues: p->CuesPos = at; break;
      case mkv_id::Attachments: p->AttachmentsPos = at; break;
      case mkv_id::Chapters: p->ChaptersPos = at; break;
      case mkv_id::Tags: p->TagsPos = at; break;
      case mkv_id::Cluster:
        // The Seen bit is set when ParseTopLevel reads the cluster below, so later clusters leave
        // the position alone. Until then a scanned cluster replaces a position taken from a
        // SeekHead.
        if (!(p->Seen & MKV_SEEN_CLUSTER)) p->FirstClusterPos = at;
        break;
      default: break;
    }
    if (id == mkv_id::SeekHead) {
      // A linear open does not follow SeekHeads, since that means jumping about in the input. A
      // SeekHead not followed is skipped like an unknown element.
      if (!(p->Flags & MKV_OPEN_LINEAR) && SeekHeadAllowed(p, at)) {
        switch (FollowSeekHeads(p, at, size)) {
          case ScanNext::STOP: return;
          // continue passes over the seek to end, which would go back behind the first SeekHead.
          // The early stop is switched off because its three positions are already known and would
          // end the scan after one more element.
          case ScanNext::RESUME_HERE: stopEarly = false; continue;
          case ScanNext::RESUME_AFTER_FIRST: break;
        }
      }
    } else {
      ParseTopLevel(p, static_cast<uint32_t>(id), size);
    }
    Mkv_SeekTo(p, end);
    // Located is enough, parsed is not required: a SeekHead that names Info, Tracks and a Cluster
    // but no Cues ends the scan right here.
    if (stopEarly && p->InfoPos && p->TracksPos && p->FirstClusterPos) break;
  }
}

// parseContainer: the element at position, parsed by its id.
void parseContainer(MkvParser* p, filepos_t position) {
  // The id found at the position decides what is parsed, not the one the SeekHead promised. If
  // they differ, the expected Seen bit may stay clear, which Mkv_ParseFile checks for Info.
  Mkv_SeekTo(p, position);
  const int64_t id = Ebml_ReadId(p);
  if (id < 0) Mkv_Fail(p, "Unexpected EOF in parseContainer");
  const uint64_t size = Ebml_ReadSize(p);
  ParseTopLevel(p, static_cast<uint32_t>(id), size);
}

void Mkv_ParseDeferred(MkvParser* p) {
  // Pairs the member holding an element's position with the bit that tells it was read; position 0
  // means it was never located.
  struct Pending {
    filepos_t MkvParser::*Position;
    uint32_t Seen;
  };
  static constexpr Pending required[] = {
      {&MkvParser::InfoPos, MKV_SEEN_INFO},
      {&MkvParser::FirstClusterPos, MKV_SEEN_CLUSTER},
      {&MkvParser::TracksPos, MKV_SEEN_TRACKS},
  };
  static constexpr Pending optional[] = {
      {&MkvParser::CuesPos, MKV_SEEN_CUES},
      {&MkvParser::AttachmentsPos, MKV_SEEN_ATTACHMENTS},
      {&MkvParser::ChaptersPos, MKV_SEEN_CHAPTERS},
      {&MkvParser::TagsPos, MKV_SEEN_TAGS},
  };
  // These run outside the recovery point below, so an error in one of them fails the whole open.
  for (const Pending& item : required)
    if (p->*item.Position != 0 && !(p->Seen & item.Seen)) parseContainer(p, p->*item.Position);
  // The optional elements: an error in one abandons the rest, and the file
  // opens with what was parsed so far.
  const bool complete = Mkv_Recover(p, [p] {
    for (const Pending& item : optional)
      if (p->*item.Position != 0 && !(p->Seen & item.Seen)) parseContainer(p, p->*item.Position);
  });
  // Without this the parser would stay in the error state after a successful open, and
  // Ebml_SetTrackMask would do nothing.
  if (!complete) p->Flags &= ~MKV_ERROR_STATE;
}

// --- time normalisation -----------------------------------------------------------

void NormaliseChapters(MkvList<MkvChapter>& chapters, int64_t offset) {
  for (uint32_t i = 0; i < chapters.Count; ++i) {
    MkvChapter& c = chapters.Items[i];
    // A time of 0 is left as it is instead of becoming negative. The other times are shifted but
    // not scaled, as they are in nanoseconds already, unlike cue times.
    if (c.Start != 0) c.Start = Mkv_Sub(c.Start, offset);
    if (c.End != 0) c.End = Mkv_Sub(c.End, offset);
    NormaliseChapters(c.Children, offset);
  }
}

// Moves chapters and cues so that the first block is at time 0. It changes them in place, so it
// must run once, after both the scan and the deferred parse.
void NormaliseTimes(MkvParser* p) {
  const int64_t scale = static_cast<int64_t>(p->FileInfo.TimecodeScale);
  const int64_t offset = Mkv_Mul(scale, p->FirstTimecode);
  NormaliseChapters(p->Chapters, offset);
  for (uint32_t i = 0; i < p->Cues.Count; ++i) {
    MkvCue& cue = p->Cues.Items[i];
    // With scale 1000000 and FirstTimecode 98 the offset is 98000000, so a cue at 1098 becomes
    // 1098000000 - 98000000 = 1000000000, one second.
    cue.Time = Mkv_Sub(Mkv_Mul(cue.Time, scale), offset);
  }
}

// --- open -------------------------------------------------------------------------

void Mkv_ParseFile(MkvParser* p, filepos_t base) {
  int64_t id = Ebml_ReadId(p);
  if (id < 0) Mkv_Fail(p, "Unexpected EOF at start of file");
  // With a base other than 0 the position may be directly at a Segment, which then needs no EBML
  // header before it. From position 0 the header is required.
  if (base == 0 || id != mkv_id::Segment) {
    if (id != mkv_id::EBML) Mkv_Fail(p, "First element in file is not EBML");
    Ebml_ParseHeader(p, Ebml_ReadSize(p));
    id = Ebml_ReadId(p);
    if (id < 0) Mkv_Fail(p, "No segments found in the file");
  }
  while (id != mkv_id::Segment) {
    const uint64_t size = Ebml_ReadSize(p);
    Mkv_SkipTo(p, Mkv_Offset(Mkv_Tell(p), size));
    id = Ebml_ReadId(p);
    if (id < 0) Mkv_Fail(p, "No segments found in the file");
  }

  bool unknown;
  // Ebml_ReadSize would raise on an unknown size, which is allowed for the Segment, so the raw
  // integer is read.
  const uint64_t size = Ebml_ReadVint(p, &unknown);
  p->SegmentStart = Mkv_Tell(p);
  if (!unknown) {
    p->SegmentEnd = Mkv_Offset(p->SegmentStart, size);
  } else {
    const filepos_t fileSize = p->Input->FileSize ? p->Input->FileSize(p->Input) : -1;
    // Without a usable file size the scan has no end position and stops when Ebml_ReadId reports
    // the end of the input.
    p->SegmentEnd = fileSize > 0 ? fileSize : MKV_UNBOUNDED;
  }

  Mkv_ParseSegment(p);
  Mkv_ParseDeferred(p);

  if (!(p->Seen & MKV_SEEN_INFO)) Mkv_Fail(p, "Couldn't find SegmentInfo");
  // With no cluster read, reading starts at the segment's end and so finds no frames;
  // FirstTimecode is still 0.
  if (!(p->Seen & MKV_SEEN_CLUSTER)) p->FirstClusterPos = p->SegmentEnd;
  NormaliseTimes(p);

  ArrayShrink(p, p->Tracks);
  if (p->Tracks.Count > 0) {
    const size_t bytes = sizeof(MkvQueue) * p->Tracks.Count;
    // Allocated once the track count is final, as queues are found by track index. Zeroed heads
    // and tails mean empty queues.
    p->Queues = static_cast<MkvQueue*>(Mkv_Alloc(p, bytes));
    if (p->Queues == nullptr) Mkv_Fail(p, "Ouf of memory");
    memset(p->Queues, 0, bytes);
  }

  // The scan reads near the end of the file, so a linear open goes without it and keeps the
  // duration from Info. Otherwise a positive result replaces that one.
  if (!(p->Flags & MKV_OPEN_LINEAR)) {
    const int64_t duration = Mkv_ScanDuration(p);
    if (duration > 0) p->FileInfo.Duration = duration;
  }

  // Set last, because the duration scan moves the input away from the first cluster.
  p->ClusterTimecode = p->FirstTimecode;
  p->CurrentPos = p->FirstClusterPos;
  Mkv_SeekTo(p, p->CurrentPos);
}

void CopyError(const char* text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // Leaves room for the terminator: "Out of memory" into 8 bytes becomes "Out of " and a zero.
  const size_t n = std::min(strlen(text), size - 1);
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

}  // namespace

MkvParser* Ebml_Open(MkvInput* input, char* errorText, size_t errorSize) {
  return Ebml_OpenEx(input, 0, 0, errorText, errorSize);
}

// On success the caller owns the parser and ends it with Ebml_Close; input must live until then,
// as the parser keeps the pointer. On failure all is released, NULL is returned and the reason
// goes to errorText.
MkvParser* Ebml_OpenEx(MkvInput* input, filepos_t base, uint32_t flags, char* errorText, size_t errorSize) {
  auto* p = static_cast<MkvParser*>(input->Alloc(input, sizeof(MkvParser)));
  if (p == nullptr) {
    CopyError("Out of memory", errorText, errorSize);
    return nullptr;
  }
  // Zero stands for unknown positions, empty lists and no queues, so Ebml_Close can take the
  // parser apart wherever the open failed.
  memset(p, 0, sizeof *p);
  // Other bits are dropped so that a caller cannot set internal ones such as MKV_ERROR_STATE.
  p->Flags = flags & MKV_OPEN_LINEAR;
  p->Input = input;
  // Holds when Info has no TimecodeScale: one unit is then a millisecond.
  p->FileInfo.TimecodeScale = 1000000;
  if (input->Progress) input->Progress(input, 0, 0);
  input->SeekData(input, base, 0);
  if (!Mkv_Recover(p, [p, base] { Mkv_ParseFile(p, base); })) {
    // The text lives inside the parser, so it is copied out before the close frees it.
    CopyError(p->ErrorText, errorText, errorSize);
    Ebml_Close(p);
    return nullptr;
  }
  return p;
}

void Mkv_EmptyQueue(MkvParser* p, uint32_t index) {
  // Queues is allocated near the end of the open, so closing after an earlier failure finds none
  // here.
  if (p->Queues == nullptr || index >= p->Tracks.Count) return;
  while (MkvFrame* frame = Mkv_PopFrame(p, index)) Mkv_FreeFrame(p, frame);
}

void Ebml_Close(MkvParser* p) {
  if (p == nullptr) return;
  // Queued frames are records inside the pools and own their data, so the queues are emptied
  // before the pools are freed.
  for (uint32_t i = 0; i < p->Tracks.Count; ++i) Mkv_EmptyQueue(p, i);
  Mkv_Free(p, p->Queues);
  ArrayFree(p, p->FramePools, [p](MkvFrame* pool) { Mkv_Free(p, pool); });
  Mkv_FreeTracks(p);
  MkvFileInfo& info = p->FileInfo;
  for (char* text : {info.SegmentFilename, info.PrevFilename, info.NextFilename, info.Title, info.MuxingApp,
                     info.WritingApp})
    Mkv_Free(p, text);
  ArrayFree(p, p->Cues);
  Mkv_FreeAttachments(p);
  Mkv_FreeChapters(p);
  Mkv_FreeTags(p);
  MkvInput* input = p->Input;
  // The parser itself goes last, since the calls above reach the input through it. The input stays
  // the caller's.
  input->Free(input, p);
}

// Like the other accessors below, this hands out the parser's own memory, which is valid until
// Ebml_Close.
const MkvFileInfo* Ebml_GetFileInfo(const MkvParser* p) { return &p->FileInfo; }

uint32_t Ebml_GetTrackCount(const MkvParser* p) { return p->Tracks.Count; }

const MkvTrackInfo* Ebml_GetTrackInfo(const MkvParser* p, uint32_t index) {
  return index < p->Tracks.Count ? p->Tracks.Items[index] : nullptr;
}

void Ebml_GetAttachments(const MkvParser* p, const MkvAttachment** attachments, uint32_t* count) {
  *attachments = p->Attachments.Items;
  *count = p->Attachments.Count;
}

void Ebml_GetChapters(const MkvParser* p, const MkvChapter** editions, uint32_t* count) {
  *editions = p->Chapters.Items;
  *count = p->Chapters.Count;
}

void Ebml_GetTags(const MkvParser* p, const MkvTag** tags, uint32_t* count) {
  *tags = p->Tags.Items;
  *count = p->Tags.Count;
}

void Ebml_SetTrackMask(MkvParser* p, uint32_t mask) {
  if (p->Flags & MKV_ERROR_STATE) return;
  p->TrackMask = mask;
  // A set bit marks a track to be ignored, so its waiting frames are dropped: mask 5 empties
  // queues 0 and 2. The mask has 32 bits, so later tracks cannot be masked, and shifting by 32 or
  // more would be undefined.
  for (uint32_t i = 0; i < p->Tracks.Count && i < 32; ++i)
    if (mask & (uint32_t{1} << i)) Mkv_EmptyQueue(p, i);
}
