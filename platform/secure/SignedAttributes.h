// The text form of a signed record: the hex text (lower case) of the
// record's binary form (CNMessageBase::SerializeBinary). This is the text a
// signer signs and a secured browse request carries in signedAttributes, so
// the record read back is exactly the record that was signed.
//
// Thread contract: stateless; the records passed REQUIRE external
// synchronization.
#pragma once

#include <string>

#include "platform/base/CZoError.h"
#include "platform/msg/CNMessageBase.h"

// The hex text of `record`; error 22 when the record cannot be written.
[[nodiscard]] CZoError EncodeSignedAttributes(const CNMessageBase& record, std::string& hexText);
// Replaces `record` by the record in `hexText`. Error 22 (record left empty)
// when the text is not hex or does not hold exactly one record of the
// record's class.
[[nodiscard]] CZoError DecodeSignedAttributes(const std::string& hexText, CNMessageBase& record);
