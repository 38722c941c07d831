// Files as ffmpeg and mkvmerge write them: the parser's records equal what
// mkvinfo and mkvmerge read from them (the .expect files written by
// tools/fixtures/mkv_expect.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "tests/formats/mkv/mkv_fixture.h"
#include "devsupport/md5.h"

using namespace mkv_test;

namespace {

// One record: its kind and its fields.
struct Record {
  // First tab-separated word of a line in an .expect file, such as "track" or "cue".
  std::string Kind;
  // Sorted by key, so the order in which a record's fields were written or filled in has no effect
  // on the comparison.
  std::map<std::string, std::string> Fields;
};

// Each non-empty line becomes one record: "cue\ttime=0\ttrack=1" gives the kind "cue" and the
// fields time "0" and track "1". File order is kept, because the test compares by index.
std::vector<Record> ReadExpect(const std::string& text) {
  std::vector<Record> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Record r;
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, r.Kind, '\t');
    while (std::getline(fields, field, '\t')) {
      // The split is at the first '=', so a value may contain more of them: "title=a=b" is the
      // title "a=b".
      const size_t eq = field.find('=');
      r.Fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    records.push_back(r);
  }
  return records;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// With just these two overloads, an int or a 32-bit argument would be ambiguous, so callers
// convert such values to a 64-bit type first.
std::string Num(uint64_t v) { return std::to_string(v); }
std::string Num(int64_t v) { return std::to_string(v); }

// Writes the chapter tree as a flat list, each parent directly before its children, with depth
// keeping the nesting. Displays are joined by ';' and their parts by '|', as in
// "One|eng|us;Eins|ger|de"; track numbers are joined by ','.
void AddChapters(std::vector<Record>& out, const MkvList<MkvChapter>& chapters, int depth) {
  for (uint32_t i = 0; i < chapters.Count; ++i) {
    const MkvChapter& c = chapters.Items[i];
    std::string displays, tracks;
    for (uint32_t d = 0; d < c.Displays.Count; ++d) {
      const MkvChapterDisplay& display = c.Displays.Items[d];
      displays += (d ? ";" : "") + Text(display.String) + "|" + display.Language + "|" + display.Country;
    }
    for (uint32_t t = 0; t < c.Tracks.Count; ++t) tracks += (t ? "," : "") + Num(c.Tracks.Items[t]);
    out.push_back({"chapter",
                   {{"depth", Num(uint64_t(depth))}, {"uid", Num(c.UID)}, {"start", Num(c.Start)},
                    {"end", Num(c.End)}, {"flags", Num(uint64_t{c.Flags})}, {"displays", displays},
                    {"tracks", tracks}}});
    AddChapters(out, c.Children, depth + 1);
  }
}

// The parser's records in the form of the .expect files.
std::vector<Record> Records(const MkvParser* p) {
  // The order of the blocks below is part of the comparison: info, tracks, cues, attachments,
  // editions with their chapters, then tags with their simple tags. Moving one shifts the indexes
  // the test matches on.
  std::vector<Record> out;
  const MkvFileInfo* info = Ebml_GetFileInfo(p);
  // Info has to stay first, since the test replaces the duration in record 0.
  out.push_back({"info",
                 {{"timecode_scale", Num(info->TimecodeScale)}, {"duration", Num(info->Duration)},
                  {"title", Text(info->Title)}, {"muxing_app", Text(info->MuxingApp)},
                  {"writing_app", Text(info->WritingApp)}, {"segment_uid", Hex(info->SegmentUID, 16)}}});
  for (uint32_t i = 0; i < Ebml_GetTrackCount(p); ++i) {
    const MkvTrackInfo* t = Ebml_GetTrackInfo(p, i);
    avcprobe::Md5 md5;
    md5.Update(t->CodecPrivate, t->CodecPrivateSize);
    // A null CodecPrivate is written as "-", which keeps it distinct from a present one, whose MD5
    // is given.
    Record r{"track",
             {{"number", Num(uint64_t{t->Number})}, {"type", Num(uint64_t{t->Type})}, {"codec", Text(t->CodecID)},
              {"flags", Num(uint64_t{t->Flags})}, {"uid", Num(t->UID)},
              {"private_size", Num(uint64_t{t->CodecPrivateSize})},
              {"private_md5", t->CodecPrivate ? md5.Hex() : "-"},
              {"default_duration", Num(t->DefaultDuration)}, {"language", t->Language}, {"name", Text(t->Name)}}};
    if (t->Type == MKV_TRACK_VIDEO) {
      r.Fields["pixels"] = Num(uint64_t{t->Video.PixelWidth}) + "x" + Num(uint64_t{t->Video.PixelHeight});
      r.Fields["display"] = Num(uint64_t{t->Video.DisplayWidth}) + "x" + Num(uint64_t{t->Video.DisplayHeight});
    } else if (t->Type == MKV_TRACK_AUDIO) {
      r.Fields["channels"] = Num(uint64_t{t->Audio.Channels});
      // Only the bits above the low 32 are compared: 44100 * 2^32 gives "44100", and a difference
      // in the low half goes unnoticed.
      r.Fields["rate"] = Num(t->Audio.SamplingFrequency >> 32);
      r.Fields["output_rate"] = Num(t->Audio.OutputSamplingFrequency >> 32);
      r.Fields["bits"] = Num(uint64_t{t->Audio.BitDepth});
    }
    out.push_back(r);
  }
  for (uint32_t i = 0; i < p->Cues.Count; ++i) {
    const MkvCue& c = p->Cues.Items[i];
    out.push_back({"cue",
                   {{"time", Num(c.Time)}, {"position", Num(c.Position)}, {"block", Num(c.Block)},
                    {"track", Num(uint64_t{c.Track})}}});
  }
  const MkvAttachment* attachments;
  // Shared by the three getters below. Each call overwrites it, so the loop over one result must
  // finish before the next getter is called.
  uint32_t count;
  Ebml_GetAttachments(p, &attachments, &count);
  for (uint32_t i = 0; i < count; ++i) {
    const MkvAttachment& a = attachments[i];
    out.push_back({"attachment",
                   {{"name", Text(a.Name)}, {"mime", Text(a.MimeType)}, {"description", Text(a.Description)},
                    {"uid", Num(a.UID)}, {"position", Num(int64_t{a.Position})}, {"length", Num(a.Length)}}});
  }
  const MkvChapter* editions;
  Ebml_GetChapters(p, &editions, &count);
  for (uint32_t i = 0; i < count; ++i) {
    // An edition has the same type as a chapter but gets its own record kind; its direct children
    // start at depth 1.
    out.push_back({"edition", {{"uid", Num(editions[i].UID)}, {"flags", Num(uint64_t{editions[i].Flags})}}});
    AddChapters(out, editions[i].Children, 1);
  }
  const MkvTag* tags;
  Ebml_GetTags(p, &tags, &count);
  for (uint32_t i = 0; i < count; ++i) {
    // Targets are written as kind:uid pairs joined by ',', so kind 2 with UID 7 gives "2:7". A tag
    // without targets has an empty field.
    std::string targets;
    for (uint32_t t = 0; t < tags[i].Targets.Count; ++t)
      targets += (t ? "," : "") + Num(uint64_t{tags[i].Targets.Items[t].Kind}) + ":" + Num(tags[i].Targets.Items[t].UID);
    out.push_back({"tag", {{"targets", targets}}});
    for (uint32_t s = 0; s < tags[i].SimpleTags.Count; ++s) {
      const MkvSimpleTag& st = tags[i].SimpleTags.Items[s];
      out.push_back({"simple",
                     {{"name", Text(st.Name)}, {"value", Text(st.Value)}, {"language", st.Language},
                      {"default", Num(uint64_t{st.Flags & 1})}}});
    }
  }
  return out;
}

// Serves both as the compared value and as the failure message, so a field present on one side
// only also makes the lines differ.
std::string Line(const Record& r) {
  std::string line = r.Kind;
  for (const auto& [key, value] : r.Fields) line += "\t" + key + "=" + value;
  return line;
}

class MkvFiles : public testing::TestWithParam<const char*> {};

// The duration the open finds by reading the end of the file: the end of
// the video track's last frame relative to the first block, as ffprobe
// lists them (the largest pts + duration of stream 0 minus the first
// packet's pts). The .expect files hold Info's Duration instead.
int64_t ScannedDuration(const std::string& name) {
  // at() throws for a name that is not listed, so a new file in the Muxers list needs an entry
  // here too.
  static const std::map<std::string, int64_t> kEnds = {
      {"av", 1000000000}, {"pipe", 1000000000}, {"mkvmerge", 1023000000}, {"mkvmerge_nocues", 1023000000}};
  return kEnds.at(name);
}

TEST_P(MkvFiles, RecordsEqualTheReferenceTools) {
  const std::string name = GetParam();
  std::vector<Record> expected = ReadExpect(testsupport::ReadFile(testsupport::DataDir() + "/formats/mkv/" + name + ".expect"));
  ASSERT_FALSE(expected.empty()) << "missing " << name << ".expect";
  // Relies on the info record being the first line of the .expect file.
  expected[0].Fields["duration"] = Num(ScannedDuration(name));
  Opened o = OpenBytes(FixtureBytes(name + ".mkv"));
  ASSERT_TRUE(o) << o.Error;
  const std::vector<Record> got = Records(o.Parser);
  // Runs to the longer of the two lists, and the two assertions stop it before either is indexed
  // past its end. With 3 expected and 2 parsed records, i = 2 reports the third as missing.
  for (size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
    ASSERT_LT(i, got.size()) << "missing: " << Line(expected[i]);
    ASSERT_LT(i, expected.size()) << "not expected: " << Line(got[i]);
    EXPECT_EQ(Line(got[i]), Line(expected[i])) << "record " << i;
  }
}

// Each name stands for a .mkv fixture, an .expect file and an entry in ScannedDuration.
INSTANTIATE_TEST_SUITE_P(Muxers, MkvFiles, testing::Values("av", "pipe", "mkvmerge", "mkvmerge_nocues"));

// The parameterised tests run under "Muxers/MkvFiles", so this plain suite can share the name
// without sharing the fixture class.
TEST(MkvFiles, WebmIsRefused) {
  Opened o = OpenBytes(FixtureBytes("audio.webm"));
  EXPECT_FALSE(o);
  EXPECT_EQ(o.Error, "Unsupported DocType: webm");
}

// The attachment's payload is not read at open: an 8 MB one costs nothing.
TEST(MkvFiles, AttachmentPayloadIsNeverRead) {
  using namespace ebml;
  const std::string payload(8 << 20, '\xAB');
  // The attachment lies between the tracks and the cluster, so reaching the first block means
  // passing over the payload.
  const std::string bytes = File({Info(), Tracks({Track(1, 1, "V_TEST")}),
                                  Master(mkv_id::Attachments, {Master(mkv_id::AttachedFile,
                                                                      {Str(mkv_id::FileName, "big.jpg"),
                                                                       Str(mkv_id::FileMimeType, "image/jpeg"),
                                                                       El(mkv_id::FileData, payload)})}),
                                  Cluster(0, {SimpleBlock(0)})});
  Opened o = OpenBytes(bytes);
  ASSERT_TRUE(o) << o.Error;
  const MkvAttachment* a;
  uint32_t count;
  Ebml_GetAttachments(o.Parser, &a, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(a->Length, payload.size());
  // Position counts from the start of the file and points at the first payload byte, not at the
  // header of its element.
  EXPECT_EQ(bytes.compare(static_cast<size_t>(a->Position), payload.size(), payload), 0);
  // The limit leaves room for the headers but is far below the payload's 8388608 bytes.
  EXPECT_LT(o.Input->BytesRead(), 1000u);
}

}  // namespace
