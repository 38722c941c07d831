#!/usr/bin/env python3
"""Rewrites screens the UI tests wrote (8-bit RGB or RGBA PNG, unfiltered,
as the compositor writes them) with the Sub filter and zlib level 9, so
that goldens committed under tests/data/ui/ stay small. The pixels do not
change.
   tools/ui/squeeze_png.py FILE.png...
"""
import sys, zlib, struct
def chunks(d):
    i=8
    while i < len(d):
        n=struct.unpack('>I', d[i:i+4])[0]; t=d[i+4:i+8]; yield t, d[i+8:i+8+n]; i+=12+n
for p in sys.argv[1:]:
    d=open(p,'rb').read(); idat=b''; hdr=None
    for t,b in chunks(d):
        if t==b'IHDR': hdr=b
        if t==b'IDAT': idat+=b
    w,h,depth,ct=struct.unpack('>IIBB',hdr[:10]); ch={2:3,6:4}[ct]; raw=zlib.decompress(idat); st=w*ch
    assert raw[0::st+1]==bytes(h) , 'only filter 0 input'
    out=bytearray()
    for y in range(h):
        row=raw[y*(st+1)+1:(y+1)*(st+1)]
        out.append(1); out+=bytes((row[i]-(row[i-ch] if i>=ch else 0))&255 for i in range(st))
    def c(t,b): return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b)&0xffffffff)
    open(p,'wb').write(d[:8]+c(b'IHDR',hdr)+c(b'IDAT',zlib.compress(bytes(out),9))+c(b'IEND',b''))
