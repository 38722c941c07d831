// Error reporting. Any node reports an error as (source node or NULL,
// group, number, arguments); the Context's ErrorHook receives it. The
// program's hook, Error_ShowReport, turns it into one line of text (the
// reporting class's display name, then the language text of (group,
// number) formatted with the arguments) and hands it to the UI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/text/format.h"

struct Context;
struct Node;

// The error callback the UI installs in the error output: it receives the
// finished error text with the class id of the reporting node (0 when
// none) and moves it to the UI thread when called on another thread.
// Answers 0.
using AppErrorFn = int (*)(void* data, FourCC classId, const char16_t* text);

// Longest error text, terminator included.
inline constexpr size_t ERROR_TEXT_CHARS = 1024;

// Where Error_ShowReport delivers texts (embedded in the Platform, which
// points Context::Errors at it).
struct ErrorOutput {
  bool Suppressed;     // nothing is shown while set
  AppErrorFn Callback; // installed by the UI; NULL: the text goes to the host's log
  void* CallbackData;
};

// Hands the report to the Context's ErrorHook; nothing when none is
// installed. anyNode gives the Context.
void Error_VReport(const void* anyNode, Node* source, FourCC group, int32_t number, FmtArgs args);

template <typename... A>
void Error_Report(const void* anyNode, Node* source, FourCC group, int32_t number, A... args) {
  if constexpr (sizeof...(A) == 0) {
    Error_VReport(anyNode, source, group, number, FmtArgs{nullptr, 0});
  } else {
    const FmtArg items[] = {Fmt_MakeArg(args)...};
    Error_VReport(anyNode, source, group, number, FmtArgs{items, sizeof...(A)});
  }
}

// The text of a report (count characters, terminator included): "%s: "
// with the source's class display name when there is a source; then the
// text of (group, number) (the class texts for a class id, else the
// language table) formatted with the arguments, or, when there is no text,
// the group without its trailing '_' and the number as "%04X".
void Error_FormatReport(Context* context, Node* source, FourCC group, int32_t number, FmtArgs args, char16_t* out,
                        size_t count);

// The program's ErrorHook: nothing while errors are suppressed; otherwise
// the text of Error_FormatReport goes to the UI's error callback with the
// source's class id (0 without a source), or, while the UI has none, to the
// host's log under the title PLAT 0x6C ("Error").
void Error_ShowReport(Context* context, Node* source, FourCC group, int32_t number, FmtArgs args);
