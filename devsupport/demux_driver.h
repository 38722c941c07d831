// Drives a container reader the way the player does, on one thread, and
// records what its streams deliver. Used by tools/demux, the reader tests
// and the reader fuzz targets (so no test framework here).
//
// Opening: the first 6144 bytes of the input are read and the classes
// opened by URL are rated by Class_FindForMedia (content type, URL
// extension, probe expression); a stream filter that takes the input comes
// in front of it (and the rating starts over on what it reads), else the
// best reader (FMTB) that accepts the input is made
// with the player's settings (buffer blocks, seek alignment 4096 for local
// files, the probe bytes, the tag callback), and its header steps read
// until they are done. Running: Process rounds
// without a clock, Fill whenever a round asks for data, every stream
// connected to a recording sink as soon as it appears.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "framework/object/class.h"
#include "framework/runtime/array.h"
#include "framework/stream/stream.h"
#include "devsupport/md5.h"

namespace demuxdrv {

inline constexpr size_t kProbeBytes = 6144;
inline constexpr int32_t kLocalSeekAlign = 4096;
inline constexpr size_t kHeaderReads = size_t{1} << 24;  // reads for a header before the reader is taken as it is
inline constexpr FourCC kSinkClass = FOURCC("DSNK");
inline constexpr FourCC kFilterClass = FOURCC("STRP");
inline constexpr uint32_t kFilterProbe = 0xb1;  // STRP: the bytes already read
inline constexpr uint32_t kSinkIn = 0x100;

// One packet as a stream's consumer received it.
struct Delivered {
  int32_t Stream;  // pin index
  Tick Time;       // TICK_NOT_SET when none
  int32_t Size;
  int32_t Key;     // PACKET_* flags
  std::string Md5;  // of the packet's bytes, lower-case hexadecimal
};

struct Tag {
  FourCC Key;
  int32_t Stream;
  std::u16string Text;
};

// What a session records; the sinks append to it.
// Where the bytes of a packet are when its data is a record that points at
// them (the Vorbis packet record): true with *data and *length set; false
// for a packet that is its own bytes.
using PacketBytesFn = bool (*)(const PacketFormat* format, const Packet* packet, const void** data, int32_t* length);

struct Record {
  PacketBytesFn Unwrap = nullptr;  // with: records are hashed and sized by their bytes
  std::vector<Delivered> Packets;
  std::vector<Tag> Tags;
  std::vector<int32_t> Ended;  // streams whose end was delivered
  bool Hash = true;            // without: no MD5 (benchmarks)
  bool KeepBytes = false;      // with: every stream's bytes in a row (Bytes[pin index])
  std::vector<std::string> Bytes;
};

// --- the sink: a consumer node that takes every packet ---------------------------------

struct Sink {
  Node Base;
  Pin Peer;
  PacketFormat Format;
  Record* Log;
  int32_t Stream;
};
static_assert(std::is_standard_layout_v<Sink>);

inline ErrorCode Sink_Process(Node* node, const Packet* packet, const FlowState*) {
  auto* sink = reinterpret_cast<Sink*>(node);
  if (!sink->Log) return ERR_NONE;
  if (!packet) {
    std::vector<int32_t>& ended = sink->Log->Ended;
    if (std::find(ended.begin(), ended.end(), sink->Stream) == ended.end()) ended.push_back(sink->Stream);
    return ERR_NONE;
  }
  const void* data = packet->Data[0];
  int32_t length = packet->Length;
  if (sink->Log->Unwrap) (void)sink->Log->Unwrap(&sink->Format, packet, &data, &length);
  Delivered p{sink->Stream, packet->RefTime, length, packet->Key, {}};
  if (sink->Log->KeepBytes && length > 0) {
    std::vector<std::string>& bytes = sink->Log->Bytes;
    if (bytes.size() <= static_cast<size_t>(sink->Stream)) bytes.resize(static_cast<size_t>(sink->Stream) + 1);
    bytes[static_cast<size_t>(sink->Stream)].append(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  if (sink->Log->Hash) {
    avcprobe::Md5 md5;
    if (length > 0) md5.Update(data, static_cast<size_t>(length));
    p.Md5 = md5.Hex();
  }
  sink->Log->Packets.push_back(std::move(p));
  return ERR_NONE;
}

inline ErrorCode Sink_GetFormat(Sink* s, uint32_t, void* out, size_t size) {
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  *static_cast<PacketFormat*>(out) = s->Format;
  return ERR_NONE;
}
inline ErrorCode Sink_SetFormat(Sink* s, uint32_t, const void* data, size_t size) {
  if (!data) {
    Packet_FormatClear(&s->Format);
    return ERR_NONE;
  }
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  return Packet_FormatCopy(&s->Format, static_cast<const PacketFormat*>(data)) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}
inline ErrorCode Sink_GetProcess(Sink*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Sink_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  *static_cast<PacketProcessFn*>(out) = fn;
  return ERR_NONE;
}
inline void Sink_Delete(Sink* s) { Packet_FormatClear(&s->Format); }

inline const MetaEntry kSinkClassBlock[] = {
    MetaClass(kSinkClass),
    MetaSize<Sink>(),
    MetaDelete<Sink_Delete>(),
    MetaType(kSinkIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kSinkIn, TYPE_PIN, Sink, Peer),
    MetaGet<Sink_GetFormat>(kSinkIn | PARAM_PIN_FORMAT),
    MetaSet<Sink_SetFormat>(kSinkIn | PARAM_PIN_FORMAT),
    MetaGet<Sink_GetProcess>(kSinkIn | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE")),
};

inline void OnTag(void* data, FourCC key, int32_t stream, const char16_t* text) {
  static_cast<Record*>(data)->Tags.push_back({key, stream, text ? text : u""});
}

// --- a session ---------------------------------------------------------------------------

class Session {
 public:
  // context: with the stream classes, FMTB and the readers registered.
  explicit Session(Context* context) : context_(context) {
    if (!Class_Find(context, kSinkClass)) Class_Register(context, kSinkClassBlock, nullptr);
  }
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Record& Log() { return record_; }
  Demuxer* Reader() { return demuxer_; }
  FourCC ReaderClass() const { return demuxer_ ? Class_Id(Node_Class(&demuxer_->Base)) : 0; }

  // Opens a URL (a local path in the program's form) and chooses its
  // reader as the player does: the classes opened by URL are rated, and a
  // stream filter among them (STRP) that takes the input comes in front of
  // it, after which the rating starts over on what the filter reads.
  // ERR_FILE_NOT_FOUND when it does not open, ERR_NOT_SUPPORTED when no
  // reader takes it.
  ErrorCode Open(const char16_t* url) {
    Close();
    input_ = Stream_Open(context_, url, SFLAG_READ | SFLAG_SILENT);
    if (!input_) return ERR_FILE_NOT_FOUND;
    for (;;) {
      std::vector<uint8_t> probe(kProbeBytes);
      size_t got = 0;
      (void)Stream_Read(input_, probe.data(), probe.size(), &got);
      probe.resize(got);
      Array ids;
      Array_InitOn(&ids, nullptr);
      (void)Class_FindForMedia(context_, &ids, MEDIA_CLASS, u"", url, probe.data(), probe.size());
      std::vector<FourCC> candidates(Array_Data<FourCC>(&ids), Array_Data<FourCC>(&ids) + Array_Count<FourCC>(&ids));
      Array_Free(&ids);
      bool filtered = false;
      for (FourCC id : candidates) {
        if (Class_IsA(context_, id, kFilterClass)) {
          if (below_) continue;
          filtered = TryFilter(id, probe);
          if (filtered) break;
        } else if (Class_IsA(context_, id, FORMAT_CLASS)) {
          if (Start(id, probe) == ERR_NONE) return ERR_NONE;
          // What a filter reads cannot be read again.
          if (below_) break;
        } else {
          continue;
        }
        if (Stream_Seek(input_, static_cast<filepos_t>(probe.size()), SEEK_ORIGIN_START) < 0) return ERR_NOT_SUPPORTED;
      }
      if (!filtered) return ERR_NOT_SUPPORTED;
    }
  }

  // Starts the reader of class id on a stream the session takes over
  // (a memory stream in the fuzz targets), without probe bytes.
  // With a filter class, the filter is put in front of the stream first
  // (given the stream's first bytes, as the player gives its probe bytes):
  // ERR_NOT_SUPPORTED when it refuses.
  ErrorCode OpenStream(Stream* input, FourCC id, FourCC filter = 0) {
    Close();
    input_ = input;
    if (filter) {
      std::vector<uint8_t> probe(kProbeBytes);
      size_t got = 0;
      (void)Stream_Read(input_, probe.data(), probe.size(), &got);
      probe.resize(got);
      if (!TryFilter(filter, probe)) return ERR_NOT_SUPPORTED;
    }
    return Start(id, {});
  }

  // One round: Process, then Fill or ReadAhead when it asks for data.
  // Answers Process's answer.
  ErrorCode Round() {
    DemuxProcessState state{TICK_NOT_SET, 1, 0, 0};
    const ErrorCode e = Demuxer_Process(demuxer_, &state);
    ConnectStreams();
    if (e == ERR_NEED_MORE_DATA) {
      if (Demuxer_ReadAhead(demuxer_, 0) == ERR_NEED_MORE_DATA) return e;
      int32_t used = 0;
      fill_ = Demuxer_Fill(demuxer_, Node_GetInt(&demuxer_->Base, FORMAT_BLOCK_LIMIT), &used);
    }
    return e;
  }

  // Rounds until the input ends (ERR_END_OF_FILE) or the reader stalls:
  // a round asking for data that no fill can bring. maxRounds bounds it.
  ErrorCode Run(size_t maxRounds = SIZE_MAX) {
    int stalls = 0;
    for (size_t i = 0; i < maxRounds; ++i) {
      const ErrorCode e = Round();
      if (e == ERR_END_OF_FILE) return ERR_NONE;
      if (e != ERR_NEED_MORE_DATA || (fill_ != ERR_END_OF_FILE && fill_ != ERR_BUFFER_FULL)) {
        stalls = 0;
        continue;
      }
      if (++stalls > 8) return ERR_NEED_MORE_DATA;
    }
    return ERR_BUFFER_FULL;
  }

  // Rounds until the first synchronisation; answers ERR_SYNCHRONIZED.
  ErrorCode Synchronise(size_t maxRounds = 1 << 20) {
    int stalls = 0;
    for (size_t i = 0; i < maxRounds; ++i) {
      const ErrorCode e = Round();
      if (e == ERR_SYNCHRONIZED || e == ERR_END_OF_FILE) return e;
      if (e == ERR_NEED_MORE_DATA && (fill_ == ERR_END_OF_FILE || fill_ == ERR_BUFFER_FULL) && ++stalls > 8) return e;
    }
    return ERR_BUFFER_FULL;
  }

  // Seeks (after the first synchronisation) and answers the first packet
  // each stream delivers from the landing, in stream order.
  ErrorCode Seek(Tick time, bool exact, std::vector<Delivered>* landing) {
    if (const ErrorCode e = Synchronise(); e != ERR_SYNCHRONIZED) return e;
    const ErrorCode e = Demuxer_Seek(demuxer_, time, -1, exact);
    if (e != ERR_NONE) return e;
    const size_t from = record_.Packets.size();
    record_.Ended.clear();
    int stalls = 0;
    for (size_t i = 0; i < (1u << 20); ++i) {
      const ErrorCode r = Round();
      std::vector<bool> seen(static_cast<size_t>(demuxer_->StreamCount), false);
      for (size_t k = from; k < record_.Packets.size(); ++k)
        if (record_.Packets[k].Stream < demuxer_->StreamCount) seen[static_cast<size_t>(record_.Packets[k].Stream)] = true;
      for (int32_t s : record_.Ended)
        if (s < demuxer_->StreamCount) seen[static_cast<size_t>(s)] = true;
      const bool all = std::find(seen.begin(), seen.end(), false) == seen.end();
      if (all || r == ERR_END_OF_FILE) break;
      if (r == ERR_NEED_MORE_DATA && (fill_ == ERR_END_OF_FILE || fill_ == ERR_BUFFER_FULL) && ++stalls > 8) break;
    }
    landing->clear();
    for (int32_t s = 0; s < demuxer_->StreamCount; ++s) {
      for (size_t k = from; k < record_.Packets.size(); ++k) {
        if (record_.Packets[k].Stream == s) {
          landing->push_back(record_.Packets[k]);
          break;
        }
      }
    }
    return ERR_NONE;
  }

  void Close() {
    if (demuxer_) {
      (void)Node_Set(&demuxer_->Base, FORMAT_META, nullptr, 0);
      (void)Node_Set(&demuxer_->Base, FORMAT_STREAMS_CHANGED, nullptr, 0);
      (void)Node_SetNode(&demuxer_->Base, FORMAT_INPUT, nullptr);
      Node_Release(&demuxer_->Base);
      demuxer_ = nullptr;
    }
    for (Sink* s : sinks_) Node_Release(&s->Base);
    sinks_.clear();
    if (below_) {
      Stream_Close(input_);
      input_ = below_;
      below_ = nullptr;
    }
    Stream_Close(input_);
    input_ = nullptr;
    record_.Packets.clear();
    record_.Tags.clear();
    record_.Ended.clear();
    record_.Bytes.clear();
  }

 private:
  // Makes the reader of class id, with the player's settings, on the input.
  ErrorCode Start(FourCC id, const std::vector<uint8_t>& probe) {
    demuxer_ = reinterpret_cast<Demuxer*>(Node_Create(context_, id));
    if (!demuxer_) return ERR_OUT_OF_MEMORY;
    Node* node = &demuxer_->Base;
    (void)Node_SetInt(node, FORMAT_AUTO_READ_SIZE, 0);
    (void)Node_SetInt(node, FORMAT_SEEK_ALIGN, kLocalSeekAlign);
    if (!probe.empty()) (void)Node_Set(node, FORMAT_PROBE_DATA, probe.data(), probe.size());
    (void)Node_SetInt(node, FORMAT_FIND_SUBTITLES, 1);
    const MetaHook hook{OnTag, &record_, 0};
    (void)Node_Set(node, FORMAT_META, &hook, sizeof(hook));
    // Streams made while packets are read get their consumer at once, as
    // the player connects them when told of new streams.
    const DemuxHook changed{OnStreamsChanged, this};
    (void)Node_Set(node, FORMAT_STREAMS_CHANGED, &changed, sizeof(changed));
    ErrorCode e = Node_SetNode(node, FORMAT_INPUT, &input_->Base);
    if (e == ERR_NONE) e = Demuxer_ReadAhead(demuxer_, 1);
    // A header that is still arriving is read on before anything is
    // processed, as the player's open does.
    for (size_t i = 0; e == ERR_NEED_MORE_DATA && i < kHeaderReads; ++i) e = Demuxer_ReadAhead(demuxer_, 0);
    if (e == ERR_NONE || e == ERR_NEED_MORE_DATA) {
      ConnectStreams();
      return ERR_NONE;
    }
    (void)Node_Set(node, FORMAT_META, nullptr, 0);
    (void)Node_Set(node, FORMAT_STREAMS_CHANGED, nullptr, 0);
    (void)Node_SetNode(node, FORMAT_INPUT, nullptr);
    Node_Release(node);
    demuxer_ = nullptr;
    return e;
  }

  // Puts the filter of class id in front of the input; false when it does
  // not take it.
  bool TryFilter(FourCC id, const std::vector<uint8_t>& probe) {
    Node* node = Node_Create(context_, id);
    if (!node) return false;
    if (!probe.empty()) (void)Node_Set(node, kFilterProbe, probe.data(), probe.size());
    if (Node_SetNode(node, STREAM_INPUT, &input_->Base) != ERR_NONE) {
      Node_Release(node);
      return false;
    }
    below_ = input_;
    input_ = reinterpret_cast<Stream*>(node);
    return true;
  }

  static int OnStreamsChanged(void* data, void*, void*) {
    static_cast<Session*>(data)->ConnectStreams();
    return 0;
  }

  // Every stream not connected yet gets a sink.
  void ConnectStreams() {
    while (static_cast<int32_t>(sinks_.size()) < demuxer_->StreamCount) {
      auto* sink = reinterpret_cast<Sink*>(Node_Create(context_, kSinkClass));
      if (!sink) return;
      sink->Log = &record_;
      sink->Stream = static_cast<int32_t>(sinks_.size());
      sinks_.push_back(sink);
      (void)Pin_Connect(&demuxer_->Base, FORMAT_STREAM_PIN + static_cast<uint32_t>(sink->Stream), &sink->Base, kSinkIn);
    }
  }

  Context* context_;
  Stream* input_ = nullptr;
  Stream* below_ = nullptr;  // the input under a filter, or NULL
  Demuxer* demuxer_ = nullptr;
  std::vector<Sink*> sinks_;
  Record record_;
  ErrorCode fill_ = ERR_NONE;
};

// The packet lines of tools/demux and tools/fixtures/ffprobe_packets.py:
// "stream,ticks,size,K|_,md5", stream by stream, each in delivery order.
inline std::string PacketLine(const Delivered& p) {
  char line[128];
  std::snprintf(line, sizeof(line), "%d,%d,%d,%c,", p.Stream, p.Time, p.Size, (p.Key & PACKET_KEY) ? 'K' : '_');
  return line + p.Md5;
}

inline std::vector<std::string> PacketLines(const std::vector<Delivered>& packets) {
  std::vector<const Delivered*> order;
  for (const Delivered& p : packets) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const Delivered* a, const Delivered* b) { return a->Stream < b->Stream; });
  std::vector<std::string> lines;
  for (const Delivered* p : order) lines.push_back(PacketLine(*p));
  return lines;
}

}  // namespace demuxdrv
