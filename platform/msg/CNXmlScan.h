// CNXmlScan: the pass over a record's XML text that runs before pugixml
// builds a document of it. Internal to platform/msg.
//
// pugixml reads C strings and is lenient where a record text must not be:
// it stops at a NUL, keeps undeclared entities as text, turns &#0; into a
// NUL that later cuts a value short, and drops text and markup around the
// document element. The scan refuses all of these, and refuses structure
// that can never be a record (foreign elements, elements where a record has
// none, text between fields, records nested beyond the limit) before any
// memory is spent on it:
//   - a NUL or another character XML 1.0 does not allow, raw or as a
//     character reference (surrogates, U+FFFE, U+FFFF, above U+10FFFF), in
//     text, attribute values, comments and CDATA (kCNErrMalformed);
//   - a reference to an entity other than the five XML predefines, and a
//     bare '&' (kCNErrMalformed);
//   - a duplicate attribute; a '<' in an attribute value; an end tag that
//     closes another element; a text that ends inside markup or an element
//     (kCNErrMalformed);
//   - anything but white space, comments and processing instructions (the
//     XML declaration) before the record element, anything but white space
//     after it; a document type declaration anywhere (kCNErrStructure);
//   - an element other than <record> at the top, <field> in a record,
//     <record> in a record field, <v> in a list field; an element in a
//     value; non-blank text in a record or in a record or list field; a field
//     without slot, hash, ord and a known kind; a record without tag
//     (kCNErrStructure);
//   - records nested deeper than CNMessageBase::kMaxRecordDepth
//     (kCNErrTooDeep).
// What the scan lets through is then checked again, value by value, by the
// decoder, which gives the same results for the same faults.
//
// The scan also hands the decoder what it read of the start tags our own
// writer makes (a record's tag; a field's slot, hash, ordinal, kind and
// encoding; a value's encoding), one CNXmlTagInfo per start tag in text
// order, so that the decoder does not read those attributes again through
// the document, call by call. A tag written any other way is left for the
// decoder to read from the document (CNXmlTagInfo::kUnread). The decoder
// matches a document element to its info by the element name's offset in
// the text (pugixml parses in place), never by counting.
//
// Thread contract: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/msg/CNMessageCodec.h"

// One start tag, as the scan read it.
struct CNXmlTagInfo {
  enum What : uint8_t { kUnread = 0, kRecord = 1, kField = 2, kValue = 3 };
  uint32_t offset;  // of the tag's '<' in the text
  uint32_t number;  // a record's tag, a field's slot
  uint32_t hash;    // a field's hash
  // Where the element's content begins (just after the start tag) and ends
  // (at its end tag's '<'; equal to contentBegin for "<x/>"), and the index
  // of the first tag after the element's own subtree. Valid only when
  // CNXmlScanFacts::direct is set.
  uint32_t contentBegin;
  uint32_t contentEnd;
  uint32_t after;
  int16_t ordinal;  // a field's ordinal
  What what;
  CNFieldKind kind;  // a field's kind
  bool base64;       // a field or value with enc="base64"

  // Built member by member in place: zeroing first, or building a copy to
  // move in, costs the scan more than the rest of the tag.
  CNXmlTagInfo(uint32_t offset_, uint32_t number_, uint32_t hash_, uint32_t contentBegin_,
               int16_t ordinal_, What what_, CNFieldKind kind_, bool base64_)
      : offset(offset_),
        number(number_),
        hash(hash_),
        contentBegin(contentBegin_),
        contentEnd(contentBegin_),
        after(0),
        ordinal(ordinal_),
        what(what_),
        kind(kind_),
        base64(base64_) {}
};

// What the scan found besides the tags.
struct CNXmlScanFacts {
  std::vector<CNXmlTagInfo> tags;  // in text order (ascending offsets)
  bool references = false;         // the text holds an entity or character reference
  // Every start tag was read in our writer's form (so `tags` holds them
  // all, with their content and subtree), and the text holds no comment,
  // CDATA section or processing instruction other than our writer's
  // declaration at its start: the records can be read from the text and
  // `tags` alone, with the same result a document gives.
  bool direct = false;
};

// False, with `error` set, when the text is refused. `facts`, when given,
// is filled for an accepted text (texts up to 4 GiB).
bool CNXmlScan(const char* text, size_t size, CNDecodeError& error,
               CNXmlScanFacts* facts = nullptr);

// The bytes pugixml may allocate while it parses a text the scan accepted:
// factor x the text's size + slack. The densest record text (a list of
// empty strings, four bytes per element) needs about 16 x its size.
constexpr size_t CNXmlParseBudgetFactor = 20;
constexpr size_t CNXmlParseBudgetSlack = 256u << 10;
