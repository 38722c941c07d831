// The compiled form of skin expressions, shared by the compiler, the
// evaluator and the bindings.
//
// A program is a run of 8-byte slots, so the node pointers it holds keep
// their alignment on every host:
//   slot 0  head word (low 32 bits): size in bytes, binding and subscribed bits
//   slot 1  the program's watch record (set only while stored on a node)
//   slot 2… ops in prefix form: the op number, one slot per operand, then
//           the op's sub-expressions in order.
// Programs live only in memory (as TYPE_EXPR node values); they are never
// written to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/object/node.h"
#include "ui/skin/expr.h"

namespace skinexpr {

using Slot = uint64_t;

inline constexpr size_t kHeadSlots = 2;
// Programs larger than this are refused by the compiler (well inside the
// 30 bits of the head's size field).
inline constexpr size_t kMaxProgramBytes = 1 << 20;
// The evaluation buffer of a store and of a string value (260 characters).
inline constexpr size_t kValueBytes = 520;

enum Op : uint32_t {
  OP_LOAD_INT = 0,
  OP_LOAD_BOOL = 1,
  OP_LOAD_COLOR = 2,
  OP_LOAD_STRING = 3,
  OP_LOAD_FRACTION = 4,
  OP_LOAD_INT_TEXT = 5,
  OP_LOAD_FOURCC = 6,
  OP_LOAD_NODE = 7,
  OP_SUBSCRIBED = 8,  // added to a load (0-7), empty (16) or valid (18): the subscribed variant
  OP_EMPTY = 16,
  OP_VALID = 18,
  OP_GT = 20,
  OP_LT = 21,
  OP_EQ = 22,
  OP_CONST = 23,
  OP_FRACTION_GT = 24,
  OP_FRACTION_LT = 25,
  OP_FRACTION_EQ = 26,
  OP_FRACTION_CONST = 27,
  OP_ADD = 28,
  OP_SUB = 29,
  OP_MUL = 30,
  OP_DIV = 31,
  OP_NOT = 32,
  OP_OR = 33,
  OP_AND = 34,
  OP_COND = 35,
  OP_AS_INT = 36,
  OP_AS_BOOL = 37,
  OP_AS_COLOR = 38,
  OP_AS_FOURCC = 39,
  OP_STORE = 40,
  OP_EVENT = 41,
  OP_SCRIPT = 42,
  OP_NODE = 43,
  OP_PARAM_REF = 44,
  OP_LANG_TEXT = 45,
  OP_COUNT = 46,
};

// Op flags.
inline constexpr uint8_t OPF_NODE = 1;        // operand 0 is a node to remap when copied
inline constexpr uint8_t OPF_PARAM = 2;       // operands 0, 1 are a (node, param id) reference to remap
inline constexpr uint8_t OPF_SUBSCRIBED = 4;  // a change of that param runs the program again

// Evaluates the op at p into out (size bytes); answers the position after
// the op and its sub-expressions, or NULL when it failed.
using OpHandler = const Slot* (*)(const Slot* p, uint8_t* out, size_t size);

struct OpEntry {
  OpHandler Handler;
  uint8_t OperandBytes;  // 8 per operand slot
  uint8_t Subs;
  uint8_t Flags;
};

extern const OpEntry g_Ops[OP_COUNT];

inline const OpEntry& Op_Entry(Slot s) { return g_Ops[s < OP_COUNT ? s : OP_COUNT - 1]; }
inline size_t Op_OperandSlots(Slot s) { return Op_Entry(s).OperandBytes / sizeof(Slot); }

inline Node* SlotNode(Slot s) { return reinterpret_cast<Node*>(static_cast<uintptr_t>(s)); }
inline Slot NodeSlot(const Node* n) { return static_cast<Slot>(reinterpret_cast<uintptr_t>(n)); }

inline uint32_t Program_Head(const Slot* program) { return static_cast<uint32_t>(program[0]); }
inline void Program_SetHead(Slot* program, uint32_t head) { program[0] = head; }
inline size_t Program_Slots(const Slot* program) { return (Program_Head(program) & SKINEXPR_SIZE_MASK) / sizeof(Slot); }
inline const Slot* Program_Begin(const Slot* program) { return program + kHeadSlots; }
inline const Slot* Program_End(const Slot* program) { return program + Program_Slots(program); }

// The position after the op at p and all its sub-expressions.
const Slot* Op_Skip(const Slot* p);

// Runs the statements of a program from its first op: all of them (a
// script) or only the first (a binding). False when a statement failed, or
// when the program is running already or too many runs are nested.
bool Program_Run(const Slot* program, bool firstOnly);
// Evaluates one expression (not a statement list) into out; false when it
// failed or the program is running already.
bool Program_Evaluate(const Slot* program, uint8_t* out, size_t size);

// --- compiler ----------------------------------------------------------------

// The ops of one compiled text and whether any op is subscribed.
struct Compiled {
  std::vector<Slot> Ops;
  bool Subscribed = false;
};

// An expression for a target param: with a target node it is a binding
// (a store into (node, param) first), without one the bare expression.
bool Compile_Binding(const SkinScope& scope, Node* node, const ParamInfo& param, const char16_t* text, Compiled* out);
// A script of ";"-separated statements.
bool Compile_Script(const SkinScope& scope, const char16_t* text, Compiled* out);

}  // namespace skinexpr
