// The 2700G output and its decoder against the simulated chip: which
// devices keep the classes, taking the chip from another program, the
// frame ring, flips, recovery after a lost chip, the overlay attributes, the
// colour matrix, the scan-line registers and wait, and the command words and
// coefficient lists the decoder writes in each rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/graph/pixel_format.h"
#include "platform/gui/gdi.h"
#include "platform/os/registry_store.h"
#include "platform/sim/compositor.h"
#include "platform/sim/pvr2700.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/pvr2700/pvr2700_output.h"

namespace {

class Pvr2700Test : public SimOutputTest {
 protected:
  // A device with the chip (its library file dated at unix time `date`,
  // none when 0) and a panel.
  Pvr2700Output* Make(const SimPvrPanel& panel = SimPvrPanel{}, time_t date = 0, const char* screen = "240x320x16",
                      const char* more = "") {
    const std::string windows = testsupport::TempPath("windows");
    mkdir(windows.c_str(), 0700);
    const std::string dll = windows + "/PVRVADD.DLL";
    std::remove(dll.c_str());
    if (date) {
      EXPECT_TRUE(testsupport::WriteFile(dll, "MZ"));
      const utimbuf times{date, date};
      EXPECT_EQ(utime(dll.c_str(), &times), 0);
    }
    UseDevice(std::string("screen = ") + screen + "\nhardware = 2700g\nwindows = " + windows + "\n" + more);
    SimPvr_SetPanel(panel);
    return reinterpret_cast<Pvr2700Output*>(Register(g_Pvr2700Classes, PVR2700_OUTPUT_CLASS));
  }
  // The decoder's format set: the output runs in decoder mode.
  static void DecoderMode(Pvr2700Output* out, int32_t width = 176, int32_t height = 144, uint32_t chroma = PF_YUV420) {
    Node* node = &out->Base.Base;
    const Rect viewport{0, 0, 240, 320};
    ASSERT_EQ(Node_Set(node, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(node, VOUT_VISIBLE, true), ERR_NONE);
    Node* idct = &out->Decoder.Base.Base;
    ASSERT_EQ(Node_SetInt(idct, IDCT_BUF_WIDTH, width), ERR_NONE);
    ASSERT_EQ(Node_SetInt(idct, IDCT_BUF_HEIGHT, height), ERR_NONE);
    VideoFormat f{};
    f.Width = width, f.Height = height, f.Pitch = width, f.Aspect = ASPECT_ONE;
    f.Pixel.Flags = chroma;
    ASSERT_EQ(Node_Set(idct, IDCT_FORMAT, &f, sizeof(f)), ERR_NONE);
    ASSERT_TRUE(out->DecoderMode);
  }
  static std::vector<std::string> Lines(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : log)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  void Blit(Pvr2700Output* out, ErrorCode want = ERR_NONE) {
    const Packet p = Frame();
    EXPECT_EQ(out->Base.M.Blit(&out->Base, &p, nullptr, 0), want);
  }
  static Idct* Dec(Pvr2700Output* out) { return &out->Decoder.Base; }
};

TEST_F(Pvr2700Test, OnlyADeviceWithTheChipKeepsTheClasses) {
  UseDevice("screen = 240x320x16\n");
  EXPECT_EQ(Register(g_Pvr2700Classes, PVR2700_OUTPUT_CLASS), nullptr);
  EXPECT_EQ(VOut_IdctClassFor(context_, PVR2700_OUTPUT_CLASS), 0u);  // nor the decoder's
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->HasDecoder);
  EXPECT_EQ(VOut_IdctClassFor(context_, PVR2700_OUTPUT_CLASS), PVR2700_IDCT_CLASS);
  EXPECT_EQ(Node_GetNode(&out->Base.Base, VOUT_IDCT), &out->Decoder.Base.Base);
  EXPECT_EQ(Node_GetNode(&out->Decoder.Base.Base, PVR2700_IDCT_OWNER), &out->Base.Base);
  Pin pin{};
  ASSERT_EQ(Node_Get(&out->Decoder.Base.Base, IDCT_OUTPUT, &pin, sizeof(pin)), ERR_NONE);
  EXPECT_EQ(pin.Node_, &out->Base.Base);
  EXPECT_EQ(pin.Id, OUTPUT_IN);
  PacketProcessFn process = Overlay_InputProcess;  // anything but none
  ASSERT_EQ(Node_Get(&out->Decoder.Base.Base, IDCT_OUTPUT | PARAM_PIN_PROCESS, &process, sizeof(process)), ERR_NONE);
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(Node_GetInt(&out->Base.Base, PVR2700_IDCT_ROTATE), 1);
  EXPECT_EQ(Node_GetInt(&out->Base.Base, PVR2700_CLOSE_WMP), 1);
}

TEST_F(Pvr2700Test, TearingCompensationStartsOnForLibrariesBeforeDecember2004) {
  struct Case {
    time_t Date;  // 0: no file, no date
    int32_t VSync;
  } const cases[] = {
      {0, 1},
      {1102161600, 1},  // 2004-12-04 12:00 UTC
      {1102204800, 0},  // 2004-12-05 00:00 UTC
      {1136073600, 0},  // 2006
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Date);
    Pvr2700Output* out = Make(SimPvrPanel{}, c.Date);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->VSync, c.VSync);
  }
}

std::vector<int32_t> g_reports;  // error numbers of group 270G
void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs) {
  if (group == PVR2700_OUTPUT_CLASS) g_reports.push_back(number);
}

TEST_F(Pvr2700Test, TheChipIsTakenFromThePlayerWindowOnlyWhenAllowed) {
  struct Case {
    bool CloseWmp;
    bool Holder;          // the top-level player window holds the chip
    bool Popup;           // the only player window is a popup
    int32_t Tries;        // initialisations refused
    int32_t Closes;
    bool Acquired;
  } const cases[] = {
      {true, true, false, 4, 1, true},
      {true, false, false, 8, 1, false},  // closed, but its program keeps the chip
      {true, false, true, 4, 0, false},   // a popup with the title is not the player
      {false, true, false, 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CloseWmp << c.Holder << c.Popup);
    Pvr2700Output* out = Make();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(Node_SetBool(&out->Base.Base, PVR2700_CLOSE_WMP, c.CloseWmp), ERR_NONE);
    SimPvr_SetHeldElsewhere(true);
    SimPvr_AddWindow(u"Windows Media Player", false, true);  // another title
    SimPvr_AddWindow(u"Windows Media", c.Popup, c.Holder);
    (void)SimLog_Take();
    g_reports.clear();
    context_->ErrorHook = OnError;
    const uint64_t start = SimClock_Now();
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = 176, f.Video.Height = 144, f.Video.Pitch = 176, f.Video.Aspect = ASPECT_ONE;
    f.Video.Pixel.Flags = PF_YUV420;
    (void)Node_Set(&out->Base.Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(static_cast<int32_t>(Lines(log, "pvr.init 1").size()), c.Tries);
    EXPECT_EQ(static_cast<int32_t>(Lines(log, "pvr.close Windows Media").size()), c.Closes);
    EXPECT_EQ(Lines(log, "pvr.close Windows Media Player").size(), 0u);
    EXPECT_EQ(out->ChipHeld, c.Acquired);
    EXPECT_EQ(out->Base.Initialised != 0, c.Acquired);
    EXPECT_EQ(g_reports, c.Acquired ? std::vector<int32_t>{} : std::vector<int32_t>{0x400});
    // 50 ms between tries, none before the first of each round.
    EXPECT_GE(SimClock_Now() - start, uint64_t{150000} * (c.Tries / 4));
  }
}

TEST_F(Pvr2700Test, FramesAreClearedAndTheRingGrowsAndShrinksAsAsked) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  DecoderMode(out);
  Node* idct = &out->Decoder.Base.Base;
  EXPECT_EQ(out->Allocated, 2);  // 2 in decoder mode
  int32_t w, h, pitch;
  const uint8_t* f = SimPvr_Frame(out->Handles[0], &w, &h, &pitch);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 144);
  EXPECT_EQ(f[0], 0);                                  // luma black
  EXPECT_EQ(f[pitch * h + pitch / 2 + 3], 128);       // V grey
  struct Step {
    int32_t Ask;
    ErrorCode Answer;
    int32_t Count, Allocated;
    const char* Free;  // the free call logged, or ""
  } const steps[] = {
      {1, ERR_NONE, 1, 2, ""},  // 1 frame gets one extra
      {4, ERR_NONE, 4, 4, ""},
      {7, ERR_INVALID_PARAM, 4, 4, ""},
      {2, ERR_NONE, 2, 2, "n=2"},  // only the surplus goes
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Ask);
    (void)SimLog_Take();
    EXPECT_EQ(Node_SetInt(idct, IDCT_BUF_COUNT, s.Ask), s.Answer);
    EXPECT_EQ(Node_GetInt(idct, IDCT_BUF_COUNT), s.Count);
    EXPECT_EQ(out->Allocated, s.Allocated);
    const std::vector<std::string> frees = Lines(SimLog_Take(), "pvr.free");
    if (*s.Free) {
      ASSERT_EQ(frees.size(), 1u);
      EXPECT_NE(frees[0].find(s.Free), std::string::npos) << frees[0];
    } else {
      EXPECT_TRUE(frees.empty());
    }
  }
}

TEST_F(Pvr2700Test, BlitterModeFillsTheNextFrameAndFlipsAtMostEvery16Ms) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  Place(&out->Base, Rect{0, 0, 240, 320});
  EXPECT_FALSE(out->DecoderMode);
  EXPECT_EQ(out->Allocated, 3);
  Blit(out);
  int32_t w, h, pitch;
  const uint8_t* f = SimPvr_Frame(out->Handles[out->Current], &w, &h, &pitch);
  ASSERT_NE(f, nullptr);
  const Packet p = Frame();
  EXPECT_EQ(std::memcmp(f + 5 * pitch, static_cast<const uint8_t*>(p.Data[0]) + 5 * 176, 176), 0);
  // Without a running clock (a still picture being stepped), flips are limited.
  out->Base.LastCurrTime = -1;
  out->Base.LastShownTime = 0;
  SimClock_Advance(20000);
  (void)SimLog_Take();
  Blit(out);
  SimClock_Advance(10000);
  Blit(out);
  EXPECT_EQ(Lines(SimLog_Take(), "pvr.flip").size(), 1u);
  SimClock_Advance(7000);
  Blit(out);
  EXPECT_EQ(Lines(SimLog_Take(), "pvr.flip").size(), 1u);
}

TEST_F(Pvr2700Test, ALostChipIsRecoveredOnceThenTheCallFails) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  Place(&out->Base, Rect{0, 0, 240, 320});
  SimPvr_LoseChip();
  (void)SimLog_Take();
  Blit(out);
  const std::vector<std::string> log = SimLog_Take();
  EXPECT_EQ(Lines(log, "pvr.deinit").size(), 1u);
  EXPECT_EQ(Lines(log, "pvr.init 0").size(), 1u);
  EXPECT_EQ(Lines(log, "pvr.alloc").size(), 3u);  // the ring again
  EXPECT_TRUE(out->ChipHeld);
  EXPECT_EQ(out->Allocated, 3);
  // Lost again while recovering from the first loss: the call fails.
  SimFault_Arm("pvr.lost", 100);
  Blit(out, ERR_DEVICE);
  // The frame start of the decoder likewise.
  Pvr2700Output* dec = Make();
  ASSERT_NE(dec, nullptr);
  DecoderMode(dec);
  int32_t previous = 0;
  SimPvr_LoseChip();
  EXPECT_EQ(Dec(dec)->M.FrameStart(Dec(dec), 1, &previous, 1, -1, -1, 1, 0), ERR_NONE);
  SimFault_Arm("pvr.lost", 100);
  EXPECT_EQ(Dec(dec)->M.FrameStart(Dec(dec), 2, &previous, 1, -1, -1, 1, 0), ERR_DEVICE);
}

TEST_F(Pvr2700Test, AttributesDescribeThePlaceAndAreAppliedOnlyWhenTheyChange) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  SimLog_Take();
  Place(&out->Base, Rect{0, 0, 240, 320});
  const std::vector<std::string> log = SimLog_Take();
  // The first visible update kicks the overlay with a 16 x 16 picture first.
  const std::vector<std::string> attrs = Lines(log, "pvr.attr");
  ASSERT_GE(attrs.size(), 4u);
  const size_t n = attrs.size();
  EXPECT_NE(attrs[n - 4].find("dst=0,0,16,16 src=0,0,16,16"), std::string::npos) << attrs[n - 4];
  EXPECT_NE(attrs[n - 4].find("visible=1"), std::string::npos);  // system version 5.02
  const std::vector<uint8_t> a = SimPvr_Attributes(out->Handles[0]);
  ASSERT_EQ(a.size(), 40u);
  auto u16 = [&](int at) { return a[at] | a[at + 1] << 8; };
  auto u32 = [&](int at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  const Rect& r = out->Base.OutRect;
  EXPECT_EQ(u16(0), 0x77);
  EXPECT_EQ(u16(2), r.y);
  EXPECT_EQ(u16(4), r.x);
  EXPECT_EQ(u16(6), r.y + r.Height);
  EXPECT_EQ(u16(8), r.x + r.Width);
  EXPECT_EQ(u16(10), 0);
  EXPECT_EQ(u16(14), 176);
  EXPECT_EQ(u16(16), 144);
  EXPECT_EQ(u32(20), 1u);
  EXPECT_EQ(u32(24), 0x2004u);  // the key 0x200020 in 5:6:5
  EXPECT_EQ(u32(28), 1u);
  EXPECT_EQ(u32(32), 0u);
  EXPECT_EQ(u16(36), 0);
  EXPECT_EQ(SimPvr_Attributes(out->Handles[1]), a);
  EXPECT_TRUE(SimPvr_Attributes(out->Handles[2]).empty());
  // Unchanged: nothing applied, no wait.
  const uint64_t before = SimClock_Now();
  out->Base.M.Update(&out->Base);
  EXPECT_TRUE(Lines(SimLog_Take(), "pvr.attr").empty());
  EXPECT_EQ(SimClock_Now(), before);
  // Hidden: applied with visible 0, and flips stop.
  ASSERT_EQ(Node_SetBool(&out->Base.Base, VOUT_VISIBLE, false), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(&out->Base.Base, VOUT_UPDATE), ERR_NONE);
  EXPECT_EQ(SimPvr_Attributes(out->Handles[0])[28], 0);
  SimLog_Take();
  Blit(out);
  EXPECT_TRUE(Lines(SimLog_Take(), "pvr.flip").empty());
}

TEST_F(Pvr2700Test, TheColourMatrixFollowsSaturationAndOffsets) {
  struct Case {
    int32_t Saturation, R, G, B;
    int16_t Want[9];
  } const cases[] = {
      {0, 0, 0, 0, {298, 0, 408, 298, -100, -208, 298, 517, 0}},
      {-64, 0, 0, 0, {298, 0, 204, 298, -50, -104, 298, 258, 0}},  // negative saturation halved
      {0, 1000, 0, -256, {1023, 0, 1023, 298, -100, -208, 0, 0, 0}},  // clamped to 1023
      {1000, 0, 0, 0, {298, 0, 1023, 298, -1024, -1024, 298, 1023, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Saturation);
    int16_t m[9];
    Pvr2700_ColourMatrix(c.Saturation, c.R, c.G, c.B, m);
    EXPECT_EQ(std::vector<int16_t>(m, m + 9), std::vector<int16_t>(c.Want, c.Want + 9));
  }
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  SimLog_Take();
  Place(&out->Base, Rect{0, 0, 240, 320});
  const std::vector<std::string> log = SimLog_Take();
  EXPECT_EQ(Lines(log, "pvr.matrix 298 0 408 298 -100 -208 298 517 0").size(), 1u);
  EXPECT_EQ(Lines(log, "pvr.brightness 128").size(), 1u);
  EXPECT_EQ(Lines(log, "pvr.contrast 128").size(), 1u);
}

TEST_F(Pvr2700Test, ScanLineRegistersAreProbedSafely) {
  struct Case {
    bool Registers;
    int32_t Last;
    bool Known;
  } const cases[] = {
      {true, 324, true},
      {false, 324, false},  // nothing mapped behind the frame buffer: the probe faults and is caught
      {true, 200, false},   // fewer visible lines than the panel has
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Registers << " " << c.Last);
    SimPvrPanel panel;
    panel.Registers = c.Registers;
    panel.LastLine = c.Last;
    Pvr2700Output* out = Make(panel);
    ASSERT_NE(out, nullptr);
    Place(&out->Base, Rect{0, 0, 240, 320});
    EXPECT_EQ(out->ScanLine != nullptr, c.Known);
    if (c.Registers) {
      EXPECT_EQ(out->LinesPerFrame, 330);
      EXPECT_EQ(out->LinesPerMs, 19);
      EXPECT_EQ(out->FramePeriod, 273);
    }
    if (c.Known) {
      EXPECT_EQ(out->TargetLine, 308);
    }
  }
}

TEST_F(Pvr2700Test, AnEarlyFrameWaitsForTheTargetLineOnlyWhenClose) {
  struct Case {
    int32_t VSync;
    uint64_t At;     // microseconds into the panel's frame
    Tick Early;      // frame time - flow time, ticks
    ErrorCode Answer;
  } const cases[] = {
      {1, 10000, 600, ERR_NONE},         // not more than 40 ms early: shown at once
      {1, 10000, 655 + 200, ERR_NONE},   // 52 ms early, target line 4 ms away: waits for it
      {0, 10000, 655 + 200, ERR_BUFFER_FULL},  // no tearing compensation
      {1, 10000, 655 + 400, ERR_BUFFER_FULL},  // more than 60 ms early
      {1, 1000, 655 + 200, ERR_BUFFER_FULL},   // the target line too far away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.VSync << " " << c.At << " " << c.Early);
    Pvr2700Output* out = Make();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(Node_SetBool(&out->Base.Base, PVR2700_VSYNC, c.VSync), ERR_NONE);
    DecoderMode(out);
    out->Shown = 0;
    out->Base.Play = 1;
    SimClock_Advance(SIMPVR_FRAME_US * 10 - SimClock_Now() % SIMPVR_FRAME_US + c.At);
    const FlowState state{DROP_NONE, 1000};
    SimLog_Take();
    EXPECT_EQ(Dec(out)->M.Send(Dec(out), 1000 + c.Early, &state), c.Answer);
    const uint64_t line = SimClock_Now() % SIMPVR_FRAME_US * 330 / SIMPVR_FRAME_US;
    if (c.Answer == ERR_NONE && c.Early > 655) {
      EXPECT_GE(line, 308u);
    }
    EXPECT_EQ(Lines(SimLog_Take(), "pvr.flip").size(), c.Answer == ERR_NONE ? 1u : 0u);
  }
  // A scan-line counter that never moves: the wait ends within its bound.
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  DecoderMode(out);
  out->Shown = 0;
  SimReg_Stick(SIMPVR_REGS_PHYS + 0x2308, 0xFFF, 250);
  const uint64_t start = SimClock_Now();
  const FlowState state{DROP_NONE, 1000};
  EXPECT_EQ(Dec(out)->M.Send(Dec(out), 1000 + 655 + 100, &state), ERR_NONE);
  EXPECT_LE(SimClock_Now() - start, 30000u);
}

TEST_F(Pvr2700Test, DropsAreCountedInTheOwningOutput) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  const FlowState late{1, 0}, onTime{DROP_NONE, 0};
  Dec(out)->M.DropFrame(Dec(out), nullptr, 1);
  Dec(out)->M.DropFrame(Dec(out), &late, 0);
  Dec(out)->M.DropFrame(Dec(out), &onTime, 1);
  EXPECT_EQ(out->Base.Total, 2);
  EXPECT_EQ(out->Base.Dropped, 2);
}

TEST_F(Pvr2700Test, FrameStartMovesOffTheFrameOnScreenOrGrowsTheRing) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  DecoderMode(out);
  Idct* d = Dec(out);
  ASSERT_EQ(Node_SetInt(&d->Base, IDCT_BUF_COUNT, 2), ERR_NONE);
  const uint32_t h0 = out->Handles[0], h1 = out->Handles[1];
  out->Current = 0;
  int32_t previous;
  ASSERT_EQ(d->M.FrameStart(d, 7, &previous, 0, -1, -1, 0, 0), ERR_NONE);
  EXPECT_EQ(out->Handles[0], h1);  // the slots were exchanged: frame 0 is a free frame now
  EXPECT_EQ(out->Handles[1], h0);
  EXPECT_EQ(out->Current, 1);      // the frame on screen keeps its place in the references
  EXPECT_EQ(previous, -1);
  EXPECT_EQ(Node_GetInt(&d->Base, IDCT_FRAME_NO + 0), 7);
  // No free frame: the ring grows by one.
  out->Current = 0;
  SimLog_Take();
  ASSERT_EQ(d->M.FrameStart(d, 8, &previous, 0, 1, -1, 0, 0), ERR_NONE);
  EXPECT_EQ(out->Allocated, 3);
  EXPECT_EQ(out->Extra, 1);
  EXPECT_EQ(Lines(SimLog_Take(), "pvr.alloc").size(), 1u);
}

// The command words and coefficient lists of macroblocks, in rotations 0-2.
TEST_F(Pvr2700Test, WritersEmitTheChipsCommands) {
  struct Case {
    int32_t StrideX, StrideY;
    int Rotation;
  } const panels[] = {{2, 480, 0}, {-480, 2, 1}, {-2, -480, 2}};
  for (const auto& p : panels) {
    SCOPED_TRACE(p.Rotation);
    SimPvrPanel panel;
    panel.StrideX = p.StrideX;
    panel.StrideY = p.StrideY;
    Pvr2700Output* out = Make(panel);
    ASSERT_NE(out, nullptr);
    DecoderMode(out, 64, 48);
    Idct* d = Dec(out);
    int32_t previous;
    ASSERT_EQ(d->M.FrameStart(d, 1, &previous, 1, 0, -1, 1, 0), ERR_NONE);
    ASSERT_EQ(out->Mb.Rotation, p.Rotation);
    SimPvr_LogCommands(true);
    SimLog_Take();
    auto commands = [] {
      std::vector<std::string> words;
      for (const std::string& line : SimLog_Take())
        if (line.rfind("pvr.cmd ", 0) == 0 || line.rfind("pvr.izz", 0) == 0) words.push_back(line.substr(4));
      return words;
    };
    int16_t block[64] = {};

    // An intra macroblock (1, 0) whose blocks are all zero but the first:
    // one pair (1, 0) for each empty block, the positions after blocks 3-5.
    d->M.MbStart(d, 1, 0);
    block[1] = 5;  // row 0, column 1
    block[8] = 7;  // row 1, column 0
    d->M.IntraBlock(d, block, 3, 0);
    block[1] = block[8] = 0;
    for (int n = 1; n < 6; ++n) d->M.IntraBlock(d, block, 64, 0);
    const std::vector<std::string> intra = commands();
    // Rotation 1: (0, 1) goes to index 8 negated; rotation 2: (1, 0) is
    // negated and keeps its index.
    static const char* const kPair[3] = {"izz 2:5 17:7", "izz 16:-5 3:7", "izz 2:-5 17:-7"};
    static const char* const kLumaPos[3] = {"cmd 0x1D000010", "cmd 0x1D010000", "cmd 0x1D010020"};
    static const char* const kHeader0[3] = {"cmd 0x10000002", "cmd 0x10000022", "cmd 0x1000002A"};
    ASSERT_EQ(intra.size(), 3u + 2 + 2 + 3 + 4 + 4);
    EXPECT_EQ(intra[0], "cmd 0x00000028");
    EXPECT_EQ(intra[1], kHeader0[p.Rotation]);
    EXPECT_EQ(intra[2], kPair[p.Rotation]);
    EXPECT_EQ(intra[4], "izz 1:0");
    EXPECT_EQ(intra[9], kLumaPos[p.Rotation]);
    EXPECT_EQ(intra[10], "cmd 0x00000015");

    // Inter blocks: block 2 without residual writes nothing, block 3 still
    // its position, chroma blocks their mode, prediction and vector words.
    const PackedMv zero[6] = {};
    d->M.MbStart(d, 1, 0);
    d->M.MbMotion(d, zero, nullptr);
    commands();
    d->M.InterBlock(d, block, 0);
    d->M.InterBlock(d, block, 0);
    d->M.InterBlock(d, block, 0);
    EXPECT_TRUE(commands().empty());
    d->M.InterBlock(d, block, 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{kLumaPos[p.Rotation]}));
    d->M.InterBlock(d, block, 0);
    const std::vector<std::string> chroma = commands();
    ASSERT_EQ(chroma.size(), 4u);
    EXPECT_EQ(chroma[0], "cmd 0x00000015");
    EXPECT_EQ(chroma[1], "cmd 0x08000000");
    EXPECT_EQ(chroma[2].substr(0, 5), "cmd 0");
    EXPECT_EQ(chroma[2][6], 'C');  // the forward chroma vector

    // A skipped macroblock costs 12 words.
    d->M.MbCopy(d, 2, 1, 0);
    EXPECT_EQ(commands().size(), 12u);
    SimPvr_LogCommands(false);
  }
}

TEST_F(Pvr2700Test, BackwardVectorsTakeTheirKindFromTheForwardOne) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  DecoderMode(out, 64, 48);
  Idct* d = Dec(out);
  ASSERT_EQ(Node_SetInt(&d->Base, IDCT_BUF_COUNT, 3), ERR_NONE);
  int32_t previous;
  ASSERT_EQ(d->M.FrameStart(d, 1, &previous, 2, 0, 1, 2, 0), ERR_NONE);
  SimPvr_LogCommands(true);
  const PackedMv mv[6] = {2 | 4 << 16, 0, 0, 0, 1, 1};
  auto kinds = [] {
    std::string k;
    for (const std::string& line : SimLog_Take())
      if (line.rfind("pvr.cmd 0x", 0) == 0 && line.size() == 18 && line[10] != '0' && line[10] != '1') k += line[10];
    return k;
  };
  d->M.MbStart(d, 0, 0);
  SimLog_Take();
  d->M.MbMotion(d, nullptr, mv);
  EXPECT_EQ(kinds(), "D");
  d->M.MbMotion(d, mv, mv);
  EXPECT_EQ(kinds(), "C9");
  // Both chroma vectors of each plane follow on the chroma blocks.
  int16_t block[64] = {};
  for (int n = 0; n < 6; ++n) d->M.InterBlock(d, block, 0);
  EXPECT_EQ(kinds(), "C9C9");
  SimPvr_LogCommands(false);
}

// What the device shows: the overlay where the screen holds the colour key,
// equal within 2 per channel to the picture the blitter makes in RGB; a
// hidden overlay leaves the screen.
TEST_F(Pvr2700Test, TheComposedScreenShowsTheFrameWhereTheKeyIs) {
  Pvr2700Output* out = Make(SimPvrPanel{}, 0, "240x320x32");
  ASSERT_NE(out, nullptr);
  Overlay* o = &out->Base;
  // The window paints the key, and a black band over the top.
  ASSERT_NO_FATAL_FAILURE(PaintKey(100));
  Place(o, Rect{0, 0, 240, 320});
  Blit(out);
  ASSERT_TRUE(SimComp_OverlayShown());

  std::vector<uint32_t> screen;
  int32_t width = 0, height = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectComposedKeyedFrame(o, 100, &screen, &width, &height));

  ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, false), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
  EXPECT_FALSE(SimComp_OverlayShown());
  o->M.Done(o);
  EXPECT_FALSE(SimComp_OverlayShown());
}

// A test picture in a frame: luma, U and V from the position.
uint8_t LumaAt(int32_t x, int32_t y) { return static_cast<uint8_t>(x + 3 * y); }
uint8_t UAt(int32_t x, int32_t y) { return static_cast<uint8_t>(2 * x + y); }

void Paint(Idct* d, int index) {
  void* planes[MAXPLANES] = {};
  VideoFormat f{};
  ASSERT_EQ(d->M.LockBuffer(d, index, planes, nullptr, &f), ERR_NONE);
  for (int32_t y = 0; y < f.Height; ++y)
    for (int32_t x = 0; x < f.Width; ++x) static_cast<uint8_t*>(planes[0])[y * f.Pitch + x] = LumaAt(x, y);
  for (int32_t y = 0; y < f.Height / 2; ++y)
    for (int32_t x = 0; x < f.Width / 2; ++x) static_cast<uint8_t*>(planes[1])[y * f.Pitch + x] = UAt(x, y);
  d->M.UnlockBuffer(d, index);
}

// Whether frame index holds the test picture turned by direction (0 or
// mirrored in both axes).
bool Holds(Pvr2700Output* out, int index, bool mirrored) {
  int32_t w, h, pitch;
  const uint8_t* f = SimPvr_Frame(out->Handles[index], &w, &h, &pitch);
  if (!f) return false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t fx = mirrored ? w - 1 - x : x, fy = mirrored ? h - 1 - y : y;
      if (f[fy * pitch + fx] != LumaAt(x, y)) return false;
    }
  const uint8_t* u = f + pitch * h;
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      const int32_t fx = mirrored ? w / 2 - 1 - x : x, fy = mirrored ? h / 2 - 1 - y : y;
      if (u[fy * pitch + fx] != UAt(x, y)) return false;
    }
  return true;
}

TEST_F(Pvr2700Test, DecoderFramesSurviveARelayoutAndASuspension) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  DecoderMode(out);
  Idct* d = Dec(out);
  Node* node = &out->Base.Base;
  ASSERT_EQ(Node_SetInt(&d->Base, IDCT_BUF_COUNT, 3), ERR_NONE);
  for (int i = 0; i < 3; ++i) {
    Paint(d, i);
    ASSERT_EQ(Node_SetInt(&d->Base, IDCT_FRAME_NO + static_cast<uint32_t>(i), 10 + i), ERR_NONE);
  }
  ASSERT_EQ(Node_SetInt(&d->Base, IDCT_SHOW, 1), ERR_NONE);

  // The display turns upside down: the frames are laid out again, turned.
  SimPvrPanel panel;
  panel.StrideX = -2;
  panel.StrideY = -480;
  SimPvr_SetPanel(panel);
  ASSERT_EQ(Node_SendEvent(node, VOUT_RESET), ERR_NONE);
  ASSERT_EQ(out->FrameFormat.Direction, DIR_MIRRORX | DIR_MIRRORY);
  ASSERT_EQ(out->Allocated, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Holds(out, i, true)) << i;

  // Suspended: the chip is released; resumed: the frames come back.
  SimLog_Take();
  ASSERT_EQ(Node_SetInt(node, VOUT_SUSPEND, 1), ERR_NONE);
  EXPECT_TRUE(SimPvr_Frames().empty());
  EXPECT_FALSE(out->ChipHeld);
  ASSERT_EQ(Node_SetInt(node, VOUT_SUSPEND, 0), ERR_NONE);
  EXPECT_TRUE(out->DecoderMode);
  ASSERT_EQ(out->Allocated, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Holds(out, i, true)) << i;
    EXPECT_EQ(Node_GetInt(&d->Base, IDCT_FRAME_NO + static_cast<uint32_t>(i)), 10 + i);
  }
  EXPECT_EQ(Node_GetInt(&d->Base, IDCT_SHOW), 1);
  EXPECT_FALSE(Lines(SimLog_Take(), "pvr.flip").empty());  // the shown frame goes out again
}

TEST_F(Pvr2700Test, BlitterModeKeepsThePictureOnScreenAcrossARelayout) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  Place(&out->Base, Rect{0, 0, 240, 320});
  Blit(out);
  const int current = out->Current;
  int32_t w, h, pitch;
  const uint8_t* f = SimPvr_Frame(out->Handles[current], &w, &h, &pitch);
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> before(f, f + pitch * h);
  SimPvrPanel panel;
  panel.StrideX = -2;
  panel.StrideY = -480;
  SimPvr_SetPanel(panel);
  ASSERT_EQ(Node_SendEvent(&out->Base.Base, VOUT_RESET), ERR_NONE);
  ASSERT_EQ(out->FrameFormat.Direction, DIR_MIRRORX | DIR_MIRRORY);
  f = SimPvr_Frame(out->Handles[out->Current], &w, &h, &pitch);
  ASSERT_NE(f, nullptr);
  int wrong = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) wrong += f[(h - 1 - y) * pitch + (w - 1 - x)] != before[y * pitch + x];
  EXPECT_EQ(wrong, 0);
}

// A plain system whose display driver gives no frame buffer tells its
// rotation in the registry; the overlay is told it came from there.
TEST_F(Pvr2700Test, ThePlainSystemsRotationComesFromTheRegistry) {
  struct Case {
    const char* Platform;
    int32_t Rotate;  // -1: no value
    int32_t Direction;
    uint16_t Angle;
  } const cases[] = {
      {"Jornada", 180, DIR_MIRRORX | DIR_MIRRORY, 180},
      {"Jornada", 90, DIR_SWAPXY | DIR_MIRRORX, 90},
      {"Jornada", -1, 0, 0},
      {"PocketPC", 180, 0, 0},  // only a plain system
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Platform << " " << c.Rotate);
    PlatRegKey key;
    ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Drivers\\Display\\Intel", true, &key), ERR_NONE);
    if (c.Rotate >= 0) ASSERT_EQ(PlatReg_WriteDword(&key, u"Rotate", static_cast<uint32_t>(c.Rotate)), ERR_NONE);
    else (void)PlatReg_DeleteValue(&key, u"Rotate");
    SimPvrPanel panel;
    panel.RawFrameBuffer = false;
    Pvr2700Output* out = Make(panel, 0, "240x320x16", (std::string("platform = ") + c.Platform + "\n").c_str());
    ASSERT_NE(out, nullptr);
    DecoderMode(out);
    EXPECT_EQ(out->RegistryRotation, c.Rotate >= 0 && c.Platform[0] == 'J');
    EXPECT_EQ(out->DisplayDirection, c.Direction);
    EXPECT_EQ(out->FrameFormat.Direction, c.Direction);  // the decoder writes the frames turned
    const std::vector<uint8_t> a = SimPvr_Attributes(out->Handles[0]);
    ASSERT_EQ(a.size(), 40u);
    EXPECT_EQ(a[32], out->RegistryRotation ? 1 : 0);
    EXPECT_EQ(a[36] | a[37] << 8, c.Angle);
  }
}

TEST_F(Pvr2700Test, IntraPicturesIn422WriteHalfHeightChroma) {
  Pvr2700Output* out = Make();
  ASSERT_NE(out, nullptr);
  DecoderMode(out, 64, 48, PF_YUV422);
  EXPECT_TRUE(out->Input422);
  EXPECT_EQ(out->FrameFormat.Direction, 0);
  Idct* d = Dec(out);
  int32_t previous;
  ASSERT_EQ(d->M.FrameStart(d, 1, &previous, 1, -1, -1, 1, 0), ERR_NONE);
  SimPvr_LogCommands(true);
  SimLog_Take();
  int16_t block[64] = {};
  d->M.MbStart(d, 2, 3);
  d->M.IntraBlock(d, block, 64, 0);
  d->M.IntraBlock(d, block, 64, 0);
  block[0] = 40;
  block[8 * 1 + 2] = 3;  // row 1: sent as row 2
  block[8 * 5] = 9;      // row 5: left out
  d->M.IntraBlock(d, block, 64, 0);
  d->M.IntraBlock(d, block, 64, 0);
  std::vector<std::string> words;
  for (const std::string& line : SimLog_Take())
    if (line.rfind("pvr.cmd ", 0) == 0 || line.rfind("pvr.izz", 0) == 0) words.push_back(line.substr(4));
  SimPvr_LogCommands(false);
  const std::vector<std::string> want = {
      "cmd 0x00000000",
      "cmd 0x10000002", "izz 1:0",
      "cmd 0x1000000A", "izz 1:0",
      "cmd 0x1B00C020",  // luma 16 x 8 at (32, 24)
      "cmd 0x00000001", "cmd 0x10000002", "izz 0:40 37:3", "cmd 0x18806010",  // chroma at (16, 12)
      "cmd 0x00000002", "cmd 0x10000002", "izz 0:40 37:3", "cmd 0x18806010",
  };
  EXPECT_EQ(words, want);
  // 4:2:2 with the rotation from the registry is refused.
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Drivers\\Display\\Intel", true, &key), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteDword(&key, u"Rotate", 90), ERR_NONE);
  SimPvrPanel panel;
  panel.RawFrameBuffer = false;
  out = Make(panel, 0, "240x320x16", "platform = Jornada\n");
  ASSERT_NE(out, nullptr);
  DecoderMode(out);
  ASSERT_TRUE(out->RegistryRotation);
  VideoFormat f{};
  f.Width = 64, f.Height = 48, f.Pitch = 64, f.Aspect = ASPECT_ONE;
  f.Pixel.Flags = PF_YUV422;
  EXPECT_NE(Node_Set(&out->Decoder.Base.Base, IDCT_FORMAT, &f, sizeof(f)), ERR_NONE);
  EXPECT_FALSE(out->Base.Initialised);
}

TEST_F(Pvr2700Test, SettingsReLayOutOnlyWhenTheyChangeTheFrames) {
  SimPvrPanel panel;
  panel.StrideX = -2;
  panel.StrideY = -480;
  Pvr2700Output* out = Make(panel);
  ASSERT_NE(out, nullptr);
  DecoderMode(out);
  Node* node = &out->Base.Base;
  EXPECT_EQ(out->FrameFormat.Direction, DIR_MIRRORX | DIR_MIRRORY);
  SimLog_Take();
  EXPECT_EQ(Node_SetBool(node, PVR2700_CLOSE_WMP, false), ERR_NONE);
  EXPECT_TRUE(SimLog_Take().empty());
  EXPECT_EQ(Node_SetBool(node, PVR2700_IDCT_ROTATE, false), ERR_NONE);
  EXPECT_EQ(out->FrameFormat.Direction, 0);  // the decoder writes unturned frames, the overlay turns them
  const std::vector<std::string> log = SimLog_Take();
  EXPECT_EQ(Lines(log, "pvr.dims").size(), 1u);
  EXPECT_EQ(out->Allocated, 2);
}

}  // namespace
