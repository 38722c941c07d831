// MP4 reader, opened and driven as the player does: packets of the files
// the reference tools wrote equal the reference tool's packets (times from
// the decoding time plus the first picture's delay); whole-chunk audio
// equals the reference tool's stream bytes; seeks land where the reference
// tool's key frames and the snapping rule say; tags and chapters equal the
// reference tool's; crafted files (compressed headers, reference movies,
// compact size tables, offsets above 4 GB, palettes, several formats in a
// track, hostile values) give what their writer states or end cleanly; the
// compact tables round-trip; a header that arrives byte by byte reads as
// one that is all there.
#include "formats/mp4/mp4.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graph/probe.h"
#include "engine/tags/tag.h"
#include "formats/mp4/mp4_internal.h"
#include "formats/wav.h"
#include "framework/context/platform.h"
#include "framework/object/context_charset.h"
#include "framework/stream/stream_urlpart.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using demuxdrv::Session;
using readertest::Lines;
using readertest::Md5;
using readertest::Split;

std::string Mp4Dir() { return testsupport::DataDir() + "/mp4/"; }

std::string Utf8(Context* ctx, const std::u16string& text) {
  char out[2048];
  Charset_ToUtf8(ctx, out, sizeof(out), text.c_str());
  return out;
}

// --- a movie writer for the cases the fixtures do not hold ---------------------------------------

std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
std::string Atom(const std::string& type, const std::string& body) { return Be32(8 + body.size()) + type + body; }
std::string Full(const std::string& type, const std::string& body) { return Atom(type, Be32(0) + body); }

std::string VideoEntry(const std::string& type) {
  return Atom(type, std::string(6, '\0') + Be16(1) + std::string(16, '\0') + Be16(64) + Be16(48) +
                        std::string(46, '\0') + Be16(24) + Be16(0xFFFF));
}

struct TrackSpec {
  std::string Handler = "vide";
  std::string Entry = VideoEntry("png ");
  uint32_t Scale = 600;
  std::vector<uint32_t> Durations;  // one per sample
  std::vector<std::string> Samples;  // one chunk each
  std::string MoreTables;            // ctts, stss ... as atoms
  uint32_t ConstantSize = 0;         // stsz's size of every sample (0: each sample's own)
  uint32_t SamplesPerChunk = 1;      // stsc's one run
};

std::string TrackAtom(const TrackSpec& t, uint32_t firstOffset) {
  std::string stts = Be32(static_cast<uint32_t>(t.Durations.size()));
  for (uint32_t d : t.Durations) stts += Be32(1) + Be32(d);
  std::string stsz = Be32(t.ConstantSize) + Be32(static_cast<uint32_t>(t.Samples.size()));
  std::string stco = Be32(static_cast<uint32_t>(t.Samples.size()));
  uint32_t at = firstOffset;
  uint64_t duration = 0;
  for (size_t i = 0; i < t.Samples.size(); ++i) {
    if (t.ConstantSize == 0) stsz += Be32(static_cast<uint32_t>(t.Samples[i].size()));
    stco += Be32(at);
    at += static_cast<uint32_t>(t.Samples[i].size());
    duration += t.Durations[i];
  }
  const std::string stbl = Atom("stbl", Full("stsd", Be32(1) + t.Entry) + Full("stts", stts) +
                                            Full("stsc", Be32(1) + Be32(1) + Be32(t.SamplesPerChunk) + Be32(1)) + Full("stsz", stsz) +
                                            Full("stco", stco) + t.MoreTables);
  const std::string mdhd = Full("mdhd", Be32(0) + Be32(0) + Be32(t.Scale) + Be32(static_cast<uint32_t>(duration)) + Be32(0));
  const std::string hdlr = Full("hdlr", Be32(0) + t.Handler + std::string(13, '\0'));
  return Atom("trak", Atom("mdia", mdhd + hdlr + Atom("minf", stbl)));
}

// ftyp, moov (the tracks, then moreMovie), mdat with every sample.
std::string Movie(const std::vector<TrackSpec>& tracks, const std::string& moreMovie = "") {
  const std::string ftyp = Atom("ftyp", "isom" + Be32(0x200) + "isom");
  auto moov = [&](uint32_t dataStart) {
    std::string body = Full("mvhd", Be32(0) + Be32(0) + Be32(1000) + Be32(1000) + std::string(80, '\0'));
    uint32_t at = dataStart;
    for (const TrackSpec& t : tracks) {
      body += TrackAtom(t, at);
      for (const std::string& s : t.Samples) at += static_cast<uint32_t>(s.size());
    }
    return Atom("moov", body + moreMovie);
  };
  const uint32_t dataStart = static_cast<uint32_t>(ftyp.size() + moov(0).size() + 8);
  std::string data;
  for (const TrackSpec& t : tracks)
    for (const std::string& s : t.Samples) data += s;
  return ftyp + moov(dataStart) + Atom("mdat", data);
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 3)) & 0xFF);
  return s;
}

TrackSpec Pictures(int count, uint32_t duration = 20) {
  TrackSpec t;
  for (int i = 0; i < count; ++i) {
    t.Samples.push_back(Pattern(50 + i, i));
    t.Durations.push_back(duration);
  }
  return t;
}

// --- a stream whose bytes arrive a few at a time ------------------------------------------------

constexpr FourCC kArrivalClass = FOURCC("TARV");

struct ArrivalStream {
  MemoryStream Base;
  int32_t Arrival;  // most bytes one read brings; a capped read answers ERR_NEED_MORE_DATA
};

ErrorCode Arrival_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  auto* s = reinterpret_cast<ArrivalStream*>(stream);
  MemoryStream& m = s->Base;
  size_t n = std::min(length, m.Size - m.Position);
  const bool capped = n > static_cast<size_t>(s->Arrival);
  if (capped) n = static_cast<size_t>(s->Arrival);
  std::memcpy(buffer, m.Block + m.Position, n);
  m.Position += n;
  if (read) *read = n;
  if (n == length) return ERR_NONE;
  return capped ? ERR_NEED_MORE_DATA : ERR_END_OF_FILE;
}

const MetaEntry kArrivalClassBlock[] = {
    MetaClass(kArrivalClass),
    MetaSize<ArrivalStream>(),
    META_METHOD(StreamVmt, Read, Arrival_Read),
    MetaEnd(FOURCC("MEMS")),
};

// --- the fixture -----------------------------------------------------------------------------------

std::vector<int32_t> g_errors;  // MP4F error numbers reported

void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs) {
  if (group == MP4_CLASS) g_errors.push_back(number);
}

class Mp4Test : public readertest::ReaderTest {
 protected:
  Mp4Test() : ReaderTest({g_UrlPartStreamClass, g_WavReaderClasses, g_Mp4ReaderClass, kArrivalClassBlock}) {}
  void SetUp() override {
    ReaderTest::SetUp();
    ctx_->ErrorHook = OnError;
    g_errors.clear();
  }

  // The reader over bytes in memory arriving at most arrival bytes a read
  // (0: all at once).
  ErrorCode OpenMemory(const std::string& bytes, int32_t arrival = 0) {
    Stream* s = StreamOver(bytes, arrival ? kArrivalClass : FOURCC("MEMS"));
    if (!s) return ERR_OUT_OF_MEMORY;
    if (arrival) reinterpret_cast<ArrivalStream*>(s)->Arrival = arrival;
    return session_->OpenStream(s, MP4_CLASS);
  }

  // Opens and reads a whole file (of the fixtures).
  void ReadPath(const std::string& path) {
    ASSERT_EQ(OpenFile(path), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), MP4_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
  }
  void ReadAll(const std::string& name) { ReadPath(Mp4Dir() + name); }

  const PacketFormat& Format(int i) { return d()->Streams[i]->Format; }

  // The packet lines of the streams the reference lists.
  std::vector<std::string> LinesOf(const std::vector<std::string>& reference) {
    std::set<std::string> streams;
    for (const std::string& line : reference) streams.insert(line.substr(0, line.find(',')));
    std::vector<std::string> lines;
    for (const std::string& line : demuxdrv::PacketLines(session_->Log().Packets))
      if (streams.count(line.substr(0, line.find(',')))) lines.push_back(line);
    return lines;
  }

  std::map<FourCC, std::vector<std::string>> Tags() {
    std::map<FourCC, std::vector<std::string>> tags;
    for (const demuxdrv::Tag& t : session_->Log().Tags) tags[t.Key].push_back(Utf8(ctx_, t.Text));
    return tags;
  }
};

// --- packets ----------------------------------------------------------------------------------

// Every file with a reference list: the player's choice of reader and
// every packet (size, time, key, MD5). The compressed header gives the
// plain file's packets.
TEST_F(Mp4Test, PacketsEqualTheReferenceTool) {
  const std::pair<const char*, const char*> files[] = {
      {"av.mp4", "av.mp4"},       {"av_fast.mp4", "av_fast.mp4"}, {"cmov.mp4", "av.mp4"},
      {"tags.m4a", "tags.m4a"},   {"chapters.m4a", "chapters.m4a"}, {"mjpeg.mov", "mjpeg.mov"},
      {"png.mov", "png.mov"},     {"h263.3gp", "h263.3gp"},       {"stz2_4.mp4", "stz2_4.mp4"},
      {"stz2_8.mp4", "stz2_8.mp4"}, {"stz2_16.mp4", "stz2_16.mp4"},
  };
  for (const auto& [file, reference] : files) {
    SCOPED_TRACE(file);
    const std::vector<std::string> expected = Lines(testsupport::ReadFile(Mp4Dir() + reference + ".packets"));
    ASSERT_FALSE(expected.empty()) << "no reference list";
    ReadAll(file);
    EXPECT_EQ(LinesOf(expected), expected);
  }
}

// A video track's times count from its edit list's start only when its
// first edit starts the presentation within a second after its first
// sample (edits.mp4: av.mp4's video track as written, then after an empty
// edit, with an edit a second in, without edits); the others are timed by
// their decoding times, as without an edit list.
TEST_F(Mp4Test, OnlyAnEditStartingTheVideoWithinASecondMovesItsTimes) {
  ReadAll("edits.mp4");
  ASSERT_EQ(d()->StreamCount, 4);
  std::vector<std::string> expected;
  for (const std::string& line : Lines(testsupport::ReadFile(Mp4Dir() + "av.mp4.packets")))
    if (line[0] == '0') expected.push_back(line);
  for (const std::string& line : Lines(testsupport::ReadFile(Mp4Dir() + "edits.mp4.packets")))
    if (line[0] != '0') expected.push_back(line);
  ASSERT_EQ(expected.size(), 200u);
  EXPECT_EQ(demuxdrv::PacketLines(session_->Log().Packets), expected);
}

// Uncompressed and IMA4 sound is read a chunk at a time (in pieces of at
// most 64 KB): the bytes in a row equal the reference tool's stream, each
// piece timed by the samples before it.
TEST_F(Mp4Test, WholeChunkAudioEqualsTheReferenceBytes) {
  struct Case {
    const char* file;
    int32_t tag, flags;  // AF_BYTE_SWAPPED of the format
    int64_t unitBytes, unitSamples;
  };
  const Case cases[] = {
      {"twos.mov", WAVE_FORMAT_PCM, AF_BYTE_SWAPPED, 4, 1},
      {"sowt.mov", WAVE_FORMAT_PCM, 0, 4, 1},
      {"ima4.mov", WAVE_FORMAT_QT_IMA4, 0, 68, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> reference = Split(Lines(testsupport::ReadFile(Mp4Dir() + c.file + ".streams"))[0], ' ');
    ASSERT_EQ(reference.size(), 3u);
    session_->Log().KeepBytes = true;
    ReadAll(c.file);
    ASSERT_EQ(d()->StreamCount, 1);
    EXPECT_EQ(Format(0).Audio.FormatTag, c.tag);
    EXPECT_EQ(Format(0).Audio.Flags & AF_BYTE_SWAPPED, c.flags);
    EXPECT_EQ(Format(0).Audio.Channels, 2);
    EXPECT_EQ(Format(0).Audio.SampleRate, 22050);
    int64_t before = 0;
    for (const Delivered& p : session_->Log().Packets) {
      if (p.Time != TICK_NOT_SET) {
        EXPECT_EQ(p.Time, before / c.unitBytes * c.unitSamples * TICKSPERSEC / 22050) << "at byte " << before;
      }
      EXPECT_LE(p.Size, mp4::kChunkPieceBytes);
      before += p.Size;
    }
    ASSERT_EQ(session_->Log().Bytes.size(), 1u);
    EXPECT_EQ(std::to_string(session_->Log().Bytes[0].size()), reference[1]);
    EXPECT_EQ(Md5(session_->Log().Bytes[0]), reference[2]);
  }
}

// What the sample descriptions give the streams.
TEST_F(Mp4Test, SampleDescriptionsGiveTheStreamFormats) {
  struct Case {
    const char* file;
    int stream;
    int32_t type;
    uint32_t codec;  // FOURCC or format tag
    int32_t width, height, channels, rate;
    int32_t rateNum;  // PacketRate numerator over 1000 (video)
    bool extra;       // a decoder configuration
  };
  const Case cases[] = {
      {"av.mp4", 0, PACKET_VIDEO, FOURCC("AVC1"), 176, 144, 0, 0, 25000, true},
      // Mono AAC whose sample entries say 2 channels: the decoder
      // configuration's count, as ffprobe reports it.
      {"av.mp4", 1, PACKET_AUDIO, WAVE_FORMAT_AAC, 0, 0, 1, 44100, 0, true},
      {"h263.3gp", 0, PACKET_VIDEO, FOURCC("S263"), 176, 144, 0, 0, 25000, false},
      {"h263.3gp", 1, PACKET_AUDIO, WAVE_FORMAT_AAC, 0, 0, 1, 16000, 0, true},
      {"mjpeg.mov", 0, PACKET_VIDEO, FOURCC("JPEG"), 176, 144, 0, 0, 25000, false},
      {"png.mov", 0, PACKET_VIDEO, FOURCC("PNG_"), 176, 144, 0, 0, 25000, false},
      {"chapters.m4a", 1, PACKET_SUBTITLE, FOURCC("TEXT"), 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " stream " + std::to_string(c.stream));
    ReadAll(c.file);
    ASSERT_GT(d()->StreamCount, c.stream);
    const PacketFormat& f = Format(c.stream);
    ASSERT_EQ(f.Type, c.type);
    EXPECT_EQ(f.ExtraLength > 0, c.extra);
    if (c.type == PACKET_VIDEO) {
      EXPECT_EQ(f.Video.Pixel.FourCC, c.codec);
      EXPECT_EQ(f.Video.Width, c.width);
      EXPECT_EQ(f.Video.Height, c.height);
      EXPECT_EQ(f.PacketRate.Num, c.rateNum);
      EXPECT_EQ(f.PacketRate.Den, 1000);
    } else if (c.type == PACKET_AUDIO) {
      EXPECT_EQ(static_cast<uint32_t>(f.Audio.FormatTag), c.codec);
      EXPECT_EQ(f.Audio.Channels, c.channels);
      EXPECT_EQ(f.Audio.SampleRate, c.rate);
    } else {
      EXPECT_EQ(f.Subtitle.FourCC, c.codec);
    }
  }
}

// The channels of an AAC track are those its decoder configuration states
// (escaped object types and explicit sample rates read past); the sample
// entry's count (2 here) stays where the configuration names none or
// parametric stereo makes more of it.
TEST_F(Mp4Test, AacChannelsComeFromTheDecoderConfiguration) {
  auto descriptor = [](int tag, const std::string& body) {
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(body.size()) + body;
  };
  struct Case {
    const char* Name;
    std::string Config;
    int32_t Channels;
  };
  const Case cases[] = {
      {"LC 44100 mono", std::string("\x12\x08", 2), 1},
      {"LC 44100 5.1", std::string("\x12\x30", 2), 6},
      {"LC 44100 7.1", std::string("\x12\x38", 2), 8},
      {"explicit rate, mono", std::string("\x17\x80\x56\x22\x08", 5), 1},
      {"escaped object type, mono", std::string("\xF9\x48\x20", 3), 1},
      {"program configuration", std::string("\x12\x00", 2), 2},
      {"parametric stereo", std::string("\xEA\x08", 2), 2},
      {"one byte", std::string("\x12", 1), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string config = descriptor(4, std::string("\x40\x15", 2) + std::string(11, '\0') + descriptor(5, c.Config));
    const std::string esds = Full("esds", descriptor(3, Be16(1) + std::string(1, '\0') + config));
    TrackSpec track;
    track.Handler = "soun";
    track.Scale = 44100;
    track.Entry = Atom("mp4a", std::string(6, '\0') + Be16(1) + std::string(8, '\0') + Be16(2) + Be16(16) + Be32(0) +
                                   Be32(44100u << 16) + esds);
    track.Samples = {Pattern(100, 1)};
    track.Durations = {1024};
    ASSERT_EQ(OpenMemory(Movie({track})), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    ASSERT_EQ(d()->StreamCount, 1);
    ASSERT_EQ(Format(0).Type, PACKET_AUDIO);
    EXPECT_EQ(Format(0).Audio.FormatTag, WAVE_FORMAT_AAC);
    EXPECT_EQ(Format(0).Audio.Channels, c.Channels);
    EXPECT_EQ(Format(0).Audio.SampleRate, 44100);
  }
}

// A video track of one picture every two seconds is a slide show.
TEST_F(Mp4Test, SlowVideoIsMarkedAsStills) {
  ASSERT_EQ(OpenMemory(Movie({Pictures(3, 1200)})), ERR_NONE);  // 600 units per second
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  EXPECT_EQ(Format(0).PacketRate.Num, 500);
  EXPECT_EQ(Format(0).PacketRate.Den, 1000);
  EXPECT_EQ(Format(0).Video.Pixel.Flags & 0x304000u, 0x304000u);
}

// --- seeks ----------------------------------------------------------------------------------------

// The reference tool's packet list: stream time scales, per stream the
// decoding time plus the least composition offset (a video stream whose
// edit list starts the presentation after its first sample: less that
// start, the "edit" line), position and key flag.
struct IndexedPacket {
  int64_t Units;
  int64_t Position;
  bool Key;
};
std::map<int, std::vector<IndexedPacket>> ReadIndex(const std::string& path, std::map<int, int64_t>* scales) {
  std::map<int, std::vector<std::vector<int64_t>>> raw;  // pts, dts, pos, key
  std::map<int, int64_t> editStarts;
  for (const std::string& line : Lines(testsupport::ReadFile(path))) {
    const std::vector<std::string> f = Split(line, ',');
    if (f.size() == 3 && f[0] == "edit") {
      editStarts[std::stoi(f[1])] = std::stoll(f[2]);
    } else if (f.size() == 2) {
      (*scales)[std::stoi(f[0])] = std::stoll(f[1].substr(f[1].find('/') + 1));
    } else if (f.size() == 5) {
      raw[std::stoi(f[0])].push_back({std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3]), f[4][0] == 'K'});
    }
  }
  std::map<int, std::vector<IndexedPacket>> index;
  for (auto& [stream, packets] : raw) {
    int64_t bias = INT64_MAX;
    for (const auto& p : packets) bias = std::min(bias, p[0] - p[1]);
    if (bias <= 0 || bias >= (*scales)[stream]) bias = 0;
    if (editStarts.count(stream)) bias = -editStarts[stream];
    for (const auto& p : packets) index[stream].push_back({p[1] + bias, p[2], p[3] != 0});
  }
  return index;
}

// Seeks to 0.5, 1 and 1.5 s, exact and not: the video lands on the last key
// frame at or before the time (1/256 s late accepted) when exact, on the
// first at or after it when not; the audio on its first packet at or after
// the video's place in the file.
TEST_F(Mp4Test, SeeksSnapToTheReferenceToolsKeyFrames) {
  for (const char* file : {"av.mp4", "av_fast.mp4"}) {
    std::map<int, int64_t> scales;
    const auto index = ReadIndex(Mp4Dir() + file + ".ffprobe", &scales);
    const std::vector<std::string> reference = Lines(testsupport::ReadFile(Mp4Dir() + file + ".packets"));
    const std::vector<IndexedPacket>& video = index.at(0);
    const std::vector<IndexedPacket>& audio = index.at(1);
    const size_t audioFirst = video.size();  // stream 1's lines follow stream 0's
    ASSERT_EQ(reference.size(), video.size() + audio.size());
    for (const Tick time : {TICKSPERSEC / 2, TICKSPERSEC, TICKSPERSEC * 3 / 2}) {
      for (const bool exact : {false, true}) {
        SCOPED_TRACE(std::string(file) + " at " + std::to_string(time) + (exact ? " exact" : ""));
        int64_t target = static_cast<int64_t>(time) * scales[0] / TICKSPERSEC;
        if (exact) target += scales[0] / 256 + 1;
        size_t landing = SIZE_MAX, candidate = SIZE_MAX;
        for (size_t k = 0; k < video.size() && landing == SIZE_MAX; ++k) {
          if (video[k].Units < target || !video[k].Key) {
            if (video[k].Key) candidate = k;
            continue;
          }
          landing = !exact || video[k].Units == target || candidate == SIZE_MAX ? k : candidate;
        }
        if (landing == SIZE_MAX) landing = candidate;
        ASSERT_NE(landing, SIZE_MAX);
        size_t audioLanding = 0;
        while (audio[audioLanding].Position < video[landing].Position) ++audioLanding;

        ASSERT_EQ(OpenFile(Mp4Dir() + file), ERR_NONE);
        std::vector<Delivered> first;
        ASSERT_EQ(session_->Seek(time, exact, &first), ERR_NONE);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(demuxdrv::PacketLine(first[0]), reference[landing]);
        EXPECT_EQ(demuxdrv::PacketLine(first[1]), reference[audioFirst + audioLanding]);
      }
    }
  }
}

// A 3GP H.263 track with one sync entry is read as intra-only: every
// picture is a key frame, and a seek lands exactly on any picture.
TEST_F(Mp4Test, IntraOnlyTracksSeekToAnyPicture) {
  const std::vector<std::string> reference = Lines(testsupport::ReadFile(Mp4Dir() + "h263.3gp.packets"));
  std::vector<std::vector<std::string>> pictures;
  for (const std::string& line : reference)
    if (line[0] == '0') pictures.push_back(Split(line, ','));
  ASSERT_GT(pictures.size(), 10u);
  ReadAll("s263.3gp");
  size_t k = 0;
  for (const Delivered& p : session_->Log().Packets) {
    if (p.Stream != 0) continue;
    ASSERT_LT(k, pictures.size());
    EXPECT_EQ(std::to_string(p.Size) + p.Md5, pictures[k][2] + pictures[k][4]);
    EXPECT_TRUE(p.Key & PACKET_KEY);
    ++k;
  }
  EXPECT_EQ(k, pictures.size());
  for (const size_t frame : {size_t{1}, size_t{7}, size_t{13}, pictures.size() - 1}) {
    for (const bool exact : {false, true}) {
      SCOPED_TRACE("picture " + std::to_string(frame) + (exact ? " exact" : ""));
      ASSERT_EQ(OpenFile(Mp4Dir() + "s263.3gp"), ERR_NONE);
      std::vector<Delivered> first;
      ASSERT_EQ(session_->Seek(std::stoi(pictures[frame][1]), exact, &first), ERR_NONE);
      ASSERT_FALSE(first.empty());
      EXPECT_EQ(first[0].Md5, pictures[frame][4]);
      EXPECT_EQ(std::to_string(first[0].Time), pictures[frame][1]);
    }
  }
}

// --- tags --------------------------------------------------------------------------------------

std::map<std::string, std::string> ReferenceTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  for (const std::string& line : Lines(testsupport::ReadFile(path))) {
    const size_t eq = line.find('=');
    if (line.rfind("TAG:", 0) == 0) tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  return tags;
}

// iTunes tags as the reference tool reads them; the track number and
// count; the cover as a window of the file where the reference tool finds
// the picture.
TEST_F(Mp4Test, ITunesTagsAndTheCover) {
  std::map<std::string, std::string> reference = ReferenceTags(Mp4Dir() + "tags.m4a.tags");
  ReadAll("tags.m4a");
  auto tags = Tags();
  EXPECT_EQ(tags[TAG_TITLE], std::vector<std::string>{reference["title"]});
  EXPECT_EQ(tags[TAG_ARTIST], std::vector<std::string>{reference["artist"]});
  EXPECT_EQ(tags[TAG_TRACK].at(0) + "/" + tags[TAG_TRACK_COUNT].at(0), reference["track"]);
  for (const demuxdrv::Tag& t : session_->Log().Tags) EXPECT_EQ(t.Stream, 0);

  const std::vector<std::string> cover = Split(Lines(testsupport::ReadFile(Mp4Dir() + "tags.m4a.cover"))[0], ' ');
  ASSERT_EQ(tags[TAG_PICTURE].size(), 1u);
  const std::string url = tags[TAG_PICTURE][0];
  EXPECT_EQ(url.rfind("urlpart://", 0), 0u);
  EXPECT_NE(url.find("$ofs=" + cover[1] + "#len=" + cover[0] + "#"), std::string::npos) << url;
  char16_t wide[2048];
  Charset_FromUtf8(ctx_, wide, CountOf(wide), url.c_str());
  Stream* picture = Stream_Open(ctx_, wide, SFLAG_READ);
  ASSERT_NE(picture, nullptr);
  uint8_t head[3] = {};
  size_t got = 0;
  EXPECT_EQ(Stream_Read(picture, head, sizeof(head), &got), ERR_NONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 3), "\xFF\xD8\xFF");  // a JPEG
  Stream_Close(picture);
}

// Chapters from the chapter list and from the text chapter track, both as
// the reference tool reads them.
TEST_F(Mp4Test, ChaptersFromTheListAndTheTextTrack) {
  std::vector<std::string> names, starts;
  for (const std::string& line : Lines(testsupport::ReadFile(Mp4Dir() + "chapters.m4a.tags"))) {
    if (line.rfind("start_time=", 0) == 0) starts.push_back(line.substr(11));
    if (line.rfind("TAG:title=", 0) == 0 && starts.size() > names.size()) names.push_back(line.substr(10));
  }
  ASSERT_EQ(names.size(), 3u);
  ReadAll("chapters.m4a");
  auto tags = Tags();
  EXPECT_EQ(tags[TAG_TITLE], std::vector<std::string>{ReferenceTags(Mp4Dir() + "chapters.m4a.tags")["title"]});
  for (size_t n = 1; n <= names.size(); ++n) {
    SCOPED_TRACE(n);
    const int32_t ms = static_cast<int32_t>(std::stod(starts[n - 1]) * 1000 + 0.5);
    char time[32];
    std::snprintf(time, sizeof(time), "00:00:%02d.%03d", ms / 1000, ms % 1000);
    // Once from chpl, once from the text track.
    EXPECT_EQ(tags[Tag_ChapterId(TAG_CHAPTER_NAME, static_cast<int32_t>(n))], std::vector<std::string>(2, names[n - 1]));
    EXPECT_EQ(tags[Tag_ChapterId(TAG_CHAPTER_TIME, static_cast<int32_t>(n))], std::vector<std::string>(2, time));
  }
}

// The tag atoms' forms: data atoms (text, track number and count, genre
// number, compilation), the old QuickTime text form, a freeform entry, 3GPP
// texts and the recording year; meta with and without its version word;
// tags of a track go to its stream.
TEST_F(Mp4Test, TagAtomForms) {
  auto data = [](uint32_t type, const std::string& value) { return Atom("data", Be32(type) + Be32(0) + value); };
  const std::string ilst = Atom(
      "ilst", Atom("\xA9" "alb", data(1, "Album")) + Atom("trkn", data(0, std::string("\0\0\0\x05\0\x0C\0\0", 8))) +
                  Atom("gnre", data(0, Be16(18))) + Atom("\xA9gen", data(1, "Chiptune")) + Atom("cpil", data(21, "\x01")) +
                  Atom("\xA9wrt", Be16(6) + Be16(0) + "Writer") +
                  Atom("----", Atom("mean", Be32(0) + "com.apple.iTunes") + Atom("name", Be32(0) + "PUBLISHER") +
                                    data(1, "Label")));
  const std::string hdlr = Full("hdlr", Be32(0) + "mdir" + std::string(13, '\0'));
  const std::string udta = Atom("udta", Full("meta", hdlr + ilst) + Full("titl", Be16(0x55C4) + "3GPP title") +
                                            Full("yrrc", Be16(1999)));
  TrackSpec track = Pictures(2);
  // QuickTime's meta without the version word, in the track.
  track.MoreTables = Atom("udta", Atom("meta", hdlr + Atom("ilst", Atom("\xA9nam", data(1, "Track name")))));
  ASSERT_EQ(OpenMemory(Movie({track}, udta)), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::map<std::pair<FourCC, int32_t>, std::vector<std::string>> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) tags[{t.Key, t.Stream}].push_back(Utf8(ctx_, t.Text));
  auto tag = [&](FourCC key, int32_t stream) { return tags[std::make_pair(key, stream)]; };
  EXPECT_EQ(tag(TAG_ALBUM, 0), std::vector<std::string>{"Album"});
  EXPECT_EQ(tag(TAG_TRACK, 0), std::vector<std::string>{"5"});
  EXPECT_EQ(tag(TAG_TRACK_COUNT, 0), std::vector<std::string>{"12"});
  // gnre 18 is ID3v1 genre 17; a genre as text is kept as it is.
  EXPECT_EQ(tag(TAG_GENRE, 0), (std::vector<std::string>{"Rock", "Chiptune"}));
  EXPECT_EQ(tag(FOURCC("CPIL"), 0), std::vector<std::string>{"1"});
  EXPECT_EQ(tag(FOURCC("TEXT"), 0), std::vector<std::string>{"Writer"});
  EXPECT_EQ(tag(TAG_PUBLISHER, 0), std::vector<std::string>{"Label"});
  EXPECT_EQ(tag(TAG_TITLE, 0), std::vector<std::string>{"3GPP title"});
  EXPECT_EQ(tag(TAG_YEAR, 0), std::vector<std::string>{"1999"});
  EXPECT_EQ(tag(TAG_TITLE, 1), std::vector<std::string>{"Track name"});
}

// --- crafted files ----------------------------------------------------------------------------------

// A movie that only refers to another reports it as a redirect and has no
// streams.
TEST_F(Mp4Test, AReferenceMovieIsARedirect) {
  ReadAll("rmra.mov");
  EXPECT_EQ(d()->StreamCount, 0);
  EXPECT_EQ(Tags()[TAG_REDIRECT], std::vector<std::string>{"http://example.com/movies/full.mov"});
}

// Sample entries of two types in a track drop it with one error for the
// file; entries of one type are kept.
TEST_F(Mp4Test, SeveralFormatsInATrackDropIt) {
  ReadAll("formats.mp4");
  EXPECT_EQ(g_errors, std::vector<int32_t>{MP4_ERROR_MULTIPLE_FORMATS});
  ASSERT_EQ(d()->StreamCount, 1);
  EXPECT_EQ(Format(0).Type, PACKET_AUDIO);
  std::vector<std::string> audio;
  for (const std::string& line : Lines(testsupport::ReadFile(Mp4Dir() + "av.mp4.packets")))
    if (line[0] == '1') audio.push_back("0" + line.substr(1));
  EXPECT_EQ(demuxdrv::PacketLines(session_->Log().Packets), audio);
}

// Chunk offsets above 4 GB (co64, a 64-bit mdat size) in a sparse file.
TEST_F(Mp4Test, OffsetsAboveFourGigabytes) {
  const std::string parts = testsupport::ReadFile(Mp4Dir() + "co64.parts");
  const std::string path = testsupport::TempPath("co64.mp4");
  {
    std::ofstream out(path, std::ios::binary);
    for (size_t at = 0; at + 12 <= parts.size();) {
      uint64_t offset = 0;
      uint32_t length = 0;
      for (int i = 0; i < 8; ++i) offset = offset << 8 | static_cast<uint8_t>(parts[at + i]);
      for (int i = 8; i < 12; ++i) length = length << 8 | static_cast<uint8_t>(parts[at + i]);
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(parts.data() + at + 12, length);
      at += 12 + length;
    }
    ASSERT_TRUE(out.good());
  }
  ReadPath(path);
  EXPECT_EQ(demuxdrv::PacketLines(session_->Log().Packets),
            Lines(testsupport::ReadFile(Mp4Dir() + "co64.parts.packets")));
}

// Palettes of 2, 4 and 8 bits: grey ramps, the built-in tables and the
// entry's own table, whose first entry from the file is kept inside it.
TEST_F(Mp4Test, PalettesOfTwoFourAndEightBits) {
  const std::vector<std::string> expected = Lines(testsupport::ReadFile(Mp4Dir() + "palette.mov.palettes"));
  ReadAll("palette.mov");
  ASSERT_EQ(d()->StreamCount, static_cast<int32_t>(expected.size()));
  for (int i = 0; i < d()->StreamCount; ++i) {
    SCOPED_TRACE(i);
    const PacketFormat& f = Format(i);
    const std::vector<std::string> entries = Split(expected[static_cast<size_t>(i)], ' ');
    ASSERT_EQ(1u << f.Video.Pixel.BitCount, entries.size());
    ASSERT_NE(f.Video.Palette, nullptr);
    ASSERT_GE(f.ExtraLength, static_cast<int32_t>(entries.size() * 4));
    for (size_t k = 0; k < entries.size(); ++k) {
      char rgb[8];
      std::snprintf(rgb, sizeof(rgb), "%02X%02X%02X", f.Video.Palette[k * 4], f.Video.Palette[k * 4 + 1],
                    f.Video.Palette[k * 4 + 2]);
      EXPECT_EQ(rgb, entries[k]) << "entry " << k;
    }
  }
}

// Hostile values end cleanly (the sanitizers watch): counts of 2^32 in a
// short file, a size of 2^32 - 1, a decoder configuration longer than its
// atom, wave atoms nested 200 deep, a compressed header of 4 GB, a chunk of
// 2^32 samples; and a movie header cut anywhere.
TEST_F(Mp4Test, HostileValuesEndCleanly) {
  struct Case {
    const char* file;
    int32_t streams;
    size_t packets;
  };
  const Case cases[] = {
      {"hostile_counts.mp4", 1, 4}, {"hostile_sizes.mp4", 1, 2},  {"hostile_esds.mp4", 1, 4},
      {"hostile_nesting.mov", 1, 4}, {"hostile_cmvd.mov", 0, 0}, {"hostile_chunk.mov", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReadAll(c.file);
    EXPECT_EQ(d()->StreamCount, c.streams);
    EXPECT_EQ(session_->Log().Packets.size(), c.packets);
    for (int i = 0; i < d()->StreamCount; ++i) EXPECT_LE(Format(i).ExtraLength, 64);
  }
  const std::string whole = testsupport::ReadFile(Mp4Dir() + "av_fast.mp4");
  const size_t moov = whole.find("moov") - 4;
  for (size_t cut = moov + 8; cut < moov + 3000; cut += 97) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(OpenMemory(whole.substr(0, cut)), ERR_NONE);
    EXPECT_EQ(session_->Run(), ERR_NONE);
    for (const Delivered& p : session_->Log().Packets) EXPECT_LE(static_cast<size_t>(p.Size), cut);
  }
}

// Chunks that claim 2^31 - 1 samples of one size each in a short file: a
// seek returns, whether it walks the samples of its main stream (a sound
// whose samples last no time, so no time is ever reached: it lands on the
// last sample the file holds) or passes over another stream's chunks
// before the picture it lands on.
TEST_F(Mp4Test, SeeksOverHugeChunksOfOneSampleSize) {
  TrackSpec sound;
  sound.Handler = "soun";
  sound.Scale = 8000;
  sound.Entry = Atom("samr", std::string(6, '\0') + Be16(1) + std::string(8, '\0') + Be16(1) + Be16(16) + Be32(0) +
                                 Be32(8000u << 16));
  sound.ConstantSize = 16;  // read a sample at a time
  sound.SamplesPerChunk = 0x7FFFFFFF;
  sound.Samples = {Pattern(64, 1), Pattern(64, 2), Pattern(64, 3)};
  sound.Durations = {1, 1, 1};  // the time table ends after three samples
  TrackSpec pictures = Pictures(4, 300);
  pictures.MoreTables = Full("stss", Be32(2) + Be32(1) + Be32(3));
  struct Case {
    const char* name;
    std::vector<TrackSpec> tracks;
    size_t soundStream;
  };
  const Case cases[] = {
      {"sound alone, timeless", {sound}, 0},
      {"sound before the pictures", {sound, pictures}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool alone = c.tracks.size() == 1;
    const std::string file = Movie(c.tracks);
    ASSERT_EQ(OpenMemory(file), ERR_NONE);
    std::vector<Delivered> first;
    ASSERT_EQ(session_->Seek(TICKSPERSEC, false, &first), ERR_NONE);
    if (alone) {
      ASSERT_EQ(first.size(), 1u);
      avcprobe::Md5 last;
      last.Update(file.data() + file.size() - 16, 16);
      EXPECT_EQ(first[0].Md5, last.Hex());
    } else {
      ASSERT_FALSE(first.empty());
      EXPECT_EQ(first[0].Stream, 1);  // the picture; the sound's chunks all lie before it
    }
  }
}

// The same file arriving 1, 7 or 4096 bytes at a time reads as when it is
// all there: the header steps wait and go on where they stopped.
TEST_F(Mp4Test, ArrivalSizesDoNotChangeWhatIsRead) {
  for (const char* file : {"av_fast.mp4", "chapters.m4a", "palette.mov"}) {
    SCOPED_TRACE(file);
    const std::string bytes = testsupport::ReadFile(Mp4Dir() + file);
    ASSERT_EQ(OpenMemory(bytes), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::vector<std::string> whole = demuxdrv::PacketLines(session_->Log().Packets);
    const auto wholeTags = Tags();
    ASSERT_FALSE(whole.empty());
    for (const int32_t arrival : {1, 7, 4096}) {
      SCOPED_TRACE(arrival);
      ASSERT_EQ(OpenMemory(bytes, arrival), ERR_NONE);
      ASSERT_EQ(session_->Run(), ERR_NONE);
      EXPECT_EQ(demuxdrv::PacketLines(session_->Log().Packets), whole);
      EXPECT_EQ(Tags(), wholeTags);
    }
  }
}

// --- the probe and the compact tables ------------------------------------------------------------------

// The probe walks the top-level atoms by their sizes: a movie atom rates
// the file, passing over ftyp, skip and uuid atoms; any other atom (or no
// atom structure) ends the walk unrated.
TEST_F(Mp4Test, TheProbeWalksTopLevelAtoms) {
  const MetaEntry* probe = nullptr;
  for (const MetaEntry* e = g_Mp4ReaderClass; !probe; ++e)
    if (e->Key == MetaKey(CTEXT_PROBE, META_TEXT)) probe = e;
  const auto* expression = reinterpret_cast<const char16_t*>(probe->Value);
  auto rate = [&](const std::string& bytes) {
    return Probe_Match(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), expression);
  };
  EXPECT_EQ(rate(Atom("moov", std::string(16, '\0'))), 100);
  EXPECT_EQ(rate(Atom("wide", "") + Atom("mdat", std::string(40, '\0')) + Atom("moov", "")), 100);
  EXPECT_EQ(rate(Atom("ftyp", "isom") + Atom("skip", "") + Atom("uuid", std::string(16, 'u')) + Atom("moov", "")), 100);
  EXPECT_EQ(rate(testsupport::ReadFile(Mp4Dir() + "av.mp4").substr(0, 4096)), 100);
  EXPECT_EQ(rate(Atom("ftyp", "isom") + Atom("abcd", "") + Atom("moov", "")), -60);
  EXPECT_EQ(rate(Atom("ftyp", "isom")), -60);
  EXPECT_EQ(rate("RIFF\x24\0\0\0WAVEfmt "), -60);
}

// Variable-length numbers take one byte from -64 to 63; the size and sync
// tables store second differences, read back exactly by the cursor.
TEST_F(Mp4Test, CompactTablesRoundTrip) {
  struct Number {
    int64_t value;
    size_t bytes;
  };
  for (const Number& n : {Number{0, 1}, Number{-64, 1}, Number{63, 1}, Number{-65, 2}, Number{64, 2},
                          Number{8191, 2}, Number{8192, 3}, Number{-(int64_t{1} << 40), 6}, Number{(int64_t{1} << 62) - 1, 9},
                          Number{-(int64_t{1} << 62), 9}}) {
    Array a{};
    ASSERT_TRUE(mp4::AppendNumber(&a, n.value));
    EXPECT_EQ(Array_Size(&a), n.bytes) << n.value;
    size_t at = 0;
    EXPECT_EQ(mp4::ReadNumber(&a, &at, Array_Size(&a)), n.value);
    EXPECT_EQ(at, n.bytes);
    Array_Free(&a);
  }

  struct Table {
    const char* name;
    std::vector<int64_t> sizes;
    std::vector<int64_t> syncs;
    size_t sizeBytes;  // 0: not checked
    size_t syncBytes;
  };
  std::vector<int64_t> alternating, every12, mixed, varied;
  for (int i = 0; i < 100; ++i) alternating.push_back(i % 2 ? 418 : 417);
  for (int i = 0; i < 100; i += 12) every12.push_back(i);
  uint32_t seed = 12345;
  for (int i = 0; i < 100; ++i) {
    seed = seed * 1103515245 + 12345;
    varied.push_back(seed >> 8 & 0xFFFFF);
    if (seed & 0x100) mixed.push_back(i);
  }
  const Table tables[] = {
      {"417/418, key every 12", alternating, every12, 2 + 2 + 98, every12.size()},
      {"edges", {63, -1 + 64, 0, 127, 128, 1, 0xFFFFFFFF, 0}, {0, 1, 2, 66, 67, 200}, 0, 0},
      {"random", varied, mixed, 0, 0},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    mp4::Mp4Track track{};
    mp4::DifferenceState sizes{}, syncs{};
    for (int64_t s : t.sizes) ASSERT_TRUE(mp4::AppendSize(&track.SizeTable, &sizes, s));
    for (int64_t s : t.syncs) ASSERT_TRUE(mp4::AppendSyncIndex(&track.SyncTable, &syncs, s));
    if (t.sizeBytes) {
      EXPECT_EQ(Array_Size(&track.SizeTable), t.sizeBytes);
    }
    if (t.syncBytes) {
      EXPECT_EQ(Array_Size(&track.SyncTable), t.syncBytes);
    }
    const mp4::TimeEntry time{static_cast<uint32_t>(t.sizes.size()), 10};
    const mp4::ChunkRun run{0, static_cast<int64_t>(t.sizes.size())};
    const filepos_t offsets[] = {0, mp4::kNoChunk};
    ASSERT_TRUE(Array_Append(&track.TimeTable, &time, sizeof(time), 0));
    ASSERT_TRUE(Array_Append(&track.ChunkMap, &run, sizeof(run), 0));
    ASSERT_TRUE(Array_Append(&track.ChunkOffsets, offsets, sizeof(offsets), 0));
    track.TimeScale = 1000;
    mp4::Mp4SampleCursor c;
    mp4::Mp4_CursorReset(&track, &c);
    ASSERT_TRUE(mp4::EnterChunk(&track, &c));
    const std::set<int64_t> sync(t.syncs.begin(), t.syncs.end());
    int64_t offset = 0;
    for (size_t k = 0; k < t.sizes.size(); ++k) {
      mp4::PacketPlan plan;
      ASSERT_TRUE(mp4::PlanPacket(&track, c, INT64_MAX, &plan)) << k;
      EXPECT_EQ(plan.Bytes, t.sizes[k]) << k;
      EXPECT_EQ(mp4::IsSyncSample(c), sync.count(static_cast<int64_t>(k)) == 1) << k;
      EXPECT_EQ(c.Time, static_cast<int64_t>(k) * 10);
      EXPECT_EQ(c.SampleOffset, offset);
      offset += plan.Bytes;
      mp4::AdvancePacket(&track, &c, plan);
    }
    mp4::PacketPlan plan;
    EXPECT_FALSE(mp4::PlanPacket(&track, c, INT64_MAX, &plan));  // the sizes are used up
    for (Array* a : {&track.SyncTable, &track.SizeTable, &track.TimeTable, &track.ChunkMap, &track.ChunkOffsets})
      Array_Free(a);
  }
}

// The first picture's delay: the least composition offset, or the one
// before a negative least, when it is under a second.
TEST_F(Mp4Test, CompositionOffsetsGiveTheStartBias) {
  struct Case {
    const char* name;
    std::vector<int32_t> offsets;
    Tick firstTime;  // of the first packet, at 600 units per second
  };
  const Case cases[] = {
      {"all 1024: not under a second", {1024, 1024, 1024}, 0},
      {"4 then -2: the one before", {4, -2}, 4 * TICKSPERSEC / 600},
      {"-2, 0, 2: none before", {-2, 0, 2}, 0},
      {"least 40", {80, 40, 120}, 40 * TICKSPERSEC / 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackSpec track = Pictures(static_cast<int>(c.offsets.size()));
    std::string ctts = Be32(static_cast<uint32_t>(c.offsets.size()));
    for (int32_t o : c.offsets) ctts += Be32(1) + Be32(static_cast<uint32_t>(o));
    track.MoreTables = Full("ctts", ctts);
    ASSERT_EQ(OpenMemory(Movie({track})), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    ASSERT_FALSE(session_->Log().Packets.empty());
    EXPECT_EQ(session_->Log().Packets[0].Time, c.firstTime);
  }
}

}  // namespace
