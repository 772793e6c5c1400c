// GetObjectGuid: the object GUID text of a path.
//
// The GUID is name-based (RFC 4122 version 5, SHA-1) over the path's bytes
// in a namespace of our own, so the same path always gives the same GUID on
// every machine and different paths practically never share one. With
// `caseInsensitive` the path's ASCII letters are lower-cased first (paths of
// file systems that ignore case). The separator is the path's separator; it
// is part of the hashed text and changes nothing else. The text is the usual
// 36-character lower-case form "xxxxxxxx-xxxx-5xxx-yxxx-xxxxxxxxxxxx".
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <string>

// Writes the GUID text into `guid`; returns 0.
int GetObjectGuid(const std::string& path, bool caseInsensitive, char separator, std::string& guid);
