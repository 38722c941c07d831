#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/ui/memory_canvas.h"
#include "tests/ui/ui_fixture.h"

using namespace uitest;

namespace {

constexpr FourCC kGroup = FOURCC("UIGD");
constexpr FourCC kPainted = FOURCC("TPNT");
constexpr int32_t kSize = 24;

// A gadget that paints its rectangle: opaque ones fill it with their
// colour, translucent ones blend their colour into the pixels beneath.
struct Painted {
  Gadget Base;
  uint32_t Colour;
};

// The translucent draws, and the painter's own locks (taken without asking
// for the pixels): how many, how many came inside another lock, and how many
// held no translucent draw.
struct DrawLog {
  int Translucent = 0;
  int PainterLocks = 0;
  int NestedPainterLocks = 0;
  int NeedlessPainterLocks = 0;
  bool DrawnInLock = false;
};
DrawLog g_draws;

ErrorCode LoggingLock(Canvas* canvas, const UiRect* rect, CanvasSurface* out) {
  if (!out) {
    ++g_draws.PainterLocks;
    if (canvas->LockCount > 0) ++g_draws.NestedPainterLocks;
    g_draws.DrawnInLock = false;
  }
  return MemoryCanvas::LockPixels(canvas, rect, out);
}

void LoggingUnlock(Canvas* canvas, void* unused) {
  MemoryCanvas::UnlockPixels(canvas, unused);
  if (canvas->LockCount == 0 && !g_draws.DrawnInLock) ++g_draws.NeedlessPainterLocks;
  g_draws.DrawnInLock = true;
}

void Blend(Canvas* canvas, const UiRect& r, uint32_t colour) {
  CanvasSurface surface{};
  if (canvas->LockPixels(canvas, &r, &surface) == ERR_NONE) {
    for (int32_t y = 0; y < r.Bottom - r.Top; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(surface.Pixels + y * surface.Pitch);
      for (int32_t x = 0; x < r.Right - r.Left; ++x) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
          out |= ((((row[x] >> shift) & 0xff) + ((colour >> shift) & 0xff)) / 2) << shift;
        row[x] = out;
      }
    }
  }
  canvas->UnlockPixels(canvas, nullptr);
}

// What the gadget paints of itself, without its children.
void OwnDraw(Gadget* g, Canvas* canvas, const UiRect& r) {
  if (!Node_IsA(Gadget_Node(g), kPainted)) return;
  const uint32_t colour = reinterpret_cast<Painted*>(g)->Colour;
  if (g->Flags & GADGET_OPAQUE) {
    canvas->Style = Gadget_Node(g);
    canvas->FillRect(canvas, &r);
  } else if (g->Flags & GADGET_TRANSLUCENT) {
    ++g_draws.Translucent;
    g_draws.DrawnInLock = true;
    Blend(canvas, r, colour);
  }
}

void PaintedPaint(Gadget* g, Canvas* canvas, const UiRect* clip) {
  OwnDraw(g, canvas, *clip);
  GadgetBase_Paint(g, canvas, clip);
}

const MetaEntry kPaintedClass[] = {
    MetaClass(kPainted),
    MetaSize<Painted>(),
    MetaType(kStyleColour, TYPE_RGB),
    META_STORE(kStyleColour, TYPE_RGB, Painted, Colour),
    META_METHOD(GadgetVmt, Paint, PaintedPaint),
    MetaEnd(kGroup),
};

bool Shown(const Gadget* g) { return (g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) == GADGET_VISIBLE; }

// The reference: every gadget painted whole, back to front.
void NaivePaint(Gadget* g, Canvas* canvas, const UiRect& clip) {
  if (!Shown(g)) return;
  const UiRect r = UiRect_Intersect(Gadget_Rect(g), clip);
  if (UiRect_IsEmpty(r)) return;
  OwnDraw(g, canvas, r);
  std::vector<Gadget*> children;
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) children.push_back(c);
  canvas->OriginX += g->Left;
  canvas->OriginY += g->Top;
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    NaivePaint(*it, canvas, UiRect_Offset(r, -g->Left, -g->Top));
  canvas->OriginX -= g->Left;
  canvas->OriginY -= g->Top;
}

class GadgetPaintTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Class_Register(ctx(), kPaintedClass, nullptr);
    g_draws = {};
  }

  // A gadget of the kind: 0 empty group, 1 opaque, 2 translucent; Align
  // custom, so that only the rectangle given counts.
  Gadget* Add(Gadget* parent, int kind, UiRect r, uint32_t colour) {
    Gadget* g = Gadget_CreateChild(ctx(), parent, nullptr, kind ? kPainted : kGroup);
    SetInt(g, GADGET_PARAM_ALIGN, ALIGN_CUSTOM);
    (void)Gadget_SetRect(g, r);
    if (kind) {
      reinterpret_cast<Painted*>(g)->Colour = colour;
      g->Flags |= kind == 1 ? GADGET_OPAQUE : GADGET_TRANSLUCENT;
    }
    return g;
  }

  Gadget* RandomTree(std::mt19937& rng, Gadget* parent, int depth, int maxChildren) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const int l = pick(kSize + 8) - 4, t = pick(kSize + 8) - 4;
    const UiRect r = parent ? UiRect{l, t, l + pick(17), t + pick(17)} : UiRect{0, 0, kSize, kSize};
    Gadget* g = Add(parent, parent ? pick(3) : 0, r, static_cast<uint32_t>(rng()));
    if (parent && pick(10) == 0) g->Flags &= ~GADGET_VISIBLE;
    if (parent && pick(20) == 0) g->Flags |= GADGET_SKIP;
    if (depth < 3)
      for (int n = pick(maxChildren + 1); n > 0; --n) RandomTree(rng, g, depth + 1, maxChildren);
    return g;
  }

  // Paints the tree with the gadget painter and with the reference; false
  // when a pixel differs.
  bool SamePixels(Gadget* root, MemoryCanvas* painted = nullptr) {
    MemoryCanvas band(kSize, kSize), naive(kSize, kSize);
    MemoryCanvas& used = painted ? *painted : band;
    const UiRect all{0, 0, kSize, kSize};
    Gadget_Paint(root, &used.Base, all);
    NaivePaint(root, &naive.Base, all);
    EXPECT_EQ(used.Base.LockCount, 0);
    return used.Pixels == naive.Pixels;
  }
};

TEST_F(GadgetPaintTest, RandomTreesPaintTheSamePixelsAsBackToFront) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 10000; ++i) {
    Gadget* root = RandomTree(rng, nullptr, 0, 3);
    const bool same = SamePixels(root);
    Node_Release(Gadget_Node(root));
    ASSERT_TRUE(same) << "tree " << i;
  }
}

TEST_F(GadgetPaintTest, NothingBeneathAnOpaqueGadgetAndTranslucencyInsideOneLock) {
  // Flat lists of opaque, translucent and empty gadgets: each pixel is
  // filled at most once, and the painter locks pixels only for translucent
  // areas, one lock at a time.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    Gadget* root = Add(nullptr, 0, {0, 0, kSize, kSize}, 0);
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
      const int l = static_cast<int>(rng() % 20) - 2, t = static_cast<int>(rng() % 20) - 2;
      Add(root, static_cast<int>(rng() % 3), {l, t, l + 2 + static_cast<int>(rng() % 14), t + 2 + static_cast<int>(rng() % 14)},
          static_cast<uint32_t>(rng()));
    }
    MemoryCanvas canvas(kSize, kSize);
    canvas.Base.LockPixels = LoggingLock;
    canvas.Base.UnlockPixels = LoggingUnlock;
    g_draws = {};
    const bool same = SamePixels(root, &canvas);
    Node_Release(Gadget_Node(root));
    ASSERT_TRUE(same) << "list " << i;
    for (uint8_t fills : canvas.Fills) ASSERT_LE(fills, 1) << "list " << i;
    ASSERT_EQ(g_draws.NestedPainterLocks, 0) << "list " << i;
    ASSERT_EQ(g_draws.NeedlessPainterLocks, 0) << "list " << i;
  }

  // One translucent gadget over an opaque background: one lock, exactly its
  // area; the background is filled only around and beneath it once.
  Gadget* root = Add(nullptr, 0, {0, 0, kSize, kSize}, 0);
  Add(root, 1, {0, 0, kSize, kSize}, 0x00102030);
  Add(root, 2, {4, 5, 10, 12}, 0x00f0e0d0);
  MemoryCanvas canvas(kSize, kSize);
  canvas.Base.LockPixels = LoggingLock;
  canvas.Base.UnlockPixels = LoggingUnlock;
  g_draws = {};
  Gadget_Paint(root, &canvas.Base, UiRect{0, 0, kSize, kSize});
  ASSERT_EQ(canvas.LockRects.size(), 1u);
  EXPECT_EQ(RectText(canvas.LockRects[0]), RectText({4, 5, 10, 12}));
  EXPECT_EQ(g_draws.Translucent, 1);
  EXPECT_EQ(g_draws.PainterLocks, 1);
  for (uint8_t fills : canvas.Fills) EXPECT_EQ(fills, 1);
  EXPECT_TRUE(SamePixels(root));
  Node_Release(Gadget_Node(root));
}

TEST_F(GadgetPaintTest, AnOpaqueChildCoveringTheClipHidesEverythingBeneath) {
  Gadget* root = Add(nullptr, 0, {0, 0, kSize, kSize}, 0);
  Gadget* beneath = Add(root, 1, {2, 2, 20, 20}, 0x111111);
  Add(beneath, 1, {0, 0, 5, 5}, 0x222222);
  Add(root, 1, {0, 0, kSize, kSize}, 0x333333);
  MemoryCanvas canvas(kSize, kSize);
  ASSERT_TRUE(SamePixels(root, &canvas));
  for (uint8_t fills : canvas.Fills) EXPECT_EQ(fills, 1);
  for (uint32_t p : canvas.Pixels) EXPECT_EQ(p, 0x333333u);
  Node_Release(Gadget_Node(root));

  // A group whose opaque child is under a translucent one covers the clip
  // as well: a translucent gadget over opaque pixels counts as opaque.
  root = Add(nullptr, 0, {0, 0, kSize, kSize}, 0);
  Add(root, 1, {0, 0, kSize, kSize}, 0x111111);
  Gadget* group = Add(root, 0, {0, 0, kSize, kSize}, 0);
  Add(group, 1, {0, 0, kSize, kSize}, 0x444444);
  Add(group, 2, {3, 3, 9, 9}, 0x666666);
  MemoryCanvas composed(kSize, kSize);
  ASSERT_TRUE(SamePixels(root, &composed));
  for (uint8_t fills : composed.Fills) EXPECT_EQ(fills, 1);
  Node_Release(Gadget_Node(root));
}

TEST_F(GadgetPaintTest, LongSiblingListsStaySameAndBounded) {
  // Hundreds of overlapping siblings go past the band depth: the rest of the
  // list is painted back to front with the same pixels.
  std::mt19937 rng(99);
  Gadget* root = Add(nullptr, 0, {0, 0, kSize, kSize}, 0);
  for (int n = 0; n < 400; ++n) {
    const int l = static_cast<int>(rng() % kSize), t = static_cast<int>(rng() % kSize);
    Add(root, 1 + static_cast<int>(rng() % 2), {l - 3, t - 3, l + 4, t + 4}, static_cast<uint32_t>(rng()));
  }
  EXPECT_TRUE(SamePixels(root));
  Node_Release(Gadget_Node(root));
}

TEST_F(GadgetPaintTest, InvalidationClimbsToTheWindowClippedByEachGadget) {
  Gadget* window = MakeWindow(100, 100);
  Gadget* outer = Make(kGroup, window);
  SetInt(outer, GADGET_PARAM_ALIGN, ALIGN_CUSTOM);
  (void)Gadget_SetRect(outer, UiRect{10, 10, 40, 40});
  Gadget* inner = Make(kGroup, outer);
  SetInt(inner, GADGET_PARAM_ALIGN, ALIGN_CUSTOM);
  (void)Gadget_SetRect(inner, UiRect{20, 20, 50, 50});
  g_windowLog.Invalidated.clear();
  Gadget_Invalidate(inner, nullptr);
  ASSERT_EQ(g_windowLog.Invalidated.size(), 1u);
  EXPECT_EQ(RectText(g_windowLog.Invalidated[0]), RectText({30, 30, 40, 40}));  // clipped by outer

  g_windowLog.Invalidated.clear();
  SetInt(outer, GADGET_PARAM_VISIBLE, 0);  // hiding invalidates the area it leaves
  Gadget_Invalidate(inner, nullptr);       // a gadget inside a hidden one reaches nothing
  ASSERT_EQ(g_windowLog.Invalidated.size(), 1u);
  EXPECT_EQ(RectText(g_windowLog.Invalidated[0]), RectText({10, 10, 40, 40}));
}

}  // namespace
