// Skin expressions from outside text. The input is an options byte, then
// UTF-16LE text whose lines are compiled against a small gadget tree of
// notifying params: as a binding of an int, a string, a fraction and a node
// param, as a script, and evaluated without a node. The tree is then
// attached (bindings subscribe and run), its params notify, the scripts
// run, a copy is made and attached, everything is detached and released.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/hotkey.h"
#include "framework/text/wcs.h"
#include "ui/gadget/gadget.h"
#include "ui/skin/expr.h"
#include "ui/gadget/window_base.h"

namespace {

// Base has to stay the first member: AddValues casts the created Gadget straight to Values.
struct Values {
  Gadget Base;
  int32_t A, B, Out, Flag;
  Fraction F;
  char16_t S[32];
  Node* Target;
};

// The ids count up from 0x200, so kB is 0x201 and kScript 0x207.
enum : uint32_t { kA = 0x200, kB, kOut, kFlag, kF, kS, kTarget, kScript };

// Expands to the name, type and storage entries of one param. MetaType keeps the flags and display
// format given in type, while the storage entry gets only Type_Code(type).
#define VALUE_PARAM(id, name, type, member) \
  MetaName(id, name), MetaType(id, type), META_STORE(id, Type_Code(type), Values, member)

// Two classes in one table, each block closed by its own MetaEnd. Out and Target carry neither
// TFLAG_NOTIFIES nor POPT_NOTIFY, unlike A, B, Flag, F and S.
const MetaEntry kClasses[] = {
    MetaClass(FOURCC("FVAL")),
    MetaSize<Values>(),
    VALUE_PARAM(kA, u"A", TYPE_INT | TFLAG_NOTIFIES, A),
    MetaOptions(kA, POPT_NOTIFY),
    VALUE_PARAM(kB, u"B", Type_WithFormat(TYPE_INT | TFLAG_NOTIFIES, DISPLAY_XLENGTH), B),
    MetaOptions(kB, POPT_NOTIFY),
    VALUE_PARAM(kOut, u"Out", TYPE_INT, Out),
    VALUE_PARAM(kFlag, u"Flag", TYPE_BOOL | TFLAG_NOTIFIES, Flag),
    MetaOptions(kFlag, POPT_NOTIFY),
    VALUE_PARAM(kF, u"F", TYPE_FRACTION | TFLAG_NOTIFIES, F),
    MetaOptions(kF, POPT_NOTIFY),
    MetaStringSize(kS, sizeof(Values::S)),
    VALUE_PARAM(kS, u"S", TYPE_STRING | TFLAG_NOTIFIES, S),
    MetaOptions(kS, POPT_NOTIFY),
    VALUE_PARAM(kTarget, u"Target", TYPE_NODE, Target),
    MetaName(kScript, u"Script"),
    MetaType(kScript, TYPE_EXPR),
    MetaGet<SkinExpr_GetScriptParam>(kScript),
    MetaStoreValue(kScript, TYPE_EXPR),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("FWIN")),
    MetaSize<WindowBase>(),
    MetaVmtSize<WindowBaseVmt>(),
    MetaEnd(FOURCC("UIGD")),
};

#undef VALUE_PARAM

// "%a" to "%d" name lines of the input; "%x" names itself.
std::vector<std::u16string> g_lines;

bool Resolve(void*, const char16_t* name, size_t length, char16_t* out, size_t size) {
  if (length != 1) return false;
  // The replacement contains "%x" again, so expanding it never comes to an end by itself.
  if (name[0] == u'x') {
    Wcs_Copy(out, size, u"%x+1");
    return true;
  }
  // A character below 'a' wraps to a huge index, so the one check below rejects both sides: 'A'
  // gives -32 before the cast, 'e' gives 4. The fifth line therefore has no name.
  const size_t i = static_cast<size_t>(name[0] - u'a');
  if (i >= g_lines.size() || i > 3) return false;
  Wcs_Copy(out, size, g_lines[i].c_str());
  return true;
}

// Built once and kept for all runs. The expression type is registered before kClasses, whose
// Script param is a TYPE_EXPR, and the gadget class before the classes that name UIGD.
struct World {
  Context ctx{};
  World() {
    SkinExpr_InstallHooks();
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    SkinExpr_RegisterType(&ctx);
    Class_Register(&ctx, g_GadgetClass, nullptr);
    Class_Register(&ctx, kClasses, nullptr);
  }
};

Values* AddValues(Context* ctx, Gadget* parent, const char16_t* name) {
  auto* v = reinterpret_cast<Values*>(Gadget_CreateChild(ctx, parent, name, FOURCC("FVAL")));
  if (v) {
    v->A = 3;
    v->B = 7;
    v->Flag = 1;
    v->F = {16, 9};
    Wcs_Copy(v->S, 32, u"s");
  }
  return v;
}

// Compiles text onto one param of v. The result is dropped, since arbitrary text may well fail to
// compile and the run goes on with whatever was set.
void Apply(Context* ctx, Values* v, uint32_t id, const std::u16string& text, int32_t scale, bool keep) {
  Node* node = &v->Base.Base.Base;
  ParamInfo param{};
  if (!Node_GetParamInfo(node, id, &param)) return;
  // The two scales differ in sign, so mixing them up gives a different result unless scale is 0.
  const SkinScope scope{{ctx, node, scale, -scale, 0, nullptr, nullptr}, Resolve, nullptr};
  (void)SkinExpr_SetFromText(ctx, node, &param, &scope, text.c_str(), nullptr, 0, keep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size < 1 || size > 4096) return 0;
  Context* ctx = &world->ctx;
  const uint8_t options = data[0];
  g_lines.assign(1, std::u16string());
  // Units start at byte 1, after the options, and an odd last byte is dropped.
  for (size_t i = 1; i + 1 < size; i += 2) {
    const auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    // Zero units are left out because the lines are passed on as C strings, which a zero would cut
    // short.
    if (c == u'\n')
      g_lines.emplace_back();
    else if (c)
      g_lines.back() += c;
  }
  while (g_lines.size() < 5) g_lines.emplace_back();
  // Bits 0 and 1 give 0, 0x8000, 0x10000 or 0x18000.
  const int32_t scale = (options & 3) * 0x8000;
  const bool keep = options & 4;

  Gadget* window = Gadget_CreateChild(ctx, nullptr, u"w", FOURCC("FWIN"));
  if (!window) return 0;
  window->Flags |= GADGET_WINDOW;
  Values* x = AddValues(ctx, window, u"x");
  Values* y = AddValues(ctx, window, u"y");
  // z sits below x, so cloning x further down also copies z and its script.
  Values* z = x ? AddValues(ctx, &x->Base, u"z") : nullptr;
  if (x && y && z) {
    Apply(ctx, x, kOut, g_lines[0], scale, keep);
    Apply(ctx, y, kS, g_lines[1], scale, keep);
    Apply(ctx, z, kScript, g_lines[2], scale, keep);
    Apply(ctx, x, kF, g_lines[3], scale, keep);
    Apply(ctx, z, kTarget, g_lines[4], scale, keep);
    Apply(ctx, y, options & 8 ? kFlag : kA, g_lines[0], scale, keep);

    Gadget_Vmt(window)->Activate(window);
    Gadget_Vmt(window)->SetDetached(window, false);
    (void)Node_SetInt(&x->Base.Base.Base, kA, 11);
    (void)Node_SetInt(&y->Base.Base.Base, kB, -5);
    (void)Node_SetInt(&z->Base.Base.Base, kFlag, 0);
    (void)SkinExpr_Run(&z->Base.Base.Base, kScript);
    // The first child of the copy is the copy of z, which holds the script. The copy is placed
    // under the window and gets no release of its own here.
    if (options & 16) {
      if (Gadget* copy = Gadget_CloneTree(&x->Base, window, nullptr, nullptr, false)) {
        (void)Node_SetInt(Gadget_Node(copy), kA, 12);
        (void)SkinExpr_Run(Gadget_Node(Gadget_FirstChild(copy)), kScript);
      }
    }
    // The result goes to a local, with a param description made up on the spot, so no param of the
    // tree is written.
    int32_t out = 0;
    const ParamInfo skip{GADGET_PARAM_SKIP, TYPE_BIT};
    const SkinScope scope{{ctx, &x->Base.Base.Base, scale, scale, 0, nullptr, nullptr}, Resolve, nullptr};
    (void)SkinExpr_Evaluate(ctx, &out, sizeof(out), &skip, &scope, g_lines[0].c_str());
    SkinExpr_RefreshNode(&y->Base.Base.Base);
    // The last change to A comes after the detach, so notifying is also tried on a detached tree.
    Gadget_Vmt(window)->SetDetached(window, true);
    (void)Node_SetInt(&x->Base.Base.Base, kA, 13);
  }
  // Reached also when a child could not be created.
  Node_Release(Gadget_Node(window));
  return 0;
}
