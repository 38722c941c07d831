// The Matroska parser over the fuzz bytes as a file: open (linear or not,
// with the file size known or not, by the input's length), read every
// record the accessors hand out, mask tracks, close. The records must keep
// their promises (a display has its string, a simple tag its name and
// value, a track its codec id), and every block must be back at the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/formats/mkv/mkv_memory_input.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

// Touches every byte of a text, so that the sanitizers see a bad one.
size_t Touch(const char* text) { return text ? strlen(text) : 0; }
size_t Touch(const uint8_t* bytes, uint32_t n) {
  size_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

size_t WalkChapters(const MkvList<MkvChapter>& chapters, int depth) {
  Require(depth <= 17);
  size_t sum = 0;
  for (uint32_t i = 0; i < chapters.Count; ++i) {
    const MkvChapter& c = chapters.Items[i];
    for (uint32_t t = 0; t < c.Tracks.Count; ++t) sum += c.Tracks.Items[t];
    for (uint32_t d = 0; d < c.Displays.Count; ++d) {
      Require(c.Displays.Items[d].String != nullptr);
      sum += Touch(c.Displays.Items[d].String) + Touch(c.Displays.Items[d].Language) + Touch(c.Displays.Items[d].Country);
    }
    for (uint32_t p = 0; p < c.Processes.Count; ++p) {
      const MkvChapterProcess& process = c.Processes.Items[p];
      Require(process.Commands.Count > 0);
      sum += Touch(process.Private, process.PrivateLength);
      for (uint32_t k = 0; k < process.Commands.Count; ++k) {
        Require(process.Commands.Items[k].Data != nullptr);
        sum += Touch(process.Commands.Items[k].Data, process.Commands.Items[k].DataLength);
      }
    }
    sum += WalkChapters(c.Children, depth + 1);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mkv_test::MemoryInput input(std::string(reinterpret_cast<const char*>(data), size));
  input.SetSizeKnown(size & 2);
  char error[128];
  MkvParser* parser = Ebml_OpenEx(input.Table(), 0, size & 1 ? MKV_OPEN_LINEAR : 0, error, sizeof error);
  size_t sum = 0;
  if (parser == nullptr) {
    Require(error[0] != 0 && strlen(error) < sizeof error);
  } else {
    const MkvFileInfo* info = Ebml_GetFileInfo(parser);
    for (const char* text : {info->SegmentFilename, info->PrevFilename, info->NextFilename, info->Title,
                             info->MuxingApp, info->WritingApp})
      sum += Touch(text);
    const uint32_t tracks = Ebml_GetTrackCount(parser);
    Require(tracks <= MKV_MAX_TRACKS && Ebml_GetTrackInfo(parser, tracks) == nullptr);
    for (uint32_t i = 0; i < tracks; ++i) {
      const MkvTrackInfo* t = Ebml_GetTrackInfo(parser, i);
      Require(t != nullptr && t->CodecID != nullptr);
      sum += Touch(t->CodecID) + Touch(t->Name) + Touch(t->Language) + Touch(t->CodecPrivate, t->CodecPrivateSize) +
             Touch(t->CompMethodPrivate, t->CompMethodPrivateSize);
    }
    const MkvAttachment* attachments;
    uint32_t count;
    Ebml_GetAttachments(parser, &attachments, &count);
    for (uint32_t i = 0; i < count; ++i)
      sum += Touch(attachments[i].Name) + Touch(attachments[i].Description) + Touch(attachments[i].MimeType);
    const MkvChapter* editions;
    Ebml_GetChapters(parser, &editions, &count);
    MkvList<MkvChapter> list{count, count, const_cast<MkvChapter*>(editions)};
    sum += WalkChapters(list, 0);
    const MkvTag* tags;
    Ebml_GetTags(parser, &tags, &count);
    for (uint32_t i = 0; i < count; ++i) {
      for (uint32_t t = 0; t < tags[i].Targets.Count; ++t) sum += tags[i].Targets.Items[t].Kind;
      for (uint32_t s = 0; s < tags[i].SimpleTags.Count; ++s) {
        const MkvSimpleTag& st = tags[i].SimpleTags.Items[s];
        Require(st.Name != nullptr && st.Value != nullptr);
        sum += Touch(st.Name) + Touch(st.Value) + Touch(st.Language);
      }
    }
    Ebml_SetTrackMask(parser, static_cast<uint32_t>(size));
    Ebml_SetTrackMask(parser, 0);
  }
  Ebml_Close(parser);
  Require(input.Outstanding() == 0);
  // Keeps the walk from being optimised away.
  asm volatile("" : : "r"(sum));
  return 0;
}
