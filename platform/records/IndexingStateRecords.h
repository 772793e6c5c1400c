// Indexing records of machine and database state: a running registered
// process (Indexing::RunningActivity) and the properties of an index
// database and of its views, kept in the database directory's side files.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. DbProps and
// DbViewProps are read and written whole here; their fields are added by the
// code that fills them. DbViewProps's class number (0xF003) is ours and its
// tag follows the naming rule (namespace 48, hash of "DbViewProps").
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"

#define IDX_FIELDS_RunningActivity(F)                \
  F(processId, ProcessId, 1, 1, 0xbf47ea, STRING, _) \
  F(activity, Activity, 5, 2, 0x10ac5d, STRING, _)
IDX_DECLARE_RECORD(Indexing, RunningActivity, 48, 0x149, 0x3051f5ce, IDX_FIELDS_RunningActivity)

// Where an index database's properties live and which collection they
// belong to, kept with the properties for an index backup.
#define IDX_FIELDS_SolrBkpInfo(F)                            \
  F(backupSetGUID, BackupSetGUID, 1, 1, 0xe8cdc9, STRING, _) \
  F(dataSourceId, DataSourceId, 5, 2, 0x32e060, INT64, _)    \
  F(deploymentType, DeploymentType, 6, 3, 0x1417f7, INT64, _)
IDX_DECLARE_RECORD(Indexing, SolrBkpInfo, 48, 0x185, 0x30a20832, IDX_FIELDS_SolrBkpInfo)

#define IDX_FIELDS_DbProps(F) \
  F(solrBkpInfo, SolrBkpInfo, 47, 38, 0xf81b53, RECORD, Indexing::SolrBkpInfo)
IDX_DECLARE_RECORD(Indexing, DbProps, 48, 0x90, 0x30ff8372, IDX_FIELDS_DbProps)
IDX_DECLARE_RECORD(Indexing, DbViewProps, 48, 0xF003, 0x30b866cd, IDX_NO_FIELDS)
