// Node trees in XML: config.xml and node dumps. One element per node,
// named by its class id; its parameters as attributes (a blank, the name,
// '=' and the quoted text form of the value); for a tree node, one child
// element per child node. The writer's layout is byte-exact:
//
//   <?xml version="1.0" encoding="utf-8"?>      every line ends with CR LF
//   <CONFIG Lang="EN">
//     <PLAY Volume="80">                         two more spaces per level
//       <NODE Name="a"/>
//     </PLAY>
//   </CONFIG>
//
// Loading is all or nothing: an element is first read whole into a staged
// form (XmlElement) and only a complete, well-nested element is applied to
// nodes. Truncated or malformed data changes nothing and is answered with
// ERR_INVALID_DATA.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/stream/text_reader.h"
#include "framework/stream/xml.h"

// Longest attribute name read (31 characters) and value (583 characters),
// terminators included.
inline constexpr size_t XML_ATTR_NAME_SIZE = 32;
inline constexpr size_t XML_VALUE_SIZE = 584;
// Deepest nesting a node tree may have below the element being read.
inline constexpr size_t XML_MAX_DEPTH = 64;

// The parameters config.xml saves: (type word & mask) == value selects
// the saved ones that are neither read-only for users nor volatile.
inline constexpr uint32_t XML_SAVED_MASK = TFLAG_SAVE | TFLAG_READONLY | TFLAG_VOLATILE;
inline constexpr uint32_t XML_SAVED_VALUE = TFLAG_SAVE;

// --- reading values -------------------------------------------------------------

// Reads an attribute value and converts it with Value_FromText.
bool Xml_ReadTypedAttr(TextReader* reader, void* out, size_t size, uint32_t typeWord, ParamTextInfo* info);
// Reads an attribute value and sets it with Value_SetFromText.
bool Xml_ReadAttrIntoParam(TextReader* reader, Node* node, const ParamInfo* param, ParamTextInfo* info,
                           ValueExprFn callback, uintptr_t user);

// --- reading nodes --------------------------------------------------------------

// Reads the rest of the current start tag; once it has ended properly,
// every attribute naming a parameter of node (Value_ParamId) is set from
// its text (Value_SetFromText, no expressions). ERR_INVALID_DATA, with
// nothing set, when the data ends inside the tag.
[[nodiscard]] ErrorCode Xml_ReadNodeAttrs(TextReader* reader, Node* node);
// Reads the current element (the reader in or just after its start tag)
// into node: its attributes, and for a tree node each child element as a
// new node of the class its name gives (Str_ToFourCC), read the same way
// and then attached as the last child. Children whose class is no tree
// class, a singleton or cannot be created are skipped; for other nodes the
// children are skipped. A NULL node skips the element. ERR_INVALID_DATA,
// with nothing applied, when the element is truncated, a closing tag does
// not match or it nests deeper than XML_MAX_DEPTH; ERR_OUT_OF_MEMORY.
[[nodiscard]] ErrorCode Xml_ReadNodeTree(TextReader* reader, Node* node);

// An element read whole, apart from any node, so that a caller can check
// a document before applying any of it.
struct XmlElement;

// Reads the current element as Xml_ReadNodeTree does, without applying
// it; *out is NULL on failure. The reader ends after the element.
[[nodiscard]] ErrorCode XmlElement_Read(TextReader* reader, XmlElement** out);
void XmlElement_Free(XmlElement* element);  // NULL allowed
const char16_t* XmlElement_Name(const XmlElement* element);
// The index-th child element, NULL past the last.
const XmlElement* XmlElement_Child(const XmlElement* element, size_t index);
// Removes the index-th child element and hands it to the caller (NULL past
// the last).
XmlElement* XmlElement_TakeChild(XmlElement* element, size_t index);
// Sets the element's attributes into node as Xml_ReadNodeAttrs does.
void XmlElement_ApplyAttrs(const XmlElement* element, Node* node);
// Applies the element to node as Xml_ReadNodeTree does.
void XmlElement_ApplyTree(const XmlElement* element, Node* node);
// The same two applying only what Xml_WriteNodeTree writes with the same
// selection: the parameters whose type word and-ed with mask equals value,
// and children whose class flags hold all of childClassFlags. Data read
// from outside (config.xml) reaches no other parameter this way.
void XmlElement_ApplySelectedAttrs(const XmlElement* element, Node* node, uint32_t mask, uint32_t value);
void XmlElement_ApplySelected(const XmlElement* element, Node* node, uint32_t mask, uint32_t value,
                              uint32_t childClassFlags);

// --- writing ---------------------------------------------------------------------

// One attribute with the text form of a value (Value_ToText, at most 583
// characters; nothing when that answers false). '"', '&', '<' and '>' are
// written as entities. Nodes, pins and parameter references are written
// by Xml_WriteNodeAttr, pointers as hexadecimal addresses. size 0: the
// type's size.
void Xml_WriteTypedAttr(XmlWriter* writer, const char16_t* name, const void* value, size_t size, uint32_t typeWord);
void Xml_WriteAttr(XmlWriter* writer, const char16_t* name, const void* value, uint32_t typeWord);
// The node's address as hexadecimal digits (the host's pointer width);
// with a node, name + "_Class" with its class id; with a non-zero id,
// name + "_Id" with the id in decimal.
void Xml_WriteNodeAttr(XmlWriter* writer, const char16_t* name, Node* node, uint32_t id);
// Every parameter of the node whose type word and-ed with mask equals
// value and whose size is not 0, under its name (Value_ParamName). A
// parameter whose Get answers ERR_NOT_SUPPORTED is written with the zero
// value of its type.
void Xml_WriteNodeParams(XmlWriter* writer, Node* node, uint32_t mask, uint32_t value);
// One element for node inside parent: named by its class id (trailing '_'
// removed), its parameters selected as by Xml_WriteNodeParams, and for a
// tree node one element per child whose class flags hold all of
// childClassFlags, in child order.
void Xml_WriteNodeTree(XmlWriter* parent, Node* node, uint32_t mask, uint32_t value, uint32_t childClassFlags);
// The element inside parent as it was read: its attributes in their order
// and its children, the texts escaped as Xml_WriteTypedAttr writes them.
void XmlElement_Write(XmlWriter* parent, const XmlElement* element);
