// The CABAC engine against an arithmetic encoder written from the standard's
// encoder description (a round trip of decisions, bypass and terminate bins,
// engine restarts after raw bytes), reads that never leave the unit, and the
// context initialisation.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "h264/syntax/cabac.h"
#include "tests/h264/avc_test_support.h"

namespace {

using Encoder = avctest::CabacEncoder;

std::vector<uint8_t> Pack(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return bytes;
}

std::unique_ptr<AvcSliceContext> NewSliceContext() { return std::make_unique<AvcSliceContext>(); }

// The engine's stream position in bits from the unit's first byte.
int64_t EnginePos(const AvcSliceContext* sc) { return (sc->Bits.Ptr - sc->NalStart) * 8 - sc->Bits.Used; }

enum OpKind { kDecision, kBypass, kTerminate0, kRawBytes };
struct Op {
  OpKind Kind;
  int Context;  // kDecision: 0..15; kRawBytes: the byte count
  int Bin;
};

// Bins of every kind in random order, with runs of one value on some
// contexts (states climb to 62) and equiprobable bins on others (LPS
// decisions at low states), and now and then the engine finished by a
// terminate bin of 1, raw bytes and a restart, as around I_PCM samples.
std::vector<Op> RandomOps(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::vector<Op> ops;
  const double ones[16] = {0.5, 0.5, 0.02, 0.98, 0.1, 0.9, 0.3, 0.7, 0.001, 0.999, 0.45, 0.2, 0.6, 0.05, 0.95, 0.5};
  for (int i = 0; i < count; ++i) {
    const int pick = static_cast<int>(random() % 1000);
    if (pick < 700) {
      const int c = static_cast<int>(random() % 16);
      ops.push_back({kDecision, c, std::bernoulli_distribution(ones[c])(random) ? 1 : 0});
    } else if (pick < 950) {
      ops.push_back({kBypass, 0, static_cast<int>(random() & 1)});
    } else if (pick < 998) {
      ops.push_back({kTerminate0, 0, 0});
    } else {
      ops.push_back({kRawBytes, static_cast<int>(random() % 5), 0});
    }
  }
  return ops;
}

// Encodes the ops after headerBits bits of a slice header (all ones, as are
// the alignment bits), ending with the terminate bin of 1 and its stop bit.
struct Encoded {
  std::vector<uint8_t> Bytes;
  int64_t StopBit = 0;             // bit position of the stop bit
  std::vector<int64_t> RawStarts;  // byte offsets of the raw bytes of each kRawBytes op
};

Encoded Encode(const std::vector<Op>& ops, const uint8_t (&initial)[16], int headerBits) {
  std::vector<uint8_t> bits(static_cast<size_t>((headerBits + 7) / 8 * 8), 1);
  Encoded out;
  Encoder::Context contexts[16];
  for (int i = 0; i < 16; ++i) contexts[i] = {initial[i] >> 2, initial[i] >> 1 & 1};
  auto encoder = std::make_unique<Encoder>(&bits);
  for (const Op& op : ops) {
    switch (op.Kind) {
      case kDecision:
        encoder->Decision(&contexts[op.Context], op.Bin);
        break;
      case kBypass:
        encoder->Bypass(op.Bin);
        break;
      case kTerminate0:
        encoder->Terminate(0);
        break;
      case kRawBytes:
        encoder->Terminate(1);
        while (bits.size() % 8) bits.push_back(0);  // alignment zero bits
        out.RawStarts.push_back(static_cast<int64_t>(bits.size() / 8));
        for (int i = 0; i < op.Context * 8; ++i) bits.push_back(static_cast<uint8_t>(i % 3 == 0));
        encoder = std::make_unique<Encoder>(&bits);
        break;
    }
  }
  encoder->Terminate(1);
  out.StopBit = static_cast<int64_t>(bits.size()) - 1;
  out.Bytes = Pack(bits);
  return out;
}

TEST(AvcCabacEngineTest, DecodesWhatTheReferenceEncoderWrote) {
  // Context bytes to start from: both MPS values, low and high states.
  const uint8_t initial[16] = {0, 2, 0xB8, 0xBA, 4, 250, 248, 100, 30, 131, 62 << 2, 62 << 2 | 2, 64, 66, 200, 202};
  // local: decisions and bypass bins go through a block's local engine
  // (64-bit window), written back before each terminate bin and every few
  // bins, as the residual reader uses it; its two refills take turns.
  for (bool local : {false, true}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      for (int headerBits : {0, 3, 8, 13}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", header bits " << headerBits << ", local " << local);
        const std::vector<Op> ops = RandomOps(seed, 6000);
        const Encoded enc = Encode(ops, initial, headerBits);
        // Exactly the unit's bytes on the heap: a read behind them is an error.
        std::vector<uint8_t> unit(enc.Bytes);
        auto sc = NewSliceContext();
        Bits_Init(&sc->Bits, unit.data(), unit.size());
        sc->Bits.End = unit.data() + unit.size();
        sc->NalStart = unit.data();
        sc->RbspEndBit = static_cast<int>(enc.StopBit);
        Bits_Read(&sc->Bits, headerBits);
        Avc_CabacStart(sc.get());
        EXPECT_EQ(sc->RbspEndBit, enc.StopBit + 32);
        EXPECT_EQ(sc->Range, 510u);
        EXPECT_EQ(EnginePos(sc.get()), (headerBits + 7) / 8 * 8 + 9);

        uint8_t contexts[16];
        std::copy(std::begin(initial), std::end(initial), contexts);
        // Refills only when the next step could need more look-ahead than is
        // left: a decision takes at most 6 bits, the others 1.
        int budget = 0;
        int refills = 0;
        std::optional<AvcCabacLocal> engine;
        auto need = [&](int bits) {
          if (budget < bits) {
            if (engine) {
              if (++refills % 2)
                engine->RefillFull();
              else
                engine->Refill();
              budget = engine->Used;
            } else {
              Avc_CabacRefill(sc.get());
              budget = sc->Bits.Used;
            }
            ASSERT_GE(budget, 15);
          }
          budget -= bits;
        };
        auto writeBack = [&] {
          if (!engine) return;
          engine->Store(sc.get());
          engine.reset();
          budget = sc->Bits.Used;
        };
        size_t raw = 0;
        for (size_t i = 0; i < ops.size(); ++i) {
          const Op& op = ops[i];
          int got = 0;
          if (local && !engine && (op.Kind == kDecision || op.Kind == kBypass)) {
            engine.emplace(sc.get());
            budget = engine->Used;
          }
          if (op.Kind != kDecision && op.Kind != kBypass) writeBack();
          switch (op.Kind) {
            case kDecision:
              need(6);
              if (engine && i % 5 == 0) {
                // A gated-off decision changes neither the engine nor the
                // context byte.
                const AvcCabacLocal before = *engine;
                const uint8_t context = contexts[op.Context];
                engine->Decision(&contexts[op.Context], 0);
                ASSERT_EQ(engine->Word, before.Word) << "op " << i;
                ASSERT_EQ(engine->Used, before.Used) << "op " << i;
                ASSERT_EQ(engine->Range, before.Range) << "op " << i;
                ASSERT_EQ(contexts[op.Context], context) << "op " << i;
              }
              got = engine ? engine->Decision(&contexts[op.Context])
                           : Avc_CabacDecision(sc.get(), &contexts[op.Context]);
              break;
            case kBypass:
              need(1);
              got = engine ? engine->Bypass() : Avc_CabacBypass(sc.get());
              break;
            case kTerminate0:
              need(1);
              got = Avc_CabacTerminate(sc.get());
              break;
            case kRawBytes: {
              need(1);
              ASSERT_EQ(Avc_CabacTerminate(sc.get()), 1) << "op " << i;
              const uint8_t* samples = Avc_CabacBytePos(sc.get());
              ASSERT_EQ(samples - unit.data(), enc.RawStarts[raw++]) << "op " << i;
              Avc_CabacRestart(sc.get(), samples + op.Context);
              budget = sc->Bits.Used;
              continue;
            }
          }
          ASSERT_EQ(got, op.Bin) << "op " << i;
          if (engine && i % 23 == 0) writeBack();
          if (engine) continue;
          ASSERT_GE(sc->Bits.Used, 0);
          ASSERT_FALSE(Avc_PastEnd(sc.get())) << "op " << i;
        }
        writeBack();
        need(1);
        ASSERT_EQ(Avc_CabacTerminate(sc.get()), 1);
        // A finished engine has read exactly up to and including the stop bit.
        EXPECT_EQ(EnginePos(sc.get()), enc.StopBit + 1);
        EXPECT_FALSE(Avc_PastEnd(sc.get()));
      }
    }
  }
}

TEST(AvcCabacEngineTest, LpsAtStateZeroFlipsTheMostProbableValue) {
  auto sc = NewSliceContext();
  for (int mps = 0; mps < 2; ++mps) {
    // An offset of 509 lies above every MPS range: the bin is the LPS.
    sc->Range = 510;
    sc->Bits.Used = 15;
    sc->Bits.Word = 509u << 15;
    uint8_t context = static_cast<uint8_t>(mps << 1);
    EXPECT_EQ(Avc_CabacDecision(sc.get(), &context), 1 - mps);
    EXPECT_EQ(context, (1 - mps) << 1 | (1 - mps)) << "state 0, valMPS flipped, bin in bit 0";
    EXPECT_EQ(sc->Range, 240u << 1) << "rangeTabLPS[0][3], renormalised";
    EXPECT_EQ(sc->Bits.Used, 14);
  }
}

// Hostile data: the engine reads zeros beyond the unit (the exact-size heap
// block makes any load behind it an error), and the end test trips within a
// bounded distance of the stop bit instead of never.
TEST(AvcCabacEngineTest, ReadsNothingBehindTheUnitAndTheEndTestTrips) {
  std::vector<uint8_t> unit = {0x65, 0x88, 0x84, 0x3F, 0xFF, 0x12, 0x80};
  auto sc = NewSliceContext();
  sc->NalStart = unit.data();
  sc->RbspEndBit = Avc_RbspEnd(unit.data(), static_cast<int>(unit.size()));
  sc->Bits = BitReader{0, 32, unit.data() + 1, unit.data() + unit.size()};
  Bits_Read(&sc->Bits, 5);
  Avc_CabacStart(sc.get());
  const int64_t stop = sc->RbspEndBit - 32;
  uint8_t context = 0x40;
  int64_t trippedAt = -1;
  for (int i = 0; i < 400 && trippedAt < 0; ++i) {
    Avc_CabacRefill(sc.get());
    if (i % 2)
      Avc_CabacDecision(sc.get(), &context);
    else
      Avc_CabacBypass(sc.get());
    if (Avc_PastEnd(sc.get())) trippedAt = EnginePos(sc.get());
  }
  ASSERT_GE(trippedAt, 0) << "the end test never tripped";
  EXPECT_GT(trippedAt, stop + 20);
  EXPECT_LE(trippedAt, stop + 64 + 6);
  // A restart beyond the unit reads zeros too. (The offsets are volatile:
  // the compiler would otherwise flag the loads the engine's bounds checks
  // skip.)
  volatile size_t last = unit.size() - 1, beyond = unit.size() + 100;
  Avc_CabacRestart(sc.get(), unit.data() + last);
  EXPECT_EQ(sc->Bits.Word, 0x80u << 8);
  Avc_CabacRestart(sc.get(), unit.data() + beyond);
  EXPECT_EQ(sc->Bits.Word, 0u);
}

// The renormalised LPS ranges are the table's ranges brought to nine bits
// by their shifts, for every state and range quarter.
TEST(AvcCabacEngineTest, RenormalisedLpsRangesHaveNineBits) {
  for (int q = 4; q < 260; ++q) {
    const uint32_t lps = CabacTables.RangeLps[q], norm = CabacTables.RangeLpsNorm[q];
    EXPECT_EQ(norm, lps << CabacTables.LpsShift[q]) << q;
    EXPECT_TRUE(norm >= 256 && norm < 512) << q;
  }
}

// ---------------------------------------------------------------------------
// Context initialisation.
// ---------------------------------------------------------------------------

uint8_t InitByte(int set, int ctxIdx, int qp) {
  auto sc = NewSliceContext();
  sc->CabacInitIdc = set;
  sc->Qp = qp;
  Avc_CabacInitContexts(sc.get());
  return sc->CabacContexts[ctxIdx];
}

TEST(AvcCabacInitTest, ContextBytesFromSliceQp) {
  const struct {
    int Set, Ctx, Qp;
    uint8_t Byte;
  } cases[] = {
      {3, 0, 26, 0xB8},           // (20, -15): preCtxState 17, pStateIdx 46, valMPS 0
      {0, 0, 26, 0xB8},           // the mb_type contexts are the same in every set
      {3, 73, 1, 61 << 2 | 2},    // (-17, 127): -17 >> 4 is -2 (floor), 125
      {1, 178, 51, 62 << 2 | 2},  // (102, -94): 231 is limited to 126
      {1, 178, 0, 62 << 2},       // -94 is limited to 1
      {2, 60, 30, 22 << 2},       // (0, 41): 41, pStateIdx 22, valMPS 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(InitByte(c.Set, c.Ctx, c.Qp), c.Byte) << "set " << c.Set << " ctxIdx " << c.Ctx << " QP " << c.Qp;
}

TEST(AvcCabacInitTest, CavlcSlicesKeepTheirBytes) {
  auto sc = NewSliceContext();
  std::fill(std::begin(sc->CabacContexts), std::end(sc->CabacContexts), 0x55);
  sc->CabacInitIdc = -1;
  sc->Qp = 26;
  Avc_CabacInitContexts(sc.get());
  for (uint8_t b : sc->CabacContexts) ASSERT_EQ(b, 0x55);
}

// Facts of the standard's tables that typing errors would break: the
// syntax elements of I slices have pairs in the I set and no others do; the
// tables of mb_type in I slices (ctxIdx 0..10) and of mb_qp_delta and the
// intra modes (60..69) have one column for all slice kinds; and every value
// lies within the span of the standard's values (m -78..102, n -94..127).
TEST(AvcCabacInitTest, TableFacts) {
  for (int ctx = 0; ctx < AVC_CABAC_CONTEXTS; ++ctx) {
    const bool iHasNone = (ctx >= 11 && ctx <= 59) || ctx == 276;
    const int8_t* i = CabacInit[3][ctx];
    EXPECT_EQ(i[0] == 0 && i[1] == 0, iHasNone) << "I set, ctxIdx " << ctx;
    for (int set = 0; set < 3; ++set) {
      const int8_t* p = CabacInit[set][ctx];
      // (0, 0) in P and B sets: the terminate bin, and two pairs of
      // cabac_init_idc 1 that the standard gives as (0, 0).
      const bool zero = ctx == 276 || (set == 1 && (ctx == 179 || ctx == 193));
      EXPECT_EQ(p[0] == 0 && p[1] == 0, zero) << "set " << set << ", ctxIdx " << ctx;
      if (ctx <= 10 || (ctx >= 60 && ctx <= 69)) {
        EXPECT_EQ(p[0], i[0]) << "set " << set << ", ctxIdx " << ctx;
        EXPECT_EQ(p[1], i[1]) << "set " << set << ", ctxIdx " << ctx;
      }
      EXPECT_TRUE(p[0] >= -78 && p[0] <= 102 && p[1] >= -94 && p[1] <= 127) << "set " << set << ", ctxIdx " << ctx;
    }
  }
}

}  // namespace
