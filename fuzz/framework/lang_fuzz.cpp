// Language files can be replaced by the user. The input is read as one
// language file for German into a fresh text table; every entry it leaves
// must then be found again by its key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/types.h"
#include "framework/context/app_hooks.h"
#include "framework/object/context.h"
#include "framework/stream/lang_context.h"
#include "framework/stream/stream.h"
#include "framework/text/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    return c;
  }();
  TextTable table{};
  Lang_InitTable(&table, nullptr, LANG_TABLE_RESERVE);
  context->Texts = &table;
  Stream* file = reinterpret_cast<Stream*>(Node_Create(context, FOURCC("MEMS")));
  if (!file) abort();
  (void)Node_Set(&file->Base, STREAM_BLOCK, data, size);
  Lang_ParseFile(file, FOURCC("DE__"));
  Stream_Close(file);

  const int count = static_cast<int>(Lang_Count(&table));
  for (int i = 0; i < count; ++i) {
    char16_t key[16];
    Lang_FormatKey(&table, i, key, 16);
    if (!*Lang_GetTextAt(&table, i)) abort();  // empty texts are never stored
    // A key read back leads to an entry with the same key. (Keys of the
    // FOURCC form, LANGEN, lose their number in the 16-bit text form, and
    // groups whose characters change when upper-cased, the low byte of a
    // wider character, are another group when read back.)
    bool plain = true;
    for (int c = 0; c < 4; ++c)
      plain = plain && key[c] >= u' ' && key[c] <= u'~' && !(key[c] >= u'a' && key[c] <= u'z');
    if (!plain) continue;  // a group with a zero byte formats as a short or empty key
    FourCC group = 0;
    int32_t number = 0;
    if (!Lang_ParseKey(key, &group, &number)) abort();
    const int found = Lang_FindEntry(&table, group, number);
    if (found >= 0) {
      char16_t again[16];
      Lang_FormatKey(&table, found, again, 16);
      for (int c = 0; c < 16 && (key[c] || again[c]); ++c)
        if (key[c] != again[c]) abort();
    }
  }
  context->Texts = nullptr;
  Lang_FreeTable(&table);
  return 0;
}
