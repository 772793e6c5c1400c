// CNMessageCodec: the XML and binary encoders and decoders behind
// CNMessageBase. Internal to platform/msg.
//
// Decoders fill a fresh field vector and install it only when the whole input
// was read, so a failed decode leaves the target empty. Every failure comes
// with a CNMessageResult and a text saying what and where.
//
// Thread contract: stateless; the records passed REQUIRE external
// synchronization.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/msg/CNMessageBase.h"

struct CNDecodeError {
  int result = kCNOk;
  std::string text;
};

class CNMessageCodec {
 public:
  // XML.
  static int ToXml(const CNMessageBase& record, bool indent, std::string& out,
                   CNDecodeError& error);
  static int FromXml(const char* xml, size_t size, CNMessageBase& record, CNDecodeError& error);

  // Binary.
  static int ToBinary(const CNMessageBase& record, std::string& out, CNDecodeError& error);
  static int FromBinary(const char* data, size_t size, CNMessageBase& record,
                        CNDecodeError& error);
  // A record of any registered class; null with `error` set on failure.
  static std::unique_ptr<CNMessageBase> NewFromBinary(const char* data, size_t size,
                                                      CNDecodeError& error);

  // True when sub-records nest deeper than kMaxRecordDepth.
  static bool TooDeep(const CNMessageBase& record);

  // Field vector access for the decoders.
  static std::vector<CNField>& Fields(CNMessageBase& record) { return record.m_fields; }
  static const std::vector<CNField>& Fields(const CNMessageBase& record) {
    return record.m_fields;
  }
  static CNMessageBase* NewGeneric(uint32_t tag) { return new CNMessageBase(tag); }
};

// Makes the CZoError (code 22) that the *Ex operations return.
CZoError CNDecodeErrorToZo(const FXCodeLocation& location, const char* what,
                           const CNDecodeError& error);
