// The compiler: skin text to prefix-ordered ops.
//
// Grammar (blanks allowed between tokens; operators of equal precedence
// group from the right, so a - b - c is a - (b - c)):
//   conditional: or [ "?" conditional [":"] conditional ]
//   or:          and [ "||" or ]            and: equality [ "&&" and ]
//   equality:    relational [ ("==" | "!=") equality ]
//   relational:  additive [ ("<" | ">" | "<=" | ">=") relational ]
//   additive:    multiplicative [ ("+" | "-") additive ]
//   multiplicative: unary [ ("*" | "/") multiplicative ]
//   unary:       "!" unary | primary
//   primary:     "(" conditional ")" | function word | path | keyword
//                | language key | "%" variable | "0" (no node) | constant
// Every value has a compile-time type: a plain number, a 16.16 number, a
// fraction, a string, a node or a param reference.
#include <cstring>
#include <string>

#include "base/clamp.h"
#include "framework/object/param_ref.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"
#include "ui/gadget/gadget.h"
#include "ui/skin/expr_program.h"

namespace skinexpr {

namespace {

// Compile-time value types.
constexpr uint32_t kNumber = 15;
constexpr uint32_t kFraction = TYPE_FRACTION;
constexpr uint32_t kString = TYPE_STRING;
constexpr uint32_t kNode = TYPE_NODE;
constexpr uint32_t kParamRef = TYPE_PARAM_REF;
constexpr uint32_t kFixed = TYPE_FIXED;

// Text nesting (parentheses, operators, variables) and variable expansion
// are capped: skin text is outside input.
constexpr int kMaxNesting = 64;
constexpr int kMaxExpansions = 8;
constexpr size_t kVariableChars = 256;

bool IsNumber(uint32_t t) { return t == kNumber || t == kFixed; }

// Targets an expression may store into: never one that holds an address
// (a pointer, function, listener list, hook, array or pin) or nothing.
bool IsStorable(uint32_t type) {
  switch (type) {
    case TYPE_NONE: case TYPE_META: case TYPE_PIN: case TYPE_NOTIFY: case TYPE_POINTER: case TYPE_FUNCTION:
    case TYPE_EVENT: case TYPE_EXPR: case TYPE_ARRAY:
      return false;
    default:
      return true;
  }
}

// The size a store hands to Set: the param's own size, which must fit the
// 520-byte value buffer; a text is set by its length, so a longer text
// buffer takes the buffer's 260 characters. 0: the target cannot be stored.
size_t StoreSize(Node* node, const ParamInfo& param) {
  const uint32_t type = Type_Code(param.TypeWord);
  if (!IsStorable(type)) return 0;
  const size_t size = Node_ParamSize(node, param.Id, param.TypeWord);
  if (type == TYPE_STRING || type == TYPE_TEXT_A || type == TYPE_TEXT_B) return size < kValueBytes ? size : kValueBytes;
  return size <= kValueBytes ? size : 0;
}

uint32_t ExpectFor(uint32_t type) {
  switch (type) {
    case TYPE_STRING: return kString;
    case TYPE_FRACTION: return kFraction;
    case TYPE_FIXED: return kFixed;
    case TYPE_NODE: case TYPE_NODE_REF: return kNode;
    case TYPE_PARAM_REF: return kParamRef;
    default: return kNumber;
  }
}

// The type mark put in front of an expression of type t for a target of
// the type: 0 when none is needed, -1 when the types do not fit.
int TypeMark(uint32_t type, uint32_t t) {
  constexpr int kInt = OP_AS_INT, kBool = OP_AS_BOOL, kColour = OP_AS_COLOR, kFourCC = OP_AS_FOURCC;
  switch (type) {
    case TYPE_STRING: return t == kString ? 0 : -1;
    case TYPE_FRACTION: return t == kFraction ? 0 : -1;
    case TYPE_NODE: case TYPE_NODE_REF: return t == kNode ? 0 : -1;
    case TYPE_PARAM_REF: return t == kParamRef ? 0 : -1;
    case TYPE_FIXED: return t == kFixed ? 0 : t == kNumber ? kInt : -1;
    case TYPE_BOOL: case TYPE_BIT: return t == kNumber ? kBool : -1;
    case TYPE_INT: case 34: return t == kNumber ? kInt : -1;
    case TYPE_RGB: return t == kNumber ? kColour : -1;
    case TYPE_FOURCC: return t == kNumber ? kFourCC : -1;
    default: return -1;
  }
}

uint32_t UnitOf(uint32_t typeWord) {
  const uint32_t format = Type_Format(typeWord);
  return format == DISPLAY_XLENGTH || format == DISPLAY_YLENGTH ? format : 0;
}


// A fraction as 16.16, computed in 64 bits and clamped to 32; 0 for a zero
// denominator.
int32_t ToFixed(const Fraction& f) { return f.Den ? ClampToInt32(int64_t{f.Num} * 0x10000 / f.Den) : 0; }

class Compiler {
 public:
  Compiler(const SkinScope& scope, Compiled* out, const char16_t* text)
      : scope_(scope), info_(scope.Info), out_(out), p_(text ? text : u"") {}

  // A binding or evaluation: [store] [type mark] expression.
  bool Binding(Node* node, const ParamInfo& param) {
    const uint32_t type = Type_Code(param.TypeWord);
    const size_t size = StoreSize(node, param);
    if (!size) return false;
    unit_ = UnitOf(param.TypeWord);
    target_ = {node, param.Id};
    if (node) Emit(OP_STORE, NodeSlot(node), param.Id, size);
    if (type == TYPE_FOURCC && BareFourCC(param.TypeWord)) return true;
    return Expression(type) && AtEnd();
  }

  // A FOURCC target written as its plain code ("PLAY" rather than
  // 'PLAY'): one to four name characters, not starting with a digit, that
  // name no param in reach are the code itself, as the text form of a
  // FOURCC param reads them.
  bool BareFourCC(uint32_t typeWord) {
    const char16_t* start = p_;
    Text_SkipSpaces(&start);
    const char16_t* end = start;
    while (Text_IsNameChar(*end) && end - start <= 4) ++end;
    const char16_t* rest = end;
    Text_SkipSpaces(&rest);
    // A number stays a number: "0" is no code.
    if (end == start || end - start > 4 || *rest || (*start >= u'0' && *start <= u'9')) return false;
    const std::u16string code(start, end);
    if (info_.Keywords && Wcs_ListIndex(code.c_str(), info_.Keywords) >= 0) return false;
    const char16_t* saved = p_;
    ParamRef ref{};
    ParamInfo found{};
    const bool isParam = ParamPath(&ref, &found);
    p_ = saved;
    if (isParam) return false;
    EmitNumber(static_cast<int32_t>(Str_ToFourCC(code.c_str(), Type_Format(typeWord) == DISPLAY_FOURCC_UPPER)), false);
    p_ = rest;
    return true;
  }

  // Statements separated by ";": an assignment, an event or a script.
  bool Script() {
    for (;;) {
      Text_SkipSpaces(&p_);
      if (!*p_) return true;
      ParamRef ref{};
      ParamInfo param{};
      if (!Value_ResolveParamRef(&ref, &param, &scope_.Info, &p_)) return false;
      const uint32_t type = Type_Code(param.TypeWord);
      Text_SkipSpaces(&p_);
      if (p_[0] == u'=' && p_[1] != u'=') {
        ++p_;
        const size_t size = StoreSize(ref.Node_, param);
        if (!size) return false;
        // The right side takes the target's keywords and node class filter.
        info_ = scope_.Info;
        Value_LoadParamMeta(&info_, ref.Node_, ref.Id, param.TypeWord);
        unit_ = UnitOf(param.TypeWord);
        target_ = ref;
        Emit(OP_STORE, NodeSlot(ref.Node_), ref.Id, size);
        if (!Expression(type)) return false;
      } else if (type == TYPE_EVENT) {
        Emit(OP_EVENT, NodeSlot(ref.Node_), ref.Id);
      } else if (type == TYPE_EXPR) {
        Emit(OP_SCRIPT, NodeSlot(ref.Node_), ref.Id);
      } else {
        return false;
      }
      if (TooLarge()) return false;
      // Compilation ends where no ";" follows.
      if (!Text_ExpectChar(&p_, u';')) return true;
    }
  }

 private:
  // Nesting of one grammar level; false past the cap.
  class Nest {
   public:
    explicit Nest(Compiler& c) : c_(c) { ok_ = ++c_.depth_ <= kMaxNesting; }
    ~Nest() { --c_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    bool ok() const { return ok_; }

   private:
    Compiler& c_;
    bool ok_;
  };

  bool Expression(uint32_t targetType) {
    const size_t at = out_->Ops.size();
    const uint32_t t = Conditional(ExpectFor(targetType));
    if (!t) return false;
    const int mark = TypeMark(targetType, t);
    if (mark < 0) return false;
    if (mark > 0) InsertOp(at, static_cast<Op>(mark));
    return !TooLarge();
  }

  bool AtEnd() {
    Text_SkipSpaces(&p_);
    return *p_ == 0;
  }

  bool TooLarge() const { return (out_->Ops.size() + kHeadSlots) * sizeof(Slot) > kMaxProgramBytes; }

  template <typename... Operands>
  void Emit(Op op, Operands... operands) {
    out_->Ops.push_back(op);
    (out_->Ops.push_back(static_cast<Slot>(operands)), ...);
  }
  void InsertOp(size_t at, Op op) { out_->Ops.insert(out_->Ops.begin() + static_cast<ptrdiff_t>(at), op); }

  void EmitNumber(int64_t value, bool scaled) {
    if (scaled && unit_) {
      const int32_t scale = unit_ == DISPLAY_XLENGTH ? info_.ScaleX : info_.ScaleY;
      if (scale) value = (static_cast<int64_t>(ClampToInt32(value)) * scale + 0x8000) >> 16;
    }
    Emit(OP_CONST, static_cast<Slot>(static_cast<int64_t>(ClampToInt32(value))));
  }

  // The subscribed variant of a load (step 8) or of empty/valid (step 1)
  // when the param notifies its changes.
  Op Subscribable(uint32_t op, uint32_t step, uint32_t typeWord) {
    if (!(typeWord & TFLAG_NOTIFIES)) return static_cast<Op>(op);
    out_->Subscribed = true;
    return static_cast<Op>(op + step);
  }

  uint32_t Conditional(uint32_t expect) {
    Nest nest(*this);
    if (!nest.ok() || TooLarge()) return 0;
    const size_t at = out_->Ops.size();
    const uint32_t t = Or(expect);
    if (!t || !Text_ExpectChar(&p_, u'?')) return t;
    if (!IsNumber(t)) return 0;
    const uint32_t a = Conditional(expect);
    if (!a) return 0;
    (void)Text_ExpectChar(&p_, u':');
    const uint32_t b = Conditional(expect);
    if (!IsNumber(a) || !IsNumber(b)) return 0;
    InsertOp(at, OP_COND);
    return a == b ? a : kNumber;
  }

  // A right-grouping binary level: left [operator right-of-the-same-level].
  template <typename Next, typename Same>
  uint32_t Logical(uint32_t expect, char16_t c, Op op, Next next, Same same) {
    const size_t at = out_->Ops.size();
    const uint32_t t = (this->*next)(expect);
    if (!t || !Text_ExpectChars(&p_, c, c)) return t;
    Nest nest(*this);
    if (!nest.ok()) return 0;
    const uint32_t r = (this->*same)(expect);
    if (!IsNumber(t) || !IsNumber(r)) return 0;
    InsertOp(at, op);
    return kNumber;
  }

  uint32_t Or(uint32_t expect) { return Logical(expect, u'|', OP_OR, &Compiler::And, &Compiler::Or); }
  uint32_t And(uint32_t expect) { return Logical(expect, u'&', OP_AND, &Compiler::Equality, &Compiler::And); }

  // The right operand of a comparison is read as the left one's type.
  bool Comparable(uint32_t left, uint32_t right) {
    return left == kFraction ? right == kFraction : IsNumber(left) && IsNumber(right);
  }

  uint32_t Equality(uint32_t expect) {
    const size_t at = out_->Ops.size();
    const uint32_t t = Relational(expect);
    if (!t) return 0;
    const bool equal = Text_ExpectChars(&p_, u'=', u'=');
    if (!equal && !Text_ExpectChars(&p_, u'!', u'=')) return t;
    Nest nest(*this);
    if (!nest.ok()) return 0;
    const uint32_t r = Equality(t);
    if (!Comparable(t, r)) return 0;
    InsertOp(at, t == kFraction ? OP_FRACTION_EQ : OP_EQ);
    if (!equal) InsertOp(at, OP_NOT);
    return kNumber;
  }

  uint32_t Relational(uint32_t expect) {
    const size_t at = out_->Ops.size();
    const uint32_t t = Additive(expect);
    if (!t) return 0;
    Op op;
    bool negate = false;
    if (Text_ExpectChars(&p_, u'<', u'=')) {
      op = OP_GT;
      negate = true;
    } else if (Text_ExpectChars(&p_, u'>', u'=')) {
      op = OP_LT;
      negate = true;
    } else if (Text_ExpectChar(&p_, u'<')) {
      op = OP_LT;
    } else if (Text_ExpectChar(&p_, u'>')) {
      op = OP_GT;
    } else {
      return t;
    }
    Nest nest(*this);
    if (!nest.ok()) return 0;
    const uint32_t r = Relational(t);
    if (!Comparable(t, r)) return 0;
    if (t == kFraction) op = op == OP_GT ? OP_FRACTION_GT : OP_FRACTION_LT;
    InsertOp(at, op);
    if (negate) InsertOp(at, OP_NOT);
    return kNumber;
  }

  template <typename Next, typename Same>
  uint32_t Arithmetic(uint32_t expect, char16_t c1, Op op1, char16_t c2, Op op2, Next next, Same same) {
    const size_t at = out_->Ops.size();
    const uint32_t t = (this->*next)(expect);
    if (!t) return 0;
    Op op;
    if (Text_ExpectChar(&p_, c1))
      op = op1;
    else if (Text_ExpectChar(&p_, c2))
      op = op2;
    else
      return t;
    Nest nest(*this);
    if (!nest.ok()) return 0;
    const uint32_t r = (this->*same)(expect);
    if (!IsNumber(t) || !IsNumber(r)) return 0;
    InsertOp(at, op);
    return t;
  }

  uint32_t Additive(uint32_t expect) {
    return Arithmetic(expect, u'+', OP_ADD, u'-', OP_SUB, &Compiler::Multiplicative, &Compiler::Additive);
  }
  uint32_t Multiplicative(uint32_t expect) {
    return Arithmetic(expect, u'*', OP_MUL, u'/', OP_DIV, &Compiler::Unary, &Compiler::Multiplicative);
  }

  uint32_t Unary(uint32_t expect) {
    if (!Text_ExpectChar(&p_, u'!')) return Primary(expect);
    Nest nest(*this);
    if (!nest.ok()) return 0;
    const size_t at = out_->Ops.size();
    const uint32_t t = Unary(expect);
    if (!IsNumber(t)) return 0;
    InsertOp(at, OP_NOT);
    return kNumber;
  }

  uint32_t Primary(uint32_t expect) {
    if (TooLarge()) return 0;
    Text_SkipSpaces(&p_);
    const char16_t c = *p_;
    if (c == u'(') {
      ++p_;
      // A unit param loaded inside the parentheses scales only the
      // constants after it inside them.
      const uint32_t unit = unit_;
      const uint32_t t = Conditional(expect);
      unit_ = unit;
      return t && Text_ExpectChar(&p_, u')') ? t : 0;
    }
    if (Wcs_IsAsciiLetter(c) || c == u'_') return Word(expect);
    if (expect == kString && c == u'#') return LanguageKey();
    if (c == u'%') return Variable(expect);
    if (expect == kNode && c == u'0' && !Text_IsNameChar(p_[1])) {
      ++p_;
      Emit(OP_NODE, Slot{0});
      return kNode;
    }
    return Constant(expect);
  }

  // A word: a function, a keyword of the target's list, or a path.
  uint32_t Word(uint32_t expect) {
    char16_t word[VALUE_PATH_PART + 1];
    const char16_t* q = p_;
    size_t n = 0;
    while (Text_IsNameChar(*q) && n < VALUE_PATH_PART) word[n++] = *q++;
    word[n] = 0;
    const char16_t* afterWord = q;
    Text_SkipSpaces(&q);
    if (*q == u'(') {
      if (Wcs_AsciiIEqual(word, u"empty") || Wcs_AsciiIEqual(word, u"valid")) {
        p_ = q + 1;
        return EmptyOrValid(Wcs_AsciiIEqual(word, u"empty"));
      }
      if (Wcs_AsciiIEqual(word, u"available")) {
        p_ = q + 1;
        return Available();
      }
      if (Wcs_AsciiIEqual(word, u"enabled")) {
        p_ = q + 1;
        return Enabled();
      }
    }
    if (info_.Keywords && !Text_IsNameChar(*afterWord) && *afterWord != u'.') {
      const int index = Wcs_ListIndex(word, info_.Keywords);
      if (index >= 0) {
        p_ = afterWord;
        EmitNumber(index, false);
        return kNumber;
      }
    }
    return Path(expect);
  }

  bool ParamPath(ParamRef* ref, ParamInfo* param) {
    ParamTextInfo any = info_;
    return Value_ResolveParamRef(ref, param, &any, &p_);
  }

  uint32_t Path(uint32_t expect) {
    if (expect == kNode) {
      Node* node = nullptr;
      if (Value_ResolveNodeRef(&node, &info_, &p_)) {
        Emit(OP_NODE, NodeSlot(node));
        return kNode;
      }
    }
    ParamRef ref{};
    ParamInfo param{};
    if (!ParamPath(&ref, &param)) return 0;
    if (expect == kParamRef) {
      Emit(OP_PARAM_REF, NodeSlot(ref.Node_), ref.Id);
      return kParamRef;
    }
    uint32_t op, t = kNumber;
    switch (Type_Code(param.TypeWord)) {
      case TYPE_BOOL: case TYPE_BIT:
        op = OP_LOAD_BOOL;
        break;
      case TYPE_INT: case 34: case TYPE_FIXED:
        if (expect == kString) {
          op = OP_LOAD_INT_TEXT;
          t = kString;
        } else {
          op = OP_LOAD_INT;
        }
        if (Type_Code(param.TypeWord) == TYPE_INT && UnitOf(param.TypeWord)) unit_ = UnitOf(param.TypeWord);
        break;
      case TYPE_FRACTION:
        op = OP_LOAD_FRACTION;
        t = kFraction;
        break;
      case TYPE_STRING:
        op = OP_LOAD_STRING;
        t = kString;
        break;
      case TYPE_RGB:
        op = OP_LOAD_COLOR;
        break;
      case TYPE_FOURCC:
        op = OP_LOAD_FOURCC;
        break;
      case TYPE_NODE: case TYPE_NODE_REF:
        // A binding reading its own target would only feed itself.
        if (ref.Node_ == target_.Node_ && ref.Id == target_.Id) return 0;
        op = OP_LOAD_NODE;
        t = expect == kNode ? kNode : kNumber;
        break;
      default:
        return 0;
    }
    Emit(Subscribable(op, OP_SUBSCRIBED, param.TypeWord), NodeSlot(ref.Node_), ref.Id);
    return t;
  }

  uint32_t EmptyOrValid(bool empty) {
    ParamRef ref{};
    ParamInfo param{};
    if (!ParamPath(&ref, &param) || !Text_ExpectChar(&p_, u')')) return 0;
    Emit(Subscribable(empty ? OP_EMPTY : OP_VALID, 1, param.TypeWord), NodeSlot(ref.Node_), ref.Id, param.TypeWord);
    return kNumber;
  }

  uint32_t Available() {
    ParamRef ref{};
    ParamInfo param{};
    if (!ParamPath(&ref, &param) || !Text_ExpectChar(&p_, u')')) return 0;
    if (!(param.TypeWord & TFLAG_CHOICES)) {
      EmitNumber(1, false);
      return kNumber;
    }
    Emit(Subscribable(OP_LOAD_BOOL, OP_SUBSCRIBED, param.TypeWord), NodeSlot(ref.Node_), ref.Id | PARAM_HAS_CHOICES);
    return kNumber;
  }

  uint32_t Enabled() {
    ParamTextInfo anyNode = info_;
    anyNode.ClassFilter = 0;
    Node* node = nullptr;
    if (Value_ResolveNodeRef(&node, &anyNode, &p_)) {
      const uint32_t id = Node_FindParam(node, u"enabled");
      ParamInfo param{};
      const uint32_t type = id && Node_GetParamInfo(node, id, &param) ? Type_Code(param.TypeWord) : TYPE_NONE;
      if (type == TYPE_BOOL || type == TYPE_BIT) {
        Emit(Subscribable(OP_LOAD_BOOL, OP_SUBSCRIBED, param.TypeWord), NodeSlot(node), id);
      } else {
        EmitNumber(1, false);
      }
    } else {
      // A path that names no node: passed over, and the answer is 0.
      Text_SkipSpaces(&p_);
      while (Text_IsNameChar(*p_) || *p_ == u'.') ++p_;
      EmitNumber(0, false);
    }
    return Text_ExpectChar(&p_, u')') ? kNumber : 0;
  }

  // "#", a class FOURCC and a hexadecimal number: a language text.
  uint32_t LanguageKey() {
    if (Wcs_Len(p_) < 9 || !info_.Ctx) return 0;
    const FourCC group = Str_ToFourCC(p_ + 1, false);
    const char16_t* q = p_ + 5;
    uint32_t number = 0;
    for (int d; (d = Wcs_HexDigitValue(*q)) >= 0; ++q) number = number << 4 | static_cast<uint32_t>(d);
    p_ = q;
    Emit(OP_LANG_TEXT, static_cast<Slot>(reinterpret_cast<uintptr_t>(info_.Ctx)), group, number);
    return kString;
  }

  // "%" and a name: the resolver's text, with any ".name" written after the
  // variable, compiled in place as a complete conditional.
  uint32_t Variable(uint32_t expect) {
    ++p_;
    const char16_t* name = p_;
    while (Text_IsNameChar(*p_)) ++p_;
    const size_t length = static_cast<size_t>(p_ - name);
    if (!length || !scope_.Resolver) return 0;
    char16_t value[kVariableChars] = {};
    if (!scope_.Resolver(scope_.ResolverData, name, length, value, kVariableChars)) return 0;
    value[kVariableChars - 1] = 0;
    std::u16string text = value;
    if (*p_ == u'.') {
      const char16_t* rest = p_;
      while (Text_IsNameChar(*p_) || *p_ == u'.') ++p_;
      text.append(rest, static_cast<size_t>(p_ - rest));
    }
    if (expansions_ >= kMaxExpansions) return 0;
    ++expansions_;
    const char16_t* resume = p_;
    p_ = text.c_str();
    uint32_t t = Conditional(expect);
    if (t && !AtEnd()) t = 0;
    p_ = resume;
    --expansions_;
    return t;
  }

  uint32_t Constant(uint32_t expect) {
    const char16_t* q = p_;
    if (*q == u'#') {
      size_t digits = 0;
      while (Wcs_HexDigitValue(q[1 + digits]) >= 0) ++digits;
      uint32_t colour = 0;
      if ((digits != 6 && digits != 8) || !Text_ReadColor(&p_, &colour)) return 0;
      EmitNumber(static_cast<int32_t>(colour), false);
      return kNumber;
    }
    if (*q == u'\'') {
      FourCC fourcc = 0;
      if (!Text_ReadQuotedFourCC(&p_, &fourcc)) return 0;
      EmitNumber(static_cast<int32_t>(fourcc), false);
      return kNumber;
    }
    // An integer (hexadecimal or decimal) is a fraction over 1.
    Fraction value{0, 1};
    if (!Text_ReadHexNumber(&q, &value.Num) && !Text_ReadDecimal(&q, &value)) return 0;
    p_ = q;
    if (expect == kFixed) {
      EmitNumber(ToFixed(value), false);
      return kFixed;
    }
    if (expect == kFraction) {
      // "16:9": an integer over a denominator.
      if (value.Den == 1 && Text_ExpectChar(&p_, u':')) {
        Fraction den{};
        if (!Text_ReadDecimal(&p_, &den) || den.Den != 1) return 0;
        value.Den = den.Num;
      }
      Emit(OP_FRACTION_CONST, static_cast<Slot>(static_cast<uint32_t>(value.Num)),
           static_cast<Slot>(static_cast<uint32_t>(value.Den)));
      return kFraction;
    }
    EmitNumber(value.Den ? value.Num / value.Den : 0, true);
    return kNumber;
  }

  const SkinScope& scope_;
  ParamTextInfo info_;  // the keywords and class filter of the current target
  Compiled* out_;
  const char16_t* p_;
  int depth_ = 0;
  int expansions_ = 0;
  uint32_t unit_ = 0;   // display format whose scale applies to constants (12, 13 or 0)
  ParamRef target_{};
};

}  // namespace

bool Compile_Binding(const SkinScope& scope, Node* node, const ParamInfo& param, const char16_t* text, Compiled* out) {
  out->Ops.clear();
  out->Subscribed = false;
  Compiler compiler(scope, out, text);
  return compiler.Binding(node, param);
}

bool Compile_Script(const SkinScope& scope, const char16_t* text, Compiled* out) {
  out->Ops.clear();
  out->Subscribed = false;
  Compiler compiler(scope, out, text);
  return compiler.Script();
}

}  // namespace skinexpr
