// The fixed text forms the indexing processes name things by: action-log file
// names, unique and temporary database ids, stream and view-component ids,
// database identifiers, GUIDs in the central server's form, in the index's
// form and as byte-GUID text, mailbox GUIDs of links texts, and the
// directory names of active and pruned index databases.
//
// These forms are shared with files already on disk (action-log names, the
// view-component ids of "StreamDir.info", database directory names), so every
// character of each form is binding.
//
// Thread contract: stateless free functions, safe for concurrent access.
// Ownership: results are returned by value; the byte-GUID helpers write into
// buffers the caller owns.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace I2 {
namespace Utils {

// The suffix of every action-log file: ".al".
extern const char* const LOG_SUFFIX;

// --- Action-log file names ---------------------------------------------------

// The log number in decimal, zero-padded to at least 8 digits (longer numbers
// keep all their digits), then ".al": 1 gives "00000001.al". No directory
// part. The result fits the string's inline buffer, so no heap is used.
std::string makeLogfileName(uint32_t number);

// The number of an action-log file name: the text before the LAST ".al" read
// as stream input reads an unsigned number (leading white space skipped, an
// optional sign, digits up to the first other character). No ".al" or no
// number gives 0; a number past 32 bits gives 4294967295. "12.al.al" gives
// 12; a name with a directory part gives 0.
uint32_t makeLogfileNumber(const std::string& name);

// --- Unique ids --------------------------------------------------------------

// CRC-64 of the decimal id immediately followed by the text (42, "abc" ->
// CRC-64 of "42abc").
uint64_t generateUniqId(uint64_t id, std::string text);

// "db-<process id>-<seconds since the epoch>". Two calls in the same second of
// one process give the same id.
std::string GenerateRandomDBId();

// --- Stream and view-component ids -------------------------------------------

// a "*" b "*" c. No escaping: a part holding "*" cannot be split back.
std::string MangleStreamId(const std::string& a, const std::string& b, const std::string& c);

// Splits an id into three non-empty parts at "*" (the id is read up to its
// first NUL). Each output is cleared before it receives its part; the first
// empty part fails with 22 "Malformed stream Id passed [<id>]" and leaves the
// later outputs unwritten. Anything from a third "*" on is ignored.
CZoError DeMangleStreamId(const std::string& id, std::string& a, std::string& b, std::string& c);

// view "*" component.
std::string MangleViewComponentId(const std::string& view, const std::string& component);

// As DeMangleStreamId with two parts (same message): a view, "*" and a
// component; anything from a second "*" on is ignored.
CZoError DeMangleViewComponentId(const std::string& id, std::string& view, std::string& component);

// Splits at the LAST "*": the view may hold "*", either part may be empty. No
// "*" fails with 22 "Malformed view and component Id [<id>]" and writes no
// output.
CZoError DemangleViewComponent(std::string id, std::string& view, std::string& component);

// Splits a database identifier at the FIRST ":"; the second part may hold
// further ":". No ":" fails with 22 "Malformed view and component Id [<id>]"
// and writes no output.
CZoError DemangeleDBIdentifier(std::string id, std::string& first, std::string& second);

// --- GUID forms ----------------------------------------------------------------

// Central-server form to index form: drops every "-" and lower-cases A to Z;
// other characters pass unchanged. The length is not tested.
std::string ConvertKRGuidToIndexing(const std::string& guid);

// Index form to central-server form: 36 characters, "-" at 8, 13, 18 and 23,
// the first 32 input characters upper-cased in between; further input is
// ignored. An input shorter than 32 characters is returned unchanged.
std::string ConvertIndexingToKRGuid(const std::string& guid);

// Byte-GUID text: two lower-case hex characters per byte, LOW nibble first
// (0x12 0xAB -> "21ba"). Writes exactly 32 characters and no NUL into `text`.
void md5_bytes_to_str(const unsigned char* bytes, char* text);

// Reads exactly 32 characters of byte-GUID text (either case; the first
// character of a pair is the low nibble; a non-hex character counts as 0) into
// 16 bytes.
void md5_str_to_bytes(const char* text, unsigned char* bytes);

// The 32-character byte-GUID text of 16 bytes.
std::string getGuidAsStr(const unsigned char* bytes);

// The third backslash-separated token of a links text without its first and
// last characters (the braces around a mailbox GUID), upper-cased with the
// global locale. A missing or empty third token gives "".
std::string getMailboxGUIDFromLnks(std::string links);

// Returns its argument unchanged.
std::string GetDBForAppGUID(const std::string& guid);

// --- Database names --------------------------------------------------------------

// Exactly 36 characters with "-" at 8, 13, 18 and 23.
bool IsActiveDB(const std::string& name);

// The first 36 characters (all of the name when shorter).
std::string GetActiveDBName(const std::string& name);

// At least 37 characters, "-" at 8, 13, 18 and 23, and either exactly three
// "_" from position 36 on or "_temp" anywhere.
bool IsPrunedDbGUID(const std::string& name);

// Parses "<36-character GUID>_<n1>_<n2>_<n3>". The parse succeeded exactly
// when `guid` is non-empty; the numbers mean nothing otherwise. The last
// token always lands in `third` (GUID_5_7 gives 5, 0, 7).
void GetDetailsFromPrunedDbName(std::string name, std::string& guid, uint64_t& first,
                                uint64_t& second, uint64_t& third);

}  // namespace Utils
}  // namespace I2
