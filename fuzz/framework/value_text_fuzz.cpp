// Parameter values read from outside text: config.xml attributes, skin
// attribute values, hot-key names and dotted references. Every type is
// read from the input, with a small node tree and the framework's
// singletons to resolve references against, then written back as text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/object/context.h"
#include "framework/object/hotkey.h"
#include "framework/object/namemap.h"
#include "framework/object/param_ref.h"
#include "framework/object/tree.h"
#include "framework/object/value_text.h"

namespace {

// Two nodes share the name "a", one directly under the root and one inside an unnamed child, so a
// name can match at either depth. The context must be initialised before nodes are created from
// it.
struct World {
  Context ctx{};
  TreeNode* root;
  Array names;
  World() {
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    root = reinterpret_cast<TreeNode*>(Node_Create(&ctx, FOURCC("TREE")));
    TreeNode* box = Tree_CreateChild(root, nullptr, FOURCC("TREE"), nullptr);
    Tree_CreateChild(box, u"a", FOURCC("TREE"), nullptr);
    Tree_CreateChild(root, u"a", FOURCC("TREE"), nullptr);
    Array_InitOn(&names, nullptr);
    Array_AddName(&names, &root->Base, u"Root");
    Array_AddName(&names, &ctx.Base.Base, u"Ctx");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by every later input.
  static World* world = new World();
  if (size < 1) return 0;
  // Byte 0 holds options and the rest is text; the last element stays zero. Six bytes give two
  // units and the terminator.
  std::vector<char16_t> text((size - 1) / 2 + 1, 0);
  for (size_t i = 0; i + 1 < text.size(); ++i) text[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  const char16_t* t = text.data();

  // This relies on the root's first child having a child of its own.
  ParamTextInfo info{&world->ctx, &world->root->FirstChild->FirstChild->Base, 0x18000, -0x8000, 0,
                     data[0] & 1 ? u"off,on" : nullptr, data[0] & 2 ? &world->names : nullptr};
  // Bits 2 to 6, so bit 6 also counts here: display output below comes only with formats 16 to 31.
  const uint32_t format = (data[0] >> 2) & 0x1f;
  alignas(8) uint8_t value[520];
  char16_t out[MAXPATH];
  for (uint32_t type = 0; type < TYPE_COUNT; ++type) {
    const uint32_t typeWord = Type_WithFormat(type, format);
    // Bit 7 narrows the room from the whole buffer to the type's own size.
    const size_t room = data[0] & 0x80 ? Param_TypeSize(type) : sizeof(value);
    // The buffer is not cleared between types, so only a successful parse is written back.
    if (Value_FromText(value, room, typeWord, &info, t))
      Value_ToText(out, MAXPATH, value, room, typeWord | (data[0] & 0x40 ? TFLAG_DISPLAY : 0));
  }
  Hotkey_ParseName(t);
  Guid guid;
  Str_ToGuid(t, &guid);
  Fraction f;
  Str_ToFraction(t, &f, true);
  Str_ToTicks(t);
  Str_ToHex64(t);
  // The room runs from 1 to MAXPATH, never zero and never beyond the buffer.
  Url_Encode(nullptr, out, 1 + data[0] % MAXPATH, t);
  Str_UnderlineToSpace(out, 1 + data[0] % MAXPATH, t);
  ParamInfo param;
  Value_ParamId(&world->ctx.Base.Base, t, &param);
  return 0;
}
