// One screen of a list view painted with 100, 10,000 and 100,000 rows,
// scrolled to the middle: the time depends on the rows in view (eleven
// rows of 22 pixels in 240), not on the row count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "ui/gadget/gadget.h"
#include "ui/lists/list_view.h"
#include "ui/gadget/style.h"

namespace {

// Text is 6 pixels per character and 18 high: rows of 22.
void MeasureText(Style*, const char16_t* text, int32_t* width, int32_t* height) {
  // Counts up to the terminator; a null text counts as 0. "5000" measures 24 by 18, while an empty
  // text gets height 0 as well as width 0.
  int32_t n = 0;
  while (text && text[n]) ++n;
  *width = 6 * n;
  *height = n ? 18 : 0;
}

ErrorCode StyleCreate(Style* s) {
  s->BackColor = 0x202020;
  return ERR_NONE;
}

// Answers the cell through the caller's buffer and returns no gadget. The buffer needs room for at
// least the terminator.
Gadget* GetCell(ListView*, int32_t row, int32_t, char16_t* text, size_t size) {
  // The row number as text.
  char16_t digits[16];
  int32_t n = 0;
  // Digits come out lowest first, so 5000 is stored as 0, 0, 0, 5 and the copy below reads them
  // backwards. The test stands at the end so that row 0 still yields "0".
  do {
    digits[n++] = static_cast<char16_t>(u'0' + row % 10);
    row /= 10;
  } while (row && n < 15);
  size_t i = 0;
  while (n && i + 1 < size) text[i++] = digits[--n];
  text[i] = 0;
  return nullptr;
}

// Rows 0, 3, 6 and so on are selected, so a screen holds both selected and plain rows.
uint32_t RowStyle(ListView*, int32_t row) { return row % 3 == 0 ? ROW_SELECTED | ROW_TAP_SELECTS : ROW_TAP_SELECTS; }

const MetaEntry kClasses[] = {
    MetaClass(CLASS_STYLE),
    MetaSize<Style>(),
    MetaVmtSize<StyleVmt>(),
    MetaCreate<StyleCreate>(),
    META_METHOD(StyleVmt, MeasureText, MeasureText),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("BLST")),
    MetaSize<ListView>(),
    META_METHOD(ListViewVmt, GetCell, GetCell),
    META_METHOD(ListViewVmt, GetRowStyle, RowStyle),
    MetaEnd(CLASS_LIST_VIEW),
};

// A canvas over 32-bit pixels that fills rectangles and counts texts.
struct Screen {
  // Must stay the first member: Fill and Text get a Canvas pointer and cast it back to Screen.
  Canvas Base{};
  std::vector<uint32_t> Pixels = std::vector<uint32_t>(320 * 240);
  int64_t Texts = 0;
};

void Fill(Canvas* c, const UiRect* r) {
  auto* s = reinterpret_cast<Screen*>(c);
  const auto colour = reinterpret_cast<Style*>(c->Style)->BackColor;
  // Clipping to the 320 x 240 pixels keeps the index inside the vector; a rectangle wholly outside
  // writes nothing.
  for (int32_t y = std::max(0, r->Top); y < std::min(240, r->Bottom); ++y)
    for (int32_t x = std::max(0, r->Left); x < std::min(320, r->Right); ++x) s->Pixels[y * 320 + x] = colour;
}

// Only counts the call, so the measured time holds no glyph drawing.
void Text(Canvas* c, const UiRect*, const char16_t*, Point) { ++reinterpret_cast<Screen*>(c)->Texts; }

void BM_PaintOneScreen(benchmark::State& state) {
  Context ctx{};
  // The context comes first, then the class tables, since the list and the style are both created
  // by class id from what is registered.
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  for (const MetaEntry* block : {g_GadgetClass, g_ControlClasses, g_ScrollAreaClass, g_ListViewClass, kClasses})
    Class_Register(&ctx, block, nullptr);
  Gadget* list = Gadget_CreateChild(&ctx, nullptr, nullptr, FOURCC("BLST"));
  Node* style = Node_Create(&ctx, CLASS_STYLE);
  (void)Node_Set(Gadget_Node(list), GADGET_PARAM_STYLE, &style, sizeof(style));
  Gadget_Vmt(list)->SetDetached(list, false);
  (void)Gadget_SetRect(list, UiRect{0, 0, 320, 240});
  const auto rows = static_cast<int32_t>(state.range(0));
  (void)Node_SetInt(Gadget_Node(list), LIST_PARAM_ROWS, rows);
  auto* l = ListView_From(Gadget_Node(list));
  List_SetCurrentRow(l, rows / 2, true);
  Screen screen;
  screen.Base.FillRect = Fill;
  screen.Base.DrawText = Text;
  const UiRect clip{0, 0, 320, 240};
  for (auto _ : state) {
    Gadget_Paint(list, &screen.Base, clip);
    // Makes the pixel buffer count as used, so the compiler cannot drop the fills.
    benchmark::DoNotOptimize(screen.Pixels.data());
  }
  // Texts adds up over all iterations; the division gives the average for one paint, which can be
  // compared between the row counts.
  state.counters["texts/screen"] = static_cast<double>(screen.Texts) / static_cast<double>(state.iterations());
  // Teardown runs backwards: the list is detached, both nodes are released, and the context they
  // were created in goes last.
  Gadget_Vmt(list)->SetDetached(list, true);
  Node_Release(Gadget_Node(list));
  Node_Release(style);
  Context_Done(&ctx);
}
BENCHMARK(BM_PaintOneScreen)->Arg(100)->Arg(10000)->Arg(100000);

}  // namespace
