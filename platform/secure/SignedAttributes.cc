/*
 * Converts a message record to and from lower-case hex text of its binary serialization, so a
 * signed text decodes back to the same record.
 */
#include "platform/secure/SignedAttributes.h"

#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "platform/msg/BinaryBuffer.h"

CZoError EncodeSignedAttributes(const CNMessageBase& record, std::string& hexText) {
  BinaryBuffer buffer;
  int result = record.SerializeBinary(buffer);
  if (result != 0) {
    hexText.clear();
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot write the signed attributes (%d).", result);
  }
  hexText = Jxc::bin2hex(buffer.getBuffer(), static_cast<int>(buffer.getBufferSize()));
  return CZoError::Success();
}

CZoError DecodeSignedAttributes(const std::string& hexText, CNMessageBase& record) {
  JxcBucket bytes = Jxc::hex2bin(hexText.c_str());
  // Rejects texts whose length is not twice the decoded byte count; for example, a 3-character
  // text can never match any whole number of bytes.
  if (!bytes.isValid() || hexText.size() != 2 * bytes.getSize()) {
    record.clear();
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "The signed attributes are not hex text.");
  }
  CZoError error = record.UnserializeBinaryEx(bytes.getData(), bytes.getSize());
  if (error.IsError()) return error.Push(FXLOC, "signed attributes");
  return CZoError::Success();
}
