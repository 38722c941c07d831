// Skin expressions: attribute values that are expressions instead of
// constants ("!platform.mouse", "platform.desktop?22:17", "$player.title",
// "#MENU0120"), and action scripts ("a.class=player.Channel_Class ;
// main.browser.CurrentPage=1"). Text is compiled into a small program of
// prefix-ordered ops, stored as a TYPE_EXPR node value of the node it
// belongs to:
// - a binding stores into one param of its owner and runs again whenever a
//   param it reads notifies a change (while its owner is attached);
// - a script runs its statements when its action param is run.
// Everything runs on the UI thread.
//
// Skin text is outside input: nesting, variable expansion and nested runs
// are capped, a program already running is not entered again, and no
// expression can write a pointer, function or handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/context.h"
#include "framework/object/value_text.h"

// Resolves a "%" variable: writes the variable's text (at most size
// characters, terminator included) and answers true, or answers false when
// the name is unknown.
using SkinVarResolver = bool (*)(void* data, const char16_t* name, size_t length, char16_t* out, size_t size);

// The resolution scope of skin text: what the value conversions use (the
// context, the scope node, the length scales, the target's class filter and
// keyword list, the name table) and the resolver of "%" variables.
struct SkinScope {
  ParamTextInfo Info;
  SkinVarResolver Resolver;
  void* ResolverData;
};

// Head word of a program: its size in bytes (head included), whether it is
// a binding (its first op stores into its owner's param) and whether its
// listeners are registered.
inline constexpr uint32_t SKINEXPR_SIZE_MASK = 0x3fffffff;
inline constexpr uint32_t SKINEXPR_BINDING = 0x40000000;
inline constexpr uint32_t SKINEXPR_SUBSCRIBED = 0x80000000;

// Sets param (id, type word) of node from skin text, or with no node
// evaluates the text into output (outputSize bytes, zeroed first).
// - String targets: "#" and at least eight more characters is a language
//   key (class FOURCC, hexadecimal number, then text appended); "$" starts
//   an expression; any other text is stored as it stands.
// - TYPE_EXPR targets: the text is a script, compiled and stored, not run.
// - Every other target: the text is an expression compiled as a binding.
// Answers 0; ERR_INVALID_DATA for text that does not compile (with keep,
// the text is stored as a TYPE_TEXT_A value of the param to be compiled
// later, and the answer is 0); when evaluating, ERR_NOT_CONSTANT when the
// value depends on params that notify changes.
ErrorCode SkinExpr_SetFromText(Context* context, Node* node, const ParamInfo* param, const SkinScope* scope,
                               const char16_t* text, void* output, size_t outputSize, bool keep);
// The form of Value_SetFromText's compiler callback (keep in user); no
// variable resolver. Answers 0 when it took the text.
int SkinExpr_SetParam(Node* node, const ParamInfo* param, ParamTextInfo* info, const char16_t* text,
                      uintptr_t keep);
// The form without a node.
ErrorCode SkinExpr_Evaluate(Context* context, void* output, size_t outputSize, const ParamInfo* param,
                            const SkinScope* scope, const char16_t* text);

// Every binding of the node that is not subscribed: subscribe it and run it
// once. UnbindNode: unsubscribe every subscribed binding. RefreshNode: run
// every binding once.
void SkinExpr_BindNode(Node* node);
void SkinExpr_UnbindNode(Node* node);
void SkinExpr_RefreshNode(Node* node);
// Runs the script stored for the param: 0, or ERR_INVALID_DATA when a
// statement failed; 0 when there is none.
ErrorCode SkinExpr_Run(Node* node, uint32_t id);
// Adds (on) or removes the re-run listener of every subscribed op.
void SkinExpr_Subscribe(void* program, bool on);

// The three TYPE_EXPR hooks of a Context.
size_t SkinExpr_ProgramSize(const void* data, uint32_t id, uint32_t type, Context* context);
void SkinExpr_RelocateProgram(Node* node, void* program, const Array* map, Context* context);
void SkinExpr_ReleaseProgram(void* program, Node* node, Context* context);
// Hands the hooks to the framework (SkinExpr_SetHooks); call once before
// any Context is created.
void SkinExpr_InstallHooks();

// A getter for script (TYPE_EXPR) params: a program is never copied out.
ErrorCode SkinExpr_GetScriptParam(Node* node, uint32_t id, void* out, size_t size);
