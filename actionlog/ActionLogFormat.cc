// Schemas of the action-log side-file records and the format's constants.
#include "actionlog/ActionLogFormat.h"

IDX_DEFINE_RECORD(Indexing, StreamFilesCount, IDX_FIELDS_StreamFilesCount)
IDX_DEFINE_RECORD(Indexing, StreamDirInfo, IDX_FIELDS_StreamDirInfo)
IDX_DEFINE_RECORD(Indexing, JobCommit, IDX_FIELDS_JobCommit)

namespace I2 {

const char* STREAM_COMMIT_FILE = "Stream.cmt";
const char* STREAM_DIR_INFO_FILE = "StreamDir.info";

const char ActionLogPreamble::magic[kMagicBytes + 1] = "111860f7-10b3-4517-b4a6-41102e3f";

}  // namespace I2
