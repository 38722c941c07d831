// The decoder interface against the reference decoder: parameter sets and
// slice headers as ffmpeg's header trace reads them, pictures in the order
// ffmpeg outputs them (x264 fixtures, references made by
// tools/fixtures/h264_fixtures.sh), and the interface's own behaviours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/h264/avc_test_support.h"
#include "devsupport/avc_probe.h"

namespace {

using avctest::Fixture;

const char* const kStreams[] = {"baseline", "main_bpyramid", "high_8x8_cqm", "weighted", "slices", "multiref",
                                "recovery"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Output order as decoding-order indices: the rank of each picture's name
// among all pictures' names.
std::vector<int> Ranks(std::vector<int64_t> order) {
  std::vector<int64_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> ranks;
  for (int64_t name : order)
    ranks.push_back(static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), name) - sorted.begin()));
  return ranks;
}

std::vector<int64_t> ReferenceOrder(const std::string& trace) {
  std::vector<int64_t> order;
  const std::vector<std::string> lines = Lines(trace);
  std::string last = lines.back();
  for (size_t pos = last.find(' '); pos != std::string::npos; pos = last.find(' ', pos + 1))
    order.push_back(std::stoll(last.substr(pos + 1)));
  return order;
}

TEST(AvcDecoderTest, HeadersAndOutputOrderMatchTheReference) {
  for (const char* name : kStreams) {
    const std::string want = Fixture(std::string(name) + ".trace");
    const avcprobe::Result got = avcprobe::ProbeAnnexB(Fixture(std::string(name) + ".264"));
    EXPECT_EQ(got.Refusal, 0) << name;
    const std::vector<std::string> wantLines = Lines(want), gotLines = Lines(avcprobe::Text(got));
    ASSERT_EQ(gotLines.size(), wantLines.size()) << name;
    for (size_t i = 0; i < wantLines.size(); ++i) EXPECT_EQ(gotLines[i], wantLines[i]) << name << " line " << i + 1;
  }
}

TEST(AvcDecoderTest, Mp4SamplesDecodeLikeTheByteStream) {
  // avcC extra data (length size 4) and length-prefixed samples.
  const std::string want = Fixture("main_bpyramid.trace");
  const avcprobe::Result got = avcprobe::ProbeSamples(Fixture("main_bpyramid.samples"));
  std::vector<std::string> wantLines = Lines(want);
  wantLines.pop_back();  // ORDER: names differ (sample indices), compared as ranks below
  // The avcC's SPS and PPS come first; the samples keep theirs in band.
  ASSERT_GT(got.Trace.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(got.Trace.begin() + 2, got.Trace.end()), wantLines);
  EXPECT_EQ(Ranks(got.Order), Ranks(ReferenceOrder(want)));
}

TEST(AvcDecoderTest, RefusedStreamsAnswerTheirCodes) {
  const struct {
    const char* name;
    ErrorCode code;
  } cases[] = {{"interlaced.264", AVC_ERR_INTERLACED},
               {"yuv422.264", AVC_ERR_UNSUPPORTED},
               {"depth10.264", AVC_ERR_UNSUPPORTED},
               {"wide1024.264", AVC_ERR_WIDTH}};
  for (const auto& c : cases) {
    const avcprobe::Result got = avcprobe::ProbeAnnexB(Fixture(c.name));
    EXPECT_EQ(got.Refusal, c.code) << c.name;
    EXPECT_EQ(got.Pictures, 0) << c.name;
  }
  // The code comes straight from the decode call that meets the set.
  AvcInstance inst;
  ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), 0), ERR_NONE);
  const std::string bytes = Fixture("interlaced.264");
  uint8_t* planes[4];
  EXPECT_EQ(Avc_Decode(&inst, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                       nullptr, planes, nullptr, nullptr, AVC_FLAG_DRAIN),
            AVC_ERR_INTERLACED);
  Avc_Done(&inst);
}

// A bad unit inside an access unit costs only itself (streams of
// tools/fixtures/h264_damaged_units.py): a refused SPS of another id, a PPS
// with slice groups that no slice uses and a slice naming a missing PPS
// leave every picture as the reference decoder makes it, and the refusal is
// still seen; a picture whose first slice names a missing PPS is decoded
// from its other slices (the reference conceals the missing one, so only
// the pictures are counted).
TEST(AvcDecoderTest, OneBadUnitCostsOnlyItself) {
  const struct {
    const char* Name;
    ErrorCode Refusal;
    bool SamePictures;
  } cases[] = {{"damaged_sps", AVC_ERR_UNSUPPORTED, true},
               {"damaged_fmo_pps", AVC_ERR_FMO, true},
               {"damaged_stray_slice", 0, true},
               {"damaged_first_slice", 0, false}};
  for (const auto& c : cases) {
    const std::string name = c.Name;
    const avcprobe::Result got = avcprobe::ProbeAnnexB(Fixture(name + ".264"), 0, false, true);
    const std::vector<std::string> want = avcprobe::FrameMd5Hashes(Fixture(name + ".framemd5"));
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(got.Refusal, c.Refusal) << name;
    EXPECT_EQ(got.Md5.size(), want.size()) << name;
    if (c.SamePictures) {
      EXPECT_EQ(got.Md5, want) << name;
    }
  }
}

TEST(AvcDecoderTest, InterfaceLimits) {
  AvcInstance inst;
  EXPECT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), AVC_USER_MAX + 1), ERR_NOT_SUPPORTED);
  ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), AVC_USER_MAX), ERR_NONE);
  const uint8_t four[4] = {1, 0x64, 0, 0x1E};
  EXPECT_EQ(Avc_SetExtraData(&inst, four, 4, -1), ERR_NOT_SUPPORTED);
  // An avcC whose entry claims more bytes than there are.
  const uint8_t avcc[] = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0x00, 0x40, 0x67, 0x42};
  EXPECT_EQ(Avc_SetExtraData(&inst, avcc, sizeof avcc, -1), ERR_INVALID_DATA);
  EXPECT_EQ(inst.NalLengthSize, 4);
  uint8_t* planes[4];
  EXPECT_EQ(Avc_Decode(&inst, nullptr, 0, nullptr, planes, nullptr, nullptr, 0), ERR_NEED_MORE_DATA);
  EXPECT_EQ(planes[0], nullptr);
  Avc_Done(&inst);
}

TEST(AvcDecoderTest, ByteAtATimeGivesTheSamePictures) {
  const std::string bytes = Fixture("main_bpyramid.264");
  const avcprobe::Result whole = avcprobe::ProbeAnnexB(bytes);
  avcprobe::Probe probe;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); ++i) probe.Feed(data + i, 1, static_cast<int64_t>(i));
  probe.Drain();
  EXPECT_EQ(probe.Out.Trace, whole.Trace);
  // A picture carries the record of the call that held the first byte of
  // its access unit: the start code of its first unit.
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  for (int64_t& name : probe.Out.Order) name = avcprobe::FirstSliceFrom(bytes, headers, name);
  EXPECT_EQ(probe.Out.Order, whole.Order);
}

TEST(AvcDecoderTest, AccessUnitIsDecodedWhenTheNextPictureStarts) {
  const std::string bytes = Fixture("baseline.264");
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  std::vector<size_t> slices;  // first slices of pictures
  for (size_t h : headers)
    if ((bytes[h] & 0x1F) == 1 || (bytes[h] & 0x1F) == 5) slices.push_back(h);
  ASSERT_GE(slices.size(), 3u);
  avcprobe::Probe probe;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto slicesTraced = [&] {
    return std::count_if(probe.Out.Trace.begin(), probe.Out.Trace.end(),
                         [](const std::string& l) { return l.rfind("SLICE", 0) == 0; });
  };
  // Up to and including the header byte of the third picture's slice: its
  // first_mb_in_slice is not yet known, so the second picture is not complete.
  const size_t upTo = slices[2] + 1;
  probe.Feed(data, static_cast<int>(upTo), 0);
  EXPECT_EQ(slicesTraced(), 1);
  probe.Feed(data + upTo, 1, 1);
  EXPECT_EQ(slicesTraced(), 2);
  // Without data nothing more is decoded; at drain the rest is.
  probe.Feed(nullptr, 0, 2);
  EXPECT_EQ(slicesTraced(), 2);
  probe.Feed(data + upTo + 1, static_cast<int>(bytes.size() - upTo - 1), 3);
  probe.Drain();
  EXPECT_EQ(probe.Out.Pictures, static_cast<int>(slices.size()));
}

TEST(AvcDecoderTest, DrainHandsOutEveryQueuedPictureOnePerCall) {
  const std::string bytes = Fixture("main_bpyramid.264");
  const size_t pictures = ReferenceOrder(Fixture("main_bpyramid.trace")).size();
  AvcInstance inst;
  ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), 0), ERR_NONE);
  uint8_t* planes[4];
  // All bytes in one call, nothing handed out: the last access unit waits
  // for its end and the decoded pictures wait in the queue.
  EXPECT_EQ(Avc_Decode(&inst, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                       nullptr, nullptr, nullptr, nullptr, 0),
            ERR_NONE);
  size_t out = 0;
  while (Avc_Decode(&inst, nullptr, 0, nullptr, planes, nullptr, nullptr, AVC_FLAG_DRAIN) == ERR_NONE) {
    ASSERT_NE(planes[0], nullptr);
    ++out;
  }
  EXPECT_EQ(out, pictures);
  EXPECT_EQ(Avc_Decode(&inst, nullptr, 0, nullptr, planes, nullptr, nullptr, AVC_FLAG_DRAIN), ERR_NEED_MORE_DATA);
  Avc_Done(&inst);
}

TEST(AvcDecoderTest, OutputFlags) {
  const std::string bytes = Fixture("main_bpyramid.264");
  const avcprobe::Result normal = avcprobe::ProbeAnnexB(bytes);

  // Decoding order.
  std::vector<int64_t> sorted = normal.Order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(avcprobe::ProbeAnnexB(bytes, AVC_FLAG_DECODE_ORDER).Order, sorted);

  // Only reference pictures (the B pictures of this stream are not), and
  // only I pictures: each in display order.
  std::map<int64_t, std::string> sliceAt;  // first slice of each picture by its name
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  size_t slice = 0;
  for (size_t h : headers) {
    if ((bytes[h] & 0x1F) != 1 && (bytes[h] & 0x1F) != 5) continue;
    while (slice < normal.Trace.size() && normal.Trace[slice].rfind("SLICE", 0) != 0) ++slice;
    sliceAt[static_cast<int64_t>(h)] = normal.Trace[slice++];
  }
  std::vector<int64_t> refs, intra;
  for (int64_t name : normal.Order) {
    if (sliceAt[name].find(" ref=0 ") == std::string::npos) refs.push_back(name);
    if (sliceAt[name].find(" type=7 ") != std::string::npos) intra.push_back(name);
  }
  ASSERT_LT(refs.size(), normal.Order.size());
  EXPECT_EQ(avcprobe::ProbeAnnexB(bytes, AVC_FLAG_SKIP_NONREF).Order, refs);
  EXPECT_EQ(avcprobe::ProbeAnnexB(bytes, AVC_FLAG_I_ONLY).Order, intra);
  // Held output changes nothing in the order.
  EXPECT_EQ(avcprobe::ProbeAnnexB(bytes, AVC_FLAG_HOLD_OUTPUT).Order, normal.Order);
}

TEST(AvcDecoderTest, UserRecordsTravelWithPicturesOrInArrivalOrder) {
  const std::string bytes = Fixture("main_bpyramid.264");
  const avcprobe::Result normal = avcprobe::ProbeAnnexB(bytes);
  // Without the ring each picture carries the record of the data that
  // started it (the probe names pictures by those records).
  EXPECT_EQ(normal.Order.size(), ReferenceOrder(Fixture("main_bpyramid.trace")).size());
  // With the ring the records come out in the order they went in.
  const avcprobe::Result fifo = avcprobe::ProbeAnnexB(bytes, AVC_FLAG_USER_FIFO);
  ASSERT_GT(fifo.Order.size(), 10u);
  EXPECT_TRUE(std::is_sorted(fifo.Order.begin(), fifo.Order.end()));
  EXPECT_NE(normal.Order, fifo.Order);
}

// Packets that cut across access units (as MPEG program streams do): a
// packet's record belongs to the first access unit whose first byte (the
// start code of its first unit: delimiter, SEI, parameter set or slice) is
// in that packet; the other pictures starting in it get none.
TEST(AvcDecoderTest, PacketRecordGoesToTheFirstAccessUnitStartingInIt) {
  const std::string bytes = Fixture("main_bpyramid.264");
  const avcprobe::Result whole = avcprobe::ProbeAnnexB(bytes);
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  // The first byte of the access unit of each picture, by its first slice.
  std::map<int64_t, size_t> unitStart;
  size_t lead = std::string::npos;  // the first non-slice unit since the last slice
  for (size_t h : headers) {
    const int type = bytes[h] & 0x1F;
    if (type >= 6 && type <= 9 && lead == std::string::npos) lead = h - 3;
    if (type != 1 && type != 5) continue;
    if (bytes[h + 1] & 0x80) unitStart[static_cast<int64_t>(h)] = lead == std::string::npos ? h - 3 : lead;
    lead = std::string::npos;
  }
  for (const size_t packet : {700u, 2048u}) {
    SCOPED_TRACE(packet);
    avcprobe::Probe probe;
    probe.NameMissing = true;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size(); at += packet)
      probe.Feed(data + at, static_cast<int>(std::min(packet, bytes.size() - at)), static_cast<int64_t>(at / packet));
    probe.Drain();
    std::vector<int64_t> expected;
    std::map<size_t, int> firstInPacket;  // packet number -> first unit start in it
    for (const auto& [slice, start] : unitStart) firstInPacket.emplace(start / packet, static_cast<int>(start));
    for (int64_t name : whole.Order) {
      const size_t start = unitStart.at(name);
      expected.push_back(firstInPacket.at(start / packet) == static_cast<int>(start) ? static_cast<int64_t>(start / packet)
                                                                                    : -1);
    }
    ASSERT_EQ(probe.Out.Order.size(), expected.size());
    EXPECT_EQ(probe.Out.Order, expected);
    EXPECT_NE(std::count(expected.begin(), expected.end(), -1), 0);
  }
}

// Set-up data of parameter sets with their start codes, after "VSS1" or
// as they stand (as AVI files copied from a transport stream carry it where
// an avcC record is expected), switches to the byte stream.
TEST(AvcDecoderTest, StartCodeExtraDataSwitchesToByteStream) {
  const std::string stream = Fixture("baseline.264");
  const std::vector<size_t> headers = avcprobe::NalHeaders(stream);
  for (const std::string prefix : {"VSS1", ""}) {
    SCOPED_TRACE(prefix);
    // The extra data: the prefix and the parameter sets before the first
    // slice; the stream: every slice, with its start code.
    std::string extra = prefix, slices;
    for (size_t i = 0; i < headers.size(); ++i) {
      const int type = stream[headers[i]] & 0x1F;
      const size_t end = i + 1 < headers.size() ? headers[i + 1] - 3 : stream.size();
      const std::string unit = stream.substr(headers[i] - 3, end - (headers[i] - 3));
      if (type == 1 || type == 5)
        slices += unit;
      else if (slices.empty())
        extra += unit;
    }
    avcprobe::Probe probe;
    probe.Inst.NalLengthSize = 4;
    ASSERT_EQ(Avc_SetExtraData(&probe.Inst, reinterpret_cast<const uint8_t*>(extra.data()),
                               static_cast<int>(extra.size()), -1),
              ERR_NONE);
    EXPECT_EQ(probe.Inst.NalLengthSize, 0);
    probe.Feed(reinterpret_cast<const uint8_t*>(slices.data()), static_cast<int>(slices.size()), 0);
    probe.Drain();
    EXPECT_EQ(probe.Out.Pictures, static_cast<int>(ReferenceOrder(Fixture("baseline.trace")).size()));
  }
}

TEST(AvcDecoderTest, StreamStartingWithPPicturesWaitsForTheFirstIdr) {
  const std::string bytes = Fixture("baseline.264");
  const std::vector<int64_t> order = ReferenceOrder(Fixture("baseline.trace"));  // I and P: decoding order
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  // Cut before the second picture; the next IDR is the first picture after
  // the second SPS.
  const size_t cut = static_cast<size_t>(order[1]) - 3;
  size_t idr = 0;
  for (size_t h : headers)
    if (h > cut && (bytes[h] & 0x1F) == 5 && !idr) idr = h;
  ASSERT_GT(idr, 0u);
  const avcprobe::Result got = avcprobe::ProbeAnnexB(bytes.substr(cut));
  std::vector<int64_t> want;
  for (int64_t name : order)
    if (name >= static_cast<int64_t>(idr)) want.push_back(name - static_cast<int64_t>(cut));
  EXPECT_EQ(got.Order, want);
}

TEST(AvcDecoderTest, StreamStartingAtARecoveryPointMatchesTheReference) {
  const std::string trace = Fixture("recovery_cut.trace");
  const size_t cut = std::stoul(trace.substr(4));
  const std::string want = trace.substr(trace.find('\n') + 1);
  const avcprobe::Result got = avcprobe::ProbeAnnexB(Fixture("recovery.264").substr(cut));
  EXPECT_EQ(avcprobe::Text(got), want);
}

TEST(AvcDecoderTest, SeekSkipsPredictedPicturesUntilTheRecoveryPoint) {
  const std::string bytes = Fixture("recovery.264");
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  const std::string trace = Fixture("recovery.trace");
  const std::vector<int64_t> order = ReferenceOrder(trace);
  std::vector<size_t> pictures;  // first slices in decoding order
  std::vector<std::string> lines;
  for (const std::string& l : Lines(trace))
    if (l.rfind("SLICE", 0) == 0) lines.push_back(l);
  for (size_t h : headers)
    if ((bytes[h] & 0x1F) == 1 || (bytes[h] & 0x1F) == 5) pictures.push_back(h);
  ASSERT_EQ(pictures.size(), lines.size());
  size_t recoveryPoint = 5;  // the next I picture (with its recovery-point SEI)
  while (lines[recoveryPoint].find(" type=7 ") == std::string::npos) ++recoveryPoint;

  // The first 3 pictures, a seek, then on from the 6th.
  avcprobe::Probe probe;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto feedNal = [&](size_t i) {
    const size_t start = headers[i] - 3, end = i + 1 < headers.size() ? headers[i + 1] - 3 : bytes.size();
    probe.Feed(data + start, static_cast<int>(end - start), static_cast<int64_t>(headers[i]));
  };
  size_t nal = 0;
  while (headers[nal] < pictures[3]) feedNal(nal++);
  ASSERT_EQ(Avc_FlushForSeek(&probe.Inst), ERR_NONE);
  EXPECT_EQ(probe.Inst.State, AVC_STATE_SEEK);
  probe.Out.Order.clear();
  nal = std::find(headers.begin(), headers.end(), pictures[5]) - headers.begin();
  while (nal < headers.size()) feedNal(nal++);
  probe.Drain();
  // Out come the recovery point and what follows it in display order; the
  // pictures queued before the seek and those shown before the recovery
  // point are dropped.
  for (int64_t& name : probe.Out.Order) name = avcprobe::FirstSliceFrom(bytes, headers, name);
  const auto from = std::find(order.begin(), order.end(), static_cast<int64_t>(pictures[recoveryPoint]));
  ASSERT_NE(from, order.end());
  EXPECT_EQ(probe.Out.Order, std::vector<int64_t>(from, order.end()));
}

// A fault inside the slice loop (here raised from the trace observer, which
// the slice driver calls for every later slice) ends the access unit; the
// picture is output like any other and decoding goes on.
TEST(AvcDecoderTest, FaultInSliceDecodingEndsTheAccessUnitOnly) {
  static volatile uint8_t* page = static_cast<volatile uint8_t*>(
      mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  static int slices = 0, faults = 0;
  slices = faults = 0;
  const std::string bytes = Fixture("slices.264");
  avcprobe::Probe probe;
  probe.WithTrace = false;
  probe.Inst.Trace = [](void*, int kind, const AvcSliceContext* sc, const void*, ErrorCode) {
    if ((kind == 1 || kind == 5) && sc->Syntax.FirstMbInSlice > 0 && ++slices % 7 == 0) {
      ++faults;
      (void)page[1];
    }
  };
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  probe.Feed(data, static_cast<int>(bytes.size()), 0);
  probe.Drain();
  EXPECT_GT(faults, 3);
  EXPECT_EQ(probe.Out.Pictures, static_cast<int>(ReferenceOrder(Fixture("slices.trace")).size()));
}

TEST(AvcDecoderTest, OutOfMemoryAnywhereFailsCleanly) {
  const std::string bytes = Fixture("main_bpyramid.264");
  // Decodes the stream; answers the pictures handed out.
  const auto run = [&](avctest::CountingAllocator& alloc) {
    AvcInstance inst;
    if (Avc_Init(&inst, 0, alloc.Get(), 8) != ERR_NONE) return -1;
    uint8_t* planes[4];
    int64_t user = 0;
    int pictures = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (int calls = 0; calls < 200; ++calls) {
      const ErrorCode r = calls == 0 ? Avc_Decode(&inst, data, static_cast<int>(bytes.size()), nullptr, planes, &user,
                                                  nullptr, 0)
                                     : Avc_Decode(&inst, nullptr, 0, nullptr, planes, &user, nullptr, AVC_FLAG_DRAIN);
      EXPECT_TRUE(r == ERR_NONE || r == ERR_NEED_MORE_DATA || r == ERR_OUT_OF_MEMORY || r == ERR_INVALID_DATA) << r;
      pictures += r == ERR_NONE;
      if (calls > 0 && r == ERR_NEED_MORE_DATA) break;
    }
    Avc_Done(&inst);
    return pictures;
  };
  avctest::CountingAllocator counter;
  EXPECT_EQ(run(counter), static_cast<int>(ReferenceOrder(Fixture("main_bpyramid.trace")).size()));
  const int total = counter.Allocations;
  ASSERT_GT(total, 20);
  for (int failAt = 1; failAt <= total + 1; ++failAt) {
    avctest::CountingAllocator alloc;
    alloc.FailAt = failAt;
    run(alloc);
    EXPECT_EQ(alloc.Live, 0) << "allocation " << failAt;
  }
}

TEST(AvcDecoderTest, FormatFromTheSequenceParameterSet) {
  AvcInstance inst;
  ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), 0), ERR_NONE);
  VideoFormat format{};
  format.Aspect = 0x10000;
  format.Width = 177;
  format.Height = 100;
  EXPECT_EQ(Avc_GetFormat(&inst, &format), 1);  // no SPS yet: the caller's size, made even
  EXPECT_EQ(format.Width, 176);
  EXPECT_EQ(format.Pitch, 176 + 64);
  EXPECT_EQ(format.Pixel.Flags, 0x400C00u);
  EXPECT_EQ(Avc_GetFormat(&inst, &format), 0);

  const std::string bytes = Fixture("baseline.264");
  ASSERT_EQ(Avc_Decode(&inst, reinterpret_cast<const uint8_t*>(bytes.data()), 200, nullptr, nullptr, nullptr, nullptr,
                       AVC_FLAG_UNIT),
            ERR_NONE);
  format = VideoFormat{};
  format.Aspect = 0x12345;
  format.Width = 176;
  format.Height = 142;  // a container that dropped a cropped pair of rows
  EXPECT_EQ(Avc_GetFormat(&inst, &format), 1);
  EXPECT_EQ(format.Width, 176);
  EXPECT_EQ(format.Height, 142);
  EXPECT_EQ(format.Pitch, (11 + 4) * 16);
  EXPECT_EQ(format.Pixel.Flags, 0x400C00u);
  EXPECT_EQ(format.Aspect, 0x10000);  // the stream's square pixels win
  EXPECT_EQ(Avc_GetFormat(&inst, &format), 0);
  Avc_Done(&inst);
}

}  // namespace

namespace {

// A new picture size while pictures of the old size wait for output: they
// still come out, readable until the next call.
TEST(AvcDecoderTest, PicturesOfAnOldSizeStayReadableWhenHandedOut) {
  const std::string old = Fixture("main_bpyramid.264");
  avctest::SpsFields small;
  small.Profile = 77;
  small.WidthMbs = 5;
  small.HeightMbs = 3;
  small.NumRefFrames = 2;
  std::string next = avctest::Sps(small) + avctest::Pps({});
  for (int i = 0; i < 4; ++i) next += avctest::IdrSlice(i, 0);
  next += avctest::Sps(small);  // ends the last picture

  AvcInstance inst;
  ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), 0), ERR_NONE);
  uint8_t* planes[4];
  int out = 0, sum = 0;
  const auto pull = [&](ErrorCode r) {
    while (r == ERR_NONE) {
      ++out;
      sum += planes[0][0] + planes[1][0] + planes[2][0];  // the sanitizer checks these reads
      r = Avc_Decode(&inst, nullptr, 0, nullptr, planes, nullptr, nullptr, 0);
    }
  };
  pull(Avc_Decode(&inst, reinterpret_cast<const uint8_t*>(old.data()), static_cast<int>(old.size() / 2), nullptr,
                  planes, nullptr, nullptr, 0));
  const int before = out;
  ASSERT_GT(inst.OutCount, 0);  // pictures wait for output
  const int waiting = inst.OutCount;
  for (size_t i = 0; i < next.size(); ++i)
    pull(Avc_Decode(&inst, reinterpret_cast<const uint8_t*>(next.data()) + i, 1, nullptr, planes, nullptr, nullptr,
                    0));
  EXPECT_GE(out - before, waiting);
  Avc_Done(&inst);
  (void)sum;
}

}  // namespace

namespace {

// Counts at the ends of the 32-bit range (a non-reference offset of -2^31 +
// 1) are lowered at the next IDR without overflowing, and the pictures come
// out.
TEST(AvcDecoderTest, ExtremePictureOrderCounts) {
  avctest::SpsFields f;
  f.PocType = 1;
  f.PocNonRefOffset = -2147483647;
  f.Vui = true;
  f.NumReorderFrames = 2;
  const std::string stream = avctest::Sps(f) + avctest::Pps({}) + avctest::PocType1ISlice(true, true, 0, 0) +
                             avctest::PocType1ISlice(false, false, 1, 0) + avctest::PocType1ISlice(true, true, 0, 0) +
                             avctest::PocType1ISlice(false, false, 1, 2147483647);
  const avcprobe::Result got = avcprobe::ProbeAnnexB(stream);
  EXPECT_EQ(got.Pictures, 4);
}

}  // namespace
