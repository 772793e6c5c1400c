// Path helpers over plain strings with a separator the caller chooses (a
// slash or a backslash, as the path demands): normalise, escape, split,
// take trailing components, compare mount paths, compare texts and take
// their CRC-32 with or without regard to case.
//
// The legacy-record converters call FixPath and SplitParentBaseName once per
// record, so those two allocate nothing beyond their results (and nothing at
// all for results that fit a string's inline buffer or the capacity the
// caller's out-strings already have).
//
// It also answers two questions about records and host names: whether one
// field alone is set in a record, and the host name of a client.
//
// Thread contract: stateless free functions, safe for concurrent access.
// Ownership: results are returned by value or written into the caller's
// strings.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/base/CZoError.h"

class CNMessageBase;

namespace I2 {
namespace Utils {

// The normalised path: "" for ""; otherwise the trailing separators dropped,
// exactly one separator in front and every run of separators collapsed to
// one. "//a//b//" gives "/a/b", "a" gives "/a", "//" gives "/".
std::string FixPath(const std::string& path, char separator);

// A copy of the path with a backslash before every character equal to `c`.
std::string EscapePath(const std::string& path, char c);
// A copy of the path with a backslash before every character found in
// `chars`; an empty `chars` escapes nothing.
std::string EscapePath(const std::string& path, const std::string& chars);

// Splits at the last separator: `parent` gets the text before it (the
// separator alone when it is the first character) and `base` the text after
// it (empty when the path ends with it); true. Without a separator `base`
// gets the whole path, `parent` is left as it was, and the result is false.
bool SplitParentBaseName(const std::string& path, char separator, std::string& parent,
                         std::string& base);

// Appends the last `count` components of the path to `components`, the last
// component first ("/a/b/c", 2 appends "c" then "b"). The list is never
// cleared. Running out of separators fails with 1001 "Delimiter not found.";
// what was appended before stays.
CZoError TokenizePath(std::string path, uint32_t count, char separator,
                      std::list<std::string>& components);

// Whether one path equals the other or lies below it, as whole components
// ("/data" against "/database" is false). `below` is true exactly when the
// mount path lies below the path. Without regard to case both are compared
// upper-cased with toupper.
bool IsRelevantMountPath(const std::string& path, const std::string& mountPath, char separator,
                         bool caseSensitive, bool& below);

// Equal length and equal characters (compared through toupper without regard
// to case).
bool MatchString(const std::string& a, const std::string& b, bool caseSensitive);

// CRC-32 of the text's bytes; without regard to case, of the bytes passed
// through toupper, so "abc" and "ABC" give the same value.
uint32_t GetCRC32(const std::string& text, bool caseSensitive);

// True when the field named `fieldName` is set in the record and no other
// field is; false for a record with no field set or a null record.
bool CheckOnlyFieldSetInXML(const CNMessageBase* record, std::string fieldName);

// The host name of a client (null or empty: the focus client). With `asIs`
// the client name itself; else the platform's host name of the client, in
// its mangled form when `mangled` is set. Error 22 when there is no client
// or no host name; `hostName` is changed only on success.
CZoError getMyHostName(const char* clientName, bool asIs, bool mangled, std::string& hostName);

}  // namespace Utils
}  // namespace I2
