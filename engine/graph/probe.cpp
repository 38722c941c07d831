#include "engine/graph/probe.h"

#include <climits>

#include "framework/object/context.h"
#include "framework/text/text_cursor.h"
#include "platform/os/text.h"

namespace {

// How far past the end of the bytes the cursor may go: length stays a
// 32-bit value.
constexpr int64_t kMaxBeyondEnd = INT32_MAX;

int64_t Remaining(const ProbeData* d) { return d->Length - d->Pos; }

void MoveTo(ProbeData* d, int64_t pos) {
  if (pos < 0) pos = 0;
  if (pos > d->Length + kMaxBeyondEnd) pos = d->Length + kMaxBeyondEnd;
  d->Pos = pos;
}

int32_t Truth(bool b) { return b ? 1 : 0; }

// An unsigned value of size bytes at offset off from the cursor, 0 unless
// all of them lie inside the bytes.
uint32_t ReadAt(const ProbeData* d, int64_t off, int size, bool bigEndian) {
  if (d->Skipping || off < 0 || off + size > Remaining(d)) return 0;
  const uint8_t* p = d->Bytes + d->Pos + off;
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
  return v;
}

// The remaining bytes, empty when there are none.
struct Span {
  const uint8_t* Begin;
  const uint8_t* End;
};
Span Rest(const ProbeData* d) {
  if (d->Skipping || Remaining(d) <= 0) return {nullptr, nullptr};
  return {d->Bytes + d->Pos, d->Bytes + d->Length};
}

int32_t AllText(const ProbeData* d) {
  const Span s = Rest(d);
  for (const uint8_t* p = s.Begin; p != s.End; ++p)
    if (*p < 32 && *p != 9 && *p != 10 && *p != 13 && *p != 26) return 0;
  return d->Skipping ? 0 : 1;
}

int32_t LineFeeds(const ProbeData* d) {
  int32_t n = 0;
  const Span s = Rest(d);
  for (const uint8_t* p = s.Begin; p != s.End; ++p) n += *p == 10;
  return n;
}

int32_t Blank(const ProbeData* d) {
  const Span s = Rest(d);
  return Truth(s.Begin != s.End && (*s.Begin == 32 || *s.Begin == 10 || *s.Begin == 13));
}

// The characters up to the closing quote (or the end of the expression),
// after the opening quote; the cursor moves past the closing quote.
struct Quoted {
  const char16_t* Begin;
  const char16_t* End;
};
Quoted ReadQuoted(const char16_t** e) {
  const char16_t* p = *e;
  Quoted q{p, p};
  while (*p && *p != u'\'') ++p;
  q.End = p;
  *e = *p ? p + 1 : p;
  return q;
}

int32_t QuotedFourCC(const Quoted& q) {
  uint32_t v = 0;
  const char16_t* c = q.Begin;
  for (int i = 0; i < 4; ++i) {
    const uint32_t ch = c != q.End ? static_cast<uint8_t>(*c++) : static_cast<uint8_t>('_');
    v |= ch << (8 * i);
  }
  return static_cast<int32_t>(v);
}

// stri: the remaining bytes start with the quoted text, both sides upper-cased.
int32_t StartsWith(const ProbeData* d, const Quoted& q) {
  if (d->Skipping) return 0;
  const int64_t n = q.End - q.Begin;
  if (n > Remaining(d)) return 0;
  const uint8_t* p = d->Bytes + d->Pos;
  for (int64_t i = 0; i < n; ++i)
    if (PlatText_ToUpper(static_cast<char16_t>(p[i])) != PlatText_ToUpper(q.Begin[i])) return 0;
  return 1;
}

// Consumes a term without evaluating it.
void Skip(const char16_t** e, ProbeData* d) {
  const bool was = d->Skipping;
  d->Skipping = true;
  Probe_Eval(e, d);
  d->Skipping = was;
}

// The second operand of a two-argument function, then its ')'; 0 when the
// list ended after the first.
int32_t SecondOperand(const char16_t** e, ProbeData* d) {
  if (!Text_ExpectComma(e)) return 0;
  const int32_t b = Probe_Eval(e, d);
  Text_ExpectClose(e);
  return b;
}

enum class ListOp { kAdd, kOr, kAnd };

// True when the term at the expression cursor is a `scan`: it puts the data
// cursor back where it found it, so its only effect is its value.
bool AtScan(const char16_t* e) {
  Text_SkipSpaces(&e);
  return Text_Scan(&e, u"scan (");
}

// Every argument, in order, up to the closing ')'. Once `or` has a true
// argument or `and` a false one, the answer is fixed: a `scan` after that
// is only consumed (a text format's scan over the whole probe would
// otherwise run on every binary file); other terms still run, since their
// cursor moves are seen by the arguments after them.
int32_t EvalList(const char16_t** e, ProbeData* d, ListOp op) {
  uint32_t sum = 0;
  bool any = false, all = true;
  do {
    const bool decided = (op == ListOp::kOr && any) || (op == ListOp::kAnd && !all);
    if (decided && !d->Skipping && AtScan(*e)) {
      Skip(e, d);
      continue;
    }
    const int32_t v = Probe_Eval(e, d);
    sum += static_cast<uint32_t>(v);
    any = any || v != 0;
    all = all && v != 0;
  } while (Text_ExpectComma(e));
  if (d->Skipping) return 0;
  switch (op) {
    case ListOp::kAdd: return static_cast<int32_t>(sum);
    case ListOp::kOr: return Truth(any);
    case ListOp::kAnd: return Truth(all);
  }
  return 0;
}

enum class TermKind { kFwdScan, kScan, kFwd, kRead, kText, kLines, kSpace, kLength, kStri, kBinary, kAdd, kOr, kAnd };

// A named term: its pattern (lower case, matched ignoring case), and for
// reads their size and byte order, for two-operand functions their result.
struct NamedTerm {
  const char16_t* Pattern;
  TermKind Kind;
  int Size = 0;
  bool BigEndian = false;
  int32_t (*Apply)(int32_t a, int32_t b) = nullptr;
};
constexpr NamedTerm kNamedTerms[] = {
    {u"fwdscan (", TermKind::kFwdScan},
    {u"scan (", TermKind::kScan},
    {u"fwd", TermKind::kFwd},
    {u"byte", TermKind::kRead, 1, false},
    {u"le32", TermKind::kRead, 4, false},
    {u"be32", TermKind::kRead, 4, true},
    {u"le16", TermKind::kRead, 2, false},
    {u"be16", TermKind::kRead, 2, true},
    {u"text", TermKind::kText},
    {u"lines", TermKind::kLines},
    {u"space", TermKind::kSpace},
    {u"length", TermKind::kLength},
    {u"stri (", TermKind::kStri},
    {u"gt (", TermKind::kBinary, 0, false, [](int32_t a, int32_t b) { return Truth(a > b); }},
    {u"eq (", TermKind::kBinary, 0, false, [](int32_t a, int32_t b) { return Truth(a == b); }},
    {u"ne (", TermKind::kBinary, 0, false, [](int32_t a, int32_t b) { return Truth(a != b); }},
    {u"mask (", TermKind::kBinary, 0, false, [](int32_t a, int32_t b) { return a & b; }},
    {u"add (", TermKind::kAdd},
    {u"or (", TermKind::kOr},
    {u"and (", TermKind::kAnd},
};

int ProbeHook(Context*, const char16_t* expression, const uint8_t* data, size_t length) {
  return Probe_Match(data, length, expression);
}

}  // namespace

int32_t Probe_Group(const char16_t** e, ProbeData* d) {
  if (!Text_ExpectChar(e, u'(')) return 0;
  const int32_t v = Probe_Eval(e, d);
  Text_ExpectClose(e);
  return v;
}

int32_t Probe_Scan(const char16_t** e, ProbeData* d, bool forward) {
  const int64_t start = d->Pos;
  const int32_t limit = Probe_Eval(e, d);
  Text_ExpectComma(e);
  const int64_t remaining = Remaining(d);
  // At most limit positions are tested; with none, the arguments are only
  // consumed.
  const int64_t stopAt = remaining - limit > 0 ? remaining - limit : 0;
  const bool tests = !d->Skipping && limit > 0 && remaining > 0;
  int decision = -1;  // 1 match, 0 aborted
  int64_t matchPos = start;

  if (tests) {
    const char16_t* cond = *e;
    const char16_t* afterStep = cond;
    while (decision < 0 && Remaining(d) > stopAt) {
      *e = cond;
      const int64_t roundPos = d->Pos;
      if (Probe_Eval(e, d)) {
        decision = 1;
        matchPos = d->Pos;
      }
      Text_ExpectComma(e);
      if (Probe_Eval(e, d) && decision < 0) decision = 0;
      Text_ExpectComma(e);
      Probe_Eval(e, d);
      afterStep = *e;
      // A step that did not move forward would test the same bytes again
      // (or walk back): the scan ends undecided.
      if (decision < 0 && d->Pos <= roundPos) break;
    }
    *e = afterStep;
  } else {
    Skip(e, d);
    Text_ExpectComma(e);
    Skip(e, d);
    Text_ExpectComma(e);
    Skip(e, d);
  }

  d->Pos = start;
  int32_t skip = 0;
  if (forward && Text_ExpectComma(e)) {
    if (tests)
      skip = Probe_Eval(e, d);
    else
      Skip(e, d);
  }
  int32_t fallback = 0;
  if (Text_ExpectComma(e)) {
    fallback = Probe_Eval(e, d);
    Text_ExpectClose(e);
  }
  d->Pos = start;
  if (d->Skipping) return 0;
  if (forward && decision == 1) MoveTo(d, matchPos + skip);
  return decision >= 0 ? decision : fallback;
}

int32_t Probe_Eval(const char16_t** e, ProbeData* d) {
  // Named terms in the order they are recognised; only the names that begin
  // with the next letter are tried.
  const char16_t* next = *e;
  Text_SkipSpaces(&next);
  const char16_t letter = *next >= u'A' && *next <= u'Z' ? static_cast<char16_t>(*next + 0x20) : *next;
  for (const NamedTerm& t : kNamedTerms) {
    if (t.Pattern[0] != letter || !Text_Scan(e, t.Pattern)) continue;
    switch (t.Kind) {
      case TermKind::kFwdScan: return Probe_Scan(e, d, true);
      case TermKind::kScan: return Probe_Scan(e, d, false);
      case TermKind::kFwd: {
        int32_t n = 1;
        if (Text_ExpectChar(e, u'(')) {
          n = Probe_Eval(e, d);
          Text_ExpectClose(e);
        }
        if (d->Skipping) return 0;
        MoveTo(d, d->Pos + n);
        return n;
      }
      case TermKind::kRead: {
        const int32_t off = Probe_Group(e, d);
        return static_cast<int32_t>(ReadAt(d, off, t.Size, t.BigEndian));
      }
      case TermKind::kText: return AllText(d);
      case TermKind::kLines: return LineFeeds(d);
      case TermKind::kSpace: return Blank(d);
      case TermKind::kLength: return d->Skipping ? 0 : static_cast<int32_t>(Remaining(d));
      case TermKind::kStri: {
        int32_t v = 0;
        if (Text_ExpectChar(e, u'\'')) v = StartsWith(d, ReadQuoted(e));
        Text_ExpectClose(e);
        return v;
      }
      case TermKind::kBinary: {
        const int32_t a = Probe_Eval(e, d);
        const int32_t b = SecondOperand(e, d);
        return d->Skipping ? 0 : t.Apply(a, b);
      }
      case TermKind::kAdd: return EvalList(e, d, ListOp::kAdd);
      case TermKind::kOr: return EvalList(e, d, ListOp::kOr);
      case TermKind::kAnd: return EvalList(e, d, ListOp::kAnd);
    }
  }
  if (Text_ExpectChar(e, u'!')) {
    const int32_t v = Probe_Eval(e, d);
    return d->Skipping ? 0 : Truth(v == 0);
  }
  if (Text_ExpectChar(e, u'~')) {
    const int32_t v = Probe_Eval(e, d);
    return d->Skipping ? 0 : ~v;
  }
  if (Text_ExpectChar(e, u'\'')) {
    const Quoted q = ReadQuoted(e);
    return d->Skipping ? 0 : QuotedFourCC(q);
  }
  int32_t number = 0;
  if (Text_ReadHexNumber(e, &number) || Text_ReadInt(e, &number)) return d->Skipping ? 0 : number;
  return 0;
}

int32_t Probe_Match(const uint8_t* data, size_t length, const char16_t* expression) {
  if (!expression || !*expression) return 0;
  ProbeData d{data, data ? static_cast<int64_t>(length > INT32_MAX ? INT32_MAX : length) : 0, 0, false};
  const char16_t* e = expression;
  const int32_t value = Probe_Eval(&e, &d);
  int32_t yes = 100;
  int32_t no;
  if (Text_Scan(&e, u" = %d", &yes)) {
    no = static_cast<int32_t>(0u - static_cast<uint32_t>(yes));
    Text_Scan(&e, u" : %d", &no);
  } else {
    no = -yes;
  }
  return value ? yes : no;
}

void Probe_Install(Context* context) { context->ProbeEval = ProbeHook; }
