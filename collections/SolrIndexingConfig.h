// I2::Utils::SolrIndexingConfig: the search-engine index-backup metadata of
// one job. It finds the media agent's Office 365 indexing databases, takes
// each database's properties from where they live (the ".dbInfo" file, or
// the central server's collection properties), stages them as ".dbInfo"
// copies in the job's folder (root/JxIdxSolrBackup/J<job>/<g>/<g>) and
// describes the copies in an App::SolrIndexBackup record; on an in-place
// restore it writes a restored record back; after the job it removes the
// staging folder. ReadDbPropsFromCollectionProps and
// DumpDbPropsToCollectionProps move a properties record through the
// collection-properties stored procedure.
//
// Refusals and failures:
//   - A backup-set GUID becomes a path component only when it is GUID-shaped
//     (8-4-4-4-12 hex digits); any other text, from the central server or a
//     restored record, is refused with 22 and nothing is written for it.
//   - A database whose properties live as collection properties but whose
//     leader names no data-source id fails (1001) instead of staging an
//     empty record.
//   - getIndexingDbProps tries every database and returns the first
//     failure: a database that could not be staged (no leader, unreadable
//     properties, bad GUID, failed write) fails the call, so a backup never
//     silently lacks one. The record then lists the databases staged.
//
// Thread contract: an object is used by one thread. Files: ".dbInfo"
// accesses are serialised across processes by their directory's lock.
// Ownership: output records are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/records/CollectionRecords.h"

namespace I2 {
namespace Utils {

class SolrIndexingConfig {
 public:
  SolrIndexingConfig(const uint64_t& jobId, const uint64_t& mediaAgentClientId,
                     const uint64_t& indexServerClientId);

  CZoError initialize();
  std::string getSolrBkpDir();
  std::string getDbPropsDir();
  CZoError getIndexingDir(std::string& dir);
  CZoError getIndexingDBsFromKR(std::vector<std::string>& guids);
  CZoError getIndexingDbProps(App::SolrIndexBackup& backup);
  CZoError setIndexingDbProps(const bool inPlace, Indexing::DbProps& props);
  CZoError cleanup();

 private:
  std::string StagingDir();
  // Stages one database; appends its file entry to `files`.
  CZoError StageDatabase(const std::string& guid, const std::string& stagingDir,
                         CNRecordList<App::SolrFileDetail> files);

  std::string indexingRoot;
  uint64_t jobId;
  uint64_t mediaAgentClientId;
  uint64_t indexServerClientId;
};

// True for 8-4-4-4-12 hex digits.
bool IsGuidShaped(const std::string& text);

CZoError ReadDbPropsFromCollectionProps(const std::string& unused1, const std::string& unused2,
                                        const int dataSourceId, Indexing::DbProps& props);
CZoError DumpDbPropsToCollectionProps(const std::string& unused1, const std::string& unused2,
                                      const int dataSourceId, Indexing::DbProps& props);

}  // namespace Utils
}  // namespace I2
