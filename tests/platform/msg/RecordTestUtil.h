// Helpers for record tests: fill every field a class's schema knows, plus
// fields it does not know, and describe the first difference of two records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/msg/CNMessageBase.h"
#include "platform/records/ActionLogRecords.h"

namespace idxtest {

// Sets every schema field of `record` with values that exercise the text
// and binary forms (negative and 64-bit integers, markup characters, control
// bytes, invalid UTF-8, NUL bytes); sub-records are filled down to
// `subDepth` levels and lists get two elements. With `unknown`, adds fields
// the schema does not know, one of each kind.
void FillRecord(CNMessageBase& record, int subDepth = 3, bool unknown = true, uint32_t seed = 1);

// A record class as peers know it: its name, namespace, class number and tag.
struct ClassNumbers {
  const char* name;
  uint32_t nameSpace;
  uint32_t classNumber;
  uint32_t tag;
};

// The class is registered under all of `c`'s numbers and its name, and
// Create makes records that carry its tag and namespace.
void ExpectRegistered(const ClassNumbers& c);

// "" when equal, else where and how they differ.
std::string RecordDiff(const CNMessageBase& a, const CNMessageBase& b);

// Count of schema fields set in `record` and, recursively, its sub-records.
size_t CountFields(const CNMessageBase& record);

// A command list of `count` file-system items, the i-th with inode i and a
// path of `pathBytes` copies of one letter.
std::unique_ptr<Indexing::IdxCommandList> FileItemCommands(int count, size_t pathBytes);

}  // namespace idxtest
