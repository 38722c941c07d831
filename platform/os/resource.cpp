/*
 * Looks up embedded resources by a linear scan of one table, either the program's own or the
 * replacement set through PlatResource_Replace.
 */
#include "platform/os/resource.h"

#include <atomic>

// The program's table, generated from resources/ by the build.
extern const PlatResourceTable g_PlatProgramResources;

namespace {

std::atomic<const PlatResourceTable*> g_replacement{nullptr};

// Maps both strings to one form, so "skins\A.cps" finds "skins/a.cps".
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  return c == u'\\' ? u'/' : c;
}

bool TypeEquals(const char* name, const char16_t* type) {
  for (; *name && *type; ++name, ++type)
    if (Fold(static_cast<unsigned char>(*name)) != Fold(*type)) return false;
  // The loop stops at the shorter string's end; both must end there, or "lang" would match
  // "lang.zip".
  return !*name && !*type;
}

}  // namespace

const PlatResource* PlatResource_Find(const char16_t* type, uint32_t id) {
  if (!type || !*type) return nullptr;
  const PlatResourceTable* table = g_replacement.load(std::memory_order_acquire);
  if (!table) table = &g_PlatProgramResources;
  for (size_t i = 0; i < table->Count; ++i) {
    const PlatResource* r = table->Items[i];
    if (r->Id == id && TypeEquals(r->Type, type)) return r;
  }
  return nullptr;
}

void PlatResource_Replace(const PlatResourceTable* table) { g_replacement.store(table, std::memory_order_release); }
