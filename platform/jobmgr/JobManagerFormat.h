// Wire layout of the calls the job-manager clients make to the product's job
// manager, which runs beside the central server.
//
// A call travels over the central server's stored-procedure transport
// (App_ExecuteSP, CentralServerFormat.h): one connection, one request frame,
// one answer frame. The frame's procedure id is the class tag of the request
// record below, and its text is the record's XML. The job manager answers
// every call with a JobMgr::Answer:
//   result     non-zero: the job manager did what was asked (for
//              CheckQuitFlag: the job has been told to stop)
//   replyTag,  for ProcessXmlReq only: the class tag and XML of the reply
//   replyXml   record, or 0 and "" when the request has no reply
// A transport failure, a non-zero frame status or an answer that is not a
// JobMgr::Answer counts as a refusal.
//
// Every request names the host the client was initialised with (the job
// manager's host), the client's platform type and its job (0: no job).
//
// Requests (namespace 0xE1, the job manager's own; numbers are ours):
//   ClientInit        a client starts to work for a job: clientKind 1 job
//                     client, 2 backup-job client, 3 job-control client;
//                     backup-job clients add their init values
//   ProcessXmlReq     an XML request record for the job manager to run
//   SetPendingCause   a pending cause with its values and event arguments
//   UpdateInfo        a backup job's record: its indexing-failure flags
//   Complete          a backup job ends with this status
//   CheckQuitFlag     has the job been told to stop?
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include <cstdint>

#include "platform/msg/CNRecordDefine.h"

#define IDX_JOBMGR_COMMON_FIELDS(F)                       \
  F(host, Host, 1, 1, 0xe10001, STRING, _)                \
  F(platformType, PlatformType, 2, 2, 0xe10002, INT64, _) \
  F(jobId, JobId, 3, 3, 0xe10003, INT64, _)

#define IDX_FIELDS_JobMgrClientInit(F)                  \
  IDX_JOBMGR_COMMON_FIELDS(F)                           \
  F(clientKind, ClientKind, 4, 4, 0xe10004, INT64, _)   \
  F(backupValue, BackupValue, 5, 5, 0xe10005, INT64, _) \
  F(backupFlag, BackupFlag, 6, 6, 0xe10006, INT64, _)   \
  F(backupText, BackupText, 7, 7, 0xe10007, STRING, _)
IDX_DECLARE_RECORD(JobMgr, ClientInit, 0xe1, 1, 0xe1000001, IDX_FIELDS_JobMgrClientInit)

#define IDX_FIELDS_JobMgrProcessXmlReq(F)             \
  IDX_JOBMGR_COMMON_FIELDS(F)                         \
  F(requestTag, RequestTag, 4, 4, 0xe10008, INT64, _) \
  F(requestXml, RequestXml, 5, 5, 0xe10009, STRING, _)
IDX_DECLARE_RECORD(JobMgr, ProcessXmlReq, 0xe1, 2, 0xe1000002, IDX_FIELDS_JobMgrProcessXmlReq)

#define IDX_FIELDS_JobMgrSetPendingCause(F)                           \
  IDX_JOBMGR_COMMON_FIELDS(F)                                         \
  F(cause, Cause, 4, 4, 0xe1000a, INT64, _)                           \
  F(ids, Ids, 5, 5, 0xe1000b, STRING_LIST, _)                         \
  F(flagA, FlagA, 6, 6, 0xe1000c, INT64, _)                           \
  F(messageType, MessageType, 7, 7, 0xe1000d, INT64, _)               \
  F(valueA, ValueA, 8, 8, 0xe1000e, INT64, _)                         \
  F(valueB, ValueB, 9, 9, 0xe1000f, INT64, _)                         \
  F(valueC, ValueC, 10, 10, 0xe10010, INT64, _)                       \
  F(flagB, FlagB, 11, 11, 0xe10011, INT64, _)                         \
  F(alertColorLevel, AlertColorLevel, 12, 12, 0xe10012, INT64, _)     \
  F(pendingCauseFlags, PendingCauseFlags, 13, 13, 0xe10013, INT64, _) \
  F(valueD, ValueD, 14, 14, 0xe10014, INT64, _)                       \
  F(valueE, ValueE, 15, 15, 0xe10015, INT64, _)                       \
  F(arguments, Arguments, 16, 16, 0xe10016, STRING_LIST, _)           \
  F(argumentTypes, ArgumentTypes, 17, 17, 0xe10017, UINT32_LIST, _)
IDX_DECLARE_RECORD(JobMgr, SetPendingCause, 0xe1, 3, 0xe1000003, IDX_FIELDS_JobMgrSetPendingCause)

#define IDX_FIELDS_JobMgrUpdateInfo(F)                          \
  IDX_JOBMGR_COMMON_FIELDS(F)                                   \
  F(indexingFailure, IndexingFailure, 4, 4, 0xe10018, INT64, _) \
  F(hardFailure, HardFailure, 5, 5, 0xe10019, INT64, _)         \
  F(updateFlag, UpdateFlag, 6, 6, 0xe1001a, INT64, _)           \
  F(text, Text, 7, 7, 0xe1001b, STRING, _)
IDX_DECLARE_RECORD(JobMgr, UpdateInfo, 0xe1, 4, 0xe1000004, IDX_FIELDS_JobMgrUpdateInfo)

#define IDX_FIELDS_JobMgrComplete(F)                \
  IDX_JOBMGR_COMMON_FIELDS(F)                       \
  F(status, Status, 4, 4, 0xe1001c, INT64, _)       \
  F(statusFor, StatusFor, 5, 5, 0xe1001d, INT64, _) \
  F(value, Value, 6, 6, 0xe1001e, INT64, _)         \
  F(pendingCause, PendingCause, 7, 7, 0xe1001f, INT64, _)
IDX_DECLARE_RECORD(JobMgr, Complete, 0xe1, 5, 0xe1000005, IDX_FIELDS_JobMgrComplete)

#define IDX_FIELDS_JobMgrCheckQuitFlag(F) IDX_JOBMGR_COMMON_FIELDS(F)
IDX_DECLARE_RECORD(JobMgr, CheckQuitFlag, 0xe1, 6, 0xe1000006, IDX_FIELDS_JobMgrCheckQuitFlag)

#define IDX_FIELDS_JobMgrAnswer(F)                \
  F(result, Result, 1, 1, 0xe10020, INT64, _)     \
  F(replyTag, ReplyTag, 2, 2, 0xe10021, INT64, _) \
  F(replyXml, ReplyXml, 3, 3, 0xe10022, STRING, _)
IDX_DECLARE_RECORD(JobMgr, Answer, 0xe1, 0x10, 0xe1000010, IDX_FIELDS_JobMgrAnswer)

namespace JobManagerFormat {

constexpr int64_t kJobClient = 1;
constexpr int64_t kBackupJobClient = 2;
constexpr int64_t kJobControlClient = 3;

}  // namespace JobManagerFormat
