// Identity and migration of an index cache: TCacheGuidHelper.
//
// Label files. A label is a small file "<directory>/<label name>.conf" that
// holds a GUID text (the cache GUID) and nothing else: no terminator, no
// line feed, no header. It is written owner-only (0600) and replaced whole:
// the new text goes to a temporary file beside the label, which is synced
// and renamed over it, so a failed or interrupted rewrite (a full disk, a
// crash) leaves the old label in place and never an empty or half one. When
// a rewrite fails while a label exists, it is tried again after a pause of
// 1000 ms, up to 10 more times (ZOSLEEP, so about 10 s in all). A missing
// directory fails at once. The label name is one path component: an empty
// name, ".", "..", or a name holding "/" or NUL is refused with 22, and so
// is a directory holding a NUL. Reading takes at most the first 1024 bytes,
// up to the first NUL among them. A label, like the marker file, is read
// only as a regular file: a FIFO or device in its place is refused (22) at
// once, never waited on.
//
// Settings store. The GUID of a machine's index cache and the GUID stored
// with it (the MA GUID) are the strings "sFSINDEXCACHEGUID" and
// "sFSINDEXCACHEMAGUID" in the section "Machines\<machine>".
//
// Migration marker "disabled.dbs". Only read here; its writer lies outside
// the library. Lines end at a line feed or at the end of the file (a carriage
// return is an ordinary character); each line is a key, "=" and a value,
// split at the first "=". A line may hold at most 9,998 bytes before its line
// feed: the line buffer is 10,000 bytes, and a line that fills 9,999 of them
// fails with 12 even when its line feed would come next. A key beginning with
// "source" or "target" (the first six characters, so "sourceDir" counts)
// gives the source or target value, the last such line winning; a line with
// an empty value is skipped; every other line is kept whole, in file order.
// An empty line or a line without "=" fails with 5, and so does a line that
// holds a NUL (the outputs keep what the lines before it stored); a path
// holding a NUL is refused with 22. The file is read one byte
// per read call: the end-of-file test that decides whether another line
// follows relies on the position standing just behind the last line feed.
//
// Known directories: the 16 names that may stand at the top of an index
// cache, the first 8 legacy ones; the disk-usage statistics classify by them
// (IndexCacheStats.h). The statistics' walk and report are class-level
// members of this class as well; they are defined with the statistics.
//
// Thread contract: an object serves one thread at a time (the label
// operations change its members); the class-level operations keep no state
// and are safe for concurrent access. Neither labels nor the marker file are
// locked against other processes.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/base/CZoError.h"

class CZoFile;
class EvDebug;

namespace I2 {
namespace Utils {

class TIndexCacheSize;
class TIndexCacheStats;

class TCacheGuidHelper {
 public:
  static constexpr const char* kLabelSuffix = ".conf";
  static constexpr const char* kMarkerFileName = "disabled.dbs";
  static constexpr const char* kCacheGuidKey = "sFSINDEXCACHEGUID";
  static constexpr const char* kMaGuidKey = "sFSINDEXCACHEMAGUID";
  static constexpr int kLabelMode = 0600;
  static constexpr uint32_t kLabelReadBytes = 1024;
  static constexpr uint32_t kMarkerLineBufferBytes = 10000;
  // Further attempts at a label rewrite after a failure, and the pause after
  // each failed one.
  static constexpr int kLabelRetries = 10;
  static constexpr unsigned long kLabelRetryPauseMs = 1000;

  TCacheGuidHelper() = default;

  // "<directory>/<labelName>.conf", also kept as the object's label path.
  // The directory is used as given (a trailing "/" gives two).
  std::string getLabelPath(const std::string& directory, const std::string& labelName);
  // The label path the last call above, writeLabel or readLabel built.
  const std::string& getLabelPath() const { return labelPath; }

  // Replaces the label with `text` (see above). The label path is set even
  // when the name is refused or the write fails.
  CZoError writeLabel(const std::string& directory, const std::string& labelName,
                      const std::string& text);
  // Reads the label into the cache GUID; on failure the cache GUID keeps its
  // former value (the label path is set all the same).
  CZoError readLabel(const std::string& directory, const std::string& labelName);
  // Byte-for-byte comparison with the cache GUID last read.
  bool isLabelEqual(const std::string& text) const { return cacheGuid == text; }
  std::string& getCacheGuid() { return cacheGuid; }

  static int getNumberOfKnownDirs();
  static int getNumberOfKnownLegacyDirs();
  // The known directory at `index`, or null outside 0..15.
  static const char* getKnownDirectory(int index);

  // Both outputs are emptied, then filled from the store where it holds the
  // values; always success. The first argument is accepted and not used.
  static CZoError readMaAndCacheGuidFromRegistry(const std::string& unused,
                                                 const std::string& machine, std::string& maGuid,
                                                 std::string& cacheGuid);
  // Writes the MA GUID, then the cache GUID whatever became of the first
  // write. A failure of either is 22; the second's replaces the first's, and
  // nothing is undone. The first argument is accepted and not used.
  static CZoError saveMaAndCacheGuidToRegistry(const std::string& unused,
                                               const std::string& machine,
                                               const std::string& maGuid,
                                               const std::string& cacheGuid);
  // The client's index cache directory from the machine information; 22
  // when it has none (the VM name only serves the message). Reads nothing of
  // the object.
  CZoError readIcdPathFromRegistry(const std::string& vmName, const std::string& clientName,
                                   std::string& directory);

  // "<directory>/disabled.dbs".
  static std::string makeMarkerFilePath(const std::string& directory);
  // Reads the marker file at `path` (see above). `otherLines` is emptied
  // first; `source` and `target` keep the caller's values until a line sets
  // them. A missing file is success. After an error the outputs keep what
  // the lines before it stored.
  static CZoError readMigrationMarkerFile(const std::string& path,
                                          std::list<std::string>& otherLines, std::string& source,
                                          std::string& target);
  // Splits at the first "="; 22 (outputs untouched) when there is none.
  static CZoError splitKeyVal(const std::string& line, std::string& key, std::string& value);
  // Appends the first `count` tokens of `path` before each separator, from
  // the start ("/a/b/c", 2 gives "" and "a"); what follows the last
  // separator taken is never returned. 22 "Delimiter not found." when the
  // path runs out of separators; the tokens appended so far stay. The list
  // is never cleared.
  static CZoError TokenizePath(std::string path, uint32_t count, char separator,
                               std::list<std::string>& tokens);

  // ---- Disk usage (defined in IndexCacheStats.cc, see IndexCacheStats.h).

  // Adds the sizes of the files under `path` to `sizes`, down to `depth`
  // levels of subdirectories (0: the directory's own files; negative: no
  // limit). Goes on past errors and returns the first one; a directory that
  // vanishes during its own walk ends it quietly.
  static CZoError WalkDirectory_IgnoreErrors(const char* path, TIndexCacheSize* sizes, int depth,
                                             EvDebug& logger);
  // Adds every top-level entry of the cache `root` to `stats`; success once
  // the root could be listed.
  static CZoError getIndexCacheDiskUsage(const char* root, TIndexCacheStats& stats);
  // Reports `stats` in MiB to the central server (App::IndexCacheStats).
  static CZoError storeStats(uint32_t clientId, const std::string& path,
                             const TIndexCacheStats& stats);

 private:
  // One whole-file replacement of the label at labelPath.
  CZoError WriteLabelOnce(const std::string& text) const;

  std::string cacheGuid;  // the text the last successful readLabel read
  std::string labelPath;  // the label path last built
};

// Reads one line of `file` into `buffer` (at most size - 1 characters and a
// NUL), one byte per read; the line feed is not kept. Fails with 12 when the
// line does not fit, leaving size - 1 characters in the buffer, and with 5
// when it meets a NUL byte (the buffer then holds the line up to it). Size 0
// reads and writes nothing.
CZoError readMarkerFileLine(CZoFile& file, char* buffer, uint32_t size);

}  // namespace Utils
}  // namespace I2
