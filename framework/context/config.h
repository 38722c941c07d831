// The configuration store (class CFGX) and config.xml.
//
// Settings persist in config.xml in the data folder: the saved parameters of
// the Context as attributes of the root element "CONFIG", then one element
// per saved singleton (class flag CFLAG_SAVE), in singleton-table order,
// holding its saved parameters (type-word flag TFLAG_SAVE, neither
// read-only nor volatile) and, for a tree node, its saved children. The
// file is read in two stages at start-up: the Context's settings (the UI
// language above all) while the store is constructed, the singletons'
// settings once every class is registered (Config_Apply). It is written
// when the application window goes away, at Context_Destroy while a window
// is still set, and on the Platform's SaveConfig event, always whole
// through PlatFile_Replace: a failed save keeps the previous file and is
// reported.
//
// config.xml is a file that users and other programs can edit: reading it
// sets only what the program itself would write there (the saved
// parameters of the saved classes), never any other writable parameter.
// A file that is not a complete CONFIG document changes nothing and is
// reported.
//
// The store is also a free-form table of named texts that no class
// declares (recent-item lists among them): entry i has the parameter id
// CONFIG_FIRST_ENTRY + i, its text is the string NodeValue of that id and
// its name answers Get of id | CONFIG_ENTRY_NAME; names keep the order in
// which they were first seen and are looked up through an index. An entry
// name is an XML name of at most 31 characters that does not read back as
// a parameter id ("_" and hexadecimal digits only): config.xml writes it
// as an attribute name and reads it back as the same entry. Texts are kept
// and saved at their full length. Its constructor also takes care of the
// unclean-exit marker player.lock and loads the language archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/node.h"

struct Context;
struct XmlElement;
struct XmlWriter;

inline constexpr uint32_t CONFIG_FIRST_ENTRY = 512;
inline constexpr uint32_t CONFIG_ENTRY_NAME = 0x100000;  // entry id | this: the entry's name
inline constexpr uint32_t CONFIG_ENTRY_TYPE = 0x20404;   // a saved string
// Text of CFGX (and of the language files, "CFGX0100") reporting a
// config.xml that could not be read or is damaged: %s is its host path.
inline constexpr uint32_t CONFIG_TEXT_UNREAD = 0x100;
// ... and one that could not be saved: %s its host path, %s the reason.
inline constexpr uint32_t CONFIG_TEXT_UNSAVED = 0x101;
// Longest entry name, in characters.
inline constexpr size_t CONFIG_NAME_MAX = 31;
// A recent list holds items "<list>_00" (the most recent) to "<list>_49".
inline constexpr int CONFIG_RECENT_MAX = 50;

// config.xml between the store's construction and Config_Apply: the root
// element, read whole (NULL when there is nothing to apply). Unclaimed
// holds, under a root of its own, the elements that Config_Apply found no
// singleton for (classes this run does not register), which the saves write
// back as they were read.
struct ConfigReader {
  XmlElement* Root;
  XmlElement* Unclaimed;
};

// The entries, made by the constructor: names and texts in first-seen
// order and an index of the names (compared case-insensitively).
struct ConfigEntries;

struct ConfigStore {
  Node Base;
  ConfigEntries* Entries;
};
static_assert(std::is_standard_layout_v<ConfigStore>);

// CFGX. config.xml is written to a memory stream (MEMW) before it replaces
// the file.
extern const MetaEntry g_ConfigClasses[];

// The constructor: marks the run in player.lock (recording in the Platform
// whether the previous run left it behind), reads config.xml (Config_Open),
// sets Database from DisableDB, loads the texts of the chosen language
// from the language archive and reports a config.xml it could not use
// (CONFIG_TEXT_UNREAD, naming the file).
// Answers 0 in every case.
ErrorCode Config_Create(ConfigStore* store);
// Reads config.xml whole and applies the root's attributes to the Context;
// the root stays in reader for Config_Apply. A missing file does nothing
// (ERR_NONE); a file that cannot be read (ERR_READ) or is not a complete
// CONFIG document (ERR_INVALID_DATA) changes nothing. The constructor
// reports such an error once the language texts are loaded.
ErrorCode Config_Open(Context* context, ConfigReader* reader);
// Applies the child elements to the saved singletons of their class ids
// and frees the root; an element whose class id names no singleton of this
// run is kept in Unclaimed.
void Config_Apply(Context* context, ConfigReader* reader);
// Writes config.xml now. ERR_NONE also when there is no data folder
// (without a ProjName). A failure is answered with its cause and reported
// to the user with the file's host path and the cause (CONFIG_TEXT_UNSAVED;
// out of memory as itself); the previous file stays.
ErrorCode Config_Save(Context* context);
// One element for node (recursive for tree nodes).
void Config_WriteNode(XmlWriter* writer, Node* node);

// The CFGX operations.
ErrorCode Config_Enum(Node* node, Array* outIds);
ErrorCode Config_Get(Node* node, uint32_t id, void* out, size_t size);
ErrorCode Config_Set(Node* node, uint32_t id, const void* data, size_t size);
uintptr_t Config_Meta(Node* node, uint32_t id, uint32_t kind);
// The inherited lookup first; then the entry of that name (compared
// case-insensitively); otherwise a new entry. 0 for a name that cannot be
// an entry name (Config_IsEntryName).
uint32_t Config_FindParam(Node* node, const char16_t* name);

// anyNode gives the Context (and its CFGX singleton).
// The text of the entry of that name; NULL without such an entry or store.
const char16_t* Config_GetString(const void* anyNode, const char16_t* name);
// Whether name can name an entry: an XML name of 1 to CONFIG_NAME_MAX
// characters that is not "_" followed by hexadecimal digits only.
bool Config_IsEntryName(const char16_t* name);
// Sets the entry, creating it. ERR_NOT_SUPPORTED without a store,
// ERR_INVALID_PARAM for a name that no parameter of the store has and that
// cannot be an entry name. value may point into the store's own texts.
ErrorCode Config_SetString(const void* anyNode, const char16_t* name, const char16_t* value);
// Item n of a recent list, NULL past the last.
const char16_t* Config_GetRecent(const void* anyNode, const char16_t* list, int n);
// Puts value first: an equal item (case-sensitive) moves to the front, a
// full list drops its last item. value may be one of the list's items.
ErrorCode Config_AddRecent(const void* anyNode, const char16_t* list, const char16_t* value);
