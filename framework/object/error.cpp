// Error reporting: the report path through the Context's ErrorHook and the
// program's hook that turns a report into text for the UI.
#include "framework/object/error.h"

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/object/value_text.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "platform/os/log.h"

void Error_VReport(const void* anyNode, Node* source, FourCC group, int32_t number, FmtArgs args) {
  // The hook is found through anyNode, not through source, so a report without a source still
  // arrives.
  if (!anyNode) return;
  Context* context = Context_Of(anyNode);
  if (context->ErrorHook) context->ErrorHook(context, source, group, number, args);
}

void Error_FormatReport(Context* context, Node* source, FourCC group, int32_t number, FmtArgs args, char16_t* out,
                        size_t count) {
  if (!out || !count) return;
  // The later calls append, so without a source they need this terminator to start from.
  out[0] = 0;
  if (source) Fmt_Print(out, count, u"%s: ", Node_GetClassText(source, CTEXT_NAME));
  const char16_t* text = Class_GetTextById(context, group, static_cast<uint32_t>(number));
  if (text && *text) {
    Fmt_VPrintAppend(out, count, text, args);
  } else {
    // Four characters of the group and the terminator.
    char16_t name[5];
    Str_FromFourCC(name, CountOf(name), group);
    // The arguments are dropped here: group PLAT with number 0x6C and no source gives "PLAT006C".
    Fmt_PrintAppend(out, count, u"%s%04X", static_cast<const char16_t*>(name), number);
  }
}

void Error_ShowReport(Context* context, Node* source, FourCC group, int32_t number, FmtArgs args) {
  ErrorOutput* output = context->Errors;
  // A Context without an error output is not suppressed; its reports go on to the log.
  if (output && output->Suppressed) return;
  char16_t text[ERROR_TEXT_CHARS];
  Error_FormatReport(context, source, group, number, args, text, CountOf(text));
  if (output && output->Callback) {
    // The text lives in this stack frame, so a callback that hands it to another thread must copy
    // it before returning.
    output->Callback(output->CallbackData, source ? Node_ClassId(source) : 0, text);
    return;
  }
  // No UI to show it yet: the host's log stands in for the message box.
  const char16_t* title = Class_GetTextById(context, LANG_GROUP_PLATFORM, PLAT_TEXT_ERROR);
  char titleBytes[64];
  // One UTF-16 unit takes at most three UTF-8 bytes (a surrogate pair takes four for two units),
  // so the longest text fits.
  char textBytes[ERROR_TEXT_CHARS * 3];
  Charset_ToUtf8(context, titleBytes, sizeof(titleBytes), title);
  Charset_ToUtf8(context, textBytes, sizeof(textBytes), text);
  Plat_Log("%s: %s", titleBytes, textBytes);
}
