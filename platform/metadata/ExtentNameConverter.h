// Helpers of the legacy update conversion: ExtentNameConverter (the extent
// number in an extent path), the Unix file-system application types and the
// version GUID of an archive position.
//
// ExtentNameConverter: the extent number that an extent's path carries.
//
// An extent's path ends in a component that is its number in base 32
// (digits 0-9 and letters a-v of either case), e.g. "\vol\file\1a" is
// extent 42. GetExtentNumber reads the component after the last separator;
// it answers false when there is no separator, the component is empty,
// holds any other character, or the number does not fit in 64 bits.
//
// Thread contract: stateless; objects are independent.
#pragma once

#include <string>

class ExtentNameConverter {
 public:
  ExtentNameConverter() = default;
  ~ExtentNameConverter() = default;

  bool GetExtentNumber(const std::string& path, unsigned long long& number, char separator) const;
};

// Whether the application type protects a Unix file system (63 and 64).
bool isUnixFileSystemAppType(unsigned long appType);

// The version GUID of an item's data: name-based (RFC 4122 version 5, SHA-1)
// over the afile number and offset, so the same archive position always
// gives the same GUID. Writes the text into `guid`; returns 0.
int GetVersionGuid2(unsigned long afileNumber, unsigned long offset, std::string& guid);
