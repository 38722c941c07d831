// Bitmaps through the real picture decoders and the downloader: thumbnail
// sizes, transparency, loading from the skin package or beside the skin
// file, reloading on a new URL, a remote picture arriving later, and the
// hostile pictures and names that must load nothing.
#include <filesystem>
#include <string>

#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/graph/flow.h"
#include "engine/readers/raw_format.h"
#include "framework/text/wcs.h"
#include "net/http/download.h"
#include "tests/net/http_peer.h"
#include "tests/support/post_queue.h"
#include "tests/ui/skin_fixture.h"
#include "ui/gadget/data_holder.h"
#include "video/picture/picture.h"

namespace skintest {
namespace {

// Context_Start calls this to fill the new context. The downloader's classes travel through the
// global g_extraClasses, so it must be set before RegisterNetClasses runs; SetUp puts it back to
// null once the context has started.
void RegisterBitmapClasses(Context* context) {
  RegisterSkinClasses(context);
  net_test::g_extraClasses = g_DownloaderClasses;
  net_test::RegisterNetClasses(context);
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_DemuxerClass, g_RawFormatClasses,
                                 g_PictureDecoderClasses, g_PictureFileClasses})
    Class_Register(context, block, nullptr);
}

// Builds ctx_ itself instead of calling SkinTest::SetUp, because Context_Start has to be given
// RegisterBitmapClasses; the base class still tears the context down.
class BitmapTest : public SkinTest {
 protected:
  void SetUp() override {
    // These globals outlive a test, so each test starts by resetting them. The 32-bit screen
    // matters to PixelAt, which counts four bytes a pixel.
    g_log = {};
    g_screen = {};
    g_screen.Bits = 32;
    g_onAppRun = nullptr;
    SkinExpr_InstallHooks();
    ctx_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_NE(ctx_, nullptr);
    SkinExpr_RegisterType(ctx_);
    ASSERT_EQ(Context_Start(ctx_, RegisterBitmapClasses), ERR_NONE);
    net_test::g_extraClasses = nullptr;
    // From here on this thread counts as the UI thread, and posted notifications wait in posts_
    // until a test pumps them.
    posts_.Install(ctx_);
    // Without a picture format on the desktop every load below would fail, so a setup that lacks
    // them stops here.
    ASSERT_GT(Array_Count<ImageFormatRow>(&Desk()->ImageFormats), 0u);
  }
  // The order matters: the downloader is told to shut down first, then the hook goes and the
  // queued nodes are released, and only then may the base class take the context away.
  void TearDown() override {
    if (Node* d = Node_FindSingleton(ctx_, DOWNLOADER_CLASS)) (void)Node_SendEvent(d, EVENT_SHUTDOWN);
    posts_.Uninstall(ctx_);
    SkinTest::TearDown();
  }

  // A bitmap under the desktop with these params set before it loads.
  Bitmap* NewBitmap(const char16_t* name) {
    Node* n = Node_Create(ctx_, CLASS_BITMAP);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the caller gets null.
    EXPECT_NE(n, nullptr);
    if (!n) return nullptr;
    (void)Node_SetString(n, PARAM_NAME, name);
    Tree_SetParent(reinterpret_cast<TreeNode*>(n), &DeskGadget()->Base, nullptr);
    return reinterpret_cast<Bitmap*>(n);
  }
  static Node* N(Bitmap* b) { return Data_Node(&b->Base.Base); }
  static Gadget* G(Bitmap* b) { return Data_Gadget(&b->Base.Base); }
  // Calls the Load slot directly, so a bitmap can be loaded without a window that shows it or any
  // activation.
  static ErrorCode LoadNow(Bitmap* b) { return Data_Vmt(&b->Base.Base)->Load(&b->Base.Base); }
  static bool Loaded(Bitmap* b) { return (G(b)->Flags & DATA_LOADED) != 0; }
  // Pitch is the bytes from one row to the next, and a pixel takes 4: x 99, y 74 lies at 74 *
  // Pitch + 396. Neither the coordinates nor Bits are checked, so the bitmap must be loaded and
  // the point inside it.
  static uint32_t* PixelAt(Bitmap* b, int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(b->Surface.Bits + y * b->Surface.Pitch + 4 * x);
  }
  ErrorCode SetUrl(Bitmap* b, const std::u16string& url) {
    // The size is in bytes and includes the closing zero: a URL of 10 characters passes 22.
    return Node_Set(N(b), DATA_PARAM_URL, url.c_str(), (url.size() + 1) * sizeof(char16_t));
  }

  // A skin folder of the test's own: the package in <temp>/skin/ with
  // bm_key.bmp beside it and bm_400x300.png one folder up; the desktop's
  // Skin names it.
  void LoadSkinCopy() {
    namespace fs = std::filesystem;
    const fs::path data = testsupport::DataDir() + "/ui";
    const fs::path root = testsupport::TempPath("skins");
    fs::create_directories(root / "skin");
    // With overwrite_existing a repeated call into the same folder succeeds; plain copy_file
    // reports an error when the target exists.
    fs::copy_file(data / "bitmaps.cps", root / "skin" / "bitmaps.cps", fs::copy_options::overwrite_existing);
    fs::copy_file(data / "bm_key.bmp", root / "skin" / "bm_key.bmp", fs::copy_options::overwrite_existing);
    fs::copy_file(data / "bm_400x300.png", root / "bm_400x300.png", fs::copy_options::overwrite_existing);
    // This second copy, one folder above the skin, makes "../bm_key.bmp" name a real file, so a
    // refusal cannot be put down to a missing one.
    fs::copy_file(data / "bm_key.bmp", root / "bm_key.bmp", fs::copy_options::overwrite_existing);
    char16_t path[MAXPATH];
    ASSERT_EQ(PlatPath_FromHost((root / "skin" / "bitmaps.cps").c_str(), path, CountOf(path)), ERR_NONE);
    Stream* s = Stream_Open(ctx_, path, SFLAG_READ);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Desk_LoadPackage(Desk(), s), ERR_NONE);
    Stream_Close(s);
    // Desk_LoadPackage was handed only the stream, so the path is stored by hand for names that
    // are looked up beside the skin file.
    Wcs_Copy(Desk()->Skin, CountOf(Desk()->Skin), path);
  }

  // The context holds a pointer to this queue while the hook is installed; as a member it lives
  // until after TearDown has removed it.
  testsupport::PostQueue posts_;
};

TEST_F(BitmapTest, AThumbnailKeepsThePicturesAspect) {
  struct Case {
    int16_t Thumb[2];
    int32_t Width, Height;
  };
  // The 400x300 picture is fitted into the box by the smaller ratio. For 100x100 that is 100/400,
  // giving 100x75; for 100x40 it is 40/300, giving 53.3, cut to 53, by 40. A zero on either side
  // turns the thumbnail off, as 0x50 shows with its full 400x300.
  for (const Case& c : {Case{{100, 100}, 100, 75}, Case{{100, 40}, 53, 40}, Case{{0, 0}, 400, 300},
                        Case{{0, 50}, 400, 300}}) {
    SCOPED_TRACE(std::to_string(c.Thumb[0]) + "x" + std::to_string(c.Thumb[1]));
    Bitmap* b = NewBitmap(u"thumb");
    ASSERT_EQ(Node_Set(N(b), BITMAP_PARAM_THUMB, c.Thumb, sizeof(c.Thumb)), ERR_NONE);
    ASSERT_EQ(SetUrl(b, DataPath("bm_400x300.png")), ERR_NONE);
    EXPECT_FALSE(Loaded(b));  // not active: nothing loads yet
    ASSERT_EQ(LoadNow(b), ERR_NONE);
    EXPECT_TRUE(Loaded(b));
    EXPECT_EQ(b->Surface.Width, c.Width);
    EXPECT_EQ(b->Surface.Height, c.Height);
    ASSERT_NE(b->Surface.Bits, nullptr);
    // The last pixel of the last row is read, which shows that the scaled picture reaches the far
    // corner; the mask leaves the top byte out of the comparison.
    EXPECT_EQ(*PixelAt(b, c.Width - 1, c.Height - 1) & 0xffffff, 0xff0000u);  // red in the screen's 8-8-8
    Node_Release(N(b));
  }
}

TEST_F(BitmapTest, TransparencyFollowsAlphaMaskAndBorder) {
  struct Case {
    const char* File;
    int32_t Mask;
    bool Border;
    bool Translucent;
    bool Shaped;
  };
  // A Mask of -1 means no colour key, so the same bm_key.bmp loads opaque in the last case. With
  // the key 0xff00ff, Border decides the outcome: without it the gadget turns translucent, with it
  // the gadget stays opaque and Shape is made instead.
  for (const Case& c : {Case{"bm_alpha.png", -1, true, true, false},     // alpha beats Border
                        Case{"bm_key.bmp", 0xff00ff, false, true, false},  // a colour key without Border
                        Case{"bm_key.bmp", 0xff00ff, true, false, true},
                        Case{"bm_key.bmp", -1, false, false, false}}) {     // plain
    SCOPED_TRACE(std::string(c.File) + " mask " + std::to_string(c.Mask) + " border " + std::to_string(c.Border));
    Bitmap* b = NewBitmap(u"t");
    // Mask and Border are set ahead of the load, which is when the flags and the shape checked
    // below come about.
    ASSERT_EQ(Node_SetInt(N(b), BITMAP_PARAM_MASK, c.Mask), ERR_NONE);
    ASSERT_EQ(Node_SetBool(N(b), BITMAP_PARAM_BORDER, c.Border), ERR_NONE);
    ASSERT_EQ(SetUrl(b, DataPath(c.File)), ERR_NONE);
    ASSERT_EQ(LoadNow(b), ERR_NONE);
    EXPECT_EQ((G(b)->Flags & GADGET_TRANSLUCENT) != 0, c.Translucent);
    // The two flags are expected to be exact opposites, so a load that set both or neither would
    // fail here.
    EXPECT_EQ((G(b)->Flags & GADGET_OPAQUE) != 0, !c.Translucent);
    EXPECT_EQ(b->Shape != nullptr, c.Shaped);  // the key marks the window's shape
    EXPECT_EQ(b->Surface.Width, 4);
    Node_Release(N(b));
  }
}

TEST_F(BitmapTest, ANewUrlReloadsALoadedBitmap) {
  Bitmap* b = NewBitmap(u"b");
  ASSERT_EQ(SetUrl(b, DataPath("bm_key.bmp")), ERR_NONE);
  ASSERT_EQ(LoadNow(b), ERR_NONE);
  EXPECT_EQ(b->Surface.Width, 4);
  // No LoadNow follows: on a loaded bitmap, setting a different URL loads the new picture before
  // the call returns. On one not yet loaded it only stores the URL, as the thumbnail test checks.
  ASSERT_EQ(SetUrl(b, DataPath("bm_400x300.png")), ERR_NONE);
  EXPECT_TRUE(Loaded(b));
  EXPECT_EQ(b->Surface.Width, 400);
  // Unchanged: no reload, so a mark on the surface stays.
  *PixelAt(b, 0, 0) = 0x123456;
  ASSERT_EQ(SetUrl(b, DataPath("bm_400x300.png")), ERR_NONE);
  EXPECT_EQ(*PixelAt(b, 0, 0), 0x123456u);
  Node_Release(N(b));
}

TEST_F(BitmapTest, APackageBitmapStaysLoadedAfterItsWindowCloses) {
  LoadSkinCopy();
  // The text declares no bitmap called alpha; the image's Src refers to the one that came with the
  // package.
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"w\"><img NAME=\"i\" Src=\"alpha\"/></application></SKIN>"), ERR_NONE);
  auto* alpha = reinterpret_cast<Bitmap*>(Find(u"alpha"));
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(Loaded(alpha));  // an image that is not skipped loads its Src when it is set
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(Loaded(alpha));
  // The mark that sets a package bitmap apart from a remote one, which the last test expects to be
  // without it.
  EXPECT_TRUE(G(alpha)->Flags & DATA_KEEP_LOADED);
  EXPECT_TRUE(Find(u"i")->Flags & GADGET_TRANSLUCENT);  // copied from the bitmap
  MinSize size{};
  Gadget_Vmt(Find(u"i"))->GetMinSize(Find(u"i"), &size);
  EXPECT_EQ(size.Width, 4);
  ASSERT_EQ(Window_Vmt(w)->Close(w), ERR_NONE);
  // Deactivate is called directly after Close, so the final check holds for a window that is both
  // closed and inactive.
  Gadget_Vmt(Window_Gadget(w))->Deactivate(Window_Gadget(w));
  EXPECT_TRUE(Loaded(alpha));
}

TEST_F(BitmapTest, HostilePicturesAndNamesLoadNothing) {
  LoadSkinCopy();
  // A member declaring 2 GB is refused before anything is read.
  auto* big = reinterpret_cast<Bitmap*>(Find(u"big"));
  ASSERT_NE(big, nullptr);
  // Any error will do here; what counts is that the load fails and leaves the bitmap unloaded.
  EXPECT_NE(LoadNow(big), ERR_NONE);
  EXPECT_FALSE(Loaded(big));
  // Pictures the decoder refuses or whose surface would be too large.
  for (const char* file : {"bm_huge.png", "bm_wide.png"}) {
    SCOPED_TRACE(file);
    Bitmap* b = NewBitmap(u"hostile");
    ASSERT_EQ(SetUrl(b, DataPath(file)), ERR_NONE);
    EXPECT_NE(LoadNow(b), ERR_NONE);
    EXPECT_FALSE(Loaded(b));
    // A refused picture must not leave a half-made surface behind either.
    EXPECT_EQ(b->Surface.Bits, nullptr);
    Node_Release(N(b));
  }
  // Names that leave the skin's folder: the files exist, nothing loads.
  const std::u16string absolute = DataPath("bm_key.bmp");
  // The second name begins with an ordinary folder and still ends one level above the skin; the
  // third does the same with a backslash. The last two name the file by its full path, bare and as
  // a file URL.
  for (const std::u16string& name : {std::u16string(u"../bm_key.bmp"), std::u16string(u"sub/../../bm_key.bmp"),
                                     std::u16string(u"..\\bm_400x300.png"), absolute,
                                     u"file://" + absolute}) {
    SCOPED_TRACE(Narrow(name.c_str()));
    Bitmap* b = NewBitmap(u"outside");
    // The exact error is checked because it tells a refused name from a file that failed to open
    // or decode.
    EXPECT_EQ(Data_LoadFromSkin(&b->Base.Base, name.c_str()), ERR_INVALID_PARAM);
    EXPECT_FALSE(Loaded(b));
    Node_Release(N(b));
  }
  // This is the package's own bitmap called outside; the loop above has released those it made
  // under the same name.
  auto* outside = reinterpret_cast<Bitmap*>(Find(u"outside"));
  ASSERT_NE(outside, nullptr);
  (void)LoadNow(outside);
  EXPECT_FALSE(Loaded(outside));
  // A plain name beside the skin file loads it.
  Bitmap* beside = NewBitmap(u"beside");
  // The same file name that was refused with "../" in front is accepted when it has no folder
  // part.
  EXPECT_EQ(Data_LoadFromSkin(&beside->Base.Base, u"bm_key.bmp"), ERR_NONE);
  EXPECT_TRUE(Loaded(beside));
  EXPECT_TRUE(G(beside)->Flags & DATA_KEEP_LOADED);
  Node_Release(N(beside));
}

// Calls the size calculation alone on a zeroed BitmapBase, so extreme sizes can be tried without a
// picture or a surface of that size.
TEST_F(BitmapTest, TargetSizesAreCheckedIn64Bits) {
  struct Case {
    int16_t Thumb[2];
    int32_t ScaleX, ScaleY;
    int64_t W, H;
    bool Ok;
    int32_t Width, Height;
  };
  // A scale of 0 means unscaled, and 0x10000 stands for 1, so 0x20000 turns 100x50 into 200x100. A
  // side of 4096 passes and 4097 does not. The scale 0x7fffffff would make 16384 about 536
  // million, far beyond that. In a 100x100 box 16384x1 shrinks to a height of 0.006, which is
  // raised to 1, but a source side of 0 is refused.
  for (const Case& c : {Case{{0, 0}, 0, 0, 4096, 4096, true, 4096, 4096},
                        Case{{0, 0}, 0, 0, 4097, 10, false, 0, 0},
                        Case{{0, 0}, 0x20000, 0x20000, 100, 50, true, 200, 100},
                        Case{{0, 0}, 0x7fffffff, 0x10000, 16384, 1, false, 0, 0},  // would wrap in 32 bits
                        Case{{32767, 32767}, 0, 0, 16384, 16384, false, 0, 0},
                        Case{{100, 100}, 0, 0, 16384, 1, true, 100, 1},
                        Case{{100, 100}, 0, 0, 1, 16384, true, 1, 100},
                        Case{{100, 100}, 0, 0, 0, 10, false, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    BitmapBase b{};
    b.Thumb[0] = c.Thumb[0];
    b.Thumb[1] = c.Thumb[1];
    b.DefinedAt = Point{c.ScaleX, c.ScaleY};
    int32_t w = 0, h = 0;
    EXPECT_EQ(Bitmap_TargetSize(&b, c.W, c.H, &w, &h), c.Ok);
    // The outputs of a refused size are left unchecked, so callers should not read them after
    // false.
    if (c.Ok) {
      EXPECT_EQ(w, c.Width);
      EXPECT_EQ(h, c.Height);
    }
  }
}

TEST_F(BitmapTest, ARemotePictureArrivesAndItsImageLaysOutAgain) {
  net_test::FakePeer fake(1, testsupport::DataDir() + "/ui");
  NET_REQUIRE(fake.ok(), "the HTTP fake (python3) did not start");
  const std::string url = fake.base() + "/files/bm_400x300.png";
  ASSERT_EQ(LoadText("<SKIN><bitmap NAME=\"remote\" URL=\"" + url +
                     "\"/><application NAME=\"w\"><img NAME=\"i\" Src=\"remote\" Align=\"top\"/></application></SKIN>"),
            ERR_NONE);
  auto* remote = reinterpret_cast<Bitmap*>(Find(u"remote"));
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(Show(u"w"), nullptr);
  Gadget* image = Find(u"i");
  // Nothing has been pumped since the window was shown, so the picture cannot count as loaded yet,
  // even if its bytes have already come.
  EXPECT_FALSE(Loaded(remote));
  MinSize size{};
  Gadget_Vmt(image)->GetMinSize(image, &size);
  EXPECT_NE(size.Width, 400);
  EXPECT_EQ(image->Bottom - image->Top, 0);  // top-aligned: as high as its bitmap
  // The loop delivers posts on this thread, which the fixture made the UI thread, and gives up
  // after 15 seconds. The steady clock keeps that limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Loaded(remote) && std::chrono::steady_clock::now() < deadline) {
    (void)posts_.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(Loaded(remote));
  EXPECT_FALSE(G(remote)->Flags & DATA_KEEP_LOADED);
  EXPECT_TRUE(image->Flags & GADGET_OPAQUE);
  // The test asks for no layout itself: the height goes from 0 to 300 as a result of the
  // notifications pumped above.
  EXPECT_EQ(image->Bottom - image->Top, 300);  // laid out again
  Gadget_Vmt(image)->GetMinSize(image, &size);
  EXPECT_EQ(size.Width, 400);
  EXPECT_EQ(size.Height, 300);
}

}  // namespace
}  // namespace skintest
