// Seeking in a Matroska file: through the cue index, with a trial read
// that backs up one cue at a time until every track has a key frame before
// the target; the sampled index of files without Cues; and the duration
// scan over the last part of the file.
#include <algorithm>

#include "formats/mkv/mkv_internal.h"

namespace {

constexpr int64_t kNoKey = INT64_MIN;

// The reading starts again at cue k.
void StartAtCue(MkvParser* p, uint32_t k) {
  Mkv_EmptyQueues(p);
  const MkvCue& cue = p->Cues.Items[k];
  p->CurrentPos = Mkv_Offset(p->SegmentStart, cue.Position);
  p->ClusterTimecode = cue.Time;
}

bool KnownKey(const MkvFrame* f) { return (f->Flags & MKV_FRAME_IS_KEY) && !(f->Flags & MKV_FRAME_NO_OWN_START); }

struct KeySearch {
  int64_t Key[MKV_MAX_TRACKS];
  bool NonKeySeen[MKV_MAX_TRACKS];
  void Note(uint32_t t, const MkvFrame* f) {
    if (KnownKey(f))
      Key[t] = f->Start;
    else
      NonKeySeen[t] = true;
  }
};

// The trial read from cue k: the key time of every track, the last key
// frame before the target. False when the reading failed or resynchronised.
bool TrialRead(MkvParser* p, uint32_t k, int64_t target, KeySearch& s) {
  for (uint32_t t = 0; t < MKV_MAX_TRACKS; ++t) {
    s.Key[t] = kNoKey;
    s.NonKeySeen[t] = false;
  }
  StartAtCue(p, k);
  for (;;) {
    const int r = Mkv_FillQueues(p, 0);
    if (r != 0) return false;
    bool reached = false;
    for (uint32_t t = 0; t < p->Tracks.Count; ++t) {
      MkvFrame* head = p->Queues[t].Head;
      if (head == nullptr) continue;
      if (head->Start < target || (s.Key[t] == kNoKey && !s.NonKeySeen[t])) s.Note(t, head);
      while ((head = p->Queues[t].Head) != nullptr && head->Start < target) {
        s.Note(t, head);
        Mkv_FreeFrame(p, Mkv_PopFrame(p, t));
      }
      if (head == nullptr) continue;
      reached = true;
      const bool audioAfter = p->Tracks.Items[t]->Type == MKV_TRACK_AUDIO && head->Start > target;
      if (!audioAfter && KnownKey(head)) s.Key[t] = head->Start;
    }
    if (reached) return true;
  }
}

// Removes the frames of track t that start before time, wherever they are
// in its queue.
void DropBefore(MkvParser* p, uint32_t t, int64_t time) {
  MkvQueue& queue = p->Queues[t];
  MkvFrame* kept = nullptr;
  MkvFrame* frame = queue.Head;
  queue.Head = queue.Tail = nullptr;
  while (frame) {
    MkvFrame* next = frame->Next;
    if (frame->Start < time) {
      Mkv_FreeFrame(p, frame);
    } else {
      frame->Next = nullptr;
      (kept ? kept->Next : queue.Head) = frame;
      kept = queue.Tail = frame;
    }
    frame = next;
  }
}

void SeekByCues(MkvParser* p, int64_t target, uint32_t flags) {
  const MkvList<MkvCue>& cues = p->Cues;
  // The last entry at or before the target (times ordered as unsigned).
  const MkvCue* after = std::upper_bound(cues.Items, cues.Items + cues.Count, static_cast<uint64_t>(target),
                                         [](uint64_t t, const MkvCue& c) { return t < static_cast<uint64_t>(c.Time); });
  uint32_t k = after == cues.Items ? 0 : static_cast<uint32_t>(after - cues.Items - 1);
  Ebml_SetTrackMask(p, p->TrackMask);

  const uint32_t count = std::min(p->Tracks.Count, MKV_MAX_TRACKS);
  KeySearch s;
  if (flags & MKV_SEEK_TO_KEY) {
    for (;;) {
      if (!TrialRead(p, k, target, s)) return;
      bool missing = false;
      for (uint32_t t = 0; t < count; ++t)
        if (!(p->TrackMask & (uint32_t{1} << t)) && s.Key[t] == kNoKey && s.NonKeySeen[t]) missing = true;
      if (!missing || k == 0) break;
      --k;
    }
  } else {
    for (uint32_t t = 0; t < MKV_MAX_TRACKS; ++t) s.Key[t] = target;
  }

  StartAtCue(p, k);
  if (Mkv_FillQueues(p, 0) != 0) return;
  for (;;) {
    uint32_t waiting = 0;  // tracks without a key time: masked while filling
    bool anyKeyed = false, delivered = false;
    for (uint32_t t = 0; t < count; ++t) {
      const bool keyed = s.Key[t] != kNoKey;
      DropBefore(p, t, keyed ? s.Key[t] : INT64_MAX);
      if (keyed) {
        anyKeyed = true;
        if (p->Queues[t].Head) delivered = true;
      } else {
        waiting |= uint32_t{1} << t;
      }
    }
    if (delivered || !anyKeyed) return;
    if (Mkv_FillQueues(p, waiting) != 0) return;
  }
}

}  // namespace

void Ebml_Seek(MkvParser* p, int64_t target, uint32_t flags) {
  if (p->Flags & MKV_OPEN_LINEAR) return;
  if (target == 0) {
    Mkv_EmptyQueues(p);
    p->CurrentPos = p->FirstClusterPos;
    p->Flags &= ~MKV_ERROR_STATE;
    p->ClusterTimecode = p->FirstTimecode;
    Mkv_SeekTo(p, p->CurrentPos);
    return;
  }
  if (p->Cues.Count == 0) Mkv_BuildCues(p);
  if (p->Cues.Count == 0) return;
  p->Flags &= ~MKV_ERROR_STATE;
  Mkv_Recover(p, [&] { SeekByCues(p, target, flags); });
}

// --- the sampled cue index --------------------------------------------------------

namespace {

constexpr filepos_t kSampleStep = 0xA00000;
constexpr filepos_t kSmallSegment = 0x6400000;
constexpr int kMaxMisses = 50;
constexpr uint64_t kMinSampledCluster = 1024;
constexpr uint64_t kMaxSampledCluster = 0x4000000;

enum class Candidate { VALID, INVALID, END };

// Checks the Cluster at at: at least 1 KB and below 64 MB, a Timecode
// among its children within its first 1 KB, and another Cluster right
// after it. *timecode and *end receive its Timecode and end.
Candidate CheckCandidate(MkvParser* p, filepos_t at, uint64_t* timecode, filepos_t* end) {
  Candidate answer = Candidate::INVALID;
  Mkv_Recover(p, [&] {
    Mkv_SeekTo(p, at);
    if (Ebml_ReadId(p) != mkv_id::Cluster) return;
    const uint64_t size = Ebml_ReadSize(p);
    if (size < kMinSampledCluster || size >= kMaxSampledCluster) return;
    const filepos_t start = Mkv_Tell(p);
    *end = Mkv_Offset(start, size);
    MkvChildren children{p, Mkv_Offset(start, kMinSampledCluster), start};
    MkvElement e;
    bool found = false;
    while (!found && Mkv_Tell(p) < children.End && children.Step(e)) {
      if (e.Id == mkv_id::Timecode) {
        *timecode = readUInt(p, e.Size);
        found = true;
      }
    }
    if (!found) return;
    Mkv_SeekTo(p, *end);
    const int64_t next = Ebml_ReadId(p);
    if (next < 0) {
      answer = Candidate::END;
      return;
    }
    if (next == mkv_id::Cluster) answer = Candidate::VALID;
  });
  p->Flags &= ~MKV_ERROR_STATE;
  return answer;
}

}  // namespace

void Mkv_BuildCues(MkvParser* p) {
  const filepos_t first = p->FirstClusterPos;
  const filepos_t end = p->SegmentEnd;
  if (first >= end) return;
  filepos_t step = kSampleStep;
  if (end - first < kSmallSegment) step = std::max<filepos_t>((end - first) / 10, 1);
  p->Cues.Count = 0;
  const int64_t scale = static_cast<int64_t>(p->FileInfo.TimecodeScale);
  const int64_t offset = Mkv_Mul(scale, p->FirstTimecode);
  MkvInput* in = p->Input;
  filepos_t position = first;
  int misses = 0;
  Mkv_Recover(p, [&] {
    while (position < end) {
      if (in->Progress && in->Progress(in, position, end) == 0) break;
      if (misses >= kMaxMisses) {
        misses = 0;
        position = Mkv_Offset(position, static_cast<uint64_t>(step));
        continue;
      }
      const filepos_t at = in->Scan(in, position, mkv_id::Cluster);
      if (at < 0 || at >= end) break;
      uint64_t timecode = 0;
      filepos_t clusterEnd = at;
      const Candidate c = CheckCandidate(p, at, &timecode, &clusterEnd);
      if (c == Candidate::END) break;
      if (c == Candidate::INVALID) {
        ++misses;
        position = at + 4;
        continue;
      }
      misses = 0;
      MkvCue* cue = ArrayAlloc(p, p->Cues);
      cue->Time = Mkv_Sub(Mkv_Mul(static_cast<int64_t>(timecode), scale), offset);
      cue->Position = static_cast<uint64_t>(at - p->SegmentStart);
      position = std::max(Mkv_Offset(at, static_cast<uint64_t>(step)), clusterEnd);
    }
  });
  p->Flags &= ~MKV_ERROR_STATE;
  if (p->Cues.Count == 0) {
    Mkv_Recover(p, [&] {
      MkvCue* cue = ArrayAlloc(p, p->Cues);
      cue->Position = static_cast<uint64_t>(first - p->SegmentStart);
    });
    p->Flags &= ~MKV_ERROR_STATE;
  }
  if (in->Progress) in->Progress(in, 0, 0);
}

// --- the duration scan ------------------------------------------------------------

namespace {
// Without cues the scan starts this far before the segment end.
constexpr filepos_t kScanTail = 13000000;
}  // namespace

int64_t Mkv_ScanDuration(MkvParser* p) {
  uint32_t video = 0;
  while (video < p->Tracks.Count && p->Tracks.Items[video]->Type != MKV_TRACK_VIDEO) ++video;
  if (video == p->Tracks.Count || video >= MKV_MAX_TRACKS) return 0;
  // A segment without a known end has no last part to read.
  if (p->SegmentEnd == MKV_UNBOUNDED) return 0;

  Mkv_EmptyQueues(p);
  if (p->Cues.Count > 0) {
    const MkvCue& last = p->Cues.Items[p->Cues.Count - 1];
    p->CurrentPos = Mkv_Offset(p->SegmentStart, last.Position);
    p->ClusterTimecode = last.Time / static_cast<int64_t>(p->FileInfo.TimecodeScale);
  } else {
    p->CurrentPos = std::max(p->SegmentEnd - kScanTail, p->FirstClusterPos);
    p->ClusterTimecode = 0;
  }
  Ebml_SetTrackMask(p, ~(uint32_t{1} << video));
  bool seen = false;
  uint64_t largest = 0;
  while (Mkv_FillQueues(p, 0) >= 0) {
    while (MkvFrame* f = Mkv_PopFrame(p, video)) {
      const uint64_t t = static_cast<uint64_t>((f->Flags & MKV_FRAME_OPEN_END) ? f->Start : f->End);
      largest = seen ? std::max(largest, t) : t;
      seen = true;
      Mkv_FreeFrame(p, f);
    }
  }
  p->TrackMask = 0;
  Mkv_EmptyQueues(p);
  p->Flags &= ~MKV_ERROR_STATE;
  return seen ? static_cast<int64_t>(largest) : 0;
}
