// The records of an action log: the stream description (Indexing::StreamInfo)
// and its view component (IdxMetadata::IdxDbInfo), the log's header, command
// batches and their commands, the archive-file payload, the footer, and two
// further record kinds a log may hold; and the records of the files beside
// the logs: "Stream.cmt" (Indexing::StreamFilesCount), "StreamDir.info"
// (Indexing::StreamDirInfo) and "Job.cmt" (Indexing::JobCommit), whose
// layout actionlog/ActionLogFormat.h describes.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Where no code
// passes an ordinal (StreamInfo's jobId, streamFlags, backupType and
// tesselId; JobCommit's afileCtime and waive flags) or no class number is
// fixed (IdxCommand, ExtraLogRecord1/2), the values here are ours; the free
// class numbers come from 0xF000 up.
//
// Integer fields that readers take as 32 bits (afileNumber, logNumber,
// backupType, tesselId, streamFlags) are stored as int64: a stored value
// above 0xFFFFFFFF is seen modulo 2^32 by those readers.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/ItemRecords.h"

#define IDX_FIELDS_IdxDbInfo(F)                    \
  F(dbId, DbId, 1, 1, 0x74597c, STRING, _)         \
  F(viewName, ViewName, 5, 2, 0xb81ac0, STRING, _) \
  F(componentName, ComponentName, 9, 3, 0xa582d8, STRING, _)
IDX_DECLARE_RECORD(IdxMetadata, IdxDbInfo, 101, 0, 0x65f65749, IDX_FIELDS_IdxDbInfo)

#define IDX_FIELDS_StreamInfo(F)                                     \
  F(jobId, JobId, 1, 1, 0x9a9b8, INT64, _)                           \
  F(streamFlags, StreamFlags, 2, 2, 0x5830ca, INT64, _)              \
  F(backupType, BackupType, 3, 3, 0xb8521, INT64, _)                 \
  F(backupSetGUID, BackupSetGUID, 9, 6, 0xe8cdc9, STRING, _)         \
  F(dbInfo, DbInfo, 13, 7, 0x2c764c, RECORD, IdxMetadata::IdxDbInfo) \
  F(streamName, StreamName, 14, 8, 0xbf78bb, STRING, _)              \
  F(tesselId, TesselId, 19, 10, 0xabf829, INT64, _)                  \
  F(clientName, ClientName, 20, 11, 0xb304f6, STRING, _)
IDX_DECLARE_RECORD(Indexing, StreamInfo, 48, 0xd6, 0x3096446e, IDX_FIELDS_StreamInfo)

#define IDX_FIELDS_LogHeader(F) \
  F(streamInfo, StreamInfo, 1, 1, 0xc4684e, RECORD, Indexing::StreamInfo)
IDX_DECLARE_RECORD(Indexing, LogHeader, 48, 0xaf, 0x302f0ed1, IDX_FIELDS_LogHeader)

#define IDX_FIELDS_IdxAfileInfo(F)                        \
  F(legacyId1, LegacyId1, 1, 1, 0x154ba7, INT64, _)       \
  F(legacyId2, LegacyId2, 2, 2, 0xae6b77, INT64, _)       \
  F(afileNumber, AfileNumber, 3, 3, 0x8e6b06, INT64, _)   \
  F(creationTime, CreationTime, 4, 4, 0x88ae4c, INT64, _) \
  F(offset, Offset, 5, 5, 0x376493, INT64, _)             \
  F(jobId, JobId, 6, 6, 0x9a9b8, INT64, _)                \
  F(flags, Flags, 8, 8, 0xcfee87, INT64, _)               \
  F(legacyText, LegacyText, 9, 9, 0x33e300, STRING, _)    \
  F(logNumber, LogNumber, 13, 10, 0x7a282b, INT64, _)     \
  F(afileTesselId, AfileTesselId, 24, 15, 0x10e449, INT64, _)
IDX_DECLARE_RECORD(Indexing, IdxAfileInfo, 48, 0x13, 0x30eee18e, IDX_FIELDS_IdxAfileInfo)

#define IDX_FIELDS_IdxCommand(F)                           \
  F(cmdType, CmdType, 1, 1, 0xb25794, INT64, _)            \
  F(item, Item, 2, 2, 0x317b13, RECORD, Indexing::IdxItem) \
  F(afileInfo, AfileInfo, 4, 4, 0x11bfab, RECORD, Indexing::IdxAfileInfo)
IDX_DECLARE_RECORD(Indexing, IdxCommand, 48, 0xF000, 0x30181dee, IDX_FIELDS_IdxCommand)

#define IDX_FIELDS_IdxCommandList(F) \
  F(commands, Commands, 1, 1, 0x160a88, RECORD_LIST, Indexing::IdxCommand)
IDX_DECLARE_RECORD(Indexing, IdxCommandList, 48, 0x51, 0x30ff9bac, IDX_FIELDS_IdxCommandList)

#define IDX_FIELDS_LogFooter(F) F(crc, Crc, 5, 2, 0xa86392, INT64, _)
IDX_DECLARE_RECORD(Indexing, LogFooter, 48, 0x16, 0x3058e1df, IDX_FIELDS_LogFooter)

// Accepted anywhere in a log; no field is read.
IDX_DECLARE_RECORD(Indexing, ExtraLogRecord1, 48, 0xF001, 0x30ae97ec, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, ExtraLogRecord2, 48, 0xF002, 0x3058d3e2, IDX_NO_FIELDS)

// The files beside the logs.
#define IDX_FIELDS_StreamFilesCount(F)                       \
  F(streamName, StreamName, 1, 1, 0xbf78bb, STRING, _)       \
  F(viewName, ViewName, 5, 2, 0x532ea0, STRING, _)           \
  F(componentName, ComponentName, 9, 3, 0x3bdaf8, STRING, _) \
  F(logCount, LogCount, 13, 4, 0x66291, INT64, _)            \
  F(commandCount, CommandCount, 15, 6, 0x2b629f, INT64, _)
IDX_DECLARE_RECORD(Indexing, StreamFilesCount, 48, 0x79, 0x30f8a898, IDX_FIELDS_StreamFilesCount)

#define IDX_FIELDS_StreamDirInfo(F)                                     \
  F(viewComponentIds, ViewComponentIds, 5, 2, 0x42c824, STRING_LIST, _) \
  F(afileNumbers, AfileNumbers, 6, 3, 0x91de96, UINT32_LIST, _)         \
  F(streamFlag, StreamFlag, 7, 4, 0xf0c0d2, INT64, _)
IDX_DECLARE_RECORD(Indexing, StreamDirInfo, 48, 0x8c, 0x3057571b, IDX_FIELDS_StreamDirInfo)

#define IDX_FIELDS_JobCommit(F)                                                \
  F(streams, Streams, 1, 1, 0x236ce4, RECORD_LIST, Indexing::StreamFilesCount) \
  F(afileCtime, AfileCtime, 5, 5, 0xadc965, INT64, _)                          \
  F(waiveCtimeCheckA, WaiveCtimeCheckA, 10, 10, 0xbb4ecd, INT64, _)            \
  F(waiveCtimeCheckB, WaiveCtimeCheckB, 11, 11, 0x313456, INT64, _)
IDX_DECLARE_RECORD(Indexing, JobCommit, 48, 0x69, 0x30314f34, IDX_FIELDS_JobCommit)
