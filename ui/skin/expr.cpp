// Setting params from skin text, bindings, scripts and the TYPE_EXPR hooks.
//
// A stored program holds plain pointers to the nodes it reads and writes.
// So that none of them can outlive its node, every stored program watches
// the nodes it names (other than its owner, whose values go with it): when
// one is deleted, the program's references to it become "no node" (loads
// from it then fail, and the binding keeps its value) and its listeners on
// that node are gone with it.
#include "ui/skin/expr.h"

#include <cstring>
#include <new>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/hotkey.h"
#include "framework/text/wcs.h"
#include "ui/gadget/gadget.h"
#include "ui/skin/expr_program.h"

using namespace skinexpr;

namespace {

struct Watch;

// One watched node of a program: the listener data of its deletion.
struct WatchItem {
  Watch* Owner;
  Node* Watched;
};

struct Watch {
  Slot* Program;
  std::vector<WatchItem> Items;  // sized once; the items' addresses are listener data
};

Watch* WatchOf(const Slot* program) { return reinterpret_cast<Watch*>(static_cast<uintptr_t>(program[1])); }

// Walks the ops of a program in order (prefix form: every op once).
template <typename F>
void ForEachOp(Slot* program, F f) {
  Slot* end = program + Program_Slots(program);
  for (Slot* p = program + kHeadSlots; p < end; p += 1 + Op_OperandSlots(*p)) f(p, Op_Entry(*p));
}

bool RefersToNode(const OpEntry& e) { return (e.Flags & (OPF_NODE | OPF_PARAM)) != 0; }

int OnParamChanged(void* program) {
  return Program_Run(static_cast<const Slot*>(program), true) ? 0 : ERR_INVALID_DATA;
}

// The listener of every subscribed op, each (node, id) once.
void Subscribe(Slot* program, bool on) {
  std::vector<std::pair<Node*, uint32_t>> done;
  ForEachOp(program, [&](Slot* p, const OpEntry& e) {
    if (!(e.Flags & OPF_SUBSCRIBED)) return;
    Node* node = SlotNode(p[1]);
    const auto id = static_cast<uint32_t>(p[2]);
    if (!node) return;
    for (const auto& d : done)
      if (d.first == node && d.second == id) return;
    done.emplace_back(node, id);
    if (on)
      Node_AddListener(node, id, OnParamChanged, program);
    else
      Node_RemoveListener(node, id, OnParamChanged, program);
  });
}

int OnWatchedDeleted(void* data) {
  auto* item = static_cast<WatchItem*>(data);
  Node* gone = item->Watched;
  if (!gone) return 0;
  Slot* program = item->Owner->Program;
  const bool subscribed = (Program_Head(program) & SKINEXPR_SUBSCRIBED) != 0;
  ForEachOp(program, [&](Slot* p, const OpEntry& e) {
    if (!RefersToNode(e) || SlotNode(p[1]) != gone) return;
    if (subscribed && (e.Flags & OPF_SUBSCRIBED))
      Node_RemoveListener(gone, static_cast<uint32_t>(p[2]), OnParamChanged, program);
    p[1] = 0;
  });
  item->Watched = nullptr;
  return 0;
}

void StartWatch(Slot* program, Node* owner) {
  program[1] = 0;
  try {
    std::vector<Node*> nodes;
    ForEachOp(program, [&](Slot* p, const OpEntry& e) {
      Node* n = SlotNode(p[1]);
      if (!RefersToNode(e) || !n || n == owner) return;
      for (Node* seen : nodes)
        if (seen == n) return;
      nodes.push_back(n);
    });
    if (nodes.empty()) return;
    auto* watch = new Watch{program, {}};
    watch->Items.reserve(nodes.size());
    for (Node* n : nodes) watch->Items.push_back({watch, n});
    for (WatchItem& item : watch->Items) Node_AddListener(item.Watched, PARAM_DELETED, OnWatchedDeleted, &item);
    program[1] = static_cast<Slot>(reinterpret_cast<uintptr_t>(watch));
  } catch (const std::bad_alloc&) {
    // Without memory the program is left unwatched.
  }
}

void StopWatch(Slot* program) {
  Watch* watch = WatchOf(program);
  if (!watch) return;
  for (WatchItem& item : watch->Items)
    if (item.Watched) Node_RemoveListener(item.Watched, PARAM_DELETED, OnWatchedDeleted, &item);
  delete watch;
  program[1] = 0;
}

std::vector<Slot> MakeProgram(const Compiled& compiled, uint32_t flags) {
  std::vector<Slot> program(kHeadSlots + compiled.Ops.size());
  Program_SetHead(program.data(), static_cast<uint32_t>(program.size() * sizeof(Slot)) | flags);
  std::copy(compiled.Ops.begin(), compiled.Ops.end(), program.begin() + kHeadSlots);
  return program;
}

// Stores the program as the param's TYPE_EXPR value (replacing the one
// before) and starts watching the nodes it names.
Slot* StoreProgram(Node* node, uint32_t id, std::vector<Slot>& program) {
  Node_RemoveValue(node, id, TYPE_EXPR);
  auto* stored = static_cast<Slot*>(Node_AddValue(node, id, TYPE_EXPR, program.data()));
  if (stored) StartWatch(stored, node);
  return stored;
}

// The stored programs of a node that pass the filter.
template <typename F>
std::vector<Slot*> StoredPrograms(Node* node, F keep) {
  std::vector<Slot*> list;
  for (NodeValue* v = node->Values; v; v = v->Next) {
    if ((v->Key & 0xff) != TYPE_EXPR) continue;
    auto* program = static_cast<Slot*>(NodeValue_Payload(v));
    if (keep(Program_Head(program))) list.push_back(program);
  }
  return list;
}

// Running a program may change the node's values: a program is used only
// while the node still holds it.
bool StillStored(Node* node, const Slot* program) {
  for (NodeValue* v = node->Values; v; v = v->Next)
    if ((v->Key & 0xff) == TYPE_EXPR && NodeValue_Payload(v) == program) return true;
  return false;
}

bool IsBinding(uint32_t head) { return (head & SKINEXPR_BINDING) != 0; }

ErrorCode Deferred(Node* node, const ParamInfo& param, const char16_t* text, bool keep) {
  if (!keep || !node) return ERR_INVALID_DATA;
  Node_SetValue(node, param.Id, TYPE_TEXT_A, text);
  return ERR_NONE;
}

// "#", a class FOURCC, a hexadecimal number, then text to append: the
// language text followed by that text, cut to 519 characters.
ErrorCode SetLanguageText(Node* node, const ParamInfo& param, const char16_t* text) {
  const FourCC group = Str_ToFourCC(text + 1, false);
  uint32_t number = 0;
  for (const char16_t* q = text + 5; Wcs_HexDigitValue(*q) >= 0; ++q)
    number = number << 4 | static_cast<uint32_t>(Wcs_HexDigitValue(*q));
  char16_t value[kValueBytes / 2];
  Wcs_Copy(value, CountOf(value), Class_GetTextById(Node_Context(node), group, number));
  Wcs_Cat(value, CountOf(value), text + 9);
  return Node_Set(node, param.Id, value, Wcs_ByteSize(value));
}

bool IsAttached(Node* node) {
  const Gadget* g = Gadget_From(node);
  return g && (g->Flags & GADGET_ATTACHED);
}

ErrorCode SetFromText(Context* context, Node* node, const ParamInfo& param, const SkinScope* given,
                      const char16_t* text, void* output, size_t outputSize, bool keep) {
  const char16_t* original = text;
  SkinScope scope = given ? *given : SkinScope{};
  if (!scope.Info.Ctx) scope.Info.Ctx = context ? context : node ? Node_Context(node) : nullptr;
  if (node) Value_LoadParamMeta(&scope.Info, node, param.Id, param.TypeWord);
  const uint32_t type = Type_Code(param.TypeWord);

  if (type == TYPE_STRING) {
    if (text[0] == u'#' && Wcs_Len(text) >= 9) return node ? SetLanguageText(node, param, text) : ERR_INVALID_DATA;
    if (text[0] != u'$') return node ? Node_SetString(node, param.Id, text) : ERR_INVALID_DATA;
    ++text;
  }

  Compiled compiled;
  if (type == TYPE_EXPR) {
    if (!node) return ERR_INVALID_DATA;
    if (!Compile_Script(scope, text, &compiled)) return Deferred(node, param, original, keep);
    std::vector<Slot> program = MakeProgram(compiled, 0);
    return StoreProgram(node, param.Id, program) ? ERR_NONE : ERR_NOT_SUPPORTED;
  }

  if (!Compile_Binding(scope, node, param, text, &compiled)) return Deferred(node, param, original, keep);
  if (!node) {
    if (output && outputSize) std::memset(output, 0, outputSize);
    std::vector<Slot> program = MakeProgram(compiled, 0);
    alignas(8) uint8_t value[kValueBytes] = {};
    if (Program_Evaluate(program.data(), value, sizeof(value)) && output) {
      const size_t size = Node_ParamSize(nullptr, param.Id, param.TypeWord);
      std::memcpy(output, value, size < outputSize ? size : outputSize);
    }
    return compiled.Subscribed ? ERR_NOT_CONSTANT : ERR_NONE;
  }

  std::vector<Slot> program = MakeProgram(compiled, SKINEXPR_BINDING);
  if (!compiled.Subscribed) {
    // A constant assignment: run once and discarded, replacing any binding.
    Node_RemoveValue(node, param.Id, TYPE_EXPR);
    (void)Program_Run(program.data(), true);
    return ERR_NONE;
  }
  Slot* stored = StoreProgram(node, param.Id, program);
  if (!stored) return ERR_NOT_SUPPORTED;  // no TYPE_EXPR hooks on this Context
  (void)Program_Run(stored, true);
  if (StillStored(node, stored) && IsAttached(node) && !(Program_Head(stored) & SKINEXPR_SUBSCRIBED)) {
    Program_SetHead(stored, Program_Head(stored) | SKINEXPR_SUBSCRIBED);
    Subscribe(stored, true);
  }
  return ERR_NONE;
}

}  // namespace

ErrorCode SkinExpr_SetFromText(Context* context, Node* node, const ParamInfo* param, const SkinScope* scope,
                               const char16_t* text, void* output, size_t outputSize, bool keep) {
  if (!param) return ERR_INVALID_PARAM;
  try {
    return SetFromText(context, node, *param, scope, text ? text : u"", output, outputSize, keep);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
}

int SkinExpr_SetParam(Node* node, const ParamInfo* param, ParamTextInfo* info, const char16_t* text, uintptr_t keep) {
  if (!node || !param) return ERR_INVALID_PARAM;
  if (!info) {
    // A text that could not be converted, kept to be compiled later.
    Node_SetValue(node, param->Id, TYPE_TEXT_A, text ? text : u"");
    return ERR_NONE;
  }
  const SkinScope scope{*info, nullptr, nullptr};
  return SkinExpr_SetFromText(info->Ctx, node, param, &scope, text, nullptr, 0, keep != 0);
}

ErrorCode SkinExpr_Evaluate(Context* context, void* output, size_t outputSize, const ParamInfo* param,
                            const SkinScope* scope, const char16_t* text) {
  return SkinExpr_SetFromText(context, nullptr, param, scope, text, output, outputSize, false);
}

void SkinExpr_BindNode(Node* node) {
  if (!node) return;
  try {
    const auto list = StoredPrograms(node, [](uint32_t h) { return IsBinding(h) && !(h & SKINEXPR_SUBSCRIBED); });
    for (Slot* program : list) {
      if (!StillStored(node, program) || (Program_Head(program) & SKINEXPR_SUBSCRIBED)) continue;
      Program_SetHead(program, Program_Head(program) | SKINEXPR_SUBSCRIBED);
      Subscribe(program, true);
      (void)Program_Run(program, true);
    }
  } catch (const std::bad_alloc&) {
  }
}

void SkinExpr_UnbindNode(Node* node) {
  if (!node) return;
  try {
    const auto list = StoredPrograms(node, [](uint32_t h) { return IsBinding(h) && (h & SKINEXPR_SUBSCRIBED); });
    for (Slot* program : list) {
      Program_SetHead(program, Program_Head(program) & ~SKINEXPR_SUBSCRIBED);
      Subscribe(program, false);
    }
  } catch (const std::bad_alloc&) {
  }
}

void SkinExpr_RefreshNode(Node* node) {
  if (!node) return;
  try {
    const auto list = StoredPrograms(node, IsBinding);
    for (Slot* program : list)
      if (StillStored(node, program)) (void)Program_Run(program, true);
  } catch (const std::bad_alloc&) {
  }
}

ErrorCode SkinExpr_Run(Node* node, uint32_t id) {
  const auto* program = node ? static_cast<const Slot*>(Node_FindValue(node, id, TYPE_EXPR)) : nullptr;
  if (!program) return ERR_NONE;
  return Program_Run(program, false) ? ERR_NONE : ERR_INVALID_DATA;
}

void SkinExpr_Subscribe(void* program, bool on) {
  if (!program) return;
  try {
    Subscribe(static_cast<Slot*>(program), on);
  } catch (const std::bad_alloc&) {
  }
}

size_t SkinExpr_ProgramSize(const void* data, uint32_t, uint32_t, Context*) {
  return data ? Program_Head(static_cast<const Slot*>(data)) & SKINEXPR_SIZE_MASK : 0;
}

void SkinExpr_RelocateProgram(Node* node, void* payload, const Array* map, Context*) {
  auto* program = static_cast<Slot*>(payload);
  program[1] = 0;  // the source keeps its own watch
  uint32_t head = Program_Head(program) & ~SKINEXPR_SUBSCRIBED;
  Program_SetHead(program, head);
  if ((head & SKINEXPR_BINDING) && Program_Slots(program) > kHeadSlots && program[kHeadSlots] == OP_STORE)
    program[kHeadSlots + 1] = NodeSlot(node);
  if (map) {
    ForEachOp(program, [&](Slot* p, const OpEntry& e) {
      if (!RefersToNode(e)) return;
      Node* n = SlotNode(p[1]);
      Param_MapNode(map, &n);
      p[1] = NodeSlot(n);
    });
  }
  StartWatch(program, node);
}

void SkinExpr_ReleaseProgram(void* payload, Node*, Context*) {
  auto* program = static_cast<Slot*>(payload);
  if (Program_Head(program) & SKINEXPR_SUBSCRIBED) {
    Program_SetHead(program, Program_Head(program) & ~SKINEXPR_SUBSCRIBED);
    SkinExpr_Subscribe(program, false);
  }
  StopWatch(program);
}

void SkinExpr_InstallHooks() {
  static const SkinExprHooks kHooks{SkinExpr_ReleaseProgram, SkinExpr_ProgramSize, SkinExpr_RelocateProgram};
  SkinExpr_SetHooks(&kHooks);
}

ErrorCode SkinExpr_GetScriptParam(Node*, uint32_t, void*, size_t) { return ERR_NOT_SUPPORTED; }
