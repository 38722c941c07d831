// NAL units: splitting an access unit (Annex B start codes or big-endian
// length prefixes), removing emulation-prevention bytes, finding the RBSP
// stop bit and setting the slice context's bit reader on the unit.
#include <cstring>

#include "engine/bits/start_code.h"
#include "h264/avc_internal.h"

bool Avc_HasEscape(const uint8_t* data, int length) {
  return length > 2 && StartCode_FindAfterZeros(data + 2, data + length, 3);
}

int Avc_FindStartCode(const uint8_t* data, int from, int length) {
  if (from + 2 >= length) return -1;
  const uint8_t* one = StartCode_FindAfterZeros(data + from + 2, data + length, 1);
  return one ? static_cast<int>(one - data) - 2 : -1;
}

// Drops the 03 of every 00 00 03; dst may equal src. Answers the new length.
int Avc_NalUnescape(uint8_t* dst, const uint8_t* src, int length) {
  int out = 0, zeros = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t b = src[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    dst[out++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

bool Avc_GrowNalBuffer(AvcSliceContext* sc, int length) {
  if (length <= sc->NalCopyCapacity - 256) return true;
  AvcInstance* inst = sc->Instance;
  const int capacity = (length + 4351) & ~4095;
  void* grown = inst->Alloc->Realloc(inst->Alloc, sc->NalCopy, sc->NalCopyCapacity, capacity);
  if (!grown) return false;
  sc->NalCopy = static_cast<uint8_t*>(grown);
  sc->NalCopyCapacity = capacity;
  return true;
}

// Bit position (from the header byte) of the rbsp_stop_one_bit: the lowest
// set bit of the last non-zero byte. 8 when nothing follows the header.
int Avc_RbspEnd(const uint8_t* unit, int length) {
  int i = length - 1;
  while (i > 0 && unit[i] == 0) --i;
  if (i <= 0) return 8;
  return i * 8 + 7 - __builtin_ctz(unit[i]);
}

void Avc_SeekBits(AvcSliceContext* sc, int bitPos) {
  BitReader* r = &sc->Bits;
  const uint8_t* target = sc->NalStart + bitPos / 8;
  r->Ptr = target < r->End ? target : r->End;
  r->Word = 0;
  r->Used = 32;
  Bits_Refill(r);
  r->Used += bitPos & 7;
  if (target > r->End) r->Used += static_cast<int>(target - r->End) * 8;  // beyond the end: zeros
}

int Avc_NextNal(AvcSliceContext* sc) {
  for (;;) {
    const uint8_t* unit;
    int length;
    const uint8_t* p = sc->NalData;
    const int left = sc->NalLeft;
    if (sc->NalLengthSize == 0) {
      // Annex B: the unit runs from after one 00 00 01 to the next (or the end).
      const int i = Avc_FindStartCode(p, 0, left);
      if (i < 0) {
        sc->NalLeft = 0;
        return -1;
      }
      const int start = i + 3;
      const int j = Avc_FindStartCode(p, start, left);
      const int end = j < 0 ? left : j;
      unit = p + start;
      length = end - start;
      sc->NalData = p + end;
      sc->NalLeft = left - end;
    } else {
      const int n = sc->NalLengthSize;
      if (left < n) {
        sc->NalLeft = 0;
        return -1;
      }
      uint32_t size = 0;
      for (int i = 0; i < n; ++i) size = size << 8 | p[i];
      if (size > static_cast<uint32_t>(left - n)) {
        sc->NalLeft = 0;
        return -1;
      }
      unit = p + n;
      length = static_cast<int>(size);
      sc->NalData = unit + length;
      sc->NalLeft = left - n - length;
    }
    if (length < 2) continue;

    const bool escaped = Avc_HasEscape(unit, length);
    if ((sc->Flags & AVC_FLAG_PADDED) && !escaped) {
      // read in place
    } else if (sc->Flags & AVC_FLAG_WRITABLE) {
      length = Avc_NalUnescape(const_cast<uint8_t*>(unit), unit, length);
    } else {
      if (!Avc_GrowNalBuffer(sc, length)) continue;  // no memory: the unit is passed over
      if (escaped)
        length = Avc_NalUnescape(sc->NalCopy, unit, length);
      else
        std::memcpy(sc->NalCopy, unit, length);
      unit = sc->NalCopy;
    }
    sc->NalStart = unit;
    sc->NalType = unit[0] & 0x1F;
    sc->NalRefIdc = unit[0] >> 5 & 3;
    sc->RbspEndBit = Avc_RbspEnd(unit, length);
    // The reader never loads a byte at or past the end of the unit.
    sc->Bits.Word = 0;
    sc->Bits.Used = 32;
    sc->Bits.Ptr = unit + 1;
    sc->Bits.End = unit + length;
    return unit[0];
  }
}
