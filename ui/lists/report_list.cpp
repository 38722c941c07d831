// The report list: the line array and the report text.
#include "ui/lists/report_list.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"

namespace {

ReportList* AsReport(ListView* l) { return reinterpret_cast<ReportList*>(l); }

// Stops at a terminator or at end, whichever comes first, so text with no terminator in the range
// gives end - text and nothing past end is read.
size_t Length(const char16_t* text, const char16_t* end) {
  size_t n = 0;
  while (text + n < end && text[n]) ++n;
  return n;
}

// Calls fn(line, length) for every line in order until it answers false.
template <typename Fn>
void ForEachLine(ReportList* r, Fn fn) {
  // Both pointers are taken once for the whole walk, so fn must not append to Lines or free it.
  const char16_t* at = Array_Data<char16_t>(&r->Lines);
  const char16_t* end = at + Array_Count<char16_t>(&r->Lines);
  while (at < end) {
    const size_t n = Length(at, end);
    if (!fn(at, n)) return;
    // The extra 1 steps over the terminator. A blank line is a terminator alone: n is 0 and the
    // walk moves by 1, so the blank still counts as a row.
    at += n + 1;
  }
}

// Joins the parts into one line by appending them without their terminators and then adding a
// single one. "Size", " : " and "12" add 4 + 3 + 2 + 1 = 10 characters. An empty part adds
// nothing, and at most MAXPATH characters of each part are taken.
bool AppendLine(ReportList* r, const char16_t* parts[], size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t n = Length(parts[i], parts[i] + MAXPATH);
    if (n && !Array_Append(&r->Lines, parts[i], n * sizeof(char16_t), 0)) return false;
  }
  const char16_t end = 0;
  return Array_Append(&r->Lines, &end, sizeof(end), 0);
}

ErrorCode ReportCreate(ReportList* r) {
  Array_InitOn(&r->Lines, nullptr);
  return ERR_NONE;
}

void ReportDelete(ReportList* r) { Array_Free(&r->Lines); }

// Finds the row by walking from the first line, so later rows cost more. A row with no line leaves
// the text empty. The column is ignored, and the result is null because a report row is text, not
// a gadget.
Gadget* ReportGetCell(ListView* l, int32_t row, int32_t, char16_t* text, size_t size) {
  if (!text || !size) return nullptr;
  text[0] = 0;
  int32_t index = 0;
  ForEachLine(AsReport(l), [&](const char16_t* line, size_t n) {
    if (index++ != row) return true;
    // Keeps one character for the terminator: a size of 260 copies at most 259.
    n = std::min(n, size - 1);
    std::memcpy(text, line, n * sizeof(char16_t));
    text[n] = 0;
    return false;
  });
  return nullptr;
}

ErrorCode GetReportText(ReportList* r, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // The param's size is in bytes but List_ReportText counts characters, so 520 bytes become 260.
  List_ReportText(r, static_cast<char16_t*>(out), size / sizeof(char16_t));
  return ERR_NONE;
}

// The report keeps no current row (Up and Down scroll) and starts at the top.
void ReportActivate(Gadget* g) {
  ListView* l = reinterpret_cast<ListView*>(g);
  l->HasCurrent = 0;
  l->Current = -1;
  (void)List_ScrollTo(l, 0);
  const NodeVmt* inherited = Node_GetInheritedVmt(Gadget_Node(g), CLASS_REPORT_LIST);
  reinterpret_cast<const GadgetVmt*>(inherited)->Activate(g);
}

}  // namespace

ReportList* ReportList_From(Node* node) {
  return node && Node_IsA(node, CLASS_REPORT_LIST) ? reinterpret_cast<ReportList*>(node) : nullptr;
}

void List_ReportFree(ReportList* r) { Array_Free(&r->Lines); }

bool List_ReportAddValue(ReportList* r, FourCC group, int32_t number, uint32_t typeWord, const void* value,
                         size_t valueSize) {
  char16_t text[MAXPATH] = {};
  // Checked before anything is appended, so a value without text leaves no lone label in the
  // report.
  if (!value || !Value_ToText(text, MAXPATH, value, valueSize, typeWord) || !text[0]) return false;
  const char16_t* parts[] = {Node_GetLangText(ListView_Node(&r->Base), group, number), u" : ", text};
  return AppendLine(r, parts, 3);
}

void List_ReportAddBlank(ReportList* r) {
  const char16_t* parts[] = {u""};
  (void)AppendLine(r, parts, 1);
}

void List_ReportCommit(ReportList* r) {
  // Adding lines does not touch Rows, so the list works with the old count until this runs after
  // the last line.
  int32_t count = 0;
  ForEachLine(r, [&](const char16_t*, size_t) {
    ++count;
    return true;
  });
  (void)Node_SetInt(ListView_Node(&r->Base), LIST_PARAM_ROWS, count);
}

void List_ReportText(ReportList* r, char16_t* out, size_t count) {
  if (!out || !count) return;
  size_t written = 0;
  ForEachLine(r, [&](const char16_t* line, size_t n) {
    // The 3 stands for CR, LF and the final terminator. With count 10 and nothing written, a line
    // of 7 just fits (7 + 0 + 3 = 10) and one of 8 ends the walk. Later, shorter lines are not
    // tried, so the text has no gaps.
    if (n + written + 3 > count) return false;
    std::memcpy(out + written, line, n * sizeof(char16_t));
    written += n;
    out[written++] = u'\r';
    out[written++] = u'\n';
    return true;
  });
  out[written] = 0;
}

const MetaEntry g_ReportListClass[] = {
    MetaClass(CLASS_REPORT_LIST),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<ReportList>(),
    MetaCreate<ReportCreate>(),
    MetaDelete<ReportDelete>(),
    MetaName(REPORT_PARAM_TEXT, u"ReportText"),
    MetaType(REPORT_PARAM_TEXT, TYPE_STRING | TFLAG_READONLY | TFLAG_VOLATILE),
    MetaGet<GetReportText>(REPORT_PARAM_TEXT),
    MetaOptions(REPORT_PARAM_TEXT, POPT_NO_SET),
    META_METHOD(GadgetVmt, Activate, ReportActivate),
    META_METHOD(ListViewVmt, GetCell, ReportGetCell),
    MetaEnd(CLASS_LIST_VIEW),
};
