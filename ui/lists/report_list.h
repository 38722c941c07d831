// The report list ('UIRP', type `ReportList`, abstract, below the list
// view): a read-only report, one line per row, each a label, " : " and a
// value. Subclasses fill it with the report operations whenever they are
// activated; the list keeps the lines, answers the rows and offers the
// whole report as one text.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/array.h"
#include "ui/lists/list_view.h"

inline constexpr FourCC CLASS_REPORT_LIST = FOURCC("UIRP");

// String, read-only: the lines, each followed by CR LF.
inline constexpr uint32_t REPORT_PARAM_TEXT = 0x300;

struct ReportList {
  ListView Base;
  Array Lines;  // UTF-16 lines, each with its terminator, in order
};

static_assert(std::is_standard_layout_v<ReportList>);

inline ListView* ReportList_List(ReportList* r) { return &r->Base; }
ReportList* ReportList_From(Node* node);

// Frees the lines (before a refill).
void List_ReportFree(ReportList* list);
// Appends "label : value" when the value (valueSize bytes of the type
// word's type) converts to a non-empty text; the label is the language
// text (group, number). False when nothing was added.
bool List_ReportAddValue(ReportList* list, FourCC group, int32_t number, uint32_t typeWord, const void* value,
                         size_t valueSize);
// Appends an empty line: a gap between sections.
void List_ReportAddBlank(ReportList* list);
// Sets Rows to the number of lines, which relays the list out.
void List_ReportCommit(ReportList* list);
// The whole report into a buffer of count characters: whole lines only,
// each followed by CR LF, always terminated.
void List_ReportText(ReportList* list, char16_t* out, size_t count);

// The class block of 'UIRP'.
extern const MetaEntry g_ReportListClass[];
