// A database as JSON lines, the form tools/fixtures/libdb_model.py reads and
// writes: the libdb tool's dump, and the tests' comparisons with the model.
//
//   {"class": C, "flags": F, "id": I}               the file's header
//   {"capacity": N, "flags": F, "live": L, "table": T}
//   {"column": C, "flags": F, "type": T [, "bit": B] [, "ref": R]}
//   {"cells": {column: value, ...}, "row": R}       each live row, empty cells left out
//   {"status": "ok" | "incomplete"}  or  {"code": E, "status": "error"}
// One object a line, keys sorted, ", " and ": " between items, characters
// other than printable ASCII (controls by their short escapes where JSON
// has one) written as \uXXXX (lower-case hexadecimal) per UTF-16 unit.
// FOURCCs are 4-character strings (each byte one character); values are
// unsigned integers for bools and 1-, 2- or 4-byte numbers, strings for
// texts and lower-case hexadecimal bytes for id lists and other values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/table.h"

struct Context;

// Registers what loading and dumping need: the stream base, the memory
// stream and the table classes.
void DbJson_RegisterClasses(Context* context);

// The lines of a database that Db_Load answered result for; header holds
// the file's first bytes (no header line when there are fewer than 12).
std::string DbJson_Dump(Database* database, const std::string& header, ErrorCode result, bool complete);

// Loads bytes into a new plain database node and dumps it.
std::string DbJson_DumpBytes(Context* context, const std::string& bytes);

// Loads bytes into a new plain database and runs a query over one of its
// tables: tokens and keys are the bytes of the query's words and sort-key
// pairs. The line {"ids": [...]} (the rows in order) or {"code": E} (the
// load's or the query's error), as tools/fixtures/libquery_model.py prints.
std::string DbJson_QueryBytes(Context* context, const std::string& bytes, FourCC table,
                              const std::vector<uint8_t>& tokens, const std::vector<uint8_t>& keys);
// The same over a database at hand.
std::string DbJson_Query(Database* database, FourCC table, const std::vector<uint8_t>& tokens,
                         const std::vector<uint8_t>& keys);

// The last line of the dump: the load's status.
std::string DbJson_Status(const std::string& dump);

// Adds the tables, columns and rows of JSON lines in this form to a
// database, in their order (header, capacity, live, bit and row are not
// read; every row is committed with its unique key checked). false with a
// message when a line cannot be read or applied.
bool DbJson_Build(Database* database, const std::string& lines, std::string* error);
