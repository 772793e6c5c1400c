/*
 * Guards browse requests. checkAndFilterSecuredMessage refuses a plain browse request unless its
 * sender is an active cluster group client or its operation is one of three listed.
 * acceptSecuredBrowse admits a secured request only when its hex signature verifies over the
 * signed-attribute text and the caller's name equals the signed media-agent name, or the signed
 * selection is exempt. The admitted request is then rebuilt as a plain BrowseRequest through two
 * slot maps. Decoded attributes and their text are cached in systemAttributes and attributesText,
 * which IsExempt reads after a decode.
 */
#include "web/SecuredMsgHandler.h"

#include <climits>
#include <cstdint>

#include "platform/base/CZoString.h"
#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/HostNames.h"
#include "platform/secure/KvtSignature.h"
#include "platform/secure/SignedAttributes.h"
#include "platform/settings/JXPlatformInfo.h"

namespace I2 {

namespace {

// The same slot and hash as the first line of kSignedFields, the field read to pick the operations
// that skip the check.
constexpr uint32_t kOperationSlot = 1;
constexpr uint32_t kOperationHash = 0xbc38bb;
constexpr int kRefusalStatus = 3;
constexpr int kRefusalErrorCode = 30;
constexpr int kSendTimeoutSec = 120;

// The stored field at (slot, hash), or null.
const CNField* FindStored(const CNMessageBase& record, uint32_t slot, uint32_t hash) {
  // A linear scan that returns the first field stored with both this slot and this hash; a field
  // the record does not hold gives null, whatever its schema allows.
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& field = record.fieldAt(i);
    if (field.slot == slot && field.hash == hash) return &field;
  }
  return nullptr;
}

// Copies one field, whatever it holds, from (fromSlot, hash) of `from` into
// (ordinal, toSlot, hash) of `to`: sub-records and lists whole, numbers
// optionally cut to their low 32 bits. An unset source leaves the target
// unset.
void CopyField(const CNMessageBase& from, uint32_t fromSlot, uint32_t hash, CNMessageBase& to,
               int16_t ordinal, uint32_t toSlot, bool asUInt32 = false) {
  const CNField* field = FindStored(from, fromSlot, hash);
  if (field == nullptr) return;
  // A value the target's schema gives another kind is dropped (the setters
  // refuse it), so the target never holds a field of the wrong shape.
  switch (field->kind) {
    case CNFieldKind::kInt64: {
      // Cutting to 32 bits keeps only the low word, read unsigned: -1 becomes 4294967295, and
      // 0x100000005 becomes 5.
      int64_t value = asUInt32 ? static_cast<int64_t>(static_cast<uint32_t>(field->i)) : field->i;
      (void)to.setint64(ordinal, toSlot, value, hash);
      break;
    }
    case CNFieldKind::kString:
      (void)to.setstring(ordinal, toSlot, field->s, hash);
      break;
    case CNFieldKind::kBytes:
      (void)to.setbytes(ordinal, toSlot, field->s, hash);
      break;
    case CNFieldKind::kRecord:
      if (field->rec()) (void)to.setObjectAccessor(ordinal, toSlot, hash, *field->rec());
      break;
    case CNFieldKind::kRecordList:
      // The list is cleared before it is refilled with a clone of each source element, so copying
      // into a target that already holds the list replaces it rather than appending.
      if (CNRecordVector* list = to.getlistobject(ordinal, toSlot, 0, hash, true)) {
        list->clear();
        for (const auto& element : field->recs()) list->push_back(element->Clone());
      }
      break;
    case CNFieldKind::kStringList:
      if (auto* list = to.getstringlist(ordinal, toSlot, hash, true)) *list = field->strs();
      break;
    case CNFieldKind::kUInt32List:
      if (auto* list = to.getuint32list(ordinal, toSlot, hash, true)) *list = field->u32s();
      break;
  }
}

// One line of a field map: browse-request field (ordinal, slot) and the slot
// of the same field (same hash) in the other record.
struct FieldMapLine {
  // Ordinal and slot can differ (browse-request ordinal 14 is slot 17), so both are kept:
  // CopyField finds the source by slot and hash and sets the target by ordinal, slot and hash.
  int16_t ordinal;
  uint32_t slot;
  uint32_t hash;
  uint32_t otherOrdinal;
  uint32_t otherSlot;
  // When set, the number is cut to its low 32 bits in both directions of the copy.
  bool asUInt32;
};

// The browse-request fields the signed attributes fix, with their place in
// databrowse::SystemAttributes.
constexpr FieldMapLine kSignedFields[] = {
    {1, 1, 0xbc38bb, 1, 1, true},     {3, 3, 0x9de3e3, 2, 2, false},
    {9, 9, 0xd94, 3, 3, false},       {10, 10, 0xace727, 4, 4, false},
    {13, 13, 0x763531, 5, 5, false},  {14, 17, 0x79adbe, 6, 9, false},
    {15, 18, 0xe953af, 7, 10, false}, {16, 19, 0x975f21, 8, 11, false},
    {18, 21, 0xa3b61e, 9, 12, false}, {19, 22, 0x1afcf6, 10, 13, false},
    {21, 27, 0x6fa717, 11, 17, true}, {22, 28, 0x907d5d, 13, 19, false},
};

// The browse-request fields the clear options carry, with their place in
// databrowse::BrowseOptions.
constexpr FieldMapLine kOptionFields[] = {
    {4, 4, 0x5820ee, 1, 1, false},  {5, 5, 0x18d056, 2, 2, false},
    {6, 6, 0x6fae70, 3, 3, false},  {7, 7, 0x86869e, 4, 4, false},
    {8, 8, 0x3339a3, 5, 5, false},  {11, 11, 0x19066b, 6, 6, false},
    {12, 12, 0xbd766, 7, 7, false}, {17, 20, 0x2eca01, 8, 8, false},
    {20, 26, 0x93ccff, 9, 9, true},
};

}  // namespace

CZoError SecuredMessageHandler::checkAndFilterSecuredMessage(CJxNetwork* connection,
                                                             CNMessageBase* record) {
  // A null record or any other message kind passes through untouched; only plain browse requests
  // are filtered.
  if (record == nullptr || record->getTagID() != databrowse::BrowseRequest::kTag) {
    return CZoError::Success();
  }
  // A sender whose name cannot be established gets no exemption.
  CZoString remote;
  // A nonzero answer from the cluster-group check lets the request through; without a connection
  // or a resolved name, the request goes straight to the operation check.
  if (connection != nullptr && !connection->GetRemoteClientName(remote).IsError()) {
    JXPlatformInfo platform;
    if (platform.isClusterGroupClientActive(remote.c_str()) != 0) return CZoError::Success();
  }
  // The stored 64-bit value is cut to 32 bits before the comparison, so only the low word decides:
  // 0x100000005 counts as 5.
  const uint32_t operation =
      static_cast<uint32_t>(record->getint64(kOperationSlot, kOperationHash));
  if (operation == 5 || operation == 16 || operation == 27) {
    log.debug(2, "Secure browse check skipped for Browse request operation [%d]",
              static_cast<int>(operation));
    return CZoError::Success();
  }
  databrowse::BrowseResponse response;
  response.setStatus(kRefusalStatus);
  databrowse::BrowseError& error = response.mutableErrors().appendNew();
  error.setErrorCode(kRefusalErrorCode);
  error.setErrorMessage(kRefusalText);
  // failed starts true so that a missing connection counts as a failed send. With a connection it
  // is reset, then set by the send's out-parameter or by its returned error.
  bool failed = true;
  if (connection != nullptr) {
    failed = false;
    CZoError sent = connection->SendXMLMessage(response, 0, kSendTimeoutSec, failed);
    failed = failed || sent.IsError();
  }
  // A failed send is logged but does not change the result: the request is refused with error
  // number 22 either way.
  if (failed) log.error("Error in sending message error message [%s]", kRefusalText);
  log.error("Dropping browse request as Index server only accepts secured browse request.");
  return FXErrorUtil::ErrorErrNo(FXLOC, 22, "%s", kRefusalText);
}

bool SecuredMessageHandler::verifySignature(std::string& signature, std::string& signedData) {
  // The hex text must decode to exactly half its length in bytes, at least one byte, so 128 hex
  // characters must give 64. Both lengths must fit in int because they are passed to
  // kvtVerifySignature as int.
  JxcBucket bytes = Jxc::hex2bin(signature.c_str());
  if (!bytes.isValid() || signature.size() != 2 * bytes.getSize() || bytes.getSize() == 0 ||
      bytes.getSize() > INT_MAX || signedData.size() > INT_MAX) {
    log.error("Failed to verify browse signature with error [%s]",
              "the signature is not hex text or the data is too long");
    return false;
  }
  bool valid = false;
  // A verifier error and a false result both give false, but only the error is logged at error
  // level.
  CZoError error = kvtVerifySignature(signedData.data(), static_cast<int>(signedData.size()),
                                      reinterpret_cast<const unsigned char*>(bytes.getData()),
                                      static_cast<int>(bytes.getSize()), valid);
  if (error.IsError()) {
    log.error("Failed to verify browse signature with error [%s]", error.AsString().c_str());
    return false;
  }
  if (!valid) {
    log.debug(1, "V2 browse verify signature returned false");
    return false;
  }
  return true;
}

CZoError SecuredMessageHandler::decodeSystemAttributes(std::string& hexText) {
  // When the same text was already decoded, the cached result is reused, so acceptSecuredBrowse
  // and the conversion it calls decode one text only once.
  if (systemAttributes && hexText == attributesText) return CZoError::Success();
  auto decoded = std::make_unique<databrowse::SystemAttributes>();
  CZoError error = DecodeSignedAttributes(hexText, *decoded);
  if (error.IsError()) {
    // A failed decode empties the cache, so no attributes from an earlier text survive it, and the
    // next call with the same text decodes again.
    systemAttributes.reset();
    attributesText.clear();
    log.error("V2 browse signed attributes do not decode: %s", error.AsString().c_str());
    return error.Push(FXLOC);
  }
  systemAttributes = std::move(decoded);
  attributesText = hexText;
  return CZoError::Success();
}

databrowse::SystemAttributes SecuredMessageHandler::getSystemAttributes(std::string& hexText) {
  // A failed decode yields default attributes, which the caller cannot tell from a decoded empty
  // set.
  if (decodeSystemAttributes(hexText).IsError()) return databrowse::SystemAttributes();
  return *systemAttributes;
}

std::string SecuredMessageHandler::encodeSystemAttributes(databrowse::BrowseRequest* request,
                                                          std::string& mediaAgentName) {
  auto attributes = std::make_unique<databrowse::SystemAttributes>();
  if (request != nullptr) {
    // Each signed field goes from its browse-request slot to its SystemAttributes ordinal and
    // slot; fields the request lacks stay absent.
    for (const FieldMapLine& line : kSignedFields) {
      CopyField(*request, line.slot, line.hash, *attributes,
                static_cast<int16_t>(line.otherOrdinal), line.otherSlot, line.asUInt32);
    }
  }
  attributes->setMediaAgentName(mediaAgentName);
  std::string text;
  // On failure the cache is emptied and an empty string is returned. On success the cache holds
  // exactly the encoded text, so a later decode of that text is a cache hit.
  if (EncodeSignedAttributes(*attributes, text).IsError()) {
    systemAttributes.reset();
    attributesText.clear();
    return std::string();
  }
  systemAttributes = std::move(attributes);
  attributesText = text;
  return text;
}

bool SecuredMessageHandler::generateSignature(std::string& /*data*/, std::string& /*signature*/) {
  return false;
}

bool SecuredMessageHandler::IsExempt() const {
  // Exempt only when the cached attributes hold an index scope whose target selection carries the
  // caller-check exemption; a missing scope or target means not exempt.
  const databrowse::IndexScope* scope = systemAttributes->findIndexScope();
  const databrowse::IndexDbSelection* selection = scope ? scope->findTarget() : nullptr;
  return selection != nullptr && selection->hasCallerCheckExemption();
}

bool SecuredMessageHandler::verifyCallerIntegrity(std::string callerName,
                                                  databrowse::SecuredBrowseRequest* request) {
  if (request == nullptr) return false;
  std::string text = request->signedAttributes();
  if (decodeSystemAttributes(text).IsError()) return false;
  if (IsExempt()) return true;
  const std::string& mediaAgentName = systemAttributes->mediaAgentName();
  // An empty caller name is never allowed, even when the signed media-agent name is empty too.
  const bool allowed = !callerName.empty() && callerName == mediaAgentName;
  if (!allowed) {
    log.debug(
        1, "V2 browse unauthorized client [%s] sending browse request to current Media Agent [%s]",
        callerName.c_str(), mediaAgentName.c_str());
  }
  return allowed;
}

std::unique_ptr<databrowse::BrowseRequest> SecuredMessageHandler::convertSecuredToRegularBrowse(
    databrowse::SecuredBrowseRequest* request) {
  std::unique_ptr<databrowse::BrowseRequest> converted;
  if (request == nullptr) return converted;
  (void)convertSecuredToRegularBrowse(*request, converted);  // null on failure, logged there
  return converted;
}

CZoError SecuredMessageHandler::convertSecuredToRegularBrowse(
    const databrowse::SecuredBrowseRequest& request,
    std::unique_ptr<databrowse::BrowseRequest>& converted) {
  // Emptied first, so every error return leaves converted null.
  converted.reset();
  std::string text = request.signedAttributes();
  CZoError error = decodeSystemAttributes(text);
  if (error.IsError()) return error.Push(FXLOC);
  const databrowse::SystemAttributes& signedPart = *systemAttributes;
  databrowse::BrowseOptions noOptions;
  const databrowse::BrowseOptions* found = request.findBrowseOptions();
  // Absent clear options act as an empty BrowseOptions, so the copies and fills below find nothing
  // to add.
  const databrowse::BrowseOptions& options = found ? *found : noOptions;

  auto browse = std::make_unique<databrowse::BrowseRequest>();
  // Each signed field goes from its SystemAttributes slot back to its browse-request ordinal and
  // slot, the reverse of encodeSystemAttributes. The signed slots, the target's slot 2 and the
  // option slots are disjoint, so no copy overwrites another.
  for (const FieldMapLine& line : kSignedFields) {
    CopyField(signedPart, line.otherSlot, line.hash, *browse, line.ordinal, line.slot,
              line.asUInt32);
  }
  CopyField(request, databrowse::SecuredBrowseRequest::BrowseTargetField::kSlot,
            databrowse::SecuredBrowseRequest::BrowseTargetField::kHash, *browse, 2, 2);
  for (const FieldMapLine& line : kOptionFields) {
    CopyField(options, line.otherSlot, line.hash, *browse, line.ordinal, line.slot, line.asUInt32);
  }

  // The clear options fill only what the signed selection left unset.
  databrowse::IndexDbSelection& selection = browse->targets().target();
  // Sets a value only when the option is present and the signed selection lacks it, so signed
  // values win.
  auto fillFlag = [&](bool optionSet, int64_t optionValue, bool signedSet, auto set) {
    if (optionSet && !signedSet) set(optionValue);
  };
  if (options.hasViewName() && !selection.indexDb().database().hasViewName()) {
    selection.indexDb().database().setViewName(options.viewName());
  }
  if (options.hasJobId() && !selection.hasJobId()) selection.setJobId(options.jobId());
  if (options.hasComponentName() && !selection.indexDb().database().hasComponentName()) {
    selection.indexDb().database().setComponentName(options.componentName());
  }
  const databrowse::SelectionFlags* signedFlags = selection.findFlags();
  // Flags 17, 20 and 21 write 1 whenever the option is nonzero, so an option of 7 still writes 1.
  fillFlag(options.flag17() != 0, 1, signedFlags && signedFlags->hasFlag4(),
           [&](int64_t v) { selection.flags().setFlag4(v); });
  fillFlag(options.flag20() != 0, 1, signedFlags && signedFlags->hasFlag10(),
           [&](int64_t v) { selection.flags().setFlag10(v); });
  fillFlag(options.flag21() != 0, 1, signedFlags && signedFlags->hasFlag18(),
           [&](int64_t v) { selection.flags().setFlag18(v); });
  if (options.hasText22() && !selection.hasText12()) selection.setText12(options.text22());
  if (options.hasText23() && !selection.hasText13()) selection.setText13(options.text23());
  // Found again so that the flag16 check sees the flags as they stand after the setters above.
  signedFlags = selection.findFlags();
  // Unlike the flags above, flag26 passes its own truth value: present and 0 writes 0, present and
  // 5 writes 1.
  fillFlag(options.hasFlag26(), options.flag26() != 0 ? 1 : 0,
           signedFlags && signedFlags->hasFlag16(),
           [&](int64_t v) { selection.flags().setFlag16(v); });

  const std::string& target = options.targetDbId();
  if (!target.empty()) {
    // Narrowing chooses among the signed databases only.
    const databrowse::IndexDBInfo* match = nullptr;
    for (const databrowse::IndexDBInfo& db : selection.indexDbs()) {
      const databrowse::DbIdentity* identity = db.findDatabase();
      if (identity != nullptr && identity->databaseGuid() == target) {
        match = &db;
        break;
      }
    }
    if (match == nullptr) {
      log.error("V2 browse target database [%s] is not among the signed databases", target.c_str());
      return FXErrorUtil::ErrorErrNo(
          FXLOC, 22, "The target database [%s] is not among the signed databases.", target.c_str());
    }
    // Copied by value because match points into the list cleared below.
    const databrowse::IndexDBInfo database = *match;
    std::vector<databrowse::SubclientInfo> subclients;
    if (const databrowse::IndexDBInfo* chosen = selection.findIndexDb()) {
      for (const databrowse::SubclientInfo& sub : chosen->subclients()) subclients.push_back(sub);
    }
    // Read before it is reset to 0 in the rebuilt selection; it decides both the backup-set match
    // and the filling of the entity below.
    const bool resolve = selection.resolveSubclient() != 0;
    selection.setResolveSubclient(0);
    selection.mutableIndexDbs().clear();

    if (!database.hostName().empty()) {
      std::string host, client;
      int a = 0, b = 0;
      // Only the demangled client name is used, and only when demangling succeeds; otherwise the
      // media agent keeps whatever the copies gave it.
      if (DemangleHostName(database.hostName(), host, client, a, b)) {
        browse->mediaAgent().setClientName(client);
      }
    }
    selection.setIndexDb(database);
    selection.mutableIndexDbs().append(database);
    const std::string dbId = database.findDatabase()->databaseGuid();  // matched, so present
    // Keeps only the first subclient that matches, either by GUID or, when resolving, by an
    // unlinked backup set with the same GUID; the break drops any later match.
    for (const databrowse::SubclientInfo& sub : subclients) {
      const bool byGuid = sub.subclientGuid() == dbId;
      const bool byBackupSet =
          resolve && sub.backupsetLink() == 0 && sub.backupsetGUID() == database.backupsetGuid();
      if (!byGuid && !byBackupSet) continue;
      selection.indexDb().mutableSubclients().append(sub);
      // When resolving, the chosen subclient's ids fill the request's entity, each narrowed to
      // int32, and the database number goes to number14.
      if (resolve) {
        JxEntities::EntityRef& entity = browse->entity();
        entity.setSecondExtraId(static_cast<int32_t>(sub.secondExtraId()));
        entity.setBackupsetGUID(sub.backupsetGUID());
        entity.setBackupsetId(static_cast<int32_t>(sub.backupsetId()));
        entity.setClientId(static_cast<int32_t>(sub.clientId()));
        entity.setClientName(sub.clientName());
        entity.setTesselId(static_cast<int32_t>(sub.tesselId()));
        entity.setFirstExtraId(static_cast<int32_t>(sub.firstExtraId()));
        entity.setSubclientId(static_cast<int32_t>(sub.appId()));
        selection.setNumber14(static_cast<int32_t>(database.dbNumber()));
      }
      break;
    }
  }
  converted = std::move(browse);
  return CZoError::Success();
}

CZoError SecuredMessageHandler::acceptSecuredBrowse(
    CJxNetwork* connection, const databrowse::SecuredBrowseRequest& request,
    const std::string& signatureHex, std::unique_ptr<databrowse::BrowseRequest>& converted) {
  converted.reset();
  std::string text = request.signedAttributes();
  // The checks run in this order: attributes present, signature over that exact text, decode,
  // caller name, caller authority, conversion. Each failure returns error number 22 or the pushed
  // underlying error, and leaves converted null.
  if (text.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "The secured browse request has no signed attributes.");
  }
  std::string signature = signatureHex;
  if (!verifySignature(signature, text)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "The signature of the secured browse request does not verify.");
  }
  CZoError error = decodeSystemAttributes(text);
  if (error.IsError()) return error.Push(FXLOC);
  CZoString caller;
  // Unlike checkAndFilterSecuredMessage, this method refuses an unknown caller outright.
  if (connection == nullptr || connection->GetRemoteClientName(caller).IsError()) {
    log.debug(1, "V2 browse caller of the request is not known");
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "The caller of the secured browse request is not known.");
  }
  if (!IsExempt() && std::string(caller.c_str()) != systemAttributes->mediaAgentName()) {
    log.debug(
        1, "V2 browse unauthorized client [%s] sending browse request to current Media Agent [%s]",
        caller.c_str(), systemAttributes->mediaAgentName().c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "The client [%s] may not send this browse request.",
                                   caller.c_str());
  }
  error = convertSecuredToRegularBrowse(request, converted);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

}  // namespace I2
