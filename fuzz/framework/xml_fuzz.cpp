// XML documents from outside: config.xml, node dumps, feeds and playlists.
// The first byte chooses how the stream delivers the rest (pieces of 1 to
// 127 bytes, or whole) and what is kept of the root. The document is
// walked element by element, read line by line, and loaded as a node tree;
// a tree that loads must save, load and save again to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/context/app_hooks.h"
#include "framework/context/node_xml.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/tree.h"
#include "framework/stream/stream.h"

namespace {

// A stream over the input that hands out at most Piece bytes a read, and
// collects what is written to it.
struct FuzzStream {
  Stream Base;
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
  size_t Piece;
  std::string* Sink;
};

ErrorCode Fuzz_Read(Stream* s, void* buffer, size_t length, size_t* read) {
  auto* f = reinterpret_cast<FuzzStream*>(s);
  const size_t n = std::min({length, f->Piece, f->Size - f->Pos});
  if (n) std::memcpy(buffer, f->Data + f->Pos, n);
  f->Pos += n;
  if (read) *read = n;
  return n ? ERR_NONE : ERR_END_OF_FILE;
}

ErrorCode Fuzz_Write(Stream* s, const void* buffer, size_t length, size_t* written) {
  reinterpret_cast<FuzzStream*>(s)->Sink->append(static_cast<const char*>(buffer), length);
  if (written) *written = length;
  return ERR_NONE;
}

constexpr uint32_t P_INT = 0x100, P_TEXT = 0x101, P_CODE = 0x102, P_RATIO = 0x103, P_FLAG = 0x104, P_TICK = 0x105;

struct Item {
  TreeNode Base;
  int32_t Int;
  char16_t Text[MAXPATH];
  FourCC Code;
  Fraction Ratio;
  int32_t Flag;
  Tick Time;
};

const MetaEntry kClasses[] = {
    MetaClass(FOURCC("FUZS")),
    MetaSize<FuzzStream>(),
    META_METHOD(StreamVmt, Read, Fuzz_Read),
    META_METHOD(StreamVmt, ReadSome, Fuzz_Read),
    META_METHOD(StreamVmt, Write, Fuzz_Write),
    MetaEnd(FOURCC("STRM"), true),

    MetaClass(FOURCC("ITEM")),
    MetaSize<Item>(),
    MetaFlags(CFLAG_SAVE),
    MetaName(P_INT, u"Int"),
    MetaType(P_INT, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_INT, TYPE_INT, Item, Int),
    MetaName(P_TEXT, u"Text"),
    MetaType(P_TEXT, TYPE_STRING | TFLAG_SAVE | TFLAG_OMIT_EMPTY),
    META_STORE(P_TEXT, TYPE_STRING, Item, Text),
    MetaName(P_CODE, u"Code"),
    MetaType(P_CODE, TYPE_FOURCC | TFLAG_SAVE),
    META_STORE(P_CODE, TYPE_FOURCC, Item, Code),
    MetaName(P_RATIO, u"Ratio"),
    MetaType(P_RATIO, TYPE_FRACTION | TFLAG_SAVE),
    META_STORE(P_RATIO, TYPE_FRACTION, Item, Ratio),
    MetaName(P_FLAG, u"Flag"),
    MetaType(P_FLAG, TYPE_BOOL | TFLAG_SAVE | TFLAG_OMIT_EMPTY),
    META_STORE(P_FLAG, TYPE_BOOL, Item, Flag),
    MetaName(P_TICK, u"Time"),
    MetaType(P_TICK, TYPE_TICK | TFLAG_SAVE),
    META_STORE(P_TICK, TYPE_TICK, Item, Time),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(FOURCC("SNGL")),
    MetaSize<TreeNode>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaEnd(FOURCC("TREE")),
};

struct World {
  Context ctx{};
  World() {
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    App_RegisterClasses(&ctx);
    Class_Register(&ctx, kClasses, nullptr);
  }
};

World* g_world;

Stream* NewStream(const uint8_t* data, size_t size, size_t piece, std::string* sink) {
  auto* s = reinterpret_cast<FuzzStream*>(Node_Create(&g_world->ctx, FOURCC("FUZS")));
  if (!s) abort();
  s->Data = data;
  s->Size = size;
  s->Pos = 0;
  s->Piece = piece;
  s->Sink = sink;
  return &s->Base;
}

// Every element below the current one: attributes, text, children.
void Walk(TextReader* reader, int depth, unsigned choice) {
  char16_t name[40], value[300];
  for (unsigned i = 0; Xml_NextChild(reader, name, 40); ++i) {
    const unsigned pick = (choice >> (i % 8)) & 3;
    if (pick == 0) continue;  // skipped whole by the next call
    while (Xml_ReadAttrName(reader, name, 40)) Xml_ReadAttrValue(reader, value, 300);
    if (pick == 1) {
      Xml_ReadText(reader, value, 300);
      Xml_SkipElement(reader);
    } else if (pick == 2 && depth < 32) {
      Walk(reader, depth + 1, choice * 7 + 1);
    } else {
      Xml_SkipElement(reader);
    }
  }
}

// Saves item as a CONFIG document.
std::string Save(Node* item) {
  std::string out;
  Stream* sink = NewStream(nullptr, 0, 1, &out);
  XmlWriter doc{};
  doc.Output = sink;
  Xml_BeginDocument(&g_world->ctx, &doc, u"CONFIG");
  Xml_WriteNodeTree(&doc, item, XML_SAVED_MASK, XML_SAVED_VALUE, CFLAG_SAVE);
  Xml_EndElement(&doc);
  Stream_Close(sink);
  return out;
}

// Loads the first child of CONFIG into a new item; NULL when that fails.
Node* Load(const uint8_t* data, size_t size, size_t piece) {
  TextReader reader{};
  Stream* source = NewStream(data, size, piece, nullptr);
  Node* item = nullptr;
  char16_t name[8];
  if (Xml_Open(&reader, source, &g_world->ctx, u"CONFIG", false) && Xml_NextChild(&reader, name, 8)) {
    item = Node_Create(&g_world->ctx, FOURCC("ITEM"));
    if (Xml_ReadNodeTree(&reader, item) != ERR_NONE) {
      Node_Release(item);
      item = nullptr;
    }
  }
  Text_Open(&reader, nullptr, nullptr);
  Stream_Close(source);
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_world) g_world = new World();
  if (size < 1) return 0;
  const unsigned mode = data[0];
  ++data, --size;
  const size_t piece = (mode & 0x7F) ? (mode & 0x7F) : SIZE_MAX;

  TextReader reader{};
  Stream* source = NewStream(data, size, piece, nullptr);
  Text_Open(&reader, source, &g_world->ctx);
  Xml_SkipBom(&reader);
  if (Xml_Open(&reader, source, &g_world->ctx, u"CONFIG", (mode & 0x80) != 0)) {
    char16_t name[40], value[300];
    while (Xml_ReadAttrName(&reader, name, 40)) Xml_ReadAttrValue(&reader, value, 300);
    Walk(&reader, 0, mode * 0x9E3779B1u);
  }
  Text_Open(&reader, nullptr, nullptr);
  Stream_Close(source);

  source = NewStream(data, size, piece, nullptr);
  Text_Open(&reader, source, &g_world->ctx);
  reader.PercentDecode = (mode & 1) != 0;
  char16_t line[64];
  while (Text_ReadLine(&reader, line, 64)) {
  }
  Text_Open(&reader, nullptr, nullptr);
  Stream_Close(source);

  if (Node* first = Load(data, size, piece)) {
    const std::string saved = Save(first);
    Node* second = Load(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), SIZE_MAX);
    if (!second || Save(second) != saved) abort();
    Node_Release(second);
    Node_Release(first);
  }
  return 0;
}
