// Records of secured browse: the secured request with its clear options and
// hex-encoded signed attributes, the signed attributes themselves, and the
// browse reply that refuses a plain request.
//
// The browse request and its index-database selection are declared with the
// playback request (NetworkRecords.h) under the names the playback uses; the
// aliases below give them the names of the secured-browse code.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Ours: the class
// number of SecuredBrowseRequest (0xF011). Fields that secured browse carries
// whole without reading them are not declared: the record layer keeps every
// field it does not know and copies it whole.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/NetworkRecords.h"
#include "platform/records/WebRecords.h"

namespace databrowse {
using IndexScope = BrowseIndexTargets;  // field `target` is the selection
using IndexDbSelection = BrowseIndexTarget;
using DbIdentity = BrowseIndexDbGuid;  // field `databaseGuid` is dbId
using BrowseTarget = BrowseOperationDb;
}  // namespace databrowse

#define IDX_FIELDS_BrowseOptions(F)                                          \
  F(callerCheckExemption, CallerCheckExemption, 15, 12, 0x1b7539, STRING, _) \
  F(viewName, ViewName, 19, 13, 0x532ea0, STRING, _)                         \
  F(jobId, JobId, 23, 14, 0x9a9b8, INT64, _)                                 \
  F(componentName, ComponentName, 24, 15, 0x3bdaf8, STRING, _)               \
  F(flag17, Flag17, 29, 17, 0x69d082, INT64, _)                              \
  F(flag20, Flag20, 32, 20, 0xf33ad6, INT64, _)                              \
  F(flag21, Flag21, 33, 21, 0xdc401a, INT64, _)                              \
  F(text22, Text22, 34, 22, 0xe2025d, STRING, _)                             \
  F(text23, Text23, 38, 23, 0xa60f25, STRING, _)                             \
  F(flag24, Flag24, 42, 24, 0x654a23, INT64, _)                              \
  F(targetDbId, TargetDbId, 43, 25, 0xfba10f, STRING, _)                     \
  F(flag26, Flag26, 47, 26, 0xe4087, INT64, _)
IDX_DECLARE_RECORD(databrowse, BrowseOptions, 100, 0xee, 0x646d3ba2, IDX_FIELDS_BrowseOptions)

#define IDX_FIELDS_SecuredBrowseRequest(F)                                             \
  F(browseTarget, BrowseTarget, 1, 1, 0x508296, RECORD, databrowse::BrowseOperationDb) \
  F(browseOptions, BrowseOptions, 10, 4, 0x155c5c, RECORD, databrowse::BrowseOptions)  \
  F(signedAttributes, SignedAttributes, 27, 9, 0x7f09d4, BYTES, _)
IDX_DECLARE_RECORD(databrowse, SecuredBrowseRequest, 100, 0xF011, 0x6432f9f8,
                   IDX_FIELDS_SecuredBrowseRequest)

#define IDX_FIELDS_SystemAttributes(F)                                               \
  F(operation, Operation, 1, 1, 0xbc38bb, UINT32, _)                                 \
  F(entity, Entity, 2, 2, 0x9de3e3, RECORD, JxEntities::EntityRef)                   \
  F(mediaAgent, MediaAgent, 3, 3, 0xd94, RECORD, JxEntities::ClientEntity)           \
  F(indexScope, IndexScope, 12, 9, 0xa3b61e, RECORD, databrowse::BrowseIndexTargets) \
  F(idxDbEngineType, IdxDbEngineType, 17, 11, 0x6fa717, UINT32, _)                   \
  F(mediaAgentName, MediaAgentName, 21, 15, 0xd696e1, STRING, _)
IDX_DECLARE_RECORD(databrowse, SystemAttributes, 100, 0xef, 0x64768d06, IDX_FIELDS_SystemAttributes)

#define IDX_FIELDS_BrowseError(F)                   \
  F(errorCode, ErrorCode, 1, 1, 0x9cb015, INT64, _) \
  F(errorMessage, ErrorMessage, 2, 2, 0xb7ecdf, STRING, _)
IDX_DECLARE_RECORD(databrowse, BrowseError, 100, 0x5f, 0x64ca697e, IDX_FIELDS_BrowseError)

#define IDX_FIELDS_BrowseResponse(F)          \
  F(status, Status, 1, 1, 0xaaf72a, INT64, _) \
  F(errors, Errors, 7, 4, 0x75014c, RECORD_LIST, databrowse::BrowseError)
IDX_DECLARE_RECORD(databrowse, BrowseResponse, 100, 0x65, 0x646bc10b, IDX_FIELDS_BrowseResponse)
