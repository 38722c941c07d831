// Shared by the stream implementation files.
#pragma once

#include "framework/context.h"
#include "framework/format.h"

namespace stream_detail {

// Stores a byte count where the caller asked for one (the pointer may be
// NULL).
inline void SetCount(size_t* out, size_t value) {
  if (out) *out = value;
}

// Reports an error text of group 'ERR_' (its arguments formatted by the
// text) through the Context's error hook, when one is installed.
template <typename... A>
void ReportError(const void* anyNode, ErrorCode code, A... args) {
  Context* context = Context_Of(anyNode);
  if (!context->ErrorHook) return;
  const FmtArg items[] = {Fmt_MakeArg(args)...};
  context->ErrorHook(context, nullptr, FOURCC("ERR_"), code, FmtArgs{items, sizeof...(A)});
}

}  // namespace stream_detail
