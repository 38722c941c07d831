// The first bytes of a file, as the player reads them before it chooses a
// reader (at most 6144), rated by every format class's probe expression:
// one class is registered per expression of the program's format classes,
// and each class's probe text is evaluated through the Context's probe hook
// as Class_RateForMedia does. Every rating must be the expression's true or
// false value. The bytes sit in a block of their own size, so a read past
// them is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/graph/probe.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "tests/engine/graph/probe_classes.h"

namespace {

constexpr size_t kProbeBytes = 6144;
constexpr FourCC kBase = FOURCC("FZMB");

FourCC ClassId(size_t i) {
  return FourCCFromChars('F', 'Z', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26));
}

Context* Rated() {
  static Context ctx{};
  static std::vector<MetaEntry> block;
  if (block.empty()) {
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    Probe_Install(&ctx);
    block = {MetaClass(kBase), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true)};
    const size_t n = CountOf(probe_classes::kClasses);
    for (size_t i = 0; i < n; ++i) {
      block.push_back(MetaClass(ClassId(i)));
      block.push_back(MetaText(CTEXT_PROBE, probe_classes::kClasses[i].Expression));
      block.push_back(MetaEnd(kBase, i + 1 < n));
    }
    Class_Register(&ctx, block.data(), nullptr);
  }
  return &ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Context* ctx = Rated();
  const size_t n = size < kProbeBytes ? size : kProbeBytes;
  std::vector<uint8_t> bytes(data, data + n);
  for (size_t i = 0; i < CountOf(probe_classes::kClasses); ++i) {
    const char16_t* probe = Class_GetText(Class_Find(ctx, ClassId(i)), CTEXT_PROBE);
    const int32_t rating = ctx->ProbeEval(ctx, probe, bytes.data(), bytes.size());
    const auto& c = probe_classes::kClasses[i];
    if (rating != c.Yes && rating != c.No) __builtin_trap();
  }
  return 0;
}
