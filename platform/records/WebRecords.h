// Records of the web-server client: the central-server lookup of the web
// server, the item batches and collect replies, the search request and reply
// with their paging and result parts, the generic replies, and the replies of
// the import and collection-batch requests.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Where a record's
// class number is not fixed by its users we chose one from 0xF700 up in its
// namespace (App::JXCentralIndexItem 0xF700, App::GenericAsyncResp 0xF701,
// DM2ContentIndexing::JXIndexOperationResp 0xF700, JXImportIndexReq 0xF701,
// JXImportIndexResp 0xF702, CloudCollectionResp 0xF703). Tags not fixed by
// the users follow the naming rule (namespace in the top byte, 31-hash of the
// class name below): App::JXCentralIndexItem 0x1e03d67e,
// DM2ContentIndexing::JXImportIndexReq 0x0ec6661f, databrowse::FacetResults
// 0x644da65f. Ordinals not fixed by the users: SearchResultInfo.totalHits 9,
// ProcessingInfo.status 1.
//
// Records the library carries whole (result items, facets, browse requests,
// import requests, collection batches) are declared without fields: the
// record layer keeps and writes back every field it does not know.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/SearchResultRecords.h"

// ---- Entities.

#define IDX_FIELDS_ClientEntity(F)                \
  F(clientId, ClientId, 0, 0, 0x253646, INT64, _) \
  F(clientName, ClientName, 1, 1, 0xb304f6, STRING, _)
IDX_DECLARE_RECORD(JxEntities, ClientEntity, 18, 4, 0x122fd3ae, IDX_FIELDS_ClientEntity)

#define IDX_FIELDS_EntityRef(F)                                \
  F(tesselId, TesselId, 1, 1, 0x10e449, INT64, _)              \
  F(subclientId, SubclientId, 11, 5, 0xa4b486, INT64, _)       \
  F(backupsetId, BackupsetId, 20, 8, 0xd1089b, INT64, _)       \
  F(backupsetGUID, BackupsetGUID, 25, 10, 0xb035e9, STRING, _) \
  F(firstExtraId, FirstExtraId, 29, 11, 0xc3cc90, INT64, _)    \
  F(secondExtraId, SecondExtraId, 38, 14, 0xb7fa8b, INT64, _)  \
  F(clientId, ClientId, 47, 17, 0x253646, INT64, _)            \
  F(clientName, ClientName, 48, 18, 0xb304f6, STRING, _)
IDX_DECLARE_RECORD(JxEntities, EntityRef, 18, 0x2e, 0x128c0c7a, IDX_FIELDS_EntityRef)

// ---- The web server of a client, from the central server.

#define IDX_FIELDS_GetExchangeIdxRetentionInfoReq(F)                                        \
  F(indexServerClient, IndexServerClient, 1, 1, 0x59f060, RECORD, JxEntities::ClientEntity) \
  F(targetClient, TargetClient, 2, 2, 0x12f3cb, RECORD, JxEntities::ClientEntity)           \
  F(requestType, RequestType, 4, 4, 0x8d1669, INT64, _)
IDX_DECLARE_RECORD(Api, GetExchangeIdxRetentionInfoReq, 118, 0x4f, 0x762b18b6,
                   IDX_FIELDS_GetExchangeIdxRetentionInfoReq)

#define IDX_FIELDS_GetExchangeIdxRetentionInfoResp(F) \
  F(serverUrl, ServerUrl, 2, 2, 0x990238, STRING, _)  \
  F(mangledHostName, MangledHostName, 13, 10, 0xf0ee5a, STRING, _)
IDX_DECLARE_RECORD(Api, GetExchangeIdxRetentionInfoResp, 118, 2, 0x7637feb8,
                   IDX_FIELDS_GetExchangeIdxRetentionInfoResp)

// ---- Errors and generic replies.

#define IDX_FIELDS_DM2Error(F)                      \
  F(errorCode, ErrorCode, 1, 1, 0x9cb015, INT64, _) \
  F(errorString, ErrorString, 2, 2, 0xdb2b68, STRING, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, Error, 14, 0x75, 0x0e01e1e8, IDX_FIELDS_DM2Error)

#define IDX_FIELDS_GenericResp(F)                   \
  F(errorCode, ErrorCode, 1, 1, 0x9cb015, INT64, _) \
  F(errorMessage, ErrorMessage, 2, 2, 0xb7ecdf, STRING, _)
IDX_DECLARE_RECORD(App, GenericResp, 30, 0x63b, 0x1ef2be27, IDX_FIELDS_GenericResp)

#define IDX_FIELDS_GenericAsyncResp(F)              \
  F(status, Status, 1, 1, 0xcdcff2, INT64, _)       \
  F(errorCode, ErrorCode, 6, 3, 0x9cb015, INT64, _) \
  F(errorMessage, ErrorMessage, 7, 4, 0xb7ecdf, STRING, _)
IDX_DECLARE_RECORD(App, GenericAsyncResp, 30, 0xF701, 0x1efbb075, IDX_FIELDS_GenericAsyncResp)

#define IDX_FIELDS_JXIndexOperationResp(F) \
  F(errors, Errors, 1, 1, 0xc873a3, RECORD_LIST, DM2ContentIndexing::Error)
IDX_DECLARE_RECORD(DM2ContentIndexing, JXIndexOperationResp, 14, 0xF700, 0x0ecab3f8,
                   IDX_FIELDS_JXIndexOperationResp)

// ---- Item batches and collect jobs.

IDX_DECLARE_RECORD(App, JXCentralIndexItem, 30, 0xF700, 0x1e03d67e, IDX_NO_FIELDS)

#define IDX_FIELDS_JXCentralIndexItemReq(F)                                   \
  F(itemList, ItemList, 1, 1, 0x52820e, RECORD_LIST, App::JXCentralIndexItem) \
  F(appId, AppId, 2, 2, 0x8b7f1c, RECORD, JxEntities::EntityRef)              \
  F(operation, Operation, 4, 4, 0xbc38bb, INT64, _)                           \
  F(requestFlag, RequestFlag, 5, 5, 0x390e58, INT64, _)                       \
  F(transactionId, TransactionId, 10, 7, 0xb79c79, STRING, _)
IDX_DECLARE_RECORD(App, JXCentralIndexItemReq, 30, 0x1ee, 0x1e2c8dfb,
                   IDX_FIELDS_JXCentralIndexItemReq)

#define IDX_FIELDS_ProcessingInfo(F) F(status, Status, 1, 1, 0xcdcff2, INT64, _)
IDX_DECLARE_RECORD(App, ProcessingInfo, 30, 0x1ed, 0x1e2d349f, IDX_FIELDS_ProcessingInfo)

#define IDX_FIELDS_JXCentralIndexItemResp(F) \
  F(processingInfo, ProcessingInfo, 12, 6, 0xe6687f, RECORD, App::ProcessingInfo)
IDX_DECLARE_RECORD(App, JXCentralIndexItemResp, 30, 0x1ef, 0x1e653213,
                   IDX_FIELDS_JXCentralIndexItemResp)

// ---- Search.

IDX_DECLARE_RECORD(databrowse, FacetResults, 100, 0x81, 0x644da65f, IDX_NO_FIELDS)

#define IDX_FIELDS_PagingInfo(F)            \
  F(count, Count, 1, 1, 0x39d730, INT64, _) \
  F(offset, Offset, 2, 2, 0x88cf10, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, PagingInfo, 14, 0x9f, 0x0e18a649, IDX_FIELDS_PagingInfo)

#define IDX_FIELDS_SearchResultInfo(F) F(totalHits, TotalHits, 9, 9, 0x91eca4, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, SearchResultInfo, 14, 0xf, 0x0e00006f,
                   IDX_FIELDS_SearchResultInfo)

#define IDX_FIELDS_SearchResultSet(F) \
  F(items, Items, 1, 1, 0xe560d0, RECORD_LIST, DM2ContentIndexing::GResultItem)
IDX_DECLARE_RECORD(DM2ContentIndexing, SearchResultSet, 14, 0x21, 0x0e000074,
                   IDX_FIELDS_SearchResultSet)

#define IDX_FIELDS_JXSearchReq(F) \
  F(paging, Paging, 1, 1, 0x537229, RECORD, DM2ContentIndexing::PagingInfo)
IDX_DECLARE_RECORD(DM2ContentIndexing, JXSearchReq, 14, 0xa9, 0x0ef602a3, IDX_FIELDS_JXSearchReq)

#define IDX_FIELDS_JXSearchResp(F)                                                         \
  F(errors, Errors, 1, 1, 0xc873a3, RECORD_LIST, DM2ContentIndexing::Error)                \
  F(resultSet, ResultSet, 13, 7, 0xa43be5, RECORD, DM2ContentIndexing::SearchResultSet)    \
  F(resultInfo, ResultInfo, 14, 8, 0x868218, RECORD, DM2ContentIndexing::SearchResultInfo) \
  F(facets, Facets, 17, 11, 0x82523f, RECORD, databrowse::FacetResults)
IDX_DECLARE_RECORD(DM2ContentIndexing, JXSearchResp, 14, 0xab, 0x0eca526b, IDX_FIELDS_JXSearchResp)

// ---- Imports and collection batches.

IDX_DECLARE_RECORD(DM2ContentIndexing, JXImportIndexReq, 14, 0xF701, 0x0ec6661f, IDX_NO_FIELDS)

#define IDX_FIELDS_JXImportIndexResp(F) \
  F(error, Error, 12, 6, 0xc4d208, RECORD, DM2ContentIndexing::Error)
IDX_DECLARE_RECORD(DM2ContentIndexing, JXImportIndexResp, 14, 0xF702, 0x0e3d90aa,
                   IDX_FIELDS_JXImportIndexResp)

#define IDX_FIELDS_CloudCollectionReq(F)                                                   \
  F(cloudId, CloudId, 1, 1, 0xa72e30, INT64, _)                                            \
  F(collectionName, CollectionName, 2, 2, 0x861e49, STRING, _)                             \
  F(dataSourceName, DataSourceName, 6, 3, 0xfe9090, STRING, _)                             \
  F(dataSourceType, DataSourceType, 10, 4, 0xc0e5f5, INT64, _)                             \
  F(collectionType, CollectionType, 11, 5, 0x2bb055, INT64, _)                             \
  F(numberOfShards, NumberOfShards, 13, 7, 0x938f75, INT64, _)                             \
  F(properties, Properties, 14, 8, 0xd80b1a, RECORD, DM2ContentIndexing::NameValueMapList) \
  F(fixedFlag, FixedFlag, 16, 10, 0x6eba6d, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, CloudCollectionReq, 14, 0x2a4, 0x0ead310b,
                   IDX_FIELDS_CloudCollectionReq)

#define IDX_FIELDS_CloudCollectionBulkReq(F) \
  F(collections, Collections, 1, 1, 0x4df482, RECORD_LIST, DM2ContentIndexing::CloudCollectionReq)
IDX_DECLARE_RECORD(DM2ContentIndexing, CloudCollectionBulkReq, 14, 0x2a7, 0x0e1cf819,
                   IDX_FIELDS_CloudCollectionBulkReq)

#define IDX_FIELDS_DeleteCollectionRequest(F) \
  F(dataSourceId, DataSourceId, 1, 1, 0x587c40, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, DeleteCollectionRequest, 14, 0x2fb, 0x0e030b86,
                   IDX_FIELDS_DeleteCollectionRequest)

#define IDX_FIELDS_CloudCollectionResp(F)                            \
  F(dataSourceId, DataSourceId, 1, 1, 0x587c40, INT64, _)            \
  F(error, Error, 2, 2, 0xc4d208, RECORD, DM2ContentIndexing::Error) \
  F(collectionName, CollectionName, 3, 3, 0x861e49, STRING, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, CloudCollectionResp, 14, 0xF703, 0x0ef8f103,
                   IDX_FIELDS_CloudCollectionResp)

#define IDX_FIELDS_CloudCollectionBulkResp(F)                          \
  F(collectionResults, CollectionResults, 1, 1, 0x75a8ff, RECORD_LIST, \
    DM2ContentIndexing::CloudCollectionResp)                           \
  F(error, Error, 2, 2, 0xc4d208, RECORD, DM2ContentIndexing::Error)
IDX_DECLARE_RECORD(DM2ContentIndexing, CloudCollectionBulkResp, 14, 0x2a8, 0x0e820bb5,
                   IDX_FIELDS_CloudCollectionBulkResp)
