// The media properties: tags, reader, size, length and the streams of the
// media the player has loaded, rebuilt whenever its Title changes.
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/library_views/library_view_common.h"
#include "app/player/reports.h"
#include "engine/graph/format_manager.h"
#include "engine/graph/packet.h"
#include "engine/player/player.h"
#include "framework/context/credentials.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"

namespace {

constexpr FourCC kPlayerTexts = FOURCC("PLAY");
constexpr FourCC kMediaTexts = FOURCC("MEDI");
// Upper bound for the probing loop in AddStreams, which otherwise ends at the first index whose
// format the player doesn't answer.
constexpr int32_t kMaxStreams = 64;
constexpr size_t kTagChars = 260;  // as the player's tag read answers them

// Type words of the lines: a text (left out when empty), a time, an
// integer in KB, an integer (shown even when 0), a fraction, a data rate.
constexpr uint32_t kText = 0x200104;
constexpr uint32_t kTime = 0x20010d;
constexpr uint32_t kKBytes = 0x3200102;
constexpr uint32_t kCount = 0x200002;
constexpr uint32_t kFraction = 0x200103;
constexpr uint32_t kDataRate = 0xe200102;

struct TagLine {
  FourCC Tag;
  int32_t Number;  // of the PLAY text
};
// The lines appear in the order of this table, not by number; a new tag needs its PLAY text as
// well.
constexpr TagLine kTags[] = {
    {FOURCC("TIT2"), 0x110}, {FOURCC("TPE1"), 0x111}, {FOURCC("TPE2"), 0x124}, {FOURCC("TALB"), 0x112},
    {FOURCC("TCON"), 0x114}, {FOURCC("TYER"), 0x11A}, {FOURCC("TCOM"), 0x115}, {FOURCC("COMM"), 0x118},
};

// The casts between the two types need the gadget to stay at the very start of MediaProperties.
MediaProperties* AsProps(Gadget* g) { return reinterpret_cast<MediaProperties*>(g); }
ReportList* List(MediaProperties* m) { return &m->Base; }
Gadget* PropsGadget(MediaProperties* m) { return reinterpret_cast<Gadget*>(m); }

// The size is in bytes and includes the terminator, so "abc" is passed as 8 bytes.
bool AddText(ReportList* list, FourCC group, int32_t number, const char16_t* text) {
  return List_ReportAddValue(list, group, number, kText, text, (Wcs_Len(text) + 1) * sizeof(char16_t));
}
// The value goes over as raw bytes, so T has to match what the type word expects: a Tick for
// kTime, an int32_t for kKBytes and kCount.
template <typename T>
void Add(ReportList* list, FourCC group, int32_t number, uint32_t type, const T& value) {
  (void)List_ReportAddValue(list, group, number, type, &value, sizeof(value));
}

// The class text 0 of a class id, or nothing.
const char16_t* ClassName(Node* anyNode, FourCC id) {
  // Never answers null, because AddText measures the string; an unknown class becomes an empty
  // text, whose line is left out.
  const char16_t* name = id ? Class_GetTextById(Node_Context(anyNode), id, 0) : nullptr;
  return name ? name : u"";
}

void AddMedia(ReportList* list, Node* player) {
  char16_t text[MAXPATH];
  for (const TagLine& t : kTags) {
    (void)FormatManager_ReadTag(player, t.Tag, -1, text, kTagChars);
    (void)AddText(list, kPlayerTexts, t.Number, text);
  }
  char16_t url[MAXPATH] = {};
  (void)Node_GetString(player, FMNG_URL, url, MAXPATH);
  Url_TakeCredentials(nullptr, url, text, MAXPATH);  // shown without user:password@
  // Reads the stripped copy in text and writes the display form back over url, so the raw string
  // is not what the line gets.
  LibraryView_ShownPath(text, url, MAXPATH);
  (void)AddText(list, FOURCC("PLST"), 0x302, url);

  List_ReportAddBlank(list);
  FourCC reader = 0;
  (void)Node_Get(player, PLAYER_DEMUX_CLASS, &reader, sizeof(reader));
  (void)AddText(list, kMediaTexts, 0x100, ClassName(player, reader));
  Tick duration = TICK_NOT_SET;
  if (Node_Get(player, PLAYER_DURATION, &duration, sizeof(duration)) == ERR_NONE && duration > 0)
    Add(list, FOURCC("FMT_"), 0x33, kTime, duration);
  filepos_t size = 0;
  // Whole KB, rounded down: 5000000 bytes give 4882. The clamp comes before the cast, since from 2
  // TB on the count no longer fits the 32-bit value.
  if (Node_Get(player, PLAYER_FILE_SIZE, &size, sizeof(size)) == ERR_NONE && size > 0)
    Add(list, FOURCC("FMT_"), 0x44, kKBytes, static_cast<int32_t>(std::min<int64_t>(size / 1024, INT32_MAX)));
}

// One block per stream; answers the first video stream's frame rate where
// a codec makes it known (0/0 else) and whether a video stream exists.
Fraction AddStreams(ReportList* list, Node* player, bool* video) {
  Fraction frameRate{0, 0};
  *video = false;
  for (int32_t i = 0; i < kMaxStreams; ++i) {
    PacketFormat f{};
    if (Node_Get(player, PLAYER_STREAM_FORMAT + static_cast<uint32_t>(i), &f, sizeof(f)) != ERR_NONE) break;
    List_ReportAddBlank(list);
    // Cleared for each stream, so nothing of the previous stream's text carries over.
    char16_t text[MAXPATH] = {};
    // The type is added to the text number, so only types in this range have a description; others
    // go straight on to the codec line.
    if (f.Type >= PACKET_VIDEO && f.Type <= PACKET_SUBTITLE) {
      (void)Packet_FormatDescribe(&f, text, MAXPATH, player);
      (void)AddText(list, kPlayerTexts, 0x120 + f.Type, text);
    }
    FourCC codec = 0;
    // The search by format runs only when the player doesn't answer. An answer of 0 is kept, and
    // the codec line is then left out.
    if (Node_Get(player, PLAYER_STREAM_CLASS + static_cast<uint32_t>(i), &codec, sizeof(codec)) != ERR_NONE)
      codec = Codec_FindFlowClasses(player, nullptr, &f);
    (void)AddText(list, kMediaTexts, 0x101, ClassName(player, codec));
    if (f.Type == PACKET_VIDEO) {
      if (f.Video.Width > 0 && f.Video.Height > 0) {
        Fmt_Print(text, MAXPATH, u"%d x %d", f.Video.Width, f.Video.Height);
        (void)AddText(list, kMediaTexts, 0x106, text);
      }
      const bool known = codec && f.PacketRate.Num > 0 && f.PacketRate.Den > 0;
      if (known) Add(list, kMediaTexts, 0x104, kFraction, f.PacketRate);
      // Tested before the flag is set below, so only the first video stream counts. If its rate is
      // unknown the result stays 0/0, even when a second video stream has one.
      if (!*video && known) frameRate = f.PacketRate;
      *video = true;
    } else if (f.Type == PACKET_AUDIO) {
      Fmt_Print(text, MAXPATH, u"%d Hz %d Ch", f.Audio.SampleRate, f.Audio.Channels);
      (void)AddText(list, kMediaTexts, 0x10D, text);
    }
    if (f.Type == PACKET_VIDEO || f.Type == PACKET_AUDIO) Add(list, kMediaTexts, 0x109, kDataRate, f.ByteRate);
  }
  return frameRate;
}

// Played frames, dropped ones and the rate that was shown of the nominal
// one; without any frame the rate is left out (it would divide by 0).
void AddPlayed(ReportList* list, Node* player, Fraction frameRate) {
  int32_t played = 0, dropped = 0;
  // Leaves before the blank line is added, so a player without this count gets no empty block.
  if (Node_Get(player, PLAYER_VOUT_FRAMES, &played, sizeof(played)) != ERR_NONE) return;
  (void)Node_Get(player, PLAYER_VOUT_DROPPED, &dropped, sizeof(dropped));
  played = std::max(played, 0);
  dropped = std::max(dropped, 0);
  List_ReportAddBlank(list);
  Add(list, kMediaTexts, 0x10A, kCount, played);
  Add(list, kMediaTexts, 0x10B, kCount, dropped);
  // Summed and multiplied in 64 bits, as the products can exceed 32. With 25/1 nominal, 90 played
  // and 10 dropped, the rate is 2250/100, or 22.5.
  const int64_t shown = int64_t{played} + dropped;
  if (shown > 0 && frameRate.Num > 0 && frameRate.Den > 0)
    Add(list, kMediaTexts, 0x10C, kFraction,
        Report_FitFraction(int64_t{frameRate.Num} * played, int64_t{frameRate.Den} * shown));
}

// Frees the old lines first and commits in every case, so without a player the list ends up empty
// instead of showing the previous media. The frame counts are added only when AddStreams met a
// video stream.
void Build(MediaProperties* m) {
  gadget_detail::GadgetHold hold(PropsGadget(m));
  ReportList* list = List(m);
  List_ReportFree(list);
  if (Node* player = Node_FindSingleton(Gadget_Node(PropsGadget(m)), PLAYER_CLASS)) {
    AddMedia(list, player);
    bool video = false;
    const Fraction frameRate = AddStreams(list, player, &video);
    if (video) AddPlayed(list, player, frameRate);
  }
  List_ReportCommit(list);
}

int OnTitle(void* data) {
  Build(static_cast<MediaProperties*>(data));
  return 0;
}

// Forgets the player without removing the listeners, so that a later Listen does not use a pointer
// to a deleted node. The lines already built stay until the next Build.
int OnPlayerDeleted(void* data) {
  auto* m = static_cast<MediaProperties*>(data);
  m->Listening = 0;
  m->Player = nullptr;
  return 0;
}

// Listening is nonzero only while Player is set and both listeners are registered. Any old
// registration is dropped first, so turning it on twice doesn't register twice, and turning it off
// twice does nothing. Removal has to name the same callbacks and data as the registration.
void Listen(MediaProperties* m, bool on) {
  if (m->Listening) {
    Node_RemoveListener(m->Player, PLAYER_TITLE, OnTitle, m);
    Node_RemoveListener(m->Player, PARAM_DELETED, OnPlayerDeleted, m);
    m->Listening = 0;
    m->Player = nullptr;
  }
  if (!on) return;
  m->Player = Node_FindSingleton(Gadget_Node(PropsGadget(m)), PLAYER_CLASS);
  // Without a player nothing is registered; the next activation looks for it again.
  if (!m->Player) return;
  Node_AddListener(m->Player, PLAYER_TITLE, OnTitle, m);
  Node_AddListener(m->Player, PARAM_DELETED, OnPlayerDeleted, m);
  m->Listening = 1;
}

const GadgetVmt* Inherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_MEDIA_PROPERTIES));
}

// Listens before building, then passes on to the inherited Activate with the list already filled.
// Title changes while inactive are not followed, so the Build here catches up on them.
void PropsActivate(Gadget* g) {
  MediaProperties* m = AsProps(g);
  Listen(m, true);
  Build(m);
  Inherited(g)->Activate(g);
}

void PropsDeactivate(Gadget* g) {
  Listen(AsProps(g), false);
  Inherited(g)->Deactivate(g);
}

// Covers deletion without a preceding Deactivate: the player would otherwise keep callbacks
// holding a pointer to the deleted object.
void PropsDelete(MediaProperties* m) { Listen(m, false); }

}  // namespace

// Activate and Deactivate replace those of the report list, the parent named in the end entry;
// both still call it through Inherited.
const MetaEntry g_MediaPropertiesClass[] = {
    MetaClass(CLASS_MEDIA_PROPERTIES),
    MetaSize<MediaProperties>(),
    MetaText(CTEXT_NAME, u"MediaProp"),
    MetaDelete<PropsDelete>(),
    META_METHOD(GadgetVmt, Activate, PropsActivate),
    META_METHOD(GadgetVmt, Deactivate, PropsDeactivate),
    MetaEnd(CLASS_REPORT_LIST),
};
