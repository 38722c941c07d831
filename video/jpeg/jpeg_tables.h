// The standard Huffman tables of JPEG (the typical tables of ITU-T T.81,
// Annex K, K.3 to K.6): what a motion-JPEG frame without DHT segments is
// decoded with.
#pragma once

#include <cstdint>

// One table as a DHT segment carries it: code counts per length 1..16,
// then the symbols in code order.
struct JpegHuffmanSpec {
  uint8_t Counts[16];
  const uint8_t* Symbols;
  int32_t SymbolCount;
};

// Table index (class x 4 + id) of each standard table: DC 0 (K.3), DC 1
// (K.4), AC 0 (K.5), AC 1 (K.6).
inline constexpr int JPEG_STANDARD_TABLE_INDEX[4] = {0, 1, 4, 5};
extern const JpegHuffmanSpec g_JpegStandardTables[4];
