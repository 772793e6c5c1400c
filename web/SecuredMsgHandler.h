// I2::SecuredMessageHandler: what the index server needs to take browse
// requests only in secured form.
//
// A plain databrowse::BrowseRequest is refused (reply status 3, browse error
// 30) unless its sender is an active cluster-group client or its operation is
// 5, 16 or 27. A databrowse::SecuredBrowseRequest carries signed attributes
// (the hex text of a binary databrowse::SystemAttributes record, see
// platform/secure/SignedAttributes.h) that fix what is browsed and for which
// media agent, and clear browse options. acceptSecuredBrowse is the one entry
// point for such a request: it verifies the signature over exactly the
// signedAttributes text, decodes that same text, checks the caller against
// the signed media agent, and converts the request into a regular browse
// request. Each step's failure refuses the request.
//
// Decoded attributes are kept only for the text they came from: a request
// with other signed attributes is decoded again, so a handler that serves
// several requests never checks or converts one request with another's
// attributes. A text that does not decode leaves no attributes at all, and
// everything that needs them refuses.
//
// Only signed values decide: the exemption from the caller check comes from
// the signed selection alone, and the clear options fill a field of the index
// selection only where the signed attributes left it unset (they never erase
// or overwrite a signed value and never set the exemption). Narrowing to the
// options' target database chooses among the signed databases; a target that
// is not among them refuses the request.
//
// The library never signs: generateSignature does nothing.
//
// Thread contract: REQUIRES external synchronization (one handler per thread
// at a time); checkAndFilterSecuredMessage and verifySignature keep no state.
// Ownership: the handler owns its decoded attributes; converted requests
// belong to the caller.
#pragma once

#include <memory>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/log/EvDebug.h"
#include "platform/records/SecuredBrowseRecords.h"

class CJxNetwork;
class CNMessageBase;

namespace I2 {

class SecuredMessageHandler {
 public:
  static constexpr const char* kRefusalText = "Index server only accepts secured browse request.";

  SecuredMessageHandler() = default;
  SecuredMessageHandler(const SecuredMessageHandler&) = delete;
  SecuredMessageHandler& operator=(const SecuredMessageHandler&) = delete;

  // Success lets the record through; an error means it was refused and its
  // sender answered.
  [[nodiscard]] CZoError checkAndFilterSecuredMessage(CJxNetwork* connection,
                                                      CNMessageBase* record);

  // True only when the platform confirms `signature` (hex text) over the
  // characters of `signedData`.
  bool verifySignature(std::string& signature, std::string& signedData);

  // True when `callerName` may send `request`: the request's signed
  // attributes decode, and either they grant the exemption or their media
  // agent name equals the caller's name exactly. An empty caller name never
  // passes the comparison.
  bool verifyCallerIntegrity(std::string callerName, databrowse::SecuredBrowseRequest* request);

  // Decodes `hexText` unless the attributes held came from that same text.
  // Error 22 when it does not decode; no attributes are held then.
  [[nodiscard]] CZoError decodeSystemAttributes(std::string& hexText);
  // A copy of the attributes of `hexText`; empty when they do not decode.
  databrowse::SystemAttributes getSystemAttributes(std::string& hexText);
  // New signed attributes for `request` and `mediaAgentName`, which become
  // the attributes held; "" when they cannot be written.
  std::string encodeSystemAttributes(databrowse::BrowseRequest* request,
                                     std::string& mediaAgentName);
  bool generateSignature(std::string& data, std::string& signature);

  // The regular browse request of `request`; null when the signed
  // attributes do not decode or the target database is not among them.
  std::unique_ptr<databrowse::BrowseRequest> convertSecuredToRegularBrowse(
      databrowse::SecuredBrowseRequest* request);
  [[nodiscard]] CZoError convertSecuredToRegularBrowse(
      const databrowse::SecuredBrowseRequest& request,
      std::unique_ptr<databrowse::BrowseRequest>& converted);

  // Verify, decode, check the caller (the connection's remote client name),
  // convert. Error 22 naming the failed step.
  [[nodiscard]] CZoError acceptSecuredBrowse(CJxNetwork* connection,
                                             const databrowse::SecuredBrowseRequest& request,
                                             const std::string& signatureHex,
                                             std::unique_ptr<databrowse::BrowseRequest>& converted);

 private:
  bool IsExempt() const;

  std::unique_ptr<databrowse::SystemAttributes> systemAttributes;
  std::string attributesText;  // the text systemAttributes came from
  EvDebug log;
};

}  // namespace I2
