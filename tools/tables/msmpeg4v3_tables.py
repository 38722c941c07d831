#!/usr/bin/env python3
"""Generates video/mpeg4/msmpeg4v3_tables.cpp from the MS-MPEG4 v3 table file.

Usage: tools/tables/msmpeg4v3_tables.py [TABLE_FILE [OUTPUT]]
  TABLE_FILE defaults to tools/tables/data/msmpeg4v3.txt (its source and licence
  in tools/tables/data/README.md), OUTPUT to video/mpeg4/msmpeg4v3_tables.cpp.

Before anything is written, every section the decoder uses is checked: its
CRC-32 and row count, every code table prefix-free and not over-full (Kraft
sum 1, or at most 1 for the two run/level sets that leave code space unused),
the run/level entries unique and within the symbol fields, the vector pairs
unique, within 0..63 and distinct from the escape symbol, the scans equal to
the decoder's own (g_IdctScans, in a header video/mpeg4/mpeg4_tables.cpp
includes). Any failure stops the script with a message and writes nothing.
"""
import os
import re
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ESCAPE = 0xFF0


def fail(msg):
    sys.exit("msmpeg4v3_tables: " + msg)


def read_sections(path):
    sections, order = {}, []
    name, rows, header = None, None, None
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    for line in lines:
        if line.startswith("##"):
            continue
        if line.startswith("# "):
            fields = line[2:].split()
            name = fields[0]
            keys = dict(kv.split("=", 1) for kv in fields[1:] if "=" in kv)
            rows = []
            header = keys
            sections[name] = (header, rows)
            order.append(name)
            continue
        if name is not None and line.strip():
            rows.append(line)
    for name, (keys, rows) in sections.items():
        if len(rows) != int(keys["count"]):
            fail(f"{name}: {len(rows)} rows, header says {keys['count']}")
        crc = zlib.crc32("".join(r + "\n" for r in rows).encode()) & 0xFFFFFFFF
        if crc != int(keys["crc32"], 16):
            fail(f"{name}: CRC-32 {crc:08x}, header says {keys['crc32']}")
    return sections


def numbers(sections, name, count=None):
    keys, rows = sections[name]
    out = [[int(v, 0) for v in r.split()] for r in rows]
    if count is not None and len(out) != count:
        fail(f"{name}: {len(out)} entries, expected {count}")
    return out


def check_code(name, codes, complete=True):
    """codes: (value, length) pairs. Prefix-free, and Kraft sum 1 (complete) or <= 1."""
    seen = sorted((format(v, f"0{n}b"), i) for i, (v, n) in enumerate(codes))
    for (v, n) in codes:
        if n < 1 or v >> n:
            fail(f"{name}: code {v:#x} does not fit its length {n}")
    for (a, _), (b, _) in zip(seen, seen[1:]):
        if b.startswith(a):
            fail(f"{name}: code {a} is a prefix of {b}")
    kraft = sum(2.0 ** -n for _, n in codes)
    if kraft > 1 + 1e-12 or (complete and abs(kraft - 1) > 1e-12):
        fail(f"{name}: Kraft sum {kraft}")
    return kraft


def scans_of_decoder():
    """The three scans of g_IdctScans (zigzag, alternate horizontal, alternate
    vertical), read from the header among video/mpeg4/mpeg4_tables.cpp's
    includes that defines them."""
    tables = os.path.join(ROOT, "video", "mpeg4", "mpeg4_tables.cpp")
    headers = re.findall(r'^#include "([^"]+)"', open(tables, encoding="utf-8").read(), re.M)
    for header in headers:
        path = os.path.join(ROOT, header)
        if not os.path.exists(path):
            continue
        m = re.search(r"g_IdctScans\[3\]\[64\] = \{(.*?)\};", open(path, encoding="utf-8").read(), re.S)
        if m:
            rows = re.findall(r"\{([^{}]*)\}", m.group(1))
            scans = [[int(v) for v in row.replace("\n", " ").split(",") if v.strip()] for row in rows]
            if len(scans) != 3 or any(len(scan) != 64 for scan in scans):
                fail(f"g_IdctScans in {header} is not three scans of 64")
            return scans
    fail("g_IdctScans not found in the headers video/mpeg4/mpeg4_tables.cpp includes")


def words(values, per_line, fmt):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + " ".join(fmt(v) + "," for v in values[i:i + per_line]))
    return "\n".join(out)


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tools", "tables", "data", "msmpeg4v3.txt")
    dst = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "video", "mpeg4", "msmpeg4v3_tables.cpp")
    s = read_sections(src)

    mb_i = numbers(s, "ff_msmp4_mb_i_table", 64)
    mb_p = numbers(s, "ff_table_mb_non_intra", 128)
    check_code("intra macroblock", mb_i)
    check_code("inter macroblock", mb_p)
    dc_names = ["ff_table0_dc_lum", "ff_table1_dc_lum", "ff_table0_dc_chroma", "ff_table1_dc_chroma"]
    dcs = [numbers(s, n, 120) for n in dc_names]
    for n, t in zip(dc_names, dcs):
        check_code(n, t)

    rl_sets = numbers(s, "ff_rl_table", 6)
    rl_vlc = ["table0_vlc", "table2_vlc", "ff_mpeg4_intra_vlc", "table1_vlc", "table4_vlc", "ff_inter_vlc"]
    rl_val = ["table0_run+table0_level", "table2_run+table2_level", "ff_mpeg4_intra_run+ff_mpeg4_intra_level",
              "table1_run+table1_level", "table4_run+table4_level", "ff_inter_run+ff_inter_level"]
    expected_counts = [133, 186, 103, 149, 169, 103]
    rls = []
    for k in range(6):
        n, last = rl_sets[k]
        codes = numbers(s, rl_vlc[k], n + 1)
        pairs = numbers(s, rl_val[k], n)
        if n + 1 != expected_counts[k]:
            fail(f"run/level set {k}: {n + 1} codes")
        check_code(rl_vlc[k], codes, complete=k not in (2, 5))
        symbols, seen = [], set()
        for i, (run, level) in enumerate(pairs):
            lst = 1 if i >= last else 0
            if not (0 <= run < 64 and 1 <= level < 32):
                fail(f"set {k} entry {i}: run {run} level {level} outside the symbol fields")
            if (lst, run, level) in seen:
                fail(f"set {k}: ({lst}, {run}, {level}) twice")
            seen.add((lst, run, level))
            symbols.append(lst << 11 | run << 5 | level)
        symbols.append(ESCAPE)
        for (v, length) in codes:
            if length > 15:
                fail(f"set {k}: code length {length} does not fit 4 bits")
        rls.append((codes, [sym | codes[i][1] << 12 for i, sym in enumerate(symbols)]))

    mvs = []
    for k in range(2):
        codes = numbers(s, f"table{k}_mv_code+table{k}_mv_bits", 1100)
        pairs = numbers(s, f"table{k}_mvx+table{k}_mvy", 1099)
        check_code(f"motion vector set {k}", codes)
        symbols = []
        for mx, my in pairs:
            if not (0 <= mx < 64 and 0 <= my < 64):
                fail(f"vector set {k}: pair ({mx}, {my}) outside 0..63")
            sym = my * 64 + mx
            if sym == ESCAPE:
                fail(f"vector set {k}: pair ({mx}, {my}) collides with the escape symbol")
            symbols.append(sym)
        if len(set(symbols)) != len(symbols):
            fail(f"vector set {k}: a pair appears twice")
        symbols.append(ESCAPE)
        mvs.append((codes, symbols))

    y_scale = [v[0] for v in numbers(s, "ff_old_ff_y_dc_scale_table", 32)]
    c_scale = [v[0] for v in numbers(s, "ff_wmv1_c_dc_scale_table", 32)]
    decoder_scans = scans_of_decoder()
    for file_name, ours, decoder_scan in (("ff_zigzag_direct", "zigzag", decoder_scans[0]),
                                          ("ff_alternate_horizontal_scan", "alternate horizontal", decoder_scans[1]),
                                          ("ff_alternate_vertical_scan", "alternate vertical", decoder_scans[2])):
        scan = [v[0] for v in numbers(s, file_name, 64)]
        if sorted(scan) != list(range(64)):
            fail(f"{file_name} is not a permutation")
        if scan != decoder_scan:
            fail(f"{file_name} differs from the decoder's {ours} scan")

    code32 = lambda c: f"0x{(c[0] << 5) | c[1]:08x}u"
    out = []
    out.append("""// MS-MPEG4 version 3 code tables: GENERATED by tools/tables/msmpeg4v3_tables.py from
// tools/tables/data/msmpeg4v3.txt; do not edit, run the script.
//
// Licence notice: these tables come from FFmpeg's libavcodec (https://github.com/FFmpeg/FFmpeg,
// commit 479747645f795b6f4f376578ea1556409f943c31, 2022-10-02; files libavcodec/msmpeg4data.c,
// libavcodec/mpeg4data.h, libavcodec/h263data.c), which is licensed under the GNU Lesser General
// Public License, version 2.1 or (at your option) any later version (LGPL-2.1-or-later).
#include "video/mpeg4/msmpeg4v3_tables.h"

namespace msv3 {
""")

    def table32(name, codes, comment):
        out.append(f"// {comment}")
        out.append(f"const uint32_t {name}[{len(codes)}] = {{")
        out.append(words(codes, 6, code32))
        out.append("};\n")

    table32("g_MbIntraCodes", mb_i, "Intra macroblock codes (code << 5 | length); symbol = index.")
    table32("g_MbInterCodes", mb_p, "Inter macroblock codes (code << 5 | length); symbol = index.")
    out.append("// DC difference codes: luma 0, luma 1, chroma 0, chroma 1; symbol = index, 119 the escape.")
    out.append("const uint32_t g_DcCodes[4][120] = {")
    for t in dcs:
        out.append("  {")
        out.append(words(t, 6, code32))
        out.append("  },")
    out.append("};\n")
    for k, (codes, symbols) in enumerate(rls):
        out.append(f"// Run/level set {k}: 16-bit codes; symbols length << 12 | last << 11 | run << 5 | level.")
        out.append(f"const uint16_t g_RlCodes{k}[{len(codes)}] = {{")
        out.append(words([c[0] for c in codes], 10, lambda v: f"0x{v:04x}"))
        out.append("};")
        out.append(f"const uint16_t g_RlSymbols{k}[{len(symbols)}] = {{")
        out.append(words(symbols, 10, lambda v: f"0x{v:04x}"))
        out.append("};\n")
    for k, (codes, symbols) in enumerate(mvs):
        out.append(f"// Motion vector set {k}: codes (code << 5 | length); symbols my x 64 + mx (offset by 32).")
        out.append(f"const uint32_t g_MvCodes{k}[{len(codes)}] = {{")
        out.append(words(codes, 6, code32))
        out.append("};")
        out.append(f"const uint16_t g_MvSymbols{k}[{len(symbols)}] = {{")
        out.append(words(symbols, 10, lambda v: f"0x{v:03x}"))
        out.append("};\n")
    out.append("// DC scalers by quantiser 0..31: luma, chroma.")
    out.append("const uint8_t g_LumaDcScale[32] = {")
    out.append(words(y_scale, 16, str))
    out.append("};")
    out.append("const uint8_t g_ChromaDcScale[32] = {")
    out.append(words(c_scale, 16, str))
    out.append("};\n")
    out.append("const RlSet g_RlSets[6] = {")
    for k, (codes, _) in enumerate(rls):
        out.append(f"    {{g_RlCodes{k}, g_RlSymbols{k}, {len(codes)}}},")
    out.append("};")
    out.append("const MvSet g_MvSets[2] = {")
    for k in range(2):
        out.append(f"    {{g_MvCodes{k}, g_MvSymbols{k}, {len(mvs[k][0])}}},")
    out.append("};\n")
    out.append("}  // namespace msv3")
    with open(dst, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
