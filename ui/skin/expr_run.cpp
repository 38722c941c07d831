// The evaluator: one handler per op, and the run guard.
//
// Values: a plain number is an 8-byte slot holding a sign-extended 32-bit
// value (or, for a node loaded as a value, the node's address), a fraction
// two 32-bit words, a node a pointer, a param reference a ParamRef, a
// string 260 UTF-16 characters. Integer operators compute in 64 bits and
// wrap to 32, so no input can overflow a signed type.
#include <cstring>

#include "framework/object/class.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "ui/skin/expr_program.h"

namespace skinexpr {

namespace {

// Bounds both the t_running array and how deep programs can recurse on the C++ stack. Each nested
// store holds its own 520-byte value buffer there, so raising this limit costs stack as well as
// array slots.
constexpr size_t kMaxNestedRuns = 32;

// The programs running on this thread, innermost last.
thread_local const Slot* t_running[kMaxNestedRuns];
// Entries of t_running below this index are live. It is per thread, so one thread's runs never
// block another's.
thread_local size_t t_runCount = 0;

// Marks a program as running for the lifetime of the guard. Entry is refused when the nesting
// limit is reached or the same program address is already on the stack, so a store that leads back
// to its own program ends there instead of recursing. Callers must check Entered() before
// evaluating anything.
class RunGuard {
 public:
  explicit RunGuard(const Slot* program) {
    if (t_runCount >= kMaxNestedRuns) return;
    for (size_t i = 0; i < t_runCount; ++i)
      if (t_running[i] == program) return;
    t_running[t_runCount++] = program;
    entered_ = true;
  }
  ~RunGuard() {
    // Guards are locals, destroyed in reverse order of creation, so the top entry is this guard's
    // own. A refused guard pushed nothing and must pop nothing.
    if (entered_) --t_runCount;
  }
  // A copy would pop the same entry twice and unmark an outer program that is still running.
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool entered_ = false;
};

inline const Slot* Eval(const Slot* p, uint8_t* out, size_t size) { return Op_Entry(*p).Handler(p, out, size); }

// Evaluates a sub-expression; a failing one still tells where it ends, so
// the operator can evaluate the ones after it.
const Slot* EvalSub(const Slot* p, uint8_t* out, size_t size, bool* ok) {
  if (const Slot* next = Eval(p, out, size)) return next;
  *ok = false;
  // A failed handler gives no position, so the end is found by walking the op's structure from p,
  // without evaluating anything.
  return Op_Skip(p);
}

inline const Slot* AfterOperands(const Slot* p) { return p + 1 + Op_OperandSlots(*p); }
inline Node* OperandNode(const Slot* p) { return SlotNode(p[1]); }
// Operand i sits in slot 1 + i, after the op number. Only the low 32 bits are taken, so operands
// that hold pointers must be read through OperandNode or from the whole slot.
inline uint32_t Operand32(const Slot* p, int i) { return static_cast<uint32_t>(p[1 + i]); }

// Writes all 8 bytes or nothing. A caller's buffer shorter than 8 bytes makes the op fail rather
// than receive a truncated number.
bool PutNumber(uint8_t* out, size_t size, int64_t v) {
  if (size < sizeof(v)) return false;
  std::memcpy(out, &v, sizeof(v));
  return true;
}

int64_t GetNumber(const uint8_t* in) {
  int64_t v;
  std::memcpy(&v, in, sizeof(v));
  return v;
}

// Keeps the low 32 bits and reads them as signed: 2147483648 becomes -2147483648. Going through
// unsigned types makes the cut well defined for negative input too.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// --- loads -------------------------------------------------------------------

template <typename T>
bool Load(const Slot* p, T* value) {
  Node* node = OperandNode(p);
  // The shared start of the typed loads. A null node counts as a failed load, and sizeof(T) is the
  // exact size asked for: 4 bytes for a word, the full 520 for the string array.
  return node && Node_Get(node, Operand32(p, 1), value, sizeof(T)) == ERR_NONE;
}

const Slot* LoadWord(const Slot* p, uint8_t* out, size_t size) {
  int32_t v = 0;
  // Widening from int32_t extends the sign, so a colour of 0xFF000000 becomes the number
  // -16777216. Comparisons see it as negative.
  if (!Load(p, &v) || !PutNumber(out, size, v)) return nullptr;
  return AfterOperands(p);
}

const Slot* LoadString(const Slot* p, uint8_t* out, size_t size) {
  // The param is read at full length into a local buffer first, because out may be shorter. The
  // copy is then bounded by out's capacity in characters, which is half its size in bytes.
  char16_t text[kValueBytes / 2] = {};
  if (!Load(p, &text) || size < 2) return nullptr;
  Wcs_Copy(reinterpret_cast<char16_t*>(out), size / 2, text);
  return AfterOperands(p);
}

const Slot* LoadFraction(const Slot* p, uint8_t* out, size_t size) {
  Fraction f{};
  if (!Load(p, &f) || size < sizeof(f)) return nullptr;
  std::memcpy(out, &f, sizeof(f));
  return AfterOperands(p);
}

const Slot* LoadIntText(const Slot* p, uint8_t* out, size_t size) {
  int32_t v = 0;
  if (!Load(p, &v) || size < 2) return nullptr;
  Fmt_Print(reinterpret_cast<char16_t*>(out), size / 2, u"%d", v);
  return AfterOperands(p);
}

const Slot* LoadNode(const Slot* p, uint8_t* out, size_t size) {
  Node* value = nullptr;
  // The pointer goes through uintptr_t, so it fills the 8-byte slot on hosts with narrower
  // pointers too. A null node value is still a successful load and yields 0.
  if (!Load(p, &value) || !PutNumber(out, size, static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))))
    return nullptr;
  return AfterOperands(p);
}

bool IsTextType(uint32_t type) { return type == TYPE_STRING || type == TYPE_TEXT_A || type == TYPE_TEXT_B; }

// Get of the param into a zeroed buffer of at most 520 bytes.
bool GetRaw(const Slot* p, uint8_t* buffer, size_t* used) {
  // The size comes from the param itself and its type word, not from a fixed type, so empty and
  // valid work on params of different types. The used size is reported even when the read then
  // fails.
  Node* node = OperandNode(p);
  if (!node) return false;
  const uint32_t id = Operand32(p, 1), typeWord = Operand32(p, 2);
  size_t size = Node_ParamSize(node, id, typeWord);
  if (size > kValueBytes) size = kValueBytes;
  *used = size;
  return Node_Get(node, id, buffer, size) == ERR_NONE;
}

const Slot* Empty(const Slot* p, uint8_t* out, size_t size) {
  alignas(8) uint8_t buffer[kValueBytes] = {};
  size_t used = 0;
  // A param that can't be read fails the op; it doesn't count as empty.
  if (!GetRaw(p, buffer, &used)) return nullptr;
  bool empty = true;
  // Text is empty when its first character is zero. Other types need every byte used to be zero:
  // the int 65536 has two zero low bytes, so the text test could take it for empty.
  if (IsTextType(Type_Code(Operand32(p, 2)))) {
    empty = buffer[0] == 0 && buffer[1] == 0;
  } else {
    for (size_t i = 0; i < used && empty; ++i) empty = buffer[i] == 0;
  }
  return PutNumber(out, size, empty ? 1 : 0) ? AfterOperands(p) : nullptr;
}

const Slot* Valid(const Slot* p, uint8_t* out, size_t size) {
  alignas(8) uint8_t buffer[kValueBytes] = {};
  size_t used = 0;
  // Here a failed read is the answer, not an error: a null node or a refused get yields 0, and the
  // op itself still succeeds.
  const bool valid = GetRaw(p, buffer, &used);
  return PutNumber(out, size, valid ? 1 : 0) ? AfterOperands(p) : nullptr;
}

// --- constants -----------------------------------------------------------------

const Slot* Const(const Slot* p, uint8_t* out, size_t size) {
  // Takes the whole slot, so a negative constant must already be sign-extended to 64 bits in the
  // program.
  return PutNumber(out, size, static_cast<int64_t>(p[1])) ? AfterOperands(p) : nullptr;
}

const Slot* FractionConst(const Slot* p, uint8_t* out, size_t size) {
  const Fraction f{static_cast<int32_t>(Operand32(p, 0)), static_cast<int32_t>(Operand32(p, 1))};
  if (size < sizeof(f)) return nullptr;
  std::memcpy(out, &f, sizeof(f));
  return AfterOperands(p);
}

const Slot* NodeConst(const Slot* p, uint8_t* out, size_t size) {
  return PutNumber(out, size, static_cast<int64_t>(reinterpret_cast<uintptr_t>(OperandNode(p)))) ? AfterOperands(p)
                                                                                                  : nullptr;
}

const Slot* ParamRefConst(const Slot* p, uint8_t* out, size_t size) {
  const ParamRef ref{OperandNode(p), Operand32(p, 1)};
  if (size < sizeof(ref)) return nullptr;
  std::memcpy(out, &ref, sizeof(ref));
  return AfterOperands(p);
}

const Slot* LangText(const Slot* p, uint8_t* out, size_t size) {
  // Operand 0 is a context pointer, not a node. That is why the table row for this op has no remap
  // flags.
  auto* context = reinterpret_cast<Context*>(static_cast<uintptr_t>(p[1]));
  if (!context || size < 2) return nullptr;
  const size_t chars = size / 2 < MAXPATH ? size / 2 : MAXPATH;
  Wcs_Copy(reinterpret_cast<char16_t*>(out), chars, Class_GetTextById(context, Operand32(p, 1), Operand32(p, 2)));
  return AfterOperands(p);
}

// --- operators ---------------------------------------------------------------------

// Evaluates the n number operands of the op at p; every one is evaluated
// even when an earlier one failed.
template <size_t N>
const Slot* Operands(const Slot* p, int64_t (&values)[N], bool* ok) {
  // Sub-expressions lie one after another behind the operands, so each one starts where the
  // previous one ended. EvalSub keeps that position correct even after a failure.
  const Slot* q = AfterOperands(p);
  for (size_t i = 0; i < N; ++i) {
    // Zeroed for each operand, so a failed one reads as 0 rather than as leftovers. Callers still
    // have to check ok before using the values.
    alignas(8) uint8_t buffer[sizeof(ParamRef)] = {};
    q = EvalSub(q, buffer, sizeof(buffer), ok);
    values[i] = GetNumber(buffer);
  }
  return q;
}

template <typename F>
const Slot* Binary(const Slot* p, uint8_t* out, size_t size, F f) {
  int64_t v[2];
  bool ok = true;
  const Slot* next = Operands(p, v, &ok);
  int64_t result;
  // An operator fails when either operand failed, when f refuses the values, or when out is too
  // small. f runs only after both operands succeeded.
  if (!ok || !f(v[0], v[1], &result) || !PutNumber(out, size, result)) return nullptr;
  return next;
}

// The comparisons use all 64 bits, unlike the arithmetic operators, so node addresses are compared
// whole.
const Slot* Greater(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size, [](int64_t a, int64_t b, int64_t* r) { return *r = a > b, true; });
}
const Slot* Less(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size, [](int64_t a, int64_t b, int64_t* r) { return *r = a < b, true; });
}
const Slot* Equal(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size, [](int64_t a, int64_t b, int64_t* r) { return *r = a == b, true; });
}
const Slot* Add(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size,
                [](int64_t a, int64_t b, int64_t* r) { return *r = Low32(int64_t{Low32(a)} + Low32(b)), true; });
}
const Slot* Subtract(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size,
                [](int64_t a, int64_t b, int64_t* r) { return *r = Low32(int64_t{Low32(a)} - Low32(b)), true; });
}
// The product of two 32-bit values fits in 64 bits before it is cut: 65536 * 65536 is 4294967296,
// whose low 32 bits give 0.
const Slot* Multiply(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size,
                [](int64_t a, int64_t b, int64_t* r) { return *r = Low32(int64_t{Low32(a)} * Low32(b)), true; });
}
const Slot* Divide(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size, [](int64_t a64, int64_t b64, int64_t* r) {
    const int32_t a = Low32(a64), b = Low32(b64);
    // Division by zero fails the op, and with it the statement around it. Other quotients truncate
    // toward zero, so -7 / 2 is -3.
    if (b == 0) return false;
    // INT_MIN / -1 wraps to INT_MIN instead of trapping.
    *r = Low32(int64_t{a} / b);
    return true;
  });
}
// No short circuit: both sides are evaluated first, and a failing right side fails the op even
// when the left is already true. The same holds for And.
const Slot* Or(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size, [](int64_t a, int64_t b, int64_t* r) { return *r = a != 0 || b != 0, true; });
}
const Slot* And(const Slot* p, uint8_t* out, size_t size) {
  return Binary(p, out, size, [](int64_t a, int64_t b, int64_t* r) { return *r = a != 0 && b != 0, true; });
}

const Slot* Not(const Slot* p, uint8_t* out, size_t size) {
  int64_t v[1];
  bool ok = true;
  const Slot* next = Operands(p, v, &ok);
  return ok && PutNumber(out, size, v[0] == 0 ? 1 : 0) ? next : nullptr;
}

const Slot* Conditional(const Slot* p, uint8_t* out, size_t size) {
  int64_t v[3];
  bool ok = true;
  const Slot* next = Operands(p, v, &ok);
  // Both branches have been evaluated by now, so a failure in the one not chosen fails the whole
  // op too. The chosen value is copied as 8 raw bytes, which also carries a fraction intact.
  return ok && PutNumber(out, size, v[0] ? v[1] : v[2]) ? next : nullptr;
}

// Fractions compare by cross-multiplication in 64 bits.
template <typename F>
const Slot* FractionCompare(const Slot* p, uint8_t* out, size_t size, F f) {
  Fraction v[2] = {};
  bool ok = true;
  const Slot* q = AfterOperands(p);
  for (Fraction& value : v) {
    alignas(8) uint8_t buffer[sizeof(Fraction)] = {};
    q = EvalSub(q, buffer, sizeof(buffer), &ok);
    std::memcpy(&value, buffer, sizeof(value));
  }
  if (!ok || !PutNumber(out, size, f(v[0], v[1]) ? 1 : 0)) return nullptr;
  return q;
}

// Comparing 1/2 with 1/3 sets 1 * 3 against 1 * 2, so 3 > 2 and the first is greater. No division
// is needed, and a zero denominator can't trap.
int64_t Cross(const Fraction& a, const Fraction& b) { return int64_t{a.Num} * b.Den; }

const Slot* FractionGreater(const Slot* p, uint8_t* out, size_t size) {
  return FractionCompare(p, out, size, [](const Fraction& a, const Fraction& b) { return Cross(a, b) > Cross(b, a); });
}
const Slot* FractionLess(const Slot* p, uint8_t* out, size_t size) {
  return FractionCompare(p, out, size, [](const Fraction& a, const Fraction& b) { return Cross(a, b) < Cross(b, a); });
}
const Slot* FractionEqual(const Slot* p, uint8_t* out, size_t size) {
  return FractionCompare(p, out, size, [](const Fraction& a, const Fraction& b) {
    if (a.Num == b.Num && a.Den == b.Den) return true;
    // Without this check 0/0 would equal every fraction, since both products are 0. Fractions with
    // a zero denominator equal only each other, whatever their numerators.
    if (a.Den == 0 || b.Den == 0) return a.Den == 0 && b.Den == 0;
    return Cross(a, b) == Cross(b, a);
  });
}

// Type marks: the value passes through unchanged.
const Slot* PassThrough(const Slot* p, uint8_t* out, size_t size) { return Eval(AfterOperands(p), out, size); }

// --- statements ------------------------------------------------------------------

const Slot* Store(const Slot* p, uint8_t*, size_t) {
  alignas(8) uint8_t value[kValueBytes] = {};
  bool ok = true;
  // The value is computed before the target is touched, so a failed expression leaves the param as
  // it was. The result of the set is ignored: a refused value doesn't stop the statements after
  // it.
  const Slot* next = EvalSub(AfterOperands(p), value, sizeof(value), &ok);
  Node* node = OperandNode(p);
  if (!ok || !node) return nullptr;
  (void)Node_Set(node, Operand32(p, 1), value, Operand32(p, 2));
  return next;
}

// An event is a set with no value and type 0 on the event's param. As with a store, the result of
// the set doesn't affect the run.
const Slot* FireEvent(const Slot* p, uint8_t*, size_t) {
  Node* node = OperandNode(p);
  if (!node) return nullptr;
  (void)Node_Set(node, Operand32(p, 1), nullptr, 0);
  return AfterOperands(p);
}

const Slot* RunScript(const Slot* p, uint8_t*, size_t) {
  // A null node, a missing script, or a script that fails or is already running all leave this
  // statement successful, so the calling script goes on.
  if (Node* node = OperandNode(p))
    if (const auto* script = static_cast<const Slot*>(Node_FindValue(node, Operand32(p, 1), TYPE_EXPR)))
      (void)Program_Run(script, false);
  return AfterOperands(p);
}

constexpr uint8_t kParamOperands = 2 * sizeof(Slot);

}  // namespace

// Indexed directly by op number, so the rows must stay in the order of Op. OperandBytes and Subs
// must match what the handler reads, because Op_Skip finds the end of an op from them alone.
// Subscribed rows share the handler of their plain form and differ only in the flag.
const OpEntry g_Ops[OP_COUNT] = {
    {LoadWord, kParamOperands, 0, OPF_PARAM},                            // 0 int
    {LoadWord, kParamOperands, 0, OPF_PARAM},                            // 1 bool or bit
    {LoadWord, kParamOperands, 0, OPF_PARAM},                            // 2 colour
    {LoadString, kParamOperands, 0, OPF_PARAM},                          // 3 string
    {LoadFraction, kParamOperands, 0, OPF_PARAM},                        // 4 fraction
    {LoadIntText, kParamOperands, 0, OPF_PARAM},                         // 5 int as decimal text
    {LoadWord, kParamOperands, 0, OPF_PARAM},                            // 6 FOURCC
    {LoadNode, kParamOperands, 0, OPF_PARAM},                            // 7 node
    {LoadWord, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},           // 8-15: 0-7 subscribed
    {LoadWord, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {LoadWord, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {LoadString, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {LoadFraction, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {LoadIntText, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {LoadWord, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {LoadNode, kParamOperands, 0, OPF_PARAM | OPF_SUBSCRIBED},
    {Empty, 3 * sizeof(Slot), 0, OPF_PARAM},                             // 16 empty()
    {Empty, 3 * sizeof(Slot), 0, OPF_PARAM | OPF_SUBSCRIBED},            // 17
    {Valid, 3 * sizeof(Slot), 0, OPF_PARAM},                             // 18 valid()
    {Valid, 3 * sizeof(Slot), 0, OPF_PARAM | OPF_SUBSCRIBED},            // 19
    {Greater, 0, 2, 0},                                                  // 20
    {Less, 0, 2, 0},                                                     // 21
    {Equal, 0, 2, 0},                                                    // 22
    {Const, sizeof(Slot), 0, 0},                                         // 23
    {FractionGreater, 0, 2, 0},                                          // 24
    {FractionLess, 0, 2, 0},                                             // 25
    {FractionEqual, 0, 2, 0},                                            // 26
    {FractionConst, 2 * sizeof(Slot), 0, 0},                             // 27
    {Add, 0, 2, 0},                                                      // 28
    {Subtract, 0, 2, 0},                                                 // 29
    {Multiply, 0, 2, 0},                                                 // 30
    {Divide, 0, 2, 0},                                                   // 31
    {Not, 0, 1, 0},                                                      // 32
    {Or, 0, 2, 0},                                                       // 33
    {And, 0, 2, 0},                                                      // 34
    {Conditional, 0, 3, 0},                                              // 35
    {PassThrough, 0, 1, 0},                                              // 36 int
    {PassThrough, 0, 1, 0},                                              // 37 bool
    {PassThrough, 0, 1, 0},                                              // 38 colour
    {PassThrough, 0, 1, 0},                                              // 39 FOURCC
    {Store, 3 * sizeof(Slot), 1, OPF_PARAM},                             // 40
    {FireEvent, kParamOperands, 0, OPF_PARAM},                           // 41
    {RunScript, kParamOperands, 0, OPF_PARAM},                           // 42
    {NodeConst, sizeof(Slot), 0, OPF_NODE},                              // 43
    {ParamRefConst, kParamOperands, 0, OPF_PARAM},                       // 44
    {LangText, 3 * sizeof(Slot), 0, 0},                                  // 45
};

// Adding the constants 5 and 7 is stored as 28, 23, 5, 23, 7. The add has no operands, so the walk
// starts at the second slot, and two constants of two slots each end it five slots after p.
const Slot* Op_Skip(const Slot* p) {
  const Slot* q = AfterOperands(p);
  for (uint8_t i = 0, n = Op_Entry(*p).Subs; i < n; ++i) q = Op_Skip(q);
  return q;
}

// A failing statement ends the run, but the effects of the statements before it remain. A program
// without statements succeeds.
bool Program_Run(const Slot* program, bool firstOnly) {
  RunGuard guard(program);
  if (!guard.Entered()) return false;
  const Slot* end = Program_End(program);
  for (const Slot* p = Program_Begin(program); p < end;) {
    // Statements write no result; this only gives the handlers a valid output buffer.
    alignas(8) uint8_t scratch[sizeof(ParamRef)];
    p = Eval(p, scratch, sizeof(scratch));
    if (!p) return false;
    if (firstOnly) break;
  }
  return true;
}

bool Program_Evaluate(const Slot* program, uint8_t* out, size_t size) {
  RunGuard guard(program);
  // Unlike a run, an empty program is a failure here, because there would be no value to put in
  // out.
  if (!guard.Entered() || Program_Begin(program) >= Program_End(program)) return false;
  return Eval(Program_Begin(program), out, size) != nullptr;
}

}  // namespace skinexpr
