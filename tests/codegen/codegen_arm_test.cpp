// Generated code run on this processor: constant multiplies give exactly
// factor * x, literal loads, address loads and branches reach their
// targets, and a code block is never writable while it can run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "codegen/codegen.h"
#include "codegen/emit_const.h"
#include "tests/support/arm_only.h"

namespace {

using Fn = int32_t (*)(int32_t);

// A routine int32_t f(int32_t x): x in r0, the body, the result in r0.
struct Routine {
  CodeBuffer Buffer;
  explicit Routine(const std::function<void()>& body) {
    CodeGen_InitBuffer(&Buffer, nullptr);
    CodeGen_Begin(&Buffer);
    CodeGen_Prologue();
    body();
    CodeGen_Epilogue();
    CodeGen_Finish(&Buffer);
  }
  ~Routine() { CodeGen_FreeBuffer(&Buffer); }
  Fn Get() const { return Buffer.Used > 0 ? reinterpret_cast<Fn>(Buffer.Block) : nullptr; }
};

TEST(CodeGenArmTest, ConstantMultipliesAreExact) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(11);
  for (int32_t factor : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 100, 255}) {
    Routine r([factor] {
      CodeGen_MulConst(1, 0, factor);
      CodeGen_RegOp(CG_MOV, 0, CODEGEN_NONE, 1);
    });
    ASSERT_NE(r.Get(), nullptr) << factor;
    for (int i = 0; i < 200; ++i) {
      const auto x = static_cast<int32_t>(random());
      EXPECT_EQ(static_cast<uint32_t>(r.Get()(x)), static_cast<uint32_t>(x) * static_cast<uint32_t>(factor))
          << factor << " * " << x;
    }
  }
}

TEST(CodeGenArmTest, LiteralsAddressesAndBranchesReachTheirTargets) {
  SKIP_UNLESS_ARM();
  // x + a literal word + the byte at (a data block's address + 3), then a
  // loop adding 1000 five times.
  Routine r([] {
    CodeNode* literal = CodeGen_NewLabel(false);
    CodeNode* bytes = CodeGen_NewLabel(false);
    CodeNode* loop = CodeGen_NewLabel(false);
    CodeGen_LabelRef(CODEGEN_REF_LOAD, 2, literal, 0);
    CodeGen_LabelRef(CODEGEN_REF_ADDRESS, 3, bytes, 3);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, 3, 3, 0);
    CodeGen_RegOp(CG_ADD, 0, 0, 2);
    CodeGen_RegOp(CG_ADD, 0, 0, 3);
    CodeGen_ImmOp(CG_MOV, 1, CODEGEN_NONE, 5);
    CodeGen_Append(loop);
    CodeGen_ImmOp(CG_ADD, 0, 0, 1000);
    CodeGen_SetFlags();
    CodeGen_ImmOp(CG_SUB, 1, 1, 1);
    CodeGen_Branch(CODEGEN_B, CG_NE, loop);
    CodeNode* skip = CodeGen_NewLabel(false);
    CodeGen_Branch(CODEGEN_B, CG_AL, skip);
    CodeGen_Append(literal);
    const uint32_t value = 0x01000000;
    CodeGen_Data(&value, 4);
    CodeGen_Append(bytes);
    const uint8_t data[8] = {1, 2, 3, 44, 5, 6, 7, 8};
    CodeGen_Data(data, 8);
    CodeGen_Append(skip);
  });
  ASSERT_NE(r.Get(), nullptr);
  EXPECT_EQ(r.Get()(7), 7 + 0x01000000 + 44 + 5000);
}

TEST(CodeGenArmTest, CodeIsNeverWritableWhileItCanRun) {
  SKIP_UNLESS_ARM();
  Routine r([] { CodeGen_ImmOp(CG_ADD, 0, 0, 1); });
  ASSERT_NE(r.Get(), nullptr);
  EXPECT_EQ(r.Get()(41), 42);
  FILE* maps = std::fopen("/proc/self/maps", "r");
  ASSERT_NE(maps, nullptr);
  char line[512];
  bool found = false;
  const auto at = reinterpret_cast<uintptr_t>(r.Buffer.Block);
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
    if (at >= start && at < end) {
      found = true;
      EXPECT_EQ(std::string(perms).substr(0, 3), "r-x") << line;
    }
  }
  std::fclose(maps);
  // qemu's user mode may not show the guest's mappings; when it does, the
  // block is read and execute only.
  if (!found) GTEST_LOG_(INFO) << "the block's mapping is not listed";
}

}  // namespace
