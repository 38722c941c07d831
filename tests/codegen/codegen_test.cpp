// The ARM code generator on any host: the words of every emitter (checked
// against the cross disassembler, and assembled again for the architecture
// they belong to), the operands that cannot be encoded, the scheduler, the
// layout of labels, alignments and literals, and the code buffer's growth.
#include "codegen/codegen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codegen/emit_const.h"
#include "codegen/emit_wmmx.h"
#include "tests/support/arm_tools.h"

namespace {

// Register arguments counted from here land in coprocessor fields, so kC + 2 comes out as cr2 in
// the coprocessor cases below, while a plain 2 would mean r2.
constexpr int kC = 32;  // first coprocessor register number

// What is left of one generation once its buffer is gone. Used is in bytes, so a routine of three
// instructions has Used 12. Used 0 means that no routine came out.
struct Generated {
  std::vector<uint32_t> Words;
  int32_t Used = 0, Capacity = 0;
};

// Runs one generation from start to end on a fresh buffer. The emitters take no buffer argument:
// they add to the generation that CodeGen_Begin opened, so emit must run between Begin and Finish.
// The words are copied out before CodeGen_FreeBuffer, which gives up the block they are read from.
Generated Generate(const std::function<void()>& emit) {
  CodeBuffer buffer;
  CodeGen_InitBuffer(&buffer, nullptr);
  CodeGen_Begin(&buffer);
  emit();
  CodeGen_Finish(&buffer);
  Generated g{armtools::Words(buffer.Block, buffer.Used), buffer.Used, buffer.Capacity};
  CodeGen_FreeBuffer(&buffer);
  return g;
}

// One emitter call sequence and its expected result. Words and Text run in parallel, one line of
// text per word, so a case that gains an instruction needs an entry in both.
struct Golden {
  const char* Name;
  std::function<void()> Emit;
  std::vector<uint32_t> Words;
  std::vector<std::string> Text;  // as the disassembler renders them
  const char* March;              // the architecture that must accept them; nullptr: not linted
};

// Each case is generated alone, so its first word is at offset 0 and the pc-relative distances can
// be worked out by hand. In ARM state pc reads as the address of the instruction plus 8.
std::vector<Golden> GoldenCases() {
  // The first cases cover negative operands, which have no encoding of their own. An addition of
  // -8 becomes a subtraction of 8, a move of -1 becomes the complement of 0, a right shift by -4
  // becomes a left shift by 4, and a rotation by -4 becomes one by 32 - 4 = 28.
  return {
      {"negative add becomes sub", [] { CodeGen_ImmOp(CG_ADD, 1, 1, -8); }, {0xe2411008}, {"sub r1, r1, #8"}, "armv4"},
      {"negative move becomes move-not", [] { CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, -1); }, {0xe3e00000},
       {"mvn r0, #0"}, "armv4"},
      {"negative lsr becomes lsl", [] { CodeGen_RegOp(CG_ADD, 0, 1, 2, CG_LSR, -4); }, {0xe0810202},
       {"add r0, r1, r2, lsl #4"}, "armv4"},
      {"negative ror wraps", [] { CodeGen_RegOp(CG_MOV, 0, CODEGEN_NONE, 1, CG_ROR, -4); }, {0xe1a00e61},
       {"ror r0, r1, #28"}, "armv4"},
      {"a shift by 0 is no shift", [] {
         // The shift type has to be dropped along with the amount. In the ARM encoding an amount
         // field of 0 with ASR means a shift by 32, and with ROR it means a rotation by one bit
         // through the carry.
         CodeGen_RegOp(CG_MOV, 0, CODEGEN_NONE, 1, CG_ASR, 0);
         CodeGen_RegOp(CG_ADD, 0, 1, 2, CG_ROR, 0);
       },
       {0xe1a00001, 0xe0810002}, {"mov r0, r1", "add r0, r1, r2"}, "armv4"},
      {"flags and rotated immediates",
       [] {
         // The flag request holds for the next instruction only: the ADD becomes ADDS, while the
         // RSB at the end leaves the flags alone. 0x3FC00 is 0xFF shifted left by 10, which the
         // word holds as 0xFF rotated right by 2 * 11 = 22.
         CodeGen_SetFlags();
         CodeGen_ImmOp(CG_ADD, 3, 4, 0x3FC00);
         CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, 5, 255);
         CodeGen_RegOp(CG_TST, CODEGEN_NONE, 1, 2, CG_ASR, 3);
         CodeGen_RegOp(CG_RSB, 6, 7, 7, CG_LSL, 3);
       },
       {0xe2943bff, 0xe35500ff, 0xe11101c2, 0xe0676187},
       {"adds r3, r4, #261120", "cmp r5, #255", "tst r1, r2, asr #3", "rsb r6, r7, r7, lsl #3"}, "armv4"},
      {"multiplies",
       [] {
         CodeGen_RegOp(CG_MUL, 0, 1, 2);
         CodeGen_SetFlags();
         CodeGen_RegOp(CG_MUL, 3, 4, 5);
         CodeGen_Mla(CG_MLA, 0, 1, 2, 3);
         // Template fills three register fields: 2 goes to bits 12-15, 3 to bits 16-19 and 0 to
         // bits 0-3. SMULL needs a fourth register, so r12 is already set in bits 8-11 of the
         // code. The top digit 7 is not part of the instruction; the word has the condition 0xE
         // there.
         CodeGen_Template(0x70C00090u | 12u << 8, 2, 3, 0);  // SMULL
       },
       {0xe0000291, 0xe0130594, 0xe0203291, 0xe0c32c90},
       {"mul r0, r1, r2", "muls r3, r4, r5", "mla r0, r1, r2, r3", "smull r2, r3, r0, ip"}, "armv4"},
      {"saturating arithmetic",
       [] {
         // These instructions keep their first source in the low bits and the second in bits
         // 16-19, the reverse of ADD. The sources 2 and 1 differ so that a swap shows, which
         // matters for the subtractions.
         for (uint32_t op : {CG_QADD, CG_QSUB, CG_QDADD, CG_QDSUB}) CodeGen_RegOp(op, 0, 2, 1);
       },
       {0xe1010052, 0xe1210052, 0xe1410052, 0xe1610052},
       {"qadd r0, r2, r1", "qsub r0, r2, r1", "qdadd r0, r2, r1", "qdsub r0, r2, r1"}, "armv5te"},
      {"register-offset transfers in all five forms",
       [] {
         // The five forms differ in when the offset is applied, whether the base is written back
         // and the sign of the offset. A register offset has no sign of its own, so subtracting it
         // takes separate NEG codes.
         CodeGen_RegOp(CG_LDR, 0, 1, 2);
         CodeGen_RegOp(CG_STR_POST, 0, 1, 2, CG_LSL, 2);
         CodeGen_RegOp(CG_LDR_PRE, 0, 1, 2);
         CodeGen_RegOp(CG_STR_POSTNEG, 0, 1, 2);
         CodeGen_RegOp(CG_LDR_PRENEG, 0, 1, 2);
       },
       {0xe7910002, 0xe6810102, 0xe7b10002, 0xe6010002, 0xe7310002},
       {"ldr r0, [r1, r2]", "str r0, [r1], r2, lsl #2", "ldr r0, [r1, r2]!", "str r0, [r1], -r2",
        "ldr r0, [r1, -r2]!"},
       "armv4"},
      {"byte, halfword and signed transfers",
       [] {
         // The size modifiers last for one transfer, hence one before each call. Byte transfers
         // have a 12-bit offset, here at its limit of 4095. Halfword and signed transfers have 8
         // bits split into two digits: 254 is 0xFE, stored as F in bits 8-11 and E in bits 0-3.
         // The sign goes into a separate add-or-subtract bit.
         CodeGen_SetByte();
         CodeGen_ImmOp(CG_LDR, 3, 4, -4095);
         CodeGen_SetByte();
         CodeGen_ImmOp(CG_STR_POST, 3, 4, 1);
         CodeGen_SetHalf();
         CodeGen_ImmOp(CG_LDR, 5, 6, 254);
         CodeGen_SetHalf();
         CodeGen_ImmOp(CG_STR_POST, 5, 6, -2);
         CodeGen_SetSignedByte();
         CodeGen_RegOp(CG_LDR, 7, 8, 9);
         CodeGen_SetSignedHalf();
         CodeGen_ImmOp(CG_LDR_PRE, 7, 8, -6);
       },
       {0xe5543fff, 0xe4c43001, 0xe1d65fbe, 0xe04650b2, 0xe19870d9, 0xe17870f6},
       {"ldrb r3, [r4, #-4095]", "strb r3, [r4], #1", "ldrh r5, [r6, #254]", "strh r5, [r6], #-2",
        "ldrsb r7, [r8, r9]", "ldrsh r7, [r8, #-6]!"},
       "armv4"},
      {"doubleword transfers and preloads",
       [] {
         // The doubleword transfers sit among the store encodings: with the load bit clear, the
         // signed-byte pattern means LDRD and the signed-halfword pattern STRD. The register named
         // must be even, as r4 stands for the pair r4 and r5.
         CodeGen_SetSignedByte();
         CodeGen_ImmOp(CG_STR, 4, 6, 8);  // a store code with the signed-byte modifier: LDRD
         CodeGen_SetSignedHalf();
         CodeGen_ImmOp(CG_STR_POST, 4, 6, -16);  // STRD
         // PLD has no condition: its top digit is 0xF where other instructions hold 0xE for
         // always. The sign of the offset selects the add-or-subtract bit as in a load.
         CodeGen_RegOp(CG_PLD, CODEGEN_NONE, 1, 2);
         CodeGen_ImmOp(CG_PLD, CODEGEN_NONE, 3, -32);
         CodeGen_ImmOp(CG_PLD, CODEGEN_NONE, 3, 64);
       },
       {0xe1c640d8, 0xe04641f0, 0xf7d1f002, 0xf553f020, 0xf5d3f040},
       {"ldrd r4, [r6, #8]", "strd r4, [r6], #-16", "pld [r1, r2]", "pld [r3, #-32]", "pld [r3, #64]"}, "armv5te"},
      {"conditions",
       [] {
         CodeGen_SetCond(CG_NE);
         CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, 1);
         CodeGen_SetCond(CG_GT);
         CodeGen_ImmOp(CG_LDR_POST, 0, 1, 4);
         CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, 2);  // back to always
       },
       {0x13a00001, 0xc4910004, 0xe3a00002}, {"movne r0, #1", "ldrgt r0, [r1], #4", "mov r0, #2"}, "armv4"},
      {"prologue and epilogue",
       [] {
         // The prologue saves r4 to r12 and lr, ten words, which keeps the stack 8-byte aligned.
         // The epilogue loads the saved lr straight into pc, so it is also the return and nothing
         // placed after it is reached by falling through. r0 to r3 are left alone, so arguments
         // and the result pass through.
         CodeGen_Prologue();
         CodeGen_Epilogue();
       },
       {0xe92d5ff0, 0xe8bd9ff0},
       {"push {r4, r5, r6, r7, r8, r9, sl, fp, ip, lr}", "pop {r4, r5, r6, r7, r8, r9, sl, fp, ip, pc}"}, "armv4"},
      {"coprocessor forms",
       [] {
         // The top digit of each code is not the condition; the words all start with 0xE. Offsets
         // are stored in words, so 8 becomes 2, and -8 becomes 2 with the add bit cleared.
         CodeGen_ImmOp(0xFD900700u, kC + 2, 3, 8);    // LDC, word offset
         CodeGen_ImmOp(0xFDA00700u, kC + 2, 3, -8);   // STC, write-back, negative offset
         // Here the coprocessor register goes to bits 16-19 and r3 to bits 12-15, the other way
         // round from the LDC above.
         CodeGen_ImmOp(0x2E000710u, kC + 2, 3, 5);    // MCR
         // The 8-bit value is split: the high digit of 0x33 goes to bits 20-23 and the low digit
         // to bits 0-3, which the disassembler shows as operation 3 and cr3.
         CodeGen_ImmOp(0x9E000700u, kC + 1, kC + 2, 0x33);  // CDP with an 8-bit field
       },
       {0xed932702, 0xed232702, 0xee023715, 0xee321703},
       {"ldc 7, cr2, [r3, #8]", "stc 7, cr2, [r3, #-8]!", "mcr 7, 0, r3, cr2, cr5, {0}",
        "cdp 7, 3, cr1, cr2, cr3, {0}"},
       "armv4"},
      {"template with the register fields of a transfer to coprocessor",
       [] { CodeGen_Template(0x4C400000u, kC, 2, 3); }, {0xec432000}, {"mar acc0, r2, r3"}, nullptr},
      {"a literal word 16 bytes after a load",
       [] {
         // The load is at byte 4, so pc reads as 12. The alignment pads with zero words up to byte
         // 32, where the literal goes, and the offset is 32 - 12 = 20. The padding and the literal
         // are data that the disassembler renders as instructions, so the text is not assembled
         // again.
         CodeNode* literal = CodeGen_NewLabel(false);
         CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, 0);
         CodeGen_LabelRef(CODEGEN_REF_LOAD, 1, literal, 0);
         CodeGen_Align(32);
         CodeGen_Append(literal);
         const uint32_t value = 0x12345678;
         CodeGen_Data(&value, 4);
       },
       {0xe3a00000, 0xe59f1014, 0, 0, 0, 0, 0, 0, 0x12345678},
       {"mov r0, #0", "ldr r1, [pc, #20]", "andeq r0, r0, r0", "andeq r0, r0, r0", "andeq r0, r0, r0",
        "andeq r0, r0, r0", "andeq r0, r0, r0", "andeq r0, r0, r0", "eorsne r5, r4, #120, 12"},
       nullptr},
      {"addresses and byte loads before and after the reference",
       [] {
         // A label made with true is placed at once, here at byte 0; one made with false waits for
         // CodeGen_Append, here at byte 16. The first address is 16 - 8 = 8 ahead. The second, at
         // byte 4, is 0 - 12, so it becomes a SUB. The store at byte 12 aims at 16 - 4 = 12, which
         // is 8 below its pc of 20.
         CodeNode* before = CodeGen_NewLabel(true);
         CodeNode* after = CodeGen_NewLabel(false);
         CodeGen_LabelRef(CODEGEN_REF_ADDRESS, 0, after, 0);
         CodeGen_LabelRef(CODEGEN_REF_ADDRESS, 0, before, 0);
         CodeGen_SetByte();
         CodeGen_LabelRef(CODEGEN_REF_LOAD, 2, before, 0);
         CodeGen_LabelRef(CODEGEN_REF_STORE, 3, after, -4);
         CodeGen_Append(after);
       },
       {0xe28f0008, 0xe24f000c, 0xe55f2010, 0xe50f3008},
       {"add r0, pc, #8", "sub r0, pc, #12", "ldrb r2, [pc, #-16]", "str r3, [pc, #-8]"}, "armv4"},
      {"branches forwards and back",
       [] {
         // Branch distances are counted in words from pc. The first goes from 0 to 12: (12 - 8) /
         // 4 = 1. The call at 4 goes back to 0: (0 - 12) / 4 = -3, held in 24 bits as 0xfffffd.
         CodeNode* top = CodeGen_NewLabel(true);
         CodeNode* end = CodeGen_NewLabel(false);
         CodeGen_Branch(CODEGEN_B, CG_EQ, end);
         CodeGen_Branch(CODEGEN_BL, CG_AL, top);
         CodeGen_Branch(CODEGEN_B, CG_NE, top);
         CodeGen_Append(end);
       },
       {0x0a000001, 0xebfffffd, 0x1afffffc}, {"beq 0xc", "bl 0x0", "bne 0x0"}, nullptr},
      {"constant multiplies",
       [] {
         // 11 * x is built from shifts as (8x - x) + 4x. The second step still reads the source
         // after the first has written the destination, so the two registers must differ.
         CodeGen_MulConst(0, 1, 11);
         // 100 takes a move and a MUL. The constant is loaded into the destination, so no spare
         // register is needed. It is then the second factor, because older ARM architectures do
         // not allow the destination of MUL to equal the first.
         CodeGen_MulConst(2, 3, 100);
         // Neither constant fits one instruction, so the move loads the nearby value that
         // CodeGen_ReducedConst gives: 0x12800 = 75776 for the first and -25601 for the second,
         // the complement of 25600. The -300 below is exact, as 300 is 75 * 4.
         CodeGen_MoveConst(4, 0x12B40);
         CodeGen_MoveConst(4, -25744);
         CodeGen_AddConst(5, -300);
       },
       {0xe0610181, 0xe0800101, 0xe3a02064, 0xe0020293, 0xe3a04b4a, 0xe3e04b19, 0xe2455f4b},
       {"rsb r0, r1, r1, lsl #3", "add r0, r0, r1, lsl #2", "mov r2, #100", "mul r2, r3, r2", "mov r4, #75776",
        "mvn r4, #25600", "sub r5, r5, #300"},
       "armv4"},
  };
}

// The word comparison runs on any host. The disassembly and the round trip through the assembler
// are added only when the cross tools are there, so a wrong golden word can go unnoticed without
// them.
TEST(CodeGenTest, EmittersGiveTheGoldenWords) {
  const bool tools = armtools::Require();
  for (const Golden& g : GoldenCases()) {
    SCOPED_TRACE(g.Name);
    const Generated out = Generate(g.Emit);
    EXPECT_EQ(out.Words, g.Words);
    if (!tools) continue;
    EXPECT_EQ(armtools::Disassemble(out.Words), g.Text);
    // The architecture accepts the text and means the same by it (the
    // assembler may pick another rotation for an immediate).
    if (g.March) {
      std::string error;
      EXPECT_EQ(armtools::Disassemble(armtools::Assemble(g.Text, g.March, &error)), g.Text) << error;
    }
  }
}

// Routines linted together: clean ones give nothing; one with an
// instruction its architecture lacks is named by its label.
TEST(CodeGenTest, ALintBatchNamesTheRoutineItsArchitectureRefuses) {
  // The same CLZ routine is in both batches and only its architecture changes, so the refusal can
  // come from nothing else. The report must start with the label: rfind with position 0 matches at
  // the start of the string only.
  if (!armtools::Require()) GTEST_SKIP() << "no ARM cross tools";
  const std::vector<uint32_t> clean = {0xe3a00001, 0xe0800001, 0xe8bd8000};  // mov, add, return
  const std::vector<uint32_t> withClz = {0xe16f0f11, 0xe8bd8000};            // clz: ARMv5 and later
  armtools::LintBatch batch;
  batch.Add(clean, "armv4", "first");
  batch.Add(withClz, "armv5te", "second");
  batch.Add(clean, "armv5te", "third");
  EXPECT_EQ(batch.Run(), "");
  batch.Add(clean, "armv4", "first");
  batch.Add(withClz, "armv4", "second");
  batch.Add(clean, "armv4", "third");
  const std::string report = batch.Run();
  EXPECT_EQ(report.rfind("second: refused for armv4", 0), 0u) << report;
  EXPECT_EQ(report.find("first"), std::string::npos);
  EXPECT_EQ(report.find("third"), std::string::npos);
}

// The Wireless MMX emitters, checked by the disassembler and assembler of
// that coprocessor.
TEST(CodeGenTest, WirelessMmxEmittersGiveTheGoldenWords) {
  // The Wireless MMX emitters take data registers as numbers counted from CODEGEN_WR0, so a bare 1
  // is the general register r1 and not wr1.
  constexpr auto W = [](int n) { return CODEGEN_WR0 + n; };
  const std::vector<Golden> cases = {
      {"lane arithmetic",
       [&] {
         // Three different registers show up any swapped field, and wr15, wr14 and wr13 below use
         // the high bits of each 4-bit field.
         for (uint32_t op : {CG_WADDH, CG_WSUBH, CG_WMAXSH, CG_WMINSH, CG_WMULUM}) CodeGen_WmmxOp(op, W(1), W(2), W(3));
         CodeGen_WmmxOp(CG_WADDH, W(15), W(14), W(13));
       },
       {0xee421183, 0xee4211a3, 0xee621163, 0xee721163, 0xee121103, 0xee4ef18d},
       {"waddh wr1, wr2, wr3", "wsubh wr1, wr2, wr3", "wmaxsh wr1, wr2, wr3", "wminsh wr1, wr2, wr3",
        "wmulum wr1, wr2, wr3", "waddh wr15, wr14, wr13"},
       "iwmmxt"},
      {"interleaves, bitwise operations, shifts by a control register and shuffles",
       [&] {
         for (uint32_t op : {CG_WUNPCKILB, CG_WUNPCKIHB, CG_WUNPCKILH, CG_WUNPCKIHH, CG_WOR, CG_WAND})
           CodeGen_WmmxOp(op, W(1), W(2), W(3));
         // The control registers share the numbering of the register field from 8 up, so wcgr0
         // gives a low digit of 8 and wcgr1 gives 9.
         CodeGen_WmmxOp(CG_WSLLHG, W(1), W(2), CODEGEN_WCGR0);
         CodeGen_WmmxOp(CG_WSRLHG, W(1), W(2), CODEGEN_WCGR0 + 1);
         // The order holds two bits for each of four halfwords: 0x1B is 00 01 10 11, which
         // reverses them, and 0xFF copies the top one into all four. In the word it is split, 1
         // into bits 20-23 and B into bits 0-3.
         CodeGen_WmmxShuffle(W(1), W(2), 0x1B);
         CodeGen_WmmxShuffle(W(1), W(2), 0xFF);
         CodeGen_WmmxShuffle(W(14), W(15), 0);
       },
       {0xee1210e3, 0xee1210c3, 0xee5210e3, 0xee5210c3, 0xee021003, 0xee221003, 0xee521148, 0xee621149, 0xee1211eb,
        0xeef211ef, 0xee0fe1e0},
       {"wunpckilb wr1, wr2, wr3", "wunpckihb wr1, wr2, wr3", "wunpckilh wr1, wr2, wr3", "wunpckihh wr1, wr2, wr3",
        "wor wr1, wr2, wr3", "wand wr1, wr2, wr3", "wsllhg wr1, wr2, wcgr0", "wsrlhg wr1, wr2, wcgr1",
        "wshufh wr1, wr2, #27", "wshufh wr1, wr2, #255", "wshufh wr14, wr15, #0"},
       "iwmmxt"},
      {"transfers and control registers",
       [&] {
         // Offsets count in words even for doubleword transfers: 8 is stored as 2 and 40 as 10. As
         // in the ARM loads, a negative offset clears the add bit and stores the magnitude.
         CodeGen_WmmxTransfer(CG_WLDRD, W(1), 2, 8);
         CodeGen_WmmxTransfer(CG_WLDRD, W(1), 2, -8);
         CodeGen_WmmxTransfer(CG_WLDRW, W(3), 4, 4);
         CodeGen_WmmxTransfer(CG_WSTRD, W(5), 6, -16);
         CodeGen_WmmxTransfer(CG_WSTRW, W(5), 6, 12);
         CodeGen_WmmxTransfer(CG_WLDRD, W(15), CODEGEN_SP, 40);
         CodeGen_WmmxTransfer(CG_WSTRD, W(10), CODEGEN_SP, 0);
         CodeGen_WmmxToControl(CODEGEN_WCGR0, 0);
         CodeGen_WmmxToControl(CODEGEN_WCGR0 + 1, 3);
         CodeGen_WmmxFromControl(0, CODEGEN_WCGR0);
         CodeGen_WmmxFromControl(12, CODEGEN_WCGR0 + 1);
         // The pending condition works for the coprocessor emitters too, and again for one
         // instruction: the transfer after this one is unconditional.
         CodeGen_SetCond(CG_NE);
         CodeGen_WmmxToControl(CODEGEN_WCGR0 + 3, 1);
         // Joins two general registers into one 64-bit register, r0 as the low half and r12 as the
         // high half.
         CodeGen_WmmxFromGeneral(W(3), 0, 12);
       },
       {0xedd21102, 0xed521102, 0xed943101, 0xed465104, 0xed865103, 0xedddf10a, 0xedcda100, 0xee080110, 0xee093110,
        0xee180110, 0xee19c110, 0x1e0b1110, 0xec4c0003},
       {"wldrd wr1, [r2, #8]", "wldrd wr1, [r2, #-8]", "wldrw wr3, [r4, #4]", "wstrd wr5, [r6, #-16]",
        "wstrw wr5, [r6, #12]", "wldrd wr15, [sp, #40]", "wstrd wr10, [sp]", "tmcr wcgr0, r0", "tmcr wcgr1, r3",
        "tmrc r0, wcgr0", "tmrc ip, wcgr1", "tmcrne wcgr3, r1", "tmcrr wr3, r0, ip"},
       "iwmmxt"},
      {"double words loaded from literals after and before the load",
       [&] {
         // WLDRD needs an address that is a multiple of 8, hence the alignments before both
         // literals. The loads are at bytes 8 and 12 and the second literal at 16, so the
         // distances are 16 - 16 = 0 and 0 - 20 = -20. Neither alignment has to add padding here.
         CodeNode* before = CodeGen_NewLabel(false);
         CodeNode* after = CodeGen_NewLabel(false);
         CodeGen_Align(8);
         CodeGen_Append(before);
         const uint32_t literal[2] = {0x00FF00FF, 0x00FF00FF};
         CodeGen_Data(literal, 8);
         CodeGen_WmmxLoadLabel(CG_WLDRD, W(2), after, 0);
         CodeGen_WmmxLoadLabel(CG_WLDRD, W(2), before, 0);
         CodeGen_Align(8);
         CodeGen_Append(after);
         CodeGen_Data(literal, 8);
       },
       {0x00ff00ff, 0x00ff00ff, 0xeddf2100, 0xed5f2105, 0x00ff00ff, 0x00ff00ff},
       {"", "", "wldrd wr2, [pc]", "wldrd wr2, [pc, #-20]", "", ""},
       nullptr},
  };
  const bool tools = armtools::Require();
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.Name);
    const Generated out = Generate(g.Emit);
    EXPECT_EQ(out.Words, g.Words);
    if (!tools) continue;
    std::vector<std::string> text = armtools::Disassemble(out.Words, "iwmmxt");
    // An empty expected line marks a data word whose rendering does not matter. The loop stops at
    // the shorter list, and a difference in length still fails in the comparison below.
    for (size_t i = 0; i < text.size() && i < g.Text.size(); ++i)
      if (g.Text[i].empty()) text[i].clear();  // literal data
    EXPECT_EQ(text, g.Text);
    if (g.March) {
      std::string error;
      EXPECT_EQ(armtools::Disassemble(armtools::Assemble(g.Text, g.March, &error), "iwmmxt"), g.Text) << error;
    }
  }
}

// An operand that does not fit must cost the whole routine, not just its instruction: code with
// one step left out would still run and give wrong results.
TEST(CodeGenTest, OperandsThatCannotBeEncodedProduceNoRoutine) {
  // Each value is just outside its field or breaks its unit. 0x101 spans nine bits where a rotated
  // immediate has eight, a coprocessor offset ends at 255 words = 1020 bytes, and CMP with -5 is
  // refused although ADD and MOV turn negative values into another operation.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"MOV 0x101", [] { CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, 0x101); }},
      {"CMP -5", [] { CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, 0, -5); }},
      {"shift 40", [] { CodeGen_RegOp(CG_ADD, 0, 1, 2, CG_LSL, 40); }},
      {"shift -40", [] { CodeGen_RegOp(CG_ADD, 0, 1, 2, CG_ROR, -40); }},
      {"word offset 4096", [] { CodeGen_ImmOp(CG_LDR, 0, 1, 4096); }},
      {"halfword offset 256", [] {
         CodeGen_SetHalf();
         CodeGen_ImmOp(CG_LDR, 0, 1, 256);
       }},
      {"coprocessor offset not a multiple of 4", [] { CodeGen_ImmOp(0xFD900700u, kC, 1, 6); }},
      {"coprocessor offset above 1020", [] { CodeGen_ImmOp(0xFD900700u, kC, 1, 1024); }},
      {"unknown operation", [] { CodeGen_RegOp(35, 0, 1, 2); }},
      {"Wireless MMX operation on a general register", [] { CodeGen_WmmxOp(CG_WADDH, 1, CODEGEN_WR0, CODEGEN_WR0); }},
      {"Wireless MMX shift by a data register",
       [] { CodeGen_WmmxOp(CG_WSLLHG, CODEGEN_WR0, CODEGEN_WR0, CODEGEN_WR0 + 1); }},
      {"Wireless MMX offset not a multiple of 4", [] { CodeGen_WmmxTransfer(CG_WSTRD, CODEGEN_WR0, 1, -6); }},
      {"Wireless MMX offset above 1020", [] { CodeGen_WmmxTransfer(CG_WLDRD, CODEGEN_WR0, 1, 1024); }},
      {"Wireless MMX shuffle order above 255", [] { CodeGen_WmmxShuffle(CODEGEN_WR0, CODEGEN_WR0, 256); }},
      {"Wireless MMX control register 4", [] { CodeGen_WmmxToControl(CODEGEN_WCGR0 + 4, 0); }},
      {"Wireless MMX data register from a data register", [] { CodeGen_WmmxFromGeneral(CODEGEN_WR0, CODEGEN_WR0, 1); }},
      {"MulConst into its own source", [] { CodeGen_MulConst(3, 3, 5); }},
      {"label never placed", [] { CodeGen_Branch(CODEGEN_B, CG_AL, CodeGen_NewLabel(false)); }},
      {"literal beyond 4095 bytes",
       [] {
         // With the leading MOV the load is at byte 4 and its pc reads 12. The label is at 8 +
         // 4100 = 4108, a distance of 4096, one more than the 12-bit offset can hold.
         CodeNode* far = CodeGen_NewLabel(false);
         CodeGen_LabelRef(CODEGEN_REF_LOAD, 0, far, 0);
         CodeGen_Data(nullptr, 4100);
         CodeGen_Append(far);
       }},
      {"address not a rotated immediate",
       [] {
         CodeNode* far = CodeGen_NewLabel(false);
         CodeGen_LabelRef(CODEGEN_REF_ADDRESS, 0, far, 0);
         // The data starts 4 bytes after the reference and pc reads 8 after it, so this length
         // puts the label 0x101 bytes from pc, a distance that no single ADD immediate can hold.
         CodeGen_Data(nullptr, 0x101 - 4 + 8);
         CodeGen_Append(far);
       }},
  };
  for (const auto& [name, emit] : cases) {
    SCOPED_TRACE(name);
    const Generated out = Generate([&] {
      CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, 1);  // a good instruction first: the whole routine is lost
      emit();
    });
    EXPECT_EQ(out.Used, 0);
  }
  // An Mla with another operation code emits nothing and spoils nothing.
  EXPECT_EQ(Generate([] { EXPECT_EQ(CodeGen_Mla(CG_MUL, 0, 1, 2, 3), nullptr); }).Used, 0);
  // Used is 0 for an empty routine as well as for a refused one, so a caller needs just the one
  // test before running the block.
  EXPECT_EQ(Generate([] {}).Used, 0) << "an empty list is no routine";
}

// The scheduler moves a record allowed to move up past records it does not
// depend on, never across a label, a branch or a dependency.
TEST(CodeGenTest, ReorderedRecordsMoveUpToTheirLastDependency) {
  constexpr uint32_t kLoad = 0xe5910000;  // ldr r0, [r1]
  constexpr uint32_t kCmp = 0xe3530000;   // cmp r3, #0
  // One record that may move, after a fixed lead-in. The expected words show where it ended up.
  struct Case {
    const char* name;
    std::function<void()> before;  // emitted ahead of the movable record
    std::function<void()> moved;
    std::vector<uint32_t> words;
  };
  auto load = [] { CodeGen_ImmOp(CG_LDR, 0, 1, 0); };
  const Case cases[] = {
      {"independent: the addition goes first", load, [] { CodeGen_ImmOp(CG_ADD, 2, 2, 1); }, {0xe2822001, kLoad}},
      {"reads what the load writes", load, [] { CodeGen_ImmOp(CG_ADD, 2, 0, 1); }, {kLoad, 0xe2802001}},
      {"writes what the load reads", load, [] { CodeGen_ImmOp(CG_ADD, 1, 2, 1); }, {kLoad, 0xe2821001}},
      {"conditional after a compare", [] { CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, 3, 0); },
       [] {
         // A conditional instruction reads the flags, so it depends on the compare even though the
         // two share no register.
         CodeGen_SetCond(CG_EQ);
         CodeGen_ImmOp(CG_ADD, 2, 2, 1);
       },
       {kCmp, 0x02822001}},
      {"flag setter after a compare", [] { CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, 3, 0); },
       [] {
         // Both instructions write the flags. If they changed places, a later condition would test
         // the compare instead of the addition.
         CodeGen_SetFlags();
         CodeGen_ImmOp(CG_ADD, 2, 2, 1);
       },
       {kCmp, 0xe2922001}},
      {"after a label", [] {
         // The label adds no word, so the expected words equal the emitted order. An addition
         // moved above it would be skipped by a jump to the label.
         CodeGen_ImmOp(CG_LDR, 0, 1, 0);
         CodeGen_NewLabel(true);
       },
       [] { CodeGen_ImmOp(CG_ADD, 2, 2, 1); }, {kLoad, 0xe2822001}},
      {"past two independent records to the dependency", [] {
         // The addition passes both loads, which use only r0, r1 and r3, and stops below the MOV
         // that sets the r4 it reads.
         CodeGen_ImmOp(CG_MOV, 4, CODEGEN_NONE, 0);
         CodeGen_ImmOp(CG_LDR, 0, 1, 0);
         CodeGen_ImmOp(CG_LDR, 3, 1, 4);
       },
       [] { CodeGen_ImmOp(CG_ADD, 4, 4, 1); }, {0xe3a04000, 0xe2844001, kLoad, 0xe5913004}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Generated out = Generate([&] {
      k.before();
      // The permission is given just before the record it is for, so the records of the lead-in
      // keep their order.
      CodeGen_AllowReorder();
      k.moved();
    });
    EXPECT_EQ(out.Words, k.words);
  }
}

TEST(CodeGenTest, AlignmentAndBlockGrowth) {
  // 24 bytes of code, then an alignment to 16: 8 bytes of padding, the next
  // record at 32.
  const Generated aligned = Generate([] {
    for (int i = 0; i < 6; ++i) CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, i);
    CodeGen_Align(16);
    const uint32_t marker = 0xCAFEF00D;
    CodeGen_Data(&marker, 4);
  });
  // An ASSERT because the next line reads word 8, which exists only if all nine words came out.
  ASSERT_EQ(aligned.Used, 36);
  EXPECT_EQ(aligned.Words[8], 0xCAFEF00Du);

  // 12 bytes get a 512-byte block; 600 bytes later release it for 1024;
  // a smaller routine after that reuses the block.
  CodeBuffer buffer;
  // One buffer serves all the runs here, unlike in Generate, so that what a generation leaves
  // behind for the next can be seen.
  CodeGen_InitBuffer(&buffer, nullptr);
  auto run = [&](int words) {
    CodeGen_Begin(&buffer);
    // The mask keeps each value within eight bits, so that every MOV can be encoded whatever the
    // count.
    for (int i = 0; i < words; ++i) CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, i & 0xFF);
    CodeGen_Finish(&buffer);
  };
  run(3);
  EXPECT_EQ(buffer.Used, 12);
  EXPECT_EQ(buffer.Capacity, 512);
  run(150);
  EXPECT_EQ(buffer.Used, 600);
  EXPECT_EQ(buffer.Capacity, 1024);
  // Taken after the growth, which replaced the block; an address from before it would no longer be
  // valid.
  const uint8_t* block = buffer.Block;
  run(10);
  EXPECT_EQ(buffer.Capacity, 1024);
  EXPECT_EQ(buffer.Block, block);
  CodeGen_Begin(&buffer);
  // Abort closes the generation in place of Finish. The routine of the run before is gone too,
  // although the buffer still has to be freed.
  CodeGen_Abort();
  EXPECT_EQ(buffer.Used, 0) << "an aborted generation leaves no routine";
  CodeGen_FreeBuffer(&buffer);
  EXPECT_EQ(buffer.Block, nullptr);
  EXPECT_EQ(buffer.Capacity, 0);
}

TEST(CodeGenTest, ImmediateTruncationAndUseCount) {
  // The values keep the highest eight bits that an even rotation can reach. 104984 keeps 102 *
  // 1024 = 104448. A negative value is cut through its complement: -25744 gives 25743, cut to
  // 25600, whose complement is -25601. Values that already fit come back unchanged.
  const std::pair<int32_t, int32_t> reduced[] = {
      {0x12B40, 0x12800}, {104984, 104448}, {-25744, -25601}, {255, 255}, {-1, -1}, {0, 0}, {0x101, 0x100}};
  for (const auto& [value, kept] : reduced) EXPECT_EQ(CodeGen_ReducedConst(value), kept) << value;
  // The count belongs to the whole process and may not be 0 here, so only the change is tested.
  // Each Startup needs its own Shutdown.
  const int32_t before = CodeGen_UseCount();
  CodeGen_Startup();
  EXPECT_EQ(CodeGen_UseCount(), before + 1);
  CodeGen_Shutdown();
  EXPECT_EQ(CodeGen_UseCount(), before);
}

}  // namespace
