// The ASF reader classes: the members of RASF (files) and the class
// blocks of RASF, RASH and RASM (the network forms are in asf_net.cpp).
#include <cstring>

#include "formats/asf/asf_internal.h"
#include "framework/object/class.h"

namespace asf {

namespace {

// Everything of the previous input dropped; the framing is none.
void ResetReader(AsfReader* a) {
  // The memset clears everything from PacketCount to the end of the struct, so a field that must
  // survive a new input has to be declared ahead of PacketCount. Bitrates owns memory and is freed
  // explicitly.
  Array_Free(&a->Bitrates);
  const size_t from = offsetof(AsfReader, PacketCount);
  std::memset(reinterpret_cast<uint8_t*>(a) + from, 0, sizeof(AsfReader) - from);
  // Zero is a valid position and stream number, so the parser's own reset sets these to -1 after
  // the memset. Saved gets the same idle state.
  ResetParser(a);
  a->Saved = a->Parse;
  // Negative means no start time is pending. With 0, ReadPacketHeader could derive TimeOffset from
  // the first packet's send time.
  a->StartTime = -1;
}

void Asf_Done(AsfReader* a) { Array_Free(&a->Bitrates); }

// A stream can own two chains, the object being assembled and the one put aside by
// Asf_SaveParserState. Both hold block references that must be given back.
void Asf_ReleaseStream(AsfReader* a, DemuxStream* stream) {
  auto* s = reinterpret_cast<AsfStream*>(stream);
  DropObject(a, s);
  Format_ReleaseBlockRefs(Base(a), s->SavedChain);
  s->SavedChain = nullptr;
}

// SavedChain is left alone, so a flush during a scan out of order does not lose the object that
// the restore brings back.
void Asf_StreamFlushed(AsfReader* a, DemuxStream* stream) { DropObject(a, reinterpret_cast<AsfStream*>(stream)); }

// With no payloads left and no next packet known, ReadObject takes the bytes at the new position
// as a packet header.
void Asf_AfterFlush(AsfReader* a) { ResetParser(a); }

// Around a scan out of order: the parser and every stream's partial object
// are put aside (save) and given back (restore).
void Asf_SaveParserState(AsfReader* a, int save) {
  // Saves do not nest: there is one Saved parser and one saved chain for each stream, and a second
  // save releases the chains of the first.
  Demuxer* d = Base(a);
  if (save) a->Saved = a->Parse;
  else a->Parse = a->Saved;
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<AsfStream*>(d->Streams[i]);
    if (save) {
      Format_ReleaseBlockRefs(d, s->SavedChain);
      s->SavedChain = s->Chain;
      s->SavedAssembled = s->Assembled;
      s->SavedObjectSize = s->ObjectSize;
      s->SavedObjectTime = s->ObjectTime;
      // Ownership has moved to SavedChain. Were Chain kept as well, the next DropObject would
      // release blocks that the restore still needs.
      s->Chain = nullptr;
      s->Assembled = s->ObjectSize = 0;
    } else {
      // Whatever the scan had half assembled is released before the old chain takes its place.
      DropObject(a, s);
      s->Chain = s->SavedChain;
      s->Assembled = s->SavedAssembled;
      s->ObjectSize = s->SavedObjectSize;
      s->ObjectTime = s->SavedObjectTime;
      s->SavedChain = nullptr;
    }
  }
}

ErrorCode Asf_Init(AsfReader* a) {
  Demuxer* d = Base(a);
  ResetReader(a);
  FormatReader* r = Format_Primary(d);
  if (const ErrorCode e = ReadHeader(a, r); e != ERR_NONE) return e;
  ResetParser(a);
  d->HeaderDone = 1;
  // The data starts where ReadHeader left the reader, so nothing may read from it in between.
  d->DataStart = r->Position;
  if (a->MinPacket == a->MaxPacket && a->MaxPacket > 0) d->PacketAlign = a->MaxPacket;
  return ERR_NONE;
}

ErrorCode Asf_Seek(AsfReader* a, Tick time, filepos_t position, bool exact) {
  return Format_SeekByEstimate(Base(a), time, position, exact);
}

// With HTTP framing the packets come through a->Framed, and the reader passed in is not used
// directly.
ErrorCode Asf_ReadFrame(AsfReader* a, FormatReader* r, QueueEntry* e) {
  return ReadObject(a, a->Framing == kFramingHttp ? &a->Framed : r, e);
}

// The reset has to come first, as it would wipe what Asf_HttpInit sets up. The MMS form below
// follows the same order.
ErrorCode Asf_HttpInitMember(AsfReader* a) {
  ResetReader(a);
  return Asf_HttpInit(a);
}

ErrorCode Asf_MmsInitMember(AsfReader* a) {
  ResetReader(a);
  return Asf_MmsInit(a);
}

}  // namespace

}  // namespace asf

using namespace asf;

// The HTTP and MMS classes build on ASF_CLASS and replace Init, Seek and AfterFlush, while
// ReadFrame and the stream members stay those of the file reader. The HTTP probe looks for the
// same four words 12 bytes further on.
const MetaEntry g_AsfReaderClasses[] = {
    MetaClass(ASF_CLASS),
    MetaSize<AsfReader>(),
    MetaPriority(999),
    MetaText(CTEXT_CONTENT_TYPES, u"video/x-ms-asf"),
    MetaText(CTEXT_EXTENSIONS, u"asf:V"),
    MetaText(CTEXT_PROBE,
             u"and(eq(le32,0x75B22630),eq(le32(4),0x11CF668E),eq(le32(8),0xAA00D9A6),eq(le32(12),0x6CCE6200))=300"),
    META_FORMAT_MEMBER(Init, Asf_Init),
    META_FORMAT_MEMBER(Done, Asf_Done),
    META_FORMAT_MEMBER(Seek, Asf_Seek),
    META_FORMAT_MEMBER(ReadFrame, Asf_ReadFrame),
    META_FORMAT_MEMBER(ReleaseStream, Asf_ReleaseStream),
    META_FORMAT_MEMBER(StreamFlushed, Asf_StreamFlushed),
    META_FORMAT_MEMBER(AfterFlush, Asf_AfterFlush),
    META_FORMAT_MEMBER(SaveParserState, Asf_SaveParserState),
    // Times are positions in the medium (presentation times).
    META_DEFAULT(TYPE_INT, Demuxer, AbsoluteTimes, 1),
    MetaEnd(FORMAT_CLASS, true),

    MetaClass(ASF_HTTP_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"application/vnd.ms.wms-hdr.asfv1,application/x-mms-framed"),
    MetaText(CTEXT_EXTENSIONS, u""),
    MetaText(CTEXT_PROBE,
             u"scan(4096,and(eq(le16,0x4824),eq(le32(12),0x75B22630),eq(le32(16),0x11CF668E),eq(le32(20),0xAA00D9A6),"
             u"eq(le32(24),0x6CCE6200)),!eq(le16,0x4D24),fwd(add(4,le16(2))))"),
    META_FORMAT_MEMBER(Init, Asf_HttpInitMember),
    META_FORMAT_MEMBER(Seek, Asf_NetSeek),
    META_FORMAT_MEMBER(AfterFlush, Asf_NetAfterFlush),
    MetaType(ASF_NET_START, TYPE_TICK | TFLAG_VOLATILE),
    MetaSet<Asf_SetNetStart>(ASF_NET_START),
    MetaEnd(ASF_CLASS, true),

    MetaClass(ASF_MMS_CLASS),
    MetaPriority(1010),
    MetaText(CTEXT_CONTENT_TYPES, u"asf-mms-stream"),
    MetaText(CTEXT_EXTENSIONS, u""),
    MetaText(CTEXT_PROBE, u""),
    META_FORMAT_MEMBER(Init, Asf_MmsInitMember),
    META_FORMAT_MEMBER(Seek, Asf_NetSeek),
    META_FORMAT_MEMBER(AfterFlush, Asf_NetAfterFlush),
    MetaType(ASF_NET_START, TYPE_TICK | TFLAG_VOLATILE),
    MetaSet<Asf_SetNetStart>(ASF_NET_START),
    MetaEnd(ASF_CLASS),
};
