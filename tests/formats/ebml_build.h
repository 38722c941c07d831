// Builds EBML bytes for the Matroska parser's tests: elements by id and
// payload, with sizes written in the shortest form unless asked otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "formats/mkv/mkv_internal.h"

namespace ebml {

using Bytes = std::string;

inline Bytes Id(uint32_t id) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (id >> shift || !out.empty()) out += static_cast<char>(id >> shift);
  return out;
}

// A size in length bytes (0: the shortest form).
inline Bytes Size(uint64_t size, int length = 0) {
  if (length == 0) {
    length = 1;
    while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  }
  Bytes out;
  for (int i = length - 1; i >= 0; --i) out += static_cast<char>(size >> (8 * i));
  out[0] = static_cast<char>(out[0] | (0x80 >> (length - 1)));
  return out;
}
// The unknown size.
inline Bytes UnknownSize(int length = 8) {
  Bytes out(static_cast<size_t>(length), '\xFF');
  out[0] = static_cast<char>(0xFF >> (length - 1));
  return out;
}

inline Bytes El(uint32_t id, const Bytes& payload) { return Id(id) + Size(payload.size()) + payload; }
inline Bytes Master(uint32_t id, std::initializer_list<Bytes> children) {
  Bytes payload;
  for (const Bytes& c : children) payload += c;
  return El(id, payload);
}
// An unsigned integer in bytes bytes (0: the fewest, at least one).
inline Bytes UInt(uint32_t id, uint64_t value, int bytes = 0) {
  if (bytes == 0) {
    bytes = 1;
    while (bytes < 8 && value >> (8 * bytes)) ++bytes;
  }
  Bytes payload;
  for (int i = bytes - 1; i >= 0; --i) payload += static_cast<char>(i < 8 ? value >> (8 * i) : 0);
  return El(id, payload);
}
inline Bytes Float(uint32_t id, double value, int bytes = 8) {
  Bytes payload;
  if (bytes == 4) {
    const float f = static_cast<float>(value);
    uint32_t bits;
    memcpy(&bits, &f, 4);
    for (int i = 3; i >= 0; --i) payload += static_cast<char>(bits >> (8 * i));
  } else {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    for (int i = 7; i >= 0; --i) payload += static_cast<char>(bits >> (8 * i));
  }
  return El(id, payload);
}
inline Bytes Str(uint32_t id, const Bytes& text) { return El(id, text); }

inline Bytes Header(const Bytes& docType = "matroska") {
  return Master(mkv_id::EBML, {UInt(mkv_id::EBMLVersion, 1), UInt(mkv_id::EBMLReadVersion, 1),
                               UInt(mkv_id::EBMLMaxIDLength, 4), UInt(mkv_id::EBMLMaxSizeLength, 8),
                               Str(mkv_id::DocType, docType), UInt(mkv_id::DocTypeVersion, 4),
                               UInt(mkv_id::DocTypeReadVersion, 2)});
}
inline Bytes Segment(std::initializer_list<Bytes> children) { return Master(mkv_id::Segment, children); }
inline Bytes Info(std::initializer_list<Bytes> extra = {}) {
  Bytes payload = UInt(mkv_id::TimecodeScale, 1000000);
  for (const Bytes& c : extra) payload += c;
  return El(mkv_id::Info, payload);
}
// A track entry with number, type and codec id, then extra children.
inline Bytes Track(uint64_t number, uint64_t type, const Bytes& codec, std::initializer_list<Bytes> extra = {}) {
  Bytes payload = UInt(mkv_id::TrackNumber, number) + UInt(mkv_id::TrackType, type) + Str(mkv_id::CodecID, codec);
  for (const Bytes& c : extra) payload += c;
  return El(mkv_id::TrackEntry, payload);
}
inline Bytes Tracks(std::initializer_list<Bytes> entries) { return Master(mkv_id::Tracks, entries); }
// A SimpleBlock on track 1 with a relative timecode and a few payload bytes.
inline Bytes SimpleBlock(int16_t relative, uint8_t track = 1) {
  Bytes payload = Size(track);
  payload += static_cast<char>(static_cast<uint16_t>(relative) >> 8);
  payload += static_cast<char>(relative);
  payload += '\x80';
  payload += "data";
  return El(mkv_id::SimpleBlock, payload);
}
inline Bytes Cluster(uint64_t timecode, std::initializer_list<Bytes> blocks = {}) {
  Bytes payload = UInt(mkv_id::Timecode, timecode);
  for (const Bytes& b : blocks) payload += b;
  return El(mkv_id::Cluster, payload);
}
inline Bytes SeekEntry(uint32_t id, uint64_t position) {
  return Master(mkv_id::Seek, {El(mkv_id::SeekID, Id(id)), UInt(mkv_id::SeekPosition, position)});
}

// A whole file: the header, then a Segment holding children.
inline Bytes File(std::initializer_list<Bytes> children) { return Header() + Segment(children); }

}  // namespace ebml
