// Transport streams, opened and driven as the player does (the filter TSST
// in front of the input, the reader TSFM on its records): the PES packets
// of ffmpeg's files equal the reference tool's (sizes, MD5s, times from the
// first stamp); packet size detection; crafted streams for lost packets, a
// PID missing from the program map, a unit that never ends, program maps
// that run past their section, the "RTP$" record stream and the end of the
// input.
#include "formats/ts/ts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/formats/mpeg_build.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using mpegbuild::Be16;
using mpegbuild::Bytes;
using mpegbuild::Stamp;
using readertest::Split;

std::string TsDir() { return testsupport::DataDir() + "/ts/"; }

// --- a small transport stream writer -------------------------------------------------------

struct EsEntry {
  int Type;
  int Pid;
  std::string Descriptors;
};

class TsWriter {
 public:
  // One packet; a payload shorter than 184 bytes is padded by an
  // adaptation field.
  void Packet(int pid, bool start, const std::string& payload) {
    std::string p = {0x47, static_cast<char>((start ? 0x40 : 0) | pid >> 8), static_cast<char>(pid)};
    const size_t stuffing = 184 - payload.size();
    p.push_back(static_cast<char>((stuffing ? 0x30 : 0x10) | (cc_[pid]++ & 15)));
    if (stuffing) {
      p.push_back(static_cast<char>(stuffing - 1));
      if (stuffing > 1) p += std::string(1, '\0') + std::string(stuffing - 2, '\xFF');
    }
    out += p + payload;
  }
  void Section(int pid, const std::string& section) {
    std::string payload = std::string(1, '\0') + section;
    payload += std::string(184 - payload.size(), '\xFF');
    Packet(pid, true, payload);
  }
  void Pat(const std::vector<std::pair<int, int>>& programs) {
    std::string body = Be16(1) + "\xC1" + std::string(2, '\0');
    for (auto [program, pid] : programs) body += Be16(static_cast<uint32_t>(program)) + Be16(0xE000 | pid);
    Section(0, std::string(1, '\0') + Be16(0xB000 | (body.size() + 4)) + body + "CRC!");
  }
  // A program map; sectionCut shortens the declared section length.
  void Pmt(int pid, int program, const std::vector<EsEntry>& entries, int sectionCut = 0) {
    std::string body = Be16(static_cast<uint32_t>(program)) + "\xC1" + std::string(2, '\0') + Be16(0xE000 | 0x100) +
                       Be16(0xF000);
    for (const EsEntry& e : entries)
      body += std::string(1, static_cast<char>(e.Type)) + Be16(0xE000 | e.Pid) +
              Be16(0xF000 | static_cast<uint32_t>(e.Descriptors.size())) + e.Descriptors;
    Section(pid, "\x02" + Be16(0xB000 | (body.size() + 4 - sectionCut)) + body + "CRC!");
  }
  // A PES packet with a presentation stamp (and a decoding one when dts >= 0).
  void Pes(int pid, int64_t pts, int64_t dts, const std::string& payload) {
    std::string header = dts >= 0 ? Stamp(3, pts) + Stamp(1, dts) : Stamp(2, pts);
    std::string pes = std::string("\0\0\1\xE0", 4) + Be16(0) + "\x80" +
                      std::string(1, static_cast<char>(dts >= 0 ? 0xC0 : 0x80)) +
                      std::string(1, static_cast<char>(header.size())) + header + payload;
    for (size_t at = 0; at < pes.size(); at += 184) Packet(pid, at == 0, pes.substr(at, 184));
  }
  void SkipCounter(int pid) { ++cc_[pid]; }

  std::string out;

 private:
  int cc_[8192] = {};
};

// The usual start: the association table and a map of one H.264 stream on
// PID 0x100 and one AAC stream on 0x101.
TsWriter StartedStream() {
  TsWriter w;
  w.Pat({{1, 0x1000}});
  w.Pmt(0x1000, 1, {{0x1B, 0x100, ""}, {0x0F, 0x101, ""}});
  return w;
}

struct Unit {
  int32_t Stream;
  Tick Time;
  std::string Bytes;
};

class TsTest : public readertest::ReaderTest {
 protected:
  TsTest() : ReaderTest({g_TsFilterClass, g_TsReaderClass}) {}

  void SetUp() override {
    ReaderTest::SetUp();
    session_->Log().KeepBytes = true;
  }

  ErrorCode OpenTs(const std::string& bytes) {
    return session_->OpenStream(StreamOver(bytes), TS_READER_CLASS, TS_FILTER_CLASS);
  }

  // The packets delivered, the pieces of a packet split between input
  // blocks (delivered as their own untimed packets) joined again.
  std::vector<Unit> Units() {
    const demuxdrv::Record& log = session_->Log();
    std::vector<Unit> units;
    std::vector<size_t> offset(log.Bytes.size() + 1, 0);
    for (const Delivered& p : log.Packets) {
      const auto s = static_cast<size_t>(p.Stream);
      const std::string piece = s < log.Bytes.size() ? log.Bytes[s].substr(offset[s], static_cast<size_t>(p.Size)) : "";
      if (s < offset.size()) offset[s] += static_cast<size_t>(p.Size);
      Unit* last = nullptr;
      for (auto it = units.rbegin(); it != units.rend(); ++it)
        if (it->Stream == p.Stream) {
          last = &*it;
          break;
        }
      if (p.Time < 0 && last)
        last->Bytes += piece;
      else
        units.push_back({p.Stream, p.Time, piece});
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.Stream < b.Stream; });
    return units;
  }
};

// --- ffmpeg's files ------------------------------------------------------------------------

// Every file's packets equal the reference tool's PES packets: 188-, 192-
// (M2TS) and 204-byte packets; H.264 with decoding stamps, AAC, MPEG-2
// video, MP2, MP3 and AC-3; of two programs only the first map's streams.
// spread.ts is read with buffers of four blocks, less than the video's
// packets that lie between two of the audio's (as a long file fills the
// player's buffers): without a clock none of them may be dropped to make
// room.
TEST_F(TsTest, PacketsEqualTheReferenceTool) {
  struct Case {
    const char* file;
    std::vector<std::pair<int32_t, uint32_t>> formats;  // type and FOURCC or tag per stream
    int32_t blocks = 0;  // the buffers' limit; 0 the default
  };
  const Case cases[] = {
      {"h264_aac.ts", {{PACKET_VIDEO, FOURCC("H264")}, {PACKET_AUDIO, 0xAAC0}}},
      {"spread.ts", {{PACKET_VIDEO, FOURCC("H264")}, {PACKET_AUDIO, 0xAAC0}}, 4},
      // ffmpeg's M2TS form declares its AAC as private data (type 0x06),
      // with no AC-3 mark: its ADTS headers tell.
      {"h264_aac.m2ts", {{PACKET_VIDEO, FOURCC("H264")}, {PACKET_AUDIO, 0xAAC0}}},
      {"h264_aac_204.ts", {{PACKET_VIDEO, FOURCC("H264")}, {PACKET_AUDIO, 0xAAC0}}},
      {"mpeg2_mp2.ts", {{PACKET_VIDEO, FOURCC("MPEG")}, {PACKET_AUDIO, 0x0050}}},
      {"mp3_ac3.ts", {{PACKET_AUDIO, 0x0055}, {PACKET_AUDIO, 0x2000}}},
      {"two_programs.ts", {{PACKET_VIDEO, FOURCC("H264")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(OpenFile(TsDir() + c.file), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), TS_READER_CLASS);
    if (c.blocks) {
      ASSERT_EQ(Node_SetInt(&d()->Base, FORMAT_BLOCK_LIMIT, c.blocks), ERR_NONE);
    }
    ASSERT_EQ(session_->Run(), ERR_NONE);
    ASSERT_EQ(d()->StreamCount, static_cast<int32_t>(c.formats.size()));
    for (size_t i = 0; i < c.formats.size(); ++i) {
      const PacketFormat& f = d()->Streams[i]->Format;
      EXPECT_EQ(f.Type, c.formats[i].first);
      EXPECT_EQ(f.Type == PACKET_VIDEO ? f.Video.Pixel.FourCC : static_cast<uint32_t>(f.Audio.FormatTag),
                c.formats[i].second);
    }
    std::vector<std::string> ours;
    for (const Unit& u : Units())
      ours.push_back(std::to_string(u.Stream) + "," + std::to_string(u.Time) + "," + std::to_string(u.Bytes.size()) +
                     "," + readertest::Md5(u.Bytes));
    std::vector<std::string> refs;
    for (const std::string& line : readertest::Lines(testsupport::ReadFile(TsDir() + c.file + ".packets"))) {
      const std::vector<std::string> f = Split(line, ',');
      ASSERT_EQ(f.size(), 5u);
      refs.push_back(f[0] + "," + f[1] + "," + f[2] + "," + f[4]);  // the key flag is not compared
    }
    EXPECT_EQ(ours, refs);
  }
}

// --- packet size detection ------------------------------------------------------------------

TEST(TsDetect, FindsTheSizeAndPhaseOrRefuses) {
  // Packets of a size with the sync byte at a phase; payload bit as given.
  auto packets = [](int size, int phase, int count, bool payload) {
    std::string s(static_cast<size_t>(phase), 'x');
    for (int i = 0; i < count; ++i) {
      std::string p(static_cast<size_t>(size), '\x11');
      p[0] = 0x47;
      p[3] = payload ? 0x10 : 0x20;
      s += p;
    }
    return s;
  };
  struct Case {
    const char* what;
    std::string data;
    bool payloadCheck;
    int32_t size, phase;
  };
  std::string half = packets(188, 0, 16, true);
  for (int i = 0; i < 9; ++i) half[static_cast<size_t>(188 * i)] = 0;  // 7 of 16 left
  const Case cases[] = {
      {"188", packets(188, 0, 10, true), true, 188, 0},
      {"192 with a 4-byte prefix", packets(192, 4, 10, true), true, 192, 4},
      {"204", packets(204, 0, 10, true), true, 204, 0},
      {"a lone packet: the smallest size wins the tie", packets(188, 0, 1, true), true, 188, 0},
      {"too short to hold a packet", packets(188, 0, 1, true).substr(0, 187), false, 0, 0},
      {"no sync byte", std::string(4000, '\0'), false, 0, 0},
      {"packets without payload do not count", packets(188, 0, 10, false), true, 0, 0},
      {"without the check they do", packets(188, 0, 10, false), false, 188, 0},
      {"fewer than half of the packets", half, true, 0, 0},
      {"the same without the check", half, false, 188, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t phase = -1;
    const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
    EXPECT_EQ(Ts_DetectPacketSize(data, c.data.size(), c.payloadCheck, &phase), c.size);
    EXPECT_EQ(phase, c.phase);
  }
}

// --- crafted streams ---------------------------------------------------------------------------

// The first stamp plays at 0 (a DTS of 900000 replaces its PTS), a stamp
// one second later at 16384; every unit is delivered when its PID's next
// unit starts, and the last ones at the end of the input.
TEST_F(TsTest, TimesStartAtTheFirstStampAndTheLastUnitsArriveAtTheEnd) {
  TsWriter w = StartedStream();
  const std::string a = Bytes(400, 1), b = Bytes(100, 2), c = Bytes(50, 3);
  w.Pes(0x100, 903600, 900000, a);
  w.Pes(0x101, 990000, -1, b);
  w.Pes(0x100, 993600, 990000, c);
  ASSERT_EQ(OpenTs(w.out), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const std::vector<Unit> units = Units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].Time, 0);
  EXPECT_EQ(units[0].Bytes, a);
  EXPECT_EQ(units[1].Stream, 0);
  EXPECT_EQ(units[1].Time, 16384);
  EXPECT_EQ(units[1].Bytes, c);
  EXPECT_EQ(units[2].Stream, 1);
  EXPECT_EQ(units[2].Time, 16384);
  EXPECT_EQ(units[2].Bytes, b);
}

// A lost packet drops the unit it belonged to; the next unit start recovers.
TEST_F(TsTest, ALostPacketDropsItsUnit) {
  TsWriter w = StartedStream();
  const std::string first = Bytes(300, 1), second = Bytes(600, 2), third = Bytes(300, 3);
  w.Pes(0x100, 90000, -1, first);
  w.Packet(0x100, true, std::string("\0\0\1\xE0\0\0\x80\x80\x05", 9) + Stamp(2, 93600) + Bytes(170, 9));
  w.SkipCounter(0x100);
  w.Packet(0x100, false, second.substr(0, 184));
  w.Pes(0x100, 97200, -1, third);
  w.Pes(0x100, 100800, -1, first);
  ASSERT_EQ(OpenTs(w.out), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const std::vector<Unit> units = Units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].Bytes, first);
  EXPECT_EQ(units[1].Bytes, third);
  EXPECT_EQ(units[1].Time, 2 * 655);
  EXPECT_EQ(units[2].Bytes, first);
}

// A PID the program map does not list is not followed; a map naming it
// later makes it followed, and its stream has no format of the map's.
// A PID of the map whose type the reader does not know gets a stream
// without a format.
TEST_F(TsTest, StreamsComeFromTheProgramMap) {
  TsWriter w = StartedStream();
  w.Pes(0x102, 90000, -1, Bytes(200, 1));  // not followed
  w.Pes(0x100, 90000, -1, Bytes(200, 2));
  w.Pmt(0x1000, 1, {{0x1B, 0x100, ""}, {0x0F, 0x101, ""}, {0x99, 0x102, ""}});
  w.Pes(0x102, 93600, -1, Bytes(200, 3));
  w.Pes(0x102, 97200, -1, Bytes(200, 4));
  ASSERT_EQ(OpenTs(w.out), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 3);
  EXPECT_EQ(d()->Streams[2]->Format.Type, PACKET_NONE);
  // The first unit met is the unit of 0x102 that the next one completes.
  std::vector<std::string> seen;
  for (const Unit& u : Units()) seen.push_back(std::to_string(u.Stream) + ":" + std::to_string(u.Time));
  EXPECT_EQ(seen, (std::vector<std::string>{"0:0", "2:0", "2:655"}));
}

// A map repeated with nothing new announces no change of streams (each
// announcement rebuilds the player's chains); a map with a new entry does.
TEST_F(TsTest, OnlyAMapWithANewStreamAnnouncesAChange) {
  TsWriter w = StartedStream();
  for (int i = 0; i < 3; ++i) {
    w.Pes(0x100, 90000 + 3600 * i, -1, Bytes(100, 1));
    w.Pmt(0x1000, 1, {{0x1B, 0x100, ""}, {0x0F, 0x101, ""}});
  }
  w.Pmt(0x1000, 1, {{0x1B, 0x100, ""}, {0x0F, 0x101, ""}, {0x03, 0x102, ""}});
  w.Pes(0x100, 100800, -1, Bytes(100, 1));
  ASSERT_EQ(OpenTs(w.out), ERR_NONE);
  struct Seen {
    Demuxer* D;
    std::vector<int32_t> Counts;  // the stream count at each announcement
  } seen{d(), {}};
  DemuxHook hook{[](void* data, void*, void*) {
                   auto* s = static_cast<Seen*>(data);
                   s->Counts.push_back(s->D->StreamCount);
                   return 0;
                 },
                 &seen};
  ASSERT_EQ(Node_Set(&d()->Base, FORMAT_STREAMS_CHANGED, &hook, sizeof(hook)), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 3);
  ASSERT_FALSE(seen.Counts.empty());
  EXPECT_EQ(seen.Counts.back(), 3);
  for (size_t i = 1; i < seen.Counts.size(); ++i) EXPECT_LT(seen.Counts[i - 1], seen.Counts[i]) << i;
}

// The reader alone, on records as the filter writes them: a PES packet of a
// PID no program map listed makes a stream without a format, and its
// packets arrive; records of other ids are passed over.
TEST_F(TsTest, APidMissingFromTheMapGetsAStreamWithoutFormat) {
  auto record = [](uint32_t id, uint64_t position, const std::string& body) {
    std::string r = "{TS}";
    for (uint64_t v : {uint64_t{id}, uint64_t{body.size() + TS_RECORD_HEADER}})
      for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(v >> (8 * i)));
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<char>(position >> (8 * i)));
    return r + body;
  };
  auto pes = [](int64_t pts, const std::string& payload) {
    return std::string("\0\0\1\xC0", 4) + Be16(static_cast<uint32_t>(payload.size() + 8)) + "\x80\x80\x05" +
           Stamp(2, pts) + payload;
  };
  const std::string a = Bytes(100, 1), b = Bytes(70, 2);
  // Beyond 4 GB: positions are 64-bit.
  const uint64_t far = uint64_t{5} << 30;
  const std::string bytes = record(0x44, far, pes(90000, a)) + record(0x30000, far + 188, "junk") +
                            record(0x44, far + 376, pes(93600, b) + "trailing");
  ASSERT_EQ(OpenMemory(bytes, TS_READER_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  EXPECT_EQ(d()->Streams[0]->Format.Type, PACKET_NONE);
  const std::vector<Unit> units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].Bytes, a);
  EXPECT_EQ(units[1].Bytes, b);  // the PES length ends the packet
  EXPECT_EQ(units[1].Time, 655);
  filepos_t position = -1;
  ASSERT_EQ(Node_Get(&d()->Base, FORMAT_FILE_POS, &position, sizeof(position)), ERR_NONE);
  EXPECT_EQ(position, static_cast<filepos_t>(far + 376));
}

// A map whose declared section ends inside the second entry keeps the
// first entry only; a descriptor loop is bounded by its entry.
TEST_F(TsTest, AMapEntryRunningPastTheSectionEndsTheLoop) {
  TsWriter w;
  w.Pat({{1, 0x1000}});
  w.Pmt(0x1000, 1, {{0x1B, 0x100, std::string("\x0A\x04" "eng\0", 6)}, {0x0F, 0x101, ""}}, 3);
  w.Pes(0x100, 90000, -1, Bytes(100, 1));
  w.Pes(0x101, 90000, -1, Bytes(100, 2));
  w.Pes(0x100, 93600, -1, Bytes(100, 3));
  ASSERT_EQ(OpenTs(w.out), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  EXPECT_EQ(d()->Streams[0]->Format.Video.Pixel.FourCC, FOURCC("H264"));
  EXPECT_EQ(Units().size(), 2u);
}

// A PID that never starts a new unit stops being assembled at 4 MB (its
// unit is dropped); the next unit start recovers.
TEST_F(TsTest, AUnitThatNeverEndsIsDroppedAtItsCap) {
  TsWriter w = StartedStream();
  w.Pes(0x100, 90000, -1, Bytes(TS_MAX_PES_UNIT + 1000, 1));
  const std::string after = Bytes(500, 2);
  w.Pes(0x100, 93600, -1, after);
  w.Pes(0x100, 97200, -1, Bytes(10, 3));
  ASSERT_EQ(OpenTs(w.out), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const std::vector<Unit> units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].Bytes, after);
  EXPECT_EQ(units[0].Time, 0);  // the first stamp met is this unit's
}

// The filter refuses what is no transport stream: the network layer's
// "RTP$" records, too few bytes, bytes without sync bytes.
TEST_F(TsTest, TheFilterRefusesWhatIsNoTransportStream) {
  const std::string ts = StartedStream().out;
  for (const std::string& bytes : {"RTP$" + ts, ts.substr(0, 100), std::string(4000, 'x')}) {
    EXPECT_EQ(OpenTs(bytes), ERR_NOT_SUPPORTED);
  }
}

// Seeking the filter lands on a packet boundary and starts every unit
// over; a seek to the start delivers the first packets again, and the
// reader's file position is that of the last unit read.
TEST_F(TsTest, SeekingRestartsAtAPacketBoundary) {
  ASSERT_EQ(OpenFile(TsDir() + "h264_aac.m2ts"), ERR_NONE);
  Stream* filter = Format_Primary(d())->Input;
  ASSERT_TRUE(Node_IsA(&filter->Base, TS_FILTER_CLASS));
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(0, true, &landing), ERR_NONE);
  ASSERT_EQ(landing.size(), 2u);
  const std::vector<std::string> refs = readertest::Lines(testsupport::ReadFile(TsDir() + "h264_aac.m2ts.packets"));
  EXPECT_EQ(landing[0].Time, std::stoi(Split(refs.front(), ',')[1]));
  const auto audio = std::find_if(refs.begin(), refs.end(), [](const std::string& l) { return l[0] == '1'; });
  ASSERT_NE(audio, refs.end());
  EXPECT_EQ(landing[1].Time, std::stoi(Split(*audio, ',')[1]));
  filepos_t position = -1;
  ASSERT_EQ(Node_Get(&d()->Base, FORMAT_FILE_POS, &position, sizeof(position)), ERR_NONE);
  EXPECT_EQ(position % 192, 4);  // the sync byte after each packet's 4-byte prefix
  EXPECT_EQ(Stream_Seek(filter, 1000, SEEK_ORIGIN_START), 960);
}

// A seek to a time goes to its share of the file (the duration known): the
// units after the landing are whole and timed from the file's first stamp.
TEST_F(TsTest, ASeekToATimeGoesToItsShareOfTheFile) {
  const std::string file = TsDir() + "h264_aac.ts";
  ASSERT_EQ(OpenFile(file), ERR_NONE);
  ASSERT_EQ(session_->Synchronise(), ERR_SYNCHRONIZED);
  d()->Duration = TICKSPERSEC;
  ASSERT_EQ(Demuxer_Seek(d(), TICKSPERSEC / 2, -1, false), ERR_NONE);
  const size_t from = session_->Log().Packets.size();
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::vector<std::string> refs;
  for (const std::string& line : readertest::Lines(testsupport::ReadFile(file + ".packets"))) {
    const std::vector<std::string> f = Split(line, ',');
    refs.push_back(f[0] + "," + f[1] + "," + f[2]);
  }
  // Every whole unit delivered after the landing is one of the file's.
  std::vector<Unit> all = Units();
  Tick landing = -1;
  for (size_t k = from; k < session_->Log().Packets.size() && landing < 0; ++k) landing = session_->Log().Packets[k].Time;
  EXPECT_GE(landing, TICKSPERSEC / 4);
  int checked = 0;
  for (const Unit& u : all)
    if (u.Time >= TICKSPERSEC / 4) {
      const std::string line = std::to_string(u.Stream) + "," + std::to_string(u.Time) + "," + std::to_string(u.Bytes.size());
      EXPECT_NE(std::find(refs.begin(), refs.end(), line), refs.end()) << line;
      ++checked;
    }
  EXPECT_GT(checked, 0);
}

}  // namespace
