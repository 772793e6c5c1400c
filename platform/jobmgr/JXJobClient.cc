/*
 * Builds each call record from m_client's identity and the arguments, hands it to
 * JobManagerTransport, and reduces the answer to true or false. Only processXmlReq reads the
 * answer's reply fields and turns them into a new record.
 */
#include "platform/jobmgr/JXJobClient.h"

#include <memory>
#include <string>

#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/jobmgr/JobManagerTransport.h"
#include "platform/msg/CNMessageCodec.h"

bool JXJobClient::Init(const char* host, JXS_PLATFORMTYPE platformType, uint64_t jobId) {
  JobMgr::ClientInit request;
  request.setClientKind(JobManagerFormat::kJobClient);
  return JobManagerTransport::StartClient(request, host, platformType, jobId, &m_client);
}

bool JXJobClient::init(const char* host, JXS_PLATFORMTYPE platformType, uint64_t jobId) {
  return Init(host, platformType, jobId);
}

bool JXJobClient::init(const char* host, uint64_t jobId, JXS_PLATFORMTYPE platformType) {
  return Init(host, platformType, jobId);
}

bool JXJobClient::processXmlReq(CNMessageBase& request, CNMessageBase** reply) {
  if (!m_client.initialized || reply == nullptr) return false;
  JobMgr::ProcessXmlReq call;
  JobManagerTransport::Address(m_client, &call);
  call.setRequestTag(request.getTag());
  std::string text;
  // The request travels as its tag and its XML text, so the job manager can rebuild it. A failed
  // serialize returns before any call is made.
  if (request.serialize(text, false) != 0) return false;
  call.setRequestXml(std::move(text));

  JobMgr::Answer answer;
  // A transport failure or a zero result returns here, before *reply is written.
  if (JobManagerTransport::Call(call, &answer).IsError() || answer.result() == 0) return false;
  if (answer.replyTag() == 0 && answer.replyXml().empty()) {
    *reply = nullptr;  // ran, with nothing to answer
    return true;
  }
  const auto tag = static_cast<uint32_t>(answer.replyTag());
  std::unique_ptr<CNMessageBase> record = CNMessageBase::CreateByTag(tag);
  // CreateByTag gives null for a tag this process has no class for, and the generic codec record
  // holds that reply instead.
  if (!record) record.reset(CNMessageCodec::NewGeneric(tag));
  // On a parse failure the unique_ptr frees the record, and *reply stays as it was.
  if (record->unserialize(answer.replyXml()) != 0) return false;
  *reply = record.release();
  return true;
}

bool JXJobClient::setPendingCause(int cause, const std::vector<uint64_t>* ids, bool flagA,
                                  EvMessageType messageType, int valueA, int valueB, int valueC,
                                  bool flagB, JMGUIAlertColorLevel alertColorLevel,
                                  JMPendingCauseFlags pendingCauseFlags, int valueD, int valueE) {
  if (!m_client.initialized) return false;
  JobMgr::SetPendingCause call;
  JobManagerTransport::Address(m_client, &call);
  call.setCause(cause);
  if (ids != nullptr) {
    // Ids travel as decimal text because the field is a STRING_LIST, so id 42 is sent as "42". A
    // null ids sends an empty list.
    for (uint64_t id : *ids) call.mutableIds().push_back(std::to_string(id));
  }
  call.setFlagA(flagA ? 1 : 0);
  call.setMessageType(messageType);
  call.setValueA(valueA);
  call.setValueB(valueB);
  call.setValueC(valueC);
  call.setFlagB(flagB ? 1 : 0);
  call.setAlertColorLevel(alertColorLevel);
  call.setPendingCauseFlags(pendingCauseFlags);
  call.setValueD(valueD);
  call.setValueE(valueE);
  // Texts and types go as two parallel lists: the type at index i belongs to the text at index i.
  for (const Argument& argument : getArguments()) {
    call.mutableArguments().push_back(argument.text);
    call.mutableArgumentTypes().push_back(static_cast<uint32_t>(argument.type));
  }
  return JobManagerTransport::Accepted(call);
}

bool JXJobClient::resetPendingCause(const std::vector<uint64_t>* ids, int flags) {
  if (!m_client.initialized) return false;
  // Fields other than cause, ids and flags are left unset on this record.
  JobMgr::SetPendingCause call;
  JobManagerTransport::Address(m_client, &call);
  call.setCause(0);
  if (ids != nullptr) {
    for (uint64_t id : *ids) call.mutableIds().push_back(std::to_string(id));
  }
  call.setPendingCauseFlags(flags);
  return JobManagerTransport::Accepted(call);
}
