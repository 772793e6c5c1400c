// Schemas of the action-log records.
#include "platform/records/ActionLogRecords.h"

// Each line matches an IDX_DECLARE_RECORD in ActionLogRecords.h by namespace and name and passes
// the same field-list macro; ExtraLogRecord1 and ExtraLogRecord2 pass IDX_NO_FIELDS, as their
// declarations do. IdxDbInfo sits in the IdxMetadata namespace, the rest in Indexing.
IDX_DEFINE_RECORD(IdxMetadata, IdxDbInfo, IDX_FIELDS_IdxDbInfo)
IDX_DEFINE_RECORD(Indexing, StreamInfo, IDX_FIELDS_StreamInfo)
IDX_DEFINE_RECORD(Indexing, LogHeader, IDX_FIELDS_LogHeader)
IDX_DEFINE_RECORD(Indexing, IdxAfileInfo, IDX_FIELDS_IdxAfileInfo)
IDX_DEFINE_RECORD(Indexing, IdxCommand, IDX_FIELDS_IdxCommand)
IDX_DEFINE_RECORD(Indexing, IdxCommandList, IDX_FIELDS_IdxCommandList)
IDX_DEFINE_RECORD(Indexing, LogFooter, IDX_FIELDS_LogFooter)
IDX_DEFINE_RECORD(Indexing, ExtraLogRecord1, IDX_NO_FIELDS)
IDX_DEFINE_RECORD(Indexing, ExtraLogRecord2, IDX_NO_FIELDS)
IDX_DEFINE_RECORD(Indexing, StreamFilesCount, IDX_FIELDS_StreamFilesCount)
IDX_DEFINE_RECORD(Indexing, StreamDirInfo, IDX_FIELDS_StreamDirInfo)
IDX_DEFINE_RECORD(Indexing, JobCommit, IDX_FIELDS_JobCommit)
