// Probe expressions: the small prefix language of a format class's probe
// text (class text 3) that looks at the first bytes of a file and yields a
// rating, which Class_RateForMedia adds to the class's content-type and
// extension rating. Example:
//   and(eq(le32(8),'WAVE'),or(eq(le32,'RIFF'),eq(le32,'RMP3')))=200
// rates 200 for a RIFF WAVE file and -200 for anything else.
//
// Terms (names matched by Text_Scan, so blanks may come before "("):
//   scan(limit, cond, abort, step[, default])       tests cond at up to limit
//   fwdscan(limit, cond, abort, step, skip[, default])  positions: 1 on a
//       match, 0 when abort comes first, else default (0); step moves the
//       data cursor each round. scan puts the cursor back afterwards;
//       fwdscan leaves it skip bytes after the match. A round whose step did
//       not move the cursor forward ends the scan with its default, so every
//       scan ends within the bytes it was given.
//   fwd, fwd(n)             moves the data cursor n (1) bytes; value n. It
//                           never moves before the start of the bytes.
//   byte(pos) le32(off) be32(off) le16(off) be16(off)
//                           values at the cursor + pos / off; 0 outside the
//                           bytes (the offset defaults to 0)
//   text    1 when every remaining byte is 9, 10, 13, 26 or 32..255
//   lines   the number of line feeds among the remaining bytes
//   space   1 when the byte at the cursor is a space, CR or LF
//   length  bytes remaining after the cursor (negative beyond the end)
//   stri('txt')  1 when the remaining bytes start with txt, case ignored
//   gt(a,b) eq(a,b) ne(a,b) mask(a,b)   a > b, a = b, a != b, a AND b
//   add(a,...) or(a,...) and(a,...)     every argument evaluated in order
//   !x ~x   logical not, bitwise complement
//   'abcd'  a FOURCC (missing characters '_'); 0x1F, -12: numbers
// Anything else is 0 and consumes nothing. Values are signed 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

struct Context;

// The data cursor: position Pos in Length bytes. Pos runs from 0 up to
// Length + INT32_MAX; every read is checked against the bytes themselves.
// Skipping: terms are consumed without being evaluated (no reads, no
// moves, value 0).
struct ProbeData {
  const uint8_t* Bytes;
  int64_t Length;
  int64_t Pos;
  bool Skipping;
};

// The rating of data (length bytes) by expression: empty, 0; otherwise the
// expression is evaluated from the start of the data and " = N" then
// " : M" may follow it: N when it is true (100 without "="), else M (-N
// without ":").
int32_t Probe_Match(const uint8_t* data, size_t length, const char16_t* expression);
// Evaluates one term at *expression, moving past it.
int32_t Probe_Eval(const char16_t** expression, ProbeData* data);
// "(" term ")"; without "(": 0 and nothing consumed.
int32_t Probe_Group(const char16_t** expression, ProbeData* data);
// The arguments of scan (forward false) or fwdscan, after "scan (".
int32_t Probe_Scan(const char16_t** expression, ProbeData* data, bool forward);

// Makes Probe_Match the Context's probe hook, through which class ratings
// for media (Class_RateForMedia) read probe expressions.
void Probe_Install(Context* context);
