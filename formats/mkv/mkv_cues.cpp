// The cue index of the Matroska parser: one entry per CuePoint, sorted by
// time, starting at the first cluster. A damaged Cues element leaves the
// index empty and the file opens without it (seeking then samples the
// file).
#include <algorithm>

#include "formats/mkv/mkv_internal.h"

namespace {

// Values a CuePoint does not give carry over from the previous one; the
// first starts them at 0.
struct CueState {
  uint64_t Time;
  uint64_t Position;
  uint64_t Block;
  uint8_t Track;
};

void ParseTrackPositions(MkvParser* p, const MkvElement& element, CueState& cue) {
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::CueTrack: {
        const uint64_t track = readUInt(p, e.Size);
        if (track > 255) Mkv_Fail(p, "CueTrack points to an invalid track: %d", track);
        cue.Track = static_cast<uint8_t>(track);
        break;
      }
      case mkv_id::CueClusterPosition: cue.Position = readUInt(p, e.Size); break;
      case mkv_id::CueBlockNumber: cue.Block = readUInt(p, e.Size); break;
      case mkv_id::CueCodecState: readUInt(p, e.Size); break;
      case mkv_id::CueReference: {
        MkvChildren reference = Mkv_Children(p, e);
        MkvElement r;
        while (reference.Step(r))
          if (r.Id == mkv_id::CueRefTime || r.Id == mkv_id::CueRefCluster || r.Id == mkv_id::CueRefNumber ||
              r.Id == mkv_id::CueRefCodecState)
            readUInt(p, r.Size);
        break;
      }
      default: break;
    }
  }
}

void AddCue(MkvParser* p, const CueState& state) {
  if (p->Cues.Count == 0 && (p->Seen & MKV_SEEN_CLUSTER)) {
    // The index always starts at the first cluster. (Before the first
    // cluster is read its timecode is not known: no entry is made then.)
    const uint64_t firstCluster = static_cast<uint64_t>(Mkv_Sub(p->FirstClusterPos, p->SegmentStart));
    if (firstCluster != state.Position) {
      MkvCue* first = ArrayAlloc(p, p->Cues);
      first->Time = p->FirstTimecode;
      first->Position = firstCluster;
    }
  }
  MkvCue* cue = ArrayAlloc(p, p->Cues);
  cue->Time = static_cast<int64_t>(state.Time);
  cue->Position = state.Position;
  cue->Block = state.Block;
  cue->Track = state.Track;
}

void ParseCuePoints(MkvParser* p, uint64_t size) {
  CueState state{};
  MkvChildren points = Mkv_Children(p, size);
  MkvElement point;
  while (points.Step(point)) {
    if (point.Id != mkv_id::CuePoint) continue;
    MkvChildren children = Mkv_Children(p, point);
    MkvElement e;
    while (children.Step(e)) {
      if (e.Id == mkv_id::CueTime)
        state.Time = readUInt(p, e.Size);
      else if (e.Id == mkv_id::CueTrackPositions)
        ParseTrackPositions(p, e, state);
    }
    AddCue(p, state);
  }
  ArrayShrink(p, p->Cues);
  // Ordered by time as unsigned values; equal times keep their file order.
  std::stable_sort(p->Cues.Items, p->Cues.Items + p->Cues.Count, [](const MkvCue& a, const MkvCue& b) {
    return static_cast<uint64_t>(a.Time) < static_cast<uint64_t>(b.Time);
  });
}

}  // namespace

void Mkv_ParseCues(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_CUES;
  p->Cues.Count = 0;
  const filepos_t end = Mkv_Offset(Mkv_Tell(p), size);
  if (!Mkv_Recover(p, [p, size] { ParseCuePoints(p, size); })) {
    ArrayFree(p, p->Cues);
    p->Seen &= ~MKV_SEEN_CUES;
    p->Flags &= ~MKV_ERROR_STATE;
    Mkv_SkipTo(p, end);
  }
}
