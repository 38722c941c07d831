/*
 * A sink for video packets that hashes pictures instead of drawing them. Process checks each
 * packet against the stored input format, hashes its planes and appends the result to one list
 * that all nodes share under a lock. The testsupport functions copy or clear that list, render it
 * as framemd5 text and pull the hashes out of a reference text to compare with. The list outlives
 * the nodes, so a test clears it before a new run.
 */
#include "tests/support/framemd5_output.h"

#include <sstream>
#include <cstring>
#include <mutex>
#include <sstream>

#include "engine/output/output.h"
#include "engine/graph/pixel_format.h"
#include "video_out/framemd5.h"

namespace {

// Base has to stay the first member: Process casts the Node pointer straight to this type.
struct FrameMd5Output {
  Node Base;
  Pin In;
  PacketFormat InputFormat;
  int32_t Total;    // pictures shown
  int32_t Dropped;  // drop notices
};

// Guards g_frames, so that a test may read it while pictures arrive on another thread.
std::mutex g_lock;
std::vector<testsupport::FrameMd5> g_frames;

// Refuses only what can never be hashed, other packet types and compressed video; Process checks
// for planar 4:2:0 once a picture is there.
bool Accepts(const PacketFormat* f) {
  if (f->Type == PACKET_NONE) return true;
  // The layout may still be unknown (a decoder before its first picture).
  return f->Type == PACKET_VIDEO && !PixFmt_IsCompressed(&f->Video.Pixel);
}

// The format is stored first and judged afterwards, so a refused one has to be cleared again; the
// format set before it is not restored.
ErrorCode SetInputFormat(FrameMd5Output* n, uint32_t, const void* data, size_t size) {
  if (const ErrorCode e = Flow_SetFormat(&n->InputFormat, data, size)) return e;
  if (Accepts(&n->InputFormat)) return ERR_NONE;
  Packet_FormatClear(&n->InputFormat);
  return ERR_INVALID_DATA;
}

// Registered for the input and the output pin alike, so both answer with the input's format.
ErrorCode GetInputFormat(FrameMd5Output* n, uint32_t, void* out, size_t size) {
  return Flow_GetFormat(&n->InputFormat, out, size);
}

ErrorCode Process(Node* node, const Packet* packet, const FlowState* state) {
  auto* n = reinterpret_cast<FrameMd5Output*>(node);
  if (!packet) {
    // A call without a packet is no picture; it counts as a drop only when the state carries a
    // drop level.
    if (state && state->DropLevel != DROP_NONE) ++n->Dropped;
    return ERR_NONE;
  }
  // Hashing a repeated picture would add a second entry for it and shift the comparison with a
  // reference.
  if (state && state->CurrTime == FLOW_TIME_SHOW_UNCOUNTED) return ERR_NONE;  // shown again
  const VideoFormat& v = n->InputFormat.Video;
  if (!PixFmt_IsPlanar420(&v.Pixel) || !packet->Data[0] || !packet->Data[1] || !packet->Data[2])
    return ERR_INVALID_DATA;
  // With a luma pitch of 176, separate chroma planes step 88 bytes per row and shared rows step
  // 176.
  const int chromaPitch = (v.Pixel.Flags & PF_YUV420_SHARED) ? v.Pitch : v.Pitch / 2;
  testsupport::FrameMd5 frame;
  frame.Time = packet->RefTime;
  frame.Md5 = testsupport::FrameMd5Picture(
      static_cast<const uint8_t*>(packet->Data[0]), static_cast<const uint8_t*>(packet->Data[1]),
      static_cast<const uint8_t*>(packet->Data[2]), v.Width, v.Height, v.Pitch, chromaPitch, &frame.Size);
  ++n->Total;
  // Taken only after hashing, so the lock is held just for the append.
  std::lock_guard<std::mutex> hold(g_lock);
  g_frames.push_back(frame);
  return ERR_NONE;
}

ErrorCode GetProcess(FrameMd5Output*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Process;
  if (!out || size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, sizeof(fn));
  return ERR_NONE;
}

void Delete(FrameMd5Output* n) { Packet_FormatClear(&n->InputFormat); }

}  // namespace

namespace testsupport {

std::vector<FrameMd5> FrameMd5Frames() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Returns a copy made under the lock, which later pictures cannot change.
  return g_frames;
}

void FrameMd5Clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_frames.clear();
}

std::string FrameMd5Text(const std::vector<FrameMd5>& frames) {
  std::string text = FrameMd5_Header();
  for (size_t i = 0; i < frames.size(); ++i) {
    // A picture lasts until the next one starts, and the last gets 1: times 0, 683, 1365 give 683,
    // 682, 1. Widening before the subtraction avoids overflow.
    const int64_t duration = i + 1 < frames.size() ? int64_t{frames[i + 1].Time} - frames[i].Time : 1;
    text += FrameMd5_Line(frames[i].Time, duration, frames[i].Size, frames[i].Md5);
  }
  return text;
}

std::vector<std::string> FrameMd5ReferenceHashes(const std::string& text) {
  std::vector<std::string> hashes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    // The hash is the last comma-separated field, taken without its leading blanks.
    if (comma != std::string::npos) hashes.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return hashes;
}

// size may be null. It receives the packed length, not the buffer's: a 176x144 picture gives 25344
// + 2 * 6336 = 38016, whatever the pitch.
std::string FrameMd5Picture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int pitch,
                            int chromaPitch, int32_t* size) {
  const std::string bytes = FrameMd5_PackPicture(y, u, v, width, height, pitch, chromaPitch);
  if (size) *size = static_cast<int32_t>(bytes.size());
  return Md5Hex(bytes);
}

std::string Md5Hex(const std::string& bytes) { return FrameMd5_Hex(bytes.data(), bytes.size()); }

}  // namespace testsupport

// Process is not called by name from outside: the getter on OUTPUT_IN hands out its address.
const MetaEntry g_FrameMd5OutputClasses[] = {
    MetaClass(FRAMEMD5_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"Frame checksums"),
    MetaSize<FrameMd5Output>(),
    MetaPriority(2000),
    MetaDelete<Delete>(),
    META_STORE(OUTPUT_IN, TYPE_PIN, FrameMd5Output, In),
    MetaGet<GetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaSet<SetInputFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<GetInputFormat>(OUTPUT_OUT | PARAM_PIN_FORMAT),
    MetaGet<GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),
    META_STORE(OUTPUT_TOTAL, TYPE_INT, FrameMd5Output, Total),
    META_STORE(OUTPUT_DROPPED, TYPE_INT, FrameMd5Output, Dropped),
    MetaEnd(VOUT_CLASS),
};
