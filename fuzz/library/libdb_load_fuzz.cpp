// library.db as outside data: the input is loaded; rows are deleted with
// their references, every table compacted and the database saved; that
// file must load again without an error, and saving it again must give
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "library/table.h"
#include "tests/library/sink_stream.h"

namespace {

struct World {
  Context ctx{};
  World() {
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    Sink_RegisterClasses(&ctx);
  }
};

Database* NewDb(Context* ctx) {
  auto* db = reinterpret_cast<Database*>(Node_Create(ctx, DATABASE_CLASS));
  if (!db) abort();
  return db;
}

ErrorCode Load(Context* ctx, Database* db, const uint8_t* data, size_t size) {
  Node* stream = Node_Create(ctx, FOURCC("MEMS"));
  if (!stream) abort();
  (void)Node_Set(stream, STREAM_BLOCK, data, size);
  const ErrorCode e = Db_Load(db, reinterpret_cast<Stream*>(stream), nullptr);
  Node_Release(stream);
  return e;
}

std::string Save(Context* ctx, Database* db) {
  std::string out;
  Stream* sink = Sink_Open(ctx, &out);
  if (!sink) abort();
  Db_CompactAll(db);
  if (Db_Save(db, sink) != ERR_NONE) abort();
  Node_Release(&sink->Base);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size > (1 << 20)) return 0;
  Context* ctx = &world.ctx;
  Database* db = NewDb(ctx);
  (void)Load(ctx, db, data, size);
  // Some rows of each table go, with whatever refers to them: enough of a
  // large table for compaction to move rows down.
  for (TreeNode* t = db->Base.Base.FirstChild; t; t = t->Next) {
    auto* table = reinterpret_cast<Table*>(t);
    int deleted = 0;
    for (uint32_t row = 1; row < table->Capacity && deleted < 80; row += 2) {
      if (!Table_IsLive(table, row)) continue;
      Table_DeleteRow(table, row, true);
      ++deleted;
    }
  }
  const std::string first = Save(ctx, db);
  Database* again = NewDb(ctx);
  if (Load(ctx, again, reinterpret_cast<const uint8_t*>(first.data()), first.size()) != ERR_NONE) abort();
  if (Save(ctx, again) != first) abort();
  Node_Release(&again->Base.Base.Base);
  Node_Release(&db->Base.Base.Base);
  return 0;
}
