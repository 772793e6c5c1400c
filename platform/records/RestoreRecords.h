// Indexing records of restores: the header of a restore vector directory
// ("rstHeader": Indexing::RestoreVectorInfo with its entries and file sizes),
// the map of a restore result cache (Indexing::RestoreCache) and the list of
// archive files an index restore must recall (Indexing::IdxAfileInfoToRecall).
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Where no ordinal is
// fixed (RestoreVectorInfo's counts, RestoreVectorHeader.secondaryKey,
// RestoreVectorSize.fileSize, RestoreCache.resultSize) the ordinal is ours;
// so is RestoreVectorSize's class number 0xF010. The two recordCount fields
// share one hash, and so do the two fileName fields.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/ActionLogRecords.h"

// One entry of a restore vector: the records of one afile under one second
// key, all in one vector file.
#define IDX_FIELDS_RestoreVectorHeader(F)                 \
  F(recordCount, RecordCount, 1, 1, 0x9062fc, INT64, _)   \
  F(afileId, AfileId, 2, 2, 0x290fcd, INT64, _)           \
  F(extraValue3, ExtraValue3, 3, 3, 0x0b5925, INT64, _)   \
  F(extraValue4, ExtraValue4, 4, 4, 0x8d71fe, INT64, _)   \
  F(secondaryKey, SecondaryKey, 5, 5, 0xe2c069, INT64, _) \
  F(fileName, FileName, 6, 6, 0x4fcb9c, STRING, _)        \
  F(extraValue10, ExtraValue10, 10, 7, 0x4b12bd, INT64, _)
IDX_DECLARE_RECORD(Indexing, RestoreVectorHeader, 48, 0x94, 0x3034fb3e,
                   IDX_FIELDS_RestoreVectorHeader)

// The expected size of one vector file.
#define IDX_FIELDS_RestoreVectorSize(F)            \
  F(fileName, FileName, 1, 1, 0x4fcb9c, STRING, _) \
  F(fileSize, FileSize, 5, 5, 0xb1e697, INT64, _)
IDX_DECLARE_RECORD(Indexing, RestoreVectorSize, 48, 0xF010, 0x301670f2,
                   IDX_FIELDS_RestoreVectorSize)

#define IDX_FIELDS_RestoreVectorInfo(F)                                           \
  F(vectorFileCount, VectorFileCount, 5, 1, 0xc18648, INT64, _)                   \
  F(recordCount, RecordCount, 6, 2, 0x9062fc, INT64, _)                           \
  F(headers, Headers, 8, 5, 0xd9acdb, RECORD_LIST, Indexing::RestoreVectorHeader) \
  F(fileSizes, FileSizes, 9, 6, 0x523112, RECORD_LIST, Indexing::RestoreVectorSize)
IDX_DECLARE_RECORD(Indexing, RestoreVectorInfo, 48, 0x86, 0x3011f59f, IDX_FIELDS_RestoreVectorInfo)

// The map file of a restore result cache ("RstResultMap").
#define IDX_FIELDS_RestoreCache(F) F(resultSize, ResultSize, 3, 3, 0x9503d5, INT64, _)
IDX_DECLARE_RECORD(Indexing, RestoreCache, 48, 0xa4, 0x3081a9b4, IDX_FIELDS_RestoreCache)

// The archive files an index restore job needs recalled.
#define IDX_FIELDS_IdxAfileInfoToRecall(F) \
  F(afileInfo, AfileInfo, 1, 1, 0x11bfab, RECORD_LIST, Indexing::IdxAfileInfo)
IDX_DECLARE_RECORD(Indexing, IdxAfileInfoToRecall, 48, 0x18a, 0x30d5011a,
                   IDX_FIELDS_IdxAfileInfoToRecall)
