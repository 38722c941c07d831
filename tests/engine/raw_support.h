// Test classes and a fixture for the raw-audio and single-picture bases and
// the cover search:
//   TRWA  a raw-audio format (tag 0x55) and TPNG, TJPG picture formats,
//         chosen by extension or content type;
//   TFIL  the file stream, recording every URL it is asked to open; THTP
//         records and refuses http URLs (a remote picture must never be
//         asked for);
//   PLAY  a stand-in player whose tag table is filled by the demuxer's
//         MetaHook (or by the test) and read through FMNG's ReadTag;
//   TREC  a consumer that keeps copies of the packets it takes, and may
//         keep its last picture (Buffered, repeated on FLOW_RESEND) or
//         report an error while it takes one.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/flow.h"
#include "engine/graph/format_manager.h"
#include "engine/readers/raw_format.h"
#include "engine/tags/tag.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/stream/stream_urlpart.h"
#include "framework/text/wcs.h"
#include "platform/os/path.h"
#include "tests/engine/demux/demux_script.h"
#include "tests/support/isolation.h"

namespace raw_test {

using Tags = std::vector<std::pair<FourCC, std::u16string>>;

constexpr FourCC kAudioClass = FOURCC("TRWA");
constexpr FourCC kPngClass = FOURCC("TPNG");
constexpr FourCC kJpegClass = FOURCC("TJPG");
constexpr FourCC kFileClass = FOURCC("TFIL");
constexpr FourCC kHttpClass = FOURCC("THTP");
constexpr FourCC kRecorderClass = FOURCC("TREC");
constexpr uint32_t kRecorderIn = 0x100;
constexpr int32_t kMp3Tag = 0x55;

// What the instrumented classes saw (one test at a time).
struct World {
  std::vector<std::u16string> Opens;  // URLs given to TFIL and THTP
  Tags PlayerTags;                    // the stand-in player's tag table
  int ErrorsShown = 0;                // reports that reached the error output
};
inline World* g_world = nullptr;

// --- TFIL / THTP ----------------------------------------------------------------------------

inline ErrorCode RecordingFile_Open(Stream* s, const char16_t* url, uint32_t flags) {
  if (url && g_world) g_world->Opens.push_back(url);
  const auto* file = reinterpret_cast<const StreamVmt*>(Node_GetInheritedVmt(&s->Base, kFileClass));
  return file->Open(s, url, flags);
}

inline ErrorCode RecordingHttp_Open(Stream*, const char16_t* url, uint32_t) {
  if (url && g_world) g_world->Opens.push_back(url);
  return url ? ERR_FILE_NOT_FOUND : ERR_NONE;
}

// --- the stand-in player ----------------------------------------------------------------------

inline void Player_OnTag(void*, FourCC key, int32_t, const char16_t* text) {
  if (g_world) g_world->PlayerTags.push_back({key, text});
}

inline int Player_ReadTag(Node*, FourCC tag, int32_t, char16_t* out, size_t size) {
  if (!g_world) return 0;
  for (const auto& [key, text] : g_world->PlayerTags) {
    if (key != tag) continue;
    Wcs_Copy(out, size, text.c_str());
    return 1;
  }
  return 0;
}

// --- TREC ---------------------------------------------------------------------------------

struct Received {
  std::string Data;  // empty for a call without packet
  bool HasPacket;
  Tick RefTime;
  int32_t Key;
  int32_t DropLevel;
  Tick CurrTime;
};

struct RecorderLog {
  std::vector<Received> Calls;
  bool Buffered = false;
  bool ReportError = false;
  int Resends = 0;

  std::vector<Received> Packets() const {
    std::vector<Received> out;
    for (const Received& r : Calls)
      if (r.HasPacket) out.push_back(r);
    return out;
  }
};

struct Recorder {
  Node Base;
  Pin Peer;
  PacketFormat Format;
  RecorderLog* Log;
};
static_assert(std::is_standard_layout_v<Recorder>);

inline ErrorCode Recorder_Process(Node* node, const Packet* packet, const FlowState* state) {
  auto* r = reinterpret_cast<Recorder*>(node);
  Received got{{}, packet != nullptr, TICK_NOT_SET, 0, state->DropLevel, state->CurrTime};
  if (packet) {
    got.Data.assign(static_cast<const char*>(packet->Data[0]), static_cast<size_t>(packet->Length));
    got.RefTime = packet->RefTime;
    got.Key = packet->Key;
    if (r->Log->ReportError) Error_Report(node, node, LANG_GROUP_ERRORS, ERR_INVALID_DATA);
  }
  r->Log->Calls.push_back(got);
  return ERR_NONE;
}
inline ErrorCode Recorder_Create(Recorder* r) {
  r->Log = new RecorderLog;
  return ERR_NONE;
}
inline void Recorder_Delete(Recorder* r) {
  Packet_FormatClear(&r->Format);
  delete r->Log;
}
inline ErrorCode Recorder_GetFormat(Recorder* r, uint32_t, void* out, size_t size) {
  return Flow_GetFormat(&r->Format, out, size);
}
inline ErrorCode Recorder_SetFormat(Recorder* r, uint32_t, const void* data, size_t size) {
  return Flow_SetFormat(&r->Format, data, size);
}
inline ErrorCode Recorder_GetProcess(Recorder*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Recorder_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}
inline ErrorCode Recorder_GetBuffered(Recorder* r, uint32_t, void* out, size_t size) {
  const int32_t buffered = r->Log->Buffered;
  if (size != sizeof(buffered)) return ERR_INVALID_DATA;
  std::memcpy(out, &buffered, size);
  return ERR_NONE;
}
inline ErrorCode Recorder_Resend(Recorder* r) {
  if (!r->Log->Buffered) return ERR_NOT_SUPPORTED;
  ++r->Log->Resends;
  return ERR_NONE;
}

inline int CountError(void*, FourCC, const char16_t*) {
  if (g_world) ++g_world->ErrorsShown;
  return 0;
}

inline const MetaEntry kClasses[] = {
    MetaClass(kAudioClass),
    MetaText(CTEXT_EXTENSIONS, u"mp3:A"),
    MetaConst(RAW_FORMAT_CODEC, kMp3Tag),
    MetaEnd(RAW_AUDIO_CLASS, true),

    MetaClass(kPngClass),
    MetaText(CTEXT_CONTENT_TYPES, u"image/png"),
    MetaText(CTEXT_EXTENSIONS, u"png:I"),
    MetaConst(RAW_FORMAT_CODEC, FOURCC("png_")),
    MetaEnd(RAW_IMAGE_CLASS, true),

    MetaClass(kJpegClass),
    MetaText(CTEXT_CONTENT_TYPES, u"image/jpeg"),
    MetaText(CTEXT_EXTENSIONS, u"jpg:I;jpeg:I"),
    MetaConst(RAW_FORMAT_CODEC, FOURCC("mjpg")),
    MetaEnd(RAW_IMAGE_CLASS, true),

    MetaClass(kFileClass),
    MetaPriority(5000),
    MetaText(CTEXT_SCHEMES, u"file"),
    META_METHOD(StreamVmt, Open, RecordingFile_Open),
    MetaEnd(FOURCC("FILE"), true),

    MetaClass(kHttpClass),
    MetaText(CTEXT_SCHEMES, u"http"),
    META_METHOD(StreamVmt, Open, RecordingHttp_Open),
    MetaEnd(FOURCC("STRM"), true),

    MetaClass(PLAYER_CLASS),
    MetaFlags(CFLAG_SINGLETON),
    META_METHOD(FormatManagerVmt, ReadTag, Player_ReadTag),
    MetaEnd(FORMAT_MANAGER_CLASS, true),

    MetaClass(kRecorderClass),
    MetaSize<Recorder>(),
    MetaCreate<Recorder_Create>(),
    MetaDelete<Recorder_Delete>(),
    MetaType(kRecorderIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kRecorderIn, TYPE_PIN, Recorder, Peer),
    MetaGet<Recorder_GetFormat>(kRecorderIn | PARAM_PIN_FORMAT),
    MetaSet<Recorder_SetFormat>(kRecorderIn | PARAM_PIN_FORMAT),
    MetaGet<Recorder_GetProcess>(kRecorderIn | PARAM_PIN_PROCESS),
    MetaType(FLOW_BUFFERED, TYPE_BOOL | TFLAG_READONLY),
    MetaGet<Recorder_GetBuffered>(FLOW_BUFFERED),
    MetaType(FLOW_RESEND, TYPE_EVENT),
    MetaEvent<Recorder_Resend>(FLOW_RESEND),
    MetaEnd(FOURCC("NODE")),
};

// --- the fixture ------------------------------------------------------------------------------

inline std::u16string ProgramPath(const std::string& host) {
  char16_t path[4 * MAXPATH];
  EXPECT_EQ(PlatPath_FromHost(host.c_str(), path, CountOf(path)), ERR_NONE) << host;
  return path;
}

class RawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_world = &world_;
    ctx_ = demux_test::CreateContext();
    ASSERT_NE(ctx_, nullptr);
    Class_Register(ctx_, g_FileStreamClass, nullptr);
    Class_Register(ctx_, g_UrlPartStreamClass, nullptr);
    Class_Register(ctx_, g_RawFormatClasses, nullptr);
    Class_Register(ctx_, g_FormatManagerClass, nullptr);
    Class_Register(ctx_, kClasses, nullptr);
    ASSERT_NE(Node_FindSingleton(ctx_, PLAYER_CLASS), nullptr);
    ctx_->Errors->Callback = CountError;
  }

  void TearDown() override {
    Close();
    EXPECT_TRUE(demux_test::BlockPoolEmpty(ctx_)) << "a block was not given back";
    Context_Destroy(ctx_);
    g_world = nullptr;
  }

  void Close() {
    if (demuxer_) {
      EXPECT_EQ(Format_Reset(demuxer_, nullptr), ERR_NONE);
      EXPECT_EQ(demuxer_->BlocksInUse, 0);
      EXPECT_EQ(demuxer_->RefsInUse, 0);
      Node_Release(&demuxer_->Base);
      demuxer_ = nullptr;
    }
    for (Recorder* r : recorders_) Node_Release(&r->Base);
    recorders_.clear();
    Stream_Close(input_);
    input_ = nullptr;
  }

  // A demuxer of class cls over input (taken over), with the player's tag
  // hook when withTags.
  ErrorCode Open(FourCC cls, Stream* input, bool withTags = true) {
    Close();
    input_ = input;
    EXPECT_NE(input_, nullptr);
    demuxer_ = reinterpret_cast<Demuxer*>(Node_Create(ctx_, cls));
    EXPECT_NE(demuxer_, nullptr);
    if (withTags) {
      const MetaHook hook{Player_OnTag, nullptr, 0};
      EXPECT_EQ(Node_Set(&demuxer_->Base, FORMAT_META, &hook, sizeof(hook)), ERR_NONE);
    }
    return Node_SetNode(&demuxer_->Base, FORMAT_INPUT, input_ ? &input_->Base : nullptr);
  }
  ErrorCode OpenFile(FourCC cls, const std::u16string& path, bool withTags = true) {
    return Open(cls, Stream_Open(ctx_, path.c_str(), SFLAG_READ), withTags);
  }

  Recorder* Connect(int32_t pin) {
    auto* r = reinterpret_cast<Recorder*>(Node_Create(ctx_, kRecorderClass));
    EXPECT_NE(r, nullptr);
    recorders_.push_back(r);
    EXPECT_EQ(Pin_Connect(&demuxer_->Base, FORMAT_STREAM_PIN + static_cast<uint32_t>(pin), &r->Base, kRecorderIn),
              ERR_NONE);
    return r;
  }

  // Process rounds at one clock time, filling whenever asked, until the
  // answer is neither 0 nor a request for data.
  ErrorCode Pump(Tick time, Tick* synced = nullptr) {
    for (int i = 0; i < 100000; ++i) {
      DemuxProcessState state{time, 1, 0, 0};
      const ErrorCode e = Demuxer_Process(demuxer_, &state);
      if (e == ERR_NEED_MORE_DATA) {
        int32_t used = 0;
        (void)Demuxer_Fill(demuxer_, 64, &used);
        continue;
      }
      if (e == ERR_SYNCHRONIZED && synced) *synced = state.Time;
      if (e != ERR_NONE && e != ERR_DROPPING) return e;
    }
    ADD_FAILURE() << "the demuxer never settled";
    return ERR_NONE;
  }

  Context* ctx_ = nullptr;
  World world_;
  Stream* input_ = nullptr;
  Demuxer* demuxer_ = nullptr;
  std::vector<Recorder*> recorders_;
};

// A folder inside the test's temporary folder (host path).
inline std::string MakeFolder(const std::string& name) {
  const std::string host = testsupport::TempPath(name);
  EXPECT_EQ(::mkdir(host.c_str(), 0700), 0) << host;
  return host;
}

}  // namespace raw_test
