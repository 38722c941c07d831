// The probe expressions that the program's format classes carry, with the
// ratings they give when they hold and when they do not. Shared by the
// probe tests and the probe fuzz target.
#pragma once

#include <cstdint>

namespace probe_classes {

// Yes and No repeat by hand what the rating text at the end of Expression yields, so the three
// must be changed together. "=200" gives 200 and -200, "=70:0" gives 70 and 0, and without such a
// text the ratings are 100 and -100.
struct ProbeClass {
  const char* Name;  // the fixture of tests/data/engine/probe it recognises
  const char16_t* Expression;
  int32_t Yes;
  int32_t No;
};

// Each expression is also run over the other formats' sample files and must give No there, so
// widening one can break the test of another. RIFF files are told apart by the word at offset 8.
// Tests find "mp4" and "m3u" by name. A scan's first number limits the positions tested, not the
// bytes: the mp4 scan steps by each atom's size, so an atom of size 12 leads to the next one at
// offset 12. Its third argument ends the scan at an atom type it does not list.
inline constexpr ProbeClass kClasses[] = {
    {"wav", u"and(eq(le32(8),'WAVE'),or(eq(le32,'RIFF'),eq(le32,'RMP3'),eq(le32,'SDSS')))=200", 200, -200},
    {"aiff", u"and(eq(le32,'FORM'),eq(le32(8),'AIFF'))=200", 200, -200},
    {"avi", u"and(eq(le32,'RIFF'),or(eq(le32(8),'AVI '),eq(le32(8),'AVIX')))=200", 200, -200},
    {"cdxa", u"and(eq(le32,'RIFF'),eq(le32(8),'CDXA'))", 100, -100},
    {"asf", u"and(eq(le32,0x75B22630),eq(le32(4),0x11CF668E),eq(le32(8),0xAA00D9A6),eq(le32(12),0x6CCE6200))=300",
     300, -300},
    {"mkv", u"and(eq(le32,0xA3DF451A),scan(64,and(eq(le32,'matr'),eq(le32(4),'oska')),0,fwd))=300", 300, -300},
    {"mp4",
     u"scan(4096,or(eq(le32(4),'moov'),eq(le32(4),'wide'),eq(le32(4),'free'),eq(le32(4),'mdat'),eq(le32(4),'pnot'),"
     u"eq(le32(4),'prfl'),eq(le32(4),'udta')),!or(eq(le32(4),'ftyp'),eq(le32(4),'skip'),eq(le32(4),'uuid')),"
     u"fwd(be32))=100:-60",
     100, -60},
    {"mpg",
     u"scan(20,or(eq(be32,0x1BA),eq(be32,0x1BB),eq(be32,0x1BC),eq(be32,0x1BD),eq(be32,0x1BE),eq(be32,0x1BF),"
     u"eq(mask(be32,~0xF),0x1E0),eq(mask(be32,~0xF),0x1C0)),eq(mask(be32,~0xFF),0x100),fwd)=60:0",
     60, 0},
    {"nsv", u"or(eq(le32,'NSVf'),eq(le32,'NSVs'))=100:0", 100, 0},
    {"flv", u"and(eq(byte(0),0x46),eq(byte(1),0x4C),eq(byte(2),0x56),eq(byte(3),0x01))", 100, -100},
    {"ogg", u"eq(le32,'OggS')", 100, -100},
    {"mp3", u"eq(mask(be16,0xFFE0),0xFFE0)=70:0", 70, 0},
    {"mpv",
     u"or(eq(mask(be32,~0x3FF),0x8000),scan(20,or(eq(be32,0x1B3),eq(be32,0x1B0)),eq(mask(be32,~0xFF),0x100),fwd))"
     u"=70:0",
     70, 0},
    {"h264", u"and(eq(be32,1),or(eq(byte(4),0x27),eq(byte(4),0x67),eq(byte(4),0x09)))=70:0", 70, 0},
    {"pls", u"and(text,scan(64,stri('[playlist]'),0,fwd))=70", 70, -70},
    {"m3u", u"and(text,gt(512,length),!stri('[playlist]'),!stri('<html>'),!stri('<?rss'),or(eq(lines,1),eq(lines,0)))=70:0",
     70, 0},
    {"rss", u"and(text,fwdscan(16,stri('<?xml'),0,fwd,5),space,fwdscan(512,stri('<rss'),0,fwd,4),space)=200", 200, -200},
    {"sdp",
     u"and(text,scan(4096,stri('c=IN'),0,fwd),scan(4096,stri('a=rtpmap'),0,fwd),scan(4096,stri('m='),0,fwd))=70:0", 70,
     0},
    {"mjpeg", u"and(eq(le16,0x2D2D),scan(64,stri('image/jpeg'),0,fwd))", 100, -100},
    {"png", u"and(eq(be32,0x89504E47),eq(be32(4),0x0D0A1A0A))=200", 200, -200},
    {"jpg", u"eq(mask(be32,~0xFF),0xFFD8FF00)", 100, -100},
    {"bmp", u"eq(be16,0x424D)=80", 80, -80},
};

}  // namespace probe_classes
