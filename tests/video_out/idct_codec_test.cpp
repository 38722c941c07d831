// The IDCT-driving codec base over a mock IDCT that holds real planes, and
// a mock decoder: replacing the IDCT copies (and scales) every frame, a
// discontinuity resets the references, too few buffers fail, gathered input
// is decoded once per whole frame with its first packet's time, snapshots
// keep frame numbers and pictures, and synchronous decoding finds an IDCT
// by itself. The overlay base keeps an IDCT's frames across a suspend.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/idct/idct_codec.h"
#include "engine/graph/pixel_format.h"
#include "tests/framework/object/node_fixture.h"
#include "video_out/memory_surface.h"

namespace {

constexpr FourCC kMockIdct = FOURCC("TIDC");
constexpr FourCC kMockDecoder = FOURCC("TDEC");
constexpr int kW = 176, kH = 144;

// --- a mock IDCT ----------------------------------------------------------------------------------------

struct MockIdct {
  // Base comes first, so the same address serves as MockIdct, Idct and Node. AsMock and the
  // reinterpret_casts in the fixture depend on that.
  Idct Base;
  int32_t BufCount, Show, BufWidth, BufHeight, Shift, Mode;
  int32_t FixedShift;  // >= 0: Shift keeps this value whatever is set
  int32_t RefuseMode;  // Mode cannot be set
  int32_t MaxBuffers;  // buffers it grants at most
  // A value of -1 marks a buffer that holds no known frame. New buffers start that way, and
  // Invalidate puts every entry back to it.
  int32_t FrameNo[IDCT_MAX_SAVED];
  // The planes belong to the mock. SetBufCount allocates them, and FreeBuffers gives them back on
  // a new count, on a null format and on deletion.
  Planes Data[IDCT_MAX_SAVED];
  VideoFormat Format;
  int32_t Invalidates, Sends, Drops, Resends;
  Tick LastSendTime;
  Packet Frame;
};

// The layout is computed on each call from the size and shift in force, so it must be asked for
// again after either changes. 176 x 144 at shift 1 gives 88 x 72. The pitch equals the width, so
// rows have no padding, and the pixel flags are PF_YUV420 whatever format was set.
VideoFormat BufferFormat(const MockIdct* m) {
  VideoFormat f = m->Format;
  f.Width = m->BufWidth >> m->Shift;
  f.Height = m->BufHeight >> m->Shift;
  f.Pitch = f.Width;
  f.Pixel.Flags = PF_YUV420;
  return f;
}

// The loop covers the whole array and not just the first BufCount entries, so a buffer whose
// allocation stopped halfway is released too.
void FreeBuffers(MockIdct* m) {
  for (auto& planes : m->Data) VOut_FreePlanes(planes);
  m->BufCount = 0;
}

// Null data is the release request: buffers go and the format returns to its zero state, which is
// why tests read Pixel.Flags as 0 afterwards. A new format allocates nothing by itself; the
// buffers come with the count.
ErrorCode SetFormat(MockIdct* m, uint32_t, const void* data, size_t size) {
  if (!data) {
    FreeBuffers(m);
    m->Format = VideoFormat{};
    return ERR_NONE;
  }
  if (size != sizeof(VideoFormat)) return ERR_INVALID_DATA;
  std::memcpy(&m->Format, data, sizeof(VideoFormat));
  return ERR_NONE;
}
ErrorCode GetFormat(MockIdct* m, uint32_t, void* out, size_t size) {
  if (size != sizeof(VideoFormat)) return ERR_INVALID_DATA;
  std::memcpy(out, &m->Format, sizeof(VideoFormat));
  return ERR_NONE;
}

// The buffer size is read from BufferFormat at this moment, so width, height and shift have to be
// set before the count. The old buffers are dropped first, and their pictures with them.
ErrorCode SetBufCount(MockIdct* m, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  int32_t wanted;
  std::memcpy(&wanted, data, sizeof(wanted));
  FreeBuffers(m);
  const VideoFormat f = BufferFormat(m);
  // The smallest of three limits wins: a request for 3 on a mock made with MaxBuffers 2 gives 2
  // buffers and still returns ERR_NONE.
  const int32_t n = std::min({wanted, m->MaxBuffers, IDCT_MAX_SAVED});
  for (int32_t i = 0; i < n; ++i) {
    if (VOut_AllocPlanes(m->Data[i], &f) != ERR_NONE) return ERR_OUT_OF_MEMORY;
    m->FrameNo[i] = -1;
    // The count grows with each finished buffer, so when a later allocation fails it still names
    // exactly the buffers that are complete.
    m->BufCount = i + 1;
  }
  return ERR_NONE;  // fewer than asked for is no error: the codec reads the count back
}

ErrorCode SetShift(MockIdct* m, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  // With a fixed shift the write is accepted but has no effect. The caller sees ERR_NONE and
  // learns the real shift by reading the parameter back.
  if (m->FixedShift < 0) std::memcpy(&m->Shift, data, sizeof(int32_t));
  return ERR_NONE;
}

// A refusal leaves Mode as it was, so the mock never holds a mode it turned down.
ErrorCode SetMode(MockIdct* m, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  if (m->RefuseMode) return ERR_NOT_SUPPORTED;
  std::memcpy(&m->Mode, data, sizeof(int32_t));
  return ERR_NONE;
}

// One handler serves a run of consecutive ids, and the distance from IDCT_FRAME_NO is the array
// index. The class table registers offsets 0 to 5 for it.
ErrorCode GetFrameNo(MockIdct* m, uint32_t id, void* out, size_t size) {
  if (size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &m->FrameNo[id - IDCT_FRAME_NO], sizeof(int32_t));
  return ERR_NONE;
}
ErrorCode SetFrameNo(MockIdct* m, uint32_t id, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(&m->FrameNo[id - IDCT_FRAME_NO], data, sizeof(int32_t));
  return ERR_NONE;
}

// Reading this parameter changes the mock: the save takes the pictures out, and the snapshot test
// finds BufCount at 0 afterwards.
ErrorCode GetState(MockIdct* m, uint32_t, void* out, size_t size) {
  if (size != sizeof(IdctBufferState)) return ERR_INVALID_DATA;
  return Idct_SaveBuffers(&m->Base, static_cast<IdctBufferState*>(out));
}
ErrorCode SetState(MockIdct* m, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(IdctBufferState)) return ERR_INVALID_DATA;
  // Restoring changes the state it is handed, while the bytes given here are const. Working on a
  // local copy leaves the caller's struct as it was.
  IdctBufferState state;
  std::memcpy(static_cast<void*>(&state), data, sizeof(state));
  Idct_RestoreBuffers(&m->Base, &state);
  return ERR_NONE;
}

ErrorCode OnResend(MockIdct* m) {
  ++m->Resends;
  return ERR_NONE;
}

MockIdct* AsMock(Idct* idct) { return reinterpret_cast<MockIdct*>(idct); }

// Nothing is displayed; the call is counted and its time kept, so a test can see which time the
// codec passed on for a picture.
ErrorCode Send(Idct* idct, Tick time, const FlowState*) {
  ++AsMock(idct)->Sends;
  AsMock(idct)->LastSendTime = time;
  return ERR_NONE;
}
ErrorCode Drop(Idct* idct, const FlowState*, int) {
  ++AsMock(idct)->Drops;
  return ERR_NONE;
}
// The numbers are wiped in all slots, also those past BufCount. The pictures stay in Data, so what
// is lost is just the knowledge of which frame each buffer holds.
void Invalidate(Idct* idct) {
  MockIdct* m = AsMock(idct);
  ++m->Invalidates;
  for (int32_t& n : m->FrameNo) n = -1;
}
// The caller gets pointers into the mock's own planes and not a copy, so what it writes is at once
// the buffer's content. That leaves Unlock with nothing to do. An index outside 0 to BufCount - 1
// is refused.
ErrorCode Lock(Idct* idct, int index, Planes planes, int32_t* bright, VideoFormat* format) {
  MockIdct* m = AsMock(idct);
  if (index < 0 || index >= m->BufCount) return ERR_INVALID_PARAM;
  for (int i = 0; i < MAXPLANES; ++i) planes[i] = m->Data[index][i];
  *bright = 0;
  *format = BufferFormat(m);
  return ERR_NONE;
}
void Unlock(Idct*, int) {}
ErrorCode GetFrame(Idct* idct, const Packet** packet, const PacketFormat** format, Tick time) {
  MockIdct* m = AsMock(idct);
  // The packet lives in the mock, so the pointer handed out stays valid after the return, until
  // the next GetFrame overwrites it. It shows buffer 0 whatever Show says, which suits
  // DecodeFrame, whose Present is 0 as well.
  m->Frame = Packet{};
  for (int i = 0; i < MAXPLANES; ++i) m->Frame.Data[i] = m->Data[0][i];
  m->Frame.RefTime = time;
  *packet = &m->Frame;
  if (format) *format = nullptr;
  return ERR_NONE;
}

ErrorCode CreateMock(MockIdct* m) {
  // The -1 has to be set explicitly, because 0 is a valid fixed shift and would pin every mock to
  // full size.
  m->FixedShift = -1;
  m->MaxBuffers = IDCT_MAX_SAVED;
  m->Base.M.Send = Send;
  m->Base.M.DropFrame = Drop;
  m->Base.M.Invalidate = Invalidate;
  m->Base.M.LockBuffer = Lock;
  m->Base.M.UnlockBuffer = Unlock;
  m->Base.M.GetFrame = GetFrame;
  return ERR_NONE;
}
void DeleteMock(MockIdct* m) { FreeBuffers(m); }

#define FRAME_NO_PARAM(i) MetaGet<GetFrameNo>(IDCT_FRAME_NO + (i)), MetaSet<SetFrameNo>(IDCT_FRAME_NO + (i))
// Count, shift and mode each have a setter and a stored field under one id. The setter handles the
// write with its limits and refusals, and the field supplies the value read back, which can differ
// from the one written.
const MetaEntry kMockIdctClass[] = {
    MetaClass(kMockIdct),
    MetaSize<MockIdct>(),
    MetaCreate<CreateMock>(),
    MetaDelete<DeleteMock>(),
    MetaGet<GetFormat>(IDCT_FORMAT),
    MetaSet<SetFormat>(IDCT_FORMAT),
    MetaSet<SetBufCount>(IDCT_BUF_COUNT),
    META_STORE(IDCT_BUF_COUNT, TYPE_INT, MockIdct, BufCount),
    META_STORE(IDCT_SHOW, TYPE_INT, MockIdct, Show),
    META_STORE(IDCT_BUF_WIDTH, TYPE_INT, MockIdct, BufWidth),
    META_STORE(IDCT_BUF_HEIGHT, TYPE_INT, MockIdct, BufHeight),
    MetaSet<SetShift>(IDCT_SHIFT),
    META_STORE(IDCT_SHIFT, TYPE_INT, MockIdct, Shift),
    MetaSet<SetMode>(IDCT_MODE),
    META_STORE(IDCT_MODE, TYPE_INT, MockIdct, Mode),
    MetaGet<GetState>(IDCT_STATE),
    MetaSet<SetState>(IDCT_STATE),
    MetaEvent<OnResend>(FLOW_RESEND),
    FRAME_NO_PARAM(0), FRAME_NO_PARAM(1), FRAME_NO_PARAM(2), FRAME_NO_PARAM(3), FRAME_NO_PARAM(4), FRAME_NO_PARAM(5),
    MetaEnd(IDCT_CLASS),
};

// --- a mock decoder ------------------------------------------------------------------------------------

struct Decoded {
  // The bytes are copied out because the pointer given to DecodeFrame leads into input memory that
  // does not outlive the call: Feed's vector or the codec's gathering buffer.
  std::vector<uint8_t> Bytes;
  Tick Time;
};
// The decoder callbacks are plain functions without a test object, so their results go into
// globals. SetUp clears both for each fixture test.
std::vector<Decoded> g_decoded;
int g_flushes = 0;

// No picture is made. Present = 0 names buffer 0 as the one to show, and the copied DecodeTime is
// what later arrives as LastSendTime in the mock IDCT.
ErrorCode DecodeFrame(IdctCodec* c, const uint8_t* data, int32_t length, Tick time) {
  g_decoded.push_back({std::vector<uint8_t>(data, data + length), time});
  c->Present = 0;
  c->DecodeTime = time;
  return ERR_NONE;
}
// A frame ends with the byte 0xFF.
bool FindFrame(IdctCodec* c) {
  // The search starts at ReadPos, and the length includes the end byte. For 1, 2, 3, 4, 0xFF, 7
  // with ReadPos 0 it stops at i = 4 and gives FrameLength 5, which leaves the 7 unread. Without
  // an end byte FrameLength is untouched and the codec has to wait for more input.
  for (int32_t i = c->ReadPos; i < c->BufferLength; ++i) {
    if (c->Buffer[i] == 0xFF) {
      c->FrameLength = i + 1 - c->ReadPos;
      return true;
    }
  }
  return false;
}
void Flush(IdctCodec*) { ++g_flushes; }
ErrorCode UpdateInput(IdctCodec* c) {
  // This is where the three buffers of these tests come from: Codec_SetIdctFormat asks for as
  // many, and an IDCT that grants fewer makes it fail.
  c->BufNeeded = 3;
  return ERR_NONE;
}
ErrorCode CreateDecoder(IdctCodec* c) {
  c->M.DecodeFrame = DecodeFrame;
  c->M.FindFrame = FindFrame;
  c->M.Flush = Flush;
  c->M.UpdateInput = UpdateInput;
  return ERR_NONE;
}
const MetaEntry kMockDecoderClass[] = {
    MetaClass(kMockDecoder),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/TEST"),
    MetaSize<IdctCodec>(),
    MetaCreate<CreateDecoder>(),
    MetaEnd(IDCT_CODEC_CLASS),
};

// The owner a node asks for its replacement: it takes the request.
constexpr FourCC kOwner = FOURCC("TOWN");
// The id is the second half of the pin given to the codec as FLOW_OWNER. A replacement request is
// written to this parameter and so lands in Owner::Request.
constexpr uint32_t kReplaceParam = 0x200;
struct Owner {
  Node Base;
  Pin Request;
};
const MetaEntry kOwnerClass[] = {
    MetaClass(kOwner),
    MetaSize<Owner>(),
    META_STORE(kReplaceParam, TYPE_PIN, Owner, Request),
    MetaEnd(FOURCC("NODE")),
};

// The extra flags choose the input path: with PF_UNALIGNED the codec gathers packets until
// FindFrame reports a whole frame, and without it each packet is decoded as it comes.
PacketFormat TestInput(uint32_t extraFlags = 0) {
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = kW;
  f.Video.Height = kH;
  f.Video.Pixel.Flags = PF_FOURCC | extraFlags;
  f.Video.Pixel.FourCC = FOURCC("TEST");
  return f;
}

class IdctCodecTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // Base classes stand ahead of the mocks that name them in MetaEnd, so the order of this list
    // matters when a class is added.
    for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_OutputClasses, g_IdctClass, g_IdctCodecClass,
                                   g_OverlayClass, g_MemorySurfaceClass, kMockIdctClass, kMockDecoderClass, kOwnerClass})
      Class_Register(ctx(), block, nullptr);
    codec_ = reinterpret_cast<IdctCodec*>(Node_Create(ctx(), kMockDecoder));
    ASSERT_NE(codec_, nullptr);
    g_decoded.clear();
    g_flushes = 0;
  }
  void TearDown() override {
    // The IDCT is detached while codec and mock both still exist. Then the codec goes, then the
    // mocks, and the context that made them goes last.
    if (codec_) (void)Codec_IdctAttach(codec_, nullptr);
    Node_Release(&codec_->Base);
    for (Node* n : mocks_) Node_Release(n);
    ContextTest::TearDown();
  }
  MockIdct* NewMock(int32_t fixedShift = -1, int32_t maxBuffers = IDCT_MAX_SAVED) {
    Node* n = Node_Create(ctx(), kMockIdct);
    // The fixture keeps the reference and TearDown releases it, so tests do not release mocks
    // themselves, not even one that has been replaced.
    mocks_.push_back(n);
    auto* m = reinterpret_cast<MockIdct*>(n);
    m->FixedShift = fixedShift;
    // A pinned shift must be in place before the codec asks, since SetShift will ignore whatever
    // it writes. NewMock(1) thus gives half-size buffers from the start, and NewMock(0) insists on
    // full size.
    if (fixedShift >= 0) m->Shift = fixedShift;
    m->MaxBuffers = maxBuffers;
    return m;
  }
  // The codec with an input and a full-size IDCT holding three frames.
  MockIdct* Start(uint32_t inputFlags = 0) {
    const PacketFormat in = TestInput(inputFlags);
    EXPECT_EQ(Node_Set(&codec_->Base, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
    MockIdct* m = NewMock();
    EXPECT_EQ(Node_SetNode(&codec_->Base, IDCT_CODEC_IDCT, &m->Base.Base), ERR_NONE);
    // The order is input format, then IDCT, then this call: it needs the attached IDCT to pass the
    // format to and to allocate from.
    EXPECT_EQ(Codec_SetIdctFormat(codec_, PF_YUV420, kW, kH, kW, kH, 0, false), ERR_NONE);
    EXPECT_EQ(m->BufCount, 3);
    return m;
  }
  // The bytes are a by-value vector that dies on return, so a codec that gathers input must have
  // copied them by then. The gathering tests would read freed memory otherwise.
  ErrorCode Feed(std::vector<uint8_t> bytes, Tick time, int32_t key = PACKET_KEY, FlowState state = {0, -3}) {
    Packet p{};
    p.Data[0] = bytes.data();
    p.Length = static_cast<int32_t>(bytes.size());
    p.RefTime = time;
    p.Key = key;
    return Codec_IdctInputProcess(&codec_->Base, &p, &state);
  }
  IdctCodec* codec_ = nullptr;
  std::vector<Node*> mocks_;
};

// The factors differ for frame, column and row, so a mixed-up buffer or swapped axes change the
// value. It wraps at 256: frame 2 at 175, 143 gives 80 + 525 + 715 = 1320, stored as 40.
uint8_t Pattern(int frame, int x, int y) { return static_cast<uint8_t>(frame * 40 + x * 3 + y * 5); }

// Buffers get the numbers 10, 11, 12 and different pictures, and Show is set to 2, not the default
// 0, so that a copy which loses any of this is noticed. The chroma planes are half as wide and
// high and have no padding either.
void Paint(MockIdct* m) {
  const VideoFormat f = BufferFormat(m);
  for (int i = 0; i < m->BufCount; ++i) {
    m->FrameNo[i] = 10 + i;
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? f.Width / 2 : f.Width, h = plane ? f.Height / 2 : f.Height;
      auto* p = static_cast<uint8_t*>(m->Data[i][plane]);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = Pattern(i + plane, x, y);
    }
  }
  m->Show = 2;
}

uint8_t Luma(MockIdct* m, int buffer, int x, int y) {
  return static_cast<uint8_t*>(m->Data[buffer][0])[y * BufferFormat(m).Pitch + x];
}

TEST_F(IdctCodecTest, ReplacingTheIdctScalesEveryFrameByTheShifts) {
  MockIdct* full = Start();
  Paint(full);
  MockIdct* half = NewMock(1);
  ASSERT_EQ(Node_SetNode(&codec_->Base, IDCT_CODEC_IDCT, &half->Base.Base), ERR_NONE);
  EXPECT_EQ(full->Format.Pixel.Flags, 0u);  // the old one's buffers are released
  ASSERT_EQ(half->BufCount, 3);
  EXPECT_EQ(half->Show, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(half->FrameNo[i], 10 + i);
    // Reduction takes the upper left sample of each 2 x 2 block and does not average: 13, 7 must
    // equal the source at 26, 14. The last point, 87, 71, checks the far corner, which comes from
    // 174, 142.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{13, 7}, std::pair{87, 71}})
      EXPECT_EQ(Luma(half, i, x, y), Pattern(i, 2 * x, 2 * y)) << i << " " << x << "," << y;
  }
  // And back to full size: doubled (each half-size sample twice).
  MockIdct* again = NewMock(0);
  ASSERT_EQ(Node_SetNode(&codec_->Base, IDCT_CODEC_IDCT, &again->Base.Base), ERR_NONE);
  EXPECT_EQ(half->BufCount, 0);
  ASSERT_EQ(again->BufCount, 3);
  // The samples dropped by the half-size step cannot come back. Point 27, 15 is filled from
  // half-size sample 13, 7, which was taken at 26, 14, hence the cleared low bit in both
  // coordinates.
  for (int i = 0; i < 3; ++i)
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{27, 15}, std::pair{175, 143}})
      EXPECT_EQ(Luma(again, i, x, y), Pattern(i, x & ~1, y & ~1)) << i << " " << x << "," << y;
}

TEST_F(IdctCodecTest, ADiscontinuityResetsTimeAndReferences) {
  MockIdct* m = Start();
  ASSERT_EQ(Feed({1, 2, 3}, 400), ERR_NONE);
  EXPECT_EQ(m->Sends, 1);
  EXPECT_EQ(m->LastSendTime, 400);
  // The state is first moved away from its reset values, so that the checks below prove the
  // discontinuity restored them.
  codec_->NeedKey = 0;
  m->FrameNo[0] = 5;
  // Attaching the IDCT and the first packet may already have invalidated and flushed, so the test
  // counts from here.
  const int invalidates = m->Invalidates, flushes = g_flushes;
  ASSERT_EQ(Feed({4}, TICK_NOT_SET, PACKET_DISCONTINUITY), ERR_NONE);
  EXPECT_EQ(m->Invalidates, invalidates + 1);
  EXPECT_EQ(g_flushes, flushes + 1);
  EXPECT_EQ(codec_->NeedKey, 1);
  EXPECT_EQ(codec_->FrameCount, 0);
  EXPECT_EQ(codec_->Resync, 1);  // the decoder drops what it cannot decode until an intra picture
  EXPECT_EQ(m->FrameNo[0], -1);
  EXPECT_EQ(codec_->FrameTime, TICK_NOT_SET);  // the packet had no time of its own
}

// References in buffers 0 and 1, one after another from a discontinuity:
// with three buffers each is shown when the next one starts (the first
// too), with two each is shown at once; a hidden one shows nothing.
TEST(IdctCodecReferences, ShownInDisplayOrder) {
  struct Step {
    bool Hidden;
    int32_t Present;  // -1: nothing shown
    Tick Time;        // DecodeTime of what is shown
    bool Held;
  };
  // With three buffers, reference 1 at time 40 shows reference 0, and reference 2 at 80 shows
  // buffer 1 with time 40. In the third case the hidden flag acts on the call: starting reference
  // 1 shows nothing, so reference 0 is skipped, but reference 1 itself still appears one step
  // later.
  const struct {
    int32_t Buffers;
    std::vector<Step> Steps;
  } kCases[] = {
      {3, {{false, -1, 0, true}, {false, 0, 0, true}, {false, 1, 40, true}, {false, 0, 80, true}}},
      {2, {{false, 0, 0, false}, {false, 1, 40, false}, {false, 0, 80, false}, {false, 1, 120, false}}},
      {3, {{true, -1, 0, true}, {true, -1, 0, true}, {false, 1, 40, true}, {false, 0, 80, true}}},
  };
  for (const auto& c : kCases) {
    IdctCodec codec{};
    codec.BufCount = c.Buffers;
    Codec_IdctForgetReferences(&codec);
    for (int32_t i = 0; i < static_cast<int32_t>(c.Steps.size()); ++i) {
      const Step& step = c.Steps[static_cast<size_t>(i)];
      // These are values the call has to overwrite or leave alone. Present -1 shows that nothing
      // was chosen, and Late starts at 1 so that a cleared flag can be told from an untouched one.
      codec.Present = -1;
      codec.DecodeTime = 0;
      codec.Late = 1;
      codec.FrameCount = i;
      // The low bit of i alternates between buffers 0 and 1, and the times run 0, 40, 80, 120.
      const bool held = Codec_IdctStartReference(&codec, i & 1, 40 * i, step.Hidden);
      EXPECT_EQ(held, step.Held) << c.Buffers << " buffers, reference " << i;
      EXPECT_EQ(codec.Present, step.Present) << c.Buffers << " buffers, reference " << i;
      EXPECT_EQ(codec.DecodeTime, step.Time) << c.Buffers << " buffers, reference " << i;
      // The first references after a B-picture are never late while they can be reordered.
      EXPECT_EQ(codec.Late, c.Buffers >= 3 && i < 2 ? 0 : 1) << c.Buffers << " buffers, reference " << i;
    }
  }
}

TEST_F(IdctCodecTest, TooFewBuffersFailAndReleaseThem) {
  const PacketFormat in = TestInput();
  ASSERT_EQ(Node_Set(&codec_->Base, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
  // Two buffers are granted where UpdateInput needs three. The failed call must also give those
  // two back, so count and format are checked for the released state.
  MockIdct* m = NewMock(-1, 2);
  ASSERT_EQ(Node_SetNode(&codec_->Base, IDCT_CODEC_IDCT, &m->Base.Base), ERR_NONE);
  EXPECT_EQ(Codec_SetIdctFormat(codec_, PF_YUV420, kW, kH, kW, kH, 0, false), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(m->BufCount, 0);
  EXPECT_EQ(m->Format.Pixel.Flags, 0u);
  // Packets are refused while no buffer is granted.
  EXPECT_EQ(Feed({1}, 0), ERR_INVALID_DATA);
}

TEST_F(IdctCodecTest, AModeTheIdctRefusesAsksTheOwnerForAnotherIdct) {
  MockIdct* m = Start();
  m->RefuseMode = 1;
  // Without an owner the stream cannot go on.
  EXPECT_EQ(Codec_IdctSetMode(codec_, 0x4, true), ERR_NOT_SUPPORTED);
  Node* owner = Node_Create(ctx(), kOwner);
  ASSERT_NE(owner, nullptr);
  // The codec answers through this pin by writing a pin of its own: its node with the id
  // IDCT_CODEC_IDCT, the place where the owner should attach another IDCT.
  const Pin pin{owner, kReplaceParam};
  ASSERT_EQ(Node_Set(&codec_->Base, FLOW_OWNER, &pin, sizeof(pin)), ERR_NONE);
  // The mode differs from the 0x4 tried before, because a mode already in place causes no request.
  // The repeat at the end succeeds though the mock still refuses, so the codec remembers the mode
  // asked for and not the one the IDCT took.
  EXPECT_EQ(Codec_IdctSetMode(codec_, 0x8, true), ERR_INCOMPATIBLE);
  const Pin request = reinterpret_cast<Owner*>(owner)->Request;
  EXPECT_EQ(request.Node_, &codec_->Base);
  EXPECT_EQ(request.Id, IDCT_CODEC_IDCT);
  // A mode already in place asks nothing.
  EXPECT_EQ(Codec_IdctSetMode(codec_, 0x8, true), ERR_NONE);
  Node_Release(owner);
}

TEST_F(IdctCodecTest, GatheredPacketsAreDecodedOnceWithTheFirstPacketsTime) {
  MockIdct* m = Start(PF_UNALIGNED);
  // ERR_NEED_MORE_DATA means here that the bytes were taken in but no frame is complete; the
  // packet is not to be sent again.
  EXPECT_EQ(Feed({1, 2}, 100), ERR_NEED_MORE_DATA);
  EXPECT_EQ(Feed({3}, 140), ERR_NEED_MORE_DATA);
  EXPECT_TRUE(g_decoded.empty());
  EXPECT_EQ(Feed({4, 0xFF, 7}, 180), ERR_NONE);
  ASSERT_EQ(g_decoded.size(), 1u);
  EXPECT_EQ(g_decoded[0].Bytes, (std::vector<uint8_t>{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(g_decoded[0].Time, 100);
  EXPECT_EQ(m->LastSendTime, 100);
  // The rest stays for the next frame.
  EXPECT_EQ(codec_->BufferLength - codec_->ReadPos, 1);
}

// A time stamp belongs to the frame that starts in its packet (as a PES
// time stamp does): the untimed rest of a split packet does not hand the
// frame the next packet's time, and a frame that starts in a packet taken
// in before the frame ahead of it was decoded keeps that packet's time.
TEST_F(IdctCodecTest, GatheredFramesTakeTheTimeOfThePacketTheyStartIn) {
  Start(PF_UNALIGNED);
  EXPECT_EQ(Feed({1, 2}, 100), ERR_NEED_MORE_DATA);
  EXPECT_EQ(Feed({3}, TICK_NOT_SET), ERR_NEED_MORE_DATA);
  // This packet ends the first frame and begins the second. Byte 7 came with time 180, so the
  // frame 7, 8, 0xFF is due 180 although its end arrives in the packet timed 300.
  EXPECT_EQ(Feed({4, 0xFF, 7}, 180), ERR_NONE);
  EXPECT_EQ(Feed({8}, TICK_NOT_SET), ERR_NEED_MORE_DATA);
  EXPECT_EQ(Feed({0xFF, 9}, 300), ERR_NONE);
  ASSERT_EQ(g_decoded.size(), 2u);
  EXPECT_EQ(g_decoded[0].Time, 100);
  EXPECT_EQ(g_decoded[1].Bytes, (std::vector<uint8_t>{7, 8, 0xFF}));
  EXPECT_EQ(g_decoded[1].Time, 180);
}

TEST_F(IdctCodecTest, ASnapshotKeepsFrameNumbersAndPictures) {
  MockIdct* m = Start();
  Paint(m);
  IdctBufferState state;
  ASSERT_EQ(Node_Get(&m->Base.Base, IDCT_STATE, &state, sizeof(state)), ERR_NONE);
  EXPECT_EQ(m->BufCount, 0);  // saving releases the buffers
  EXPECT_EQ(state.BufCount, 3);
  EXPECT_EQ(state.ShowIndex, 2);
  MockIdct* fresh = NewMock();
  // The fresh mock was given neither format nor count, so everything the checks below find must
  // have come from the state.
  ASSERT_EQ(Node_Set(&fresh->Base.Base, IDCT_STATE, &state, sizeof(state)), ERR_NONE);
  ASSERT_EQ(fresh->BufCount, 3);
  EXPECT_EQ(fresh->Show, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh->FrameNo[i], 10 + i);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{100, 50}, std::pair{175, 143}})
      EXPECT_EQ(Luma(fresh, i, x, y), Pattern(i, x, y));
  }
  // Restoring into no IDCT only frees.
  ASSERT_EQ(Node_Get(&fresh->Base.Base, IDCT_STATE, &state, sizeof(state)), ERR_NONE);
  Idct_RestoreBuffers(nullptr, &state);
  EXPECT_EQ(state.Buffer[0].Data[0], nullptr);
}

TEST_F(IdctCodecTest, SynchronousDecodingFindsAnIdctWithGetFrame) {
  const PacketFormat in = TestInput();
  // No IDCT is attached beforehand. Open has to find a registered class, and the mock qualifies by
  // offering GetFrame.
  ASSERT_EQ(SingleCodec_Vmt(&codec_->Base)->Open(&codec_->Base, &in), ERR_NONE);
  ASSERT_NE(codec_->Idct_, nullptr);
  EXPECT_EQ(Codec_SetIdctFormat(codec_, PF_YUV420, kW, kH, kW, kH, 0, false), ERR_NONE);
  const Packet* out = nullptr;
  // Before any input there is no picture, and Receive must say so and not hand out an undecoded
  // buffer.
  EXPECT_EQ(SingleCodec_Vmt(&codec_->Base)->Receive(&codec_->Base, &out, nullptr), ERR_NEED_MORE_DATA);
  uint8_t byte = 1;
  Packet p{};
  p.Data[0] = &byte;
  p.Length = 1;
  p.RefTime = 800;
  ASSERT_EQ(SingleCodec_Vmt(&codec_->Base)->Send(&codec_->Base, &p), ERR_NONE);
  ASSERT_EQ(SingleCodec_Vmt(&codec_->Base)->Receive(&codec_->Base, &out, nullptr), ERR_NONE);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->RefTime, 800);
}

TEST_F(IdctCodecTest, ASuspendedOutputKeepsItsIdctsFrames) {
  MockIdct* m = Start();
  Paint(m);
  Node* output = Node_Create(ctx(), MEMORY_SURFACE_CLASS);
  ASSERT_NE(output, nullptr);
  auto* o = reinterpret_cast<Overlay*>(output);
  // The field is set directly, without an attach, so the test clears it again before it releases
  // the output; the mock stays the fixture's to release.
  o->Idct = &m->Base.Base;
  PacketFormat shown{};
  shown.Type = PACKET_VIDEO;
  shown.Video = BufferFormat(m);
  ASSERT_EQ(Node_Set(output, OUTPUT_IN | PARAM_PIN_FORMAT, &shown, sizeof(shown)), ERR_NONE);
  ASSERT_EQ(o->Initialised, 1);
  // Suspending must save the IDCT's buffers as well as drop the surface. Both counts are checked
  // at zero here, so the frames found after the resume can only come from the snapshot.
  ASSERT_EQ(Node_SetInt(output, VOUT_SUSPEND, 1), ERR_NONE);
  EXPECT_EQ(o->Initialised, 0);  // the surface is gone
  EXPECT_EQ(m->BufCount, 0);     // the frames are in the snapshot
  ASSERT_EQ(Node_SetInt(output, VOUT_SUSPEND, 0), ERR_NONE);
  EXPECT_EQ(o->Initialised, 1);
  ASSERT_EQ(m->BufCount, 3);
  EXPECT_EQ(m->FrameNo[1], 11);
  EXPECT_EQ(Luma(m, 1, 30, 20), Pattern(1, 30, 20));
  EXPECT_EQ(m->Resends, 1);  // the last frame is shown again
  o->Idct = nullptr;
  Node_Release(output);
}

}  // namespace
