#include "storage/DirectoryWalkers.h"

#include <cstring>
#include <limits>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "storage/IndexDirConstants.h"

namespace I2 {
namespace Utils {

namespace {

constexpr int kInvalidArgument = 22;

CZoError NullContext() {
  return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument,
                                 "context of the directory walker is NULL");
}

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void AppendFullPath(void* context, const char* parent, const char* name) {
  static_cast<DirectoryWalkerContext*>(context)->push_back(CZoPath::Append(parent, name).str());
}

// The walker body of the report and maintenance trees: every directory
// entry but "." and "..", with its full path.
CZoError CollectSubdirectory(const char* parent, const char* name, bool isDirectory,
                             void* context) {
  if (context == nullptr) return NullContext();
  if (IsDotOrDotDot(name) || !isDirectory) return CZoError::Success();
  AppendFullPath(context, parent, name);
  return CZoError::Success();
}

// The text after the last '/' of a directory path, trailing '/' left aside
// ("/r/JxIdxLogs/" gives "JxIdxLogs"); false when the path holds no '/'.
bool LastComponent(const std::string& dir, std::string& last) {
  if (dir.find('/') == std::string::npos) return false;
  size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  if (end == 0) {  // "/" itself
    last.clear();
    return true;
  }
  const size_t slash = dir.rfind('/', end - 1);
  last = slash == std::string::npos ? dir.substr(0, end) : dir.substr(slash + 1, end - slash - 1);
  return true;
}

// The walker of GetSingleDirSize: counts regular files, queues directories.
struct SizeContext {
  std::stack<std::string>* pending;
  uint64_t bytes;
};

CZoError SizeWalker(const char* parent, const char* name, bool isDirectory, void* context) {
  auto* sizes = static_cast<SizeContext*>(context);
  std::string full(parent);
  full += '/';
  full += name;
  if (isDirectory) {
    sizes->pending->push(std::move(full));
    return CZoError::Success();
  }
  // lstat: a link, to a file or to a directory, is never followed.
  struct stat st;
  CZoError error = CZoUTFOSAPI::lstat(full.c_str(), st);
  // An entry whose status cannot be read (gone, or not ours to see) counts
  // nothing; the size of the rest of the tree is still worth having.
  if (!error.IsError() && S_ISREG(st.st_mode)) sizes->bytes += static_cast<uint64_t>(st.st_size);
  return CZoError::Success();
}

// One record of the list file, in the form asked for.
void AppendRecord(const std::string& entry, bool lineForm, std::string& record) {
  record.clear();
  if (lineForm) {
    record = entry;
    record += '\n';
  } else {
    record = std::to_string(entry.size());
    record += ';';
    record += entry;
  }
}

}  // namespace

CZoError DirectoryWalker(const char* parent, const char* name, bool /*isDirectory*/,
                         void* context) {
  if (context == nullptr) return NullContext();
  if (IsDotOrDotDot(name)) return CZoError::Success();
  AppendFullPath(context, parent, name);
  return CZoError::Success();
}

CZoError DirectoryNameList(const char* /*parent*/, const char* name, bool /*isDirectory*/,
                           void* context) {
  if (context == nullptr) return NullContext();
  if (IsDotOrDotDot(name)) return CZoError::Success();
  static_cast<DirectoryWalkerContext*>(context)->push_back(name);
  return CZoError::Success();
}

CZoError IdxLogDirWalker(const char* parent, const char* name, bool isDirectory, void* context) {
  if (context == nullptr) return NullContext();
  if (IsDotOrDotDot(name) || !isDirectory) return CZoError::Success();
  std::string last;
  // The numeric level right under the logs tree is left out; the levels
  // below it are what callers list.
  if (!LastComponent(parent, last) || last == LOG_DIR) return CZoError::Success();
  AppendFullPath(context, parent, name);
  return CZoError::Success();
}

CZoError IdxDbDirWalker(const char* parent, const char* name, bool isDirectory, void* context) {
  if (context == nullptr) return NullContext();
  if (IsDotOrDotDot(name) || !isDirectory) return CZoError::Success();
  if (std::strcmp(name, TEMP_DIR) == 0 || std::strcmp(name, RUNTIME_DIR) == 0) {
    return CZoError::Success();
  }
  // A substring test on purpose: nothing below a temporary or run-time tree
  // is a database, wherever in the path that tree sits.
  if (std::strstr(parent, TEMP_DIR) != nullptr || std::strstr(parent, RUNTIME_DIR) != nullptr) {
    return CZoError::Success();
  }
  AppendFullPath(context, parent, name);
  return CZoError::Success();
}

CZoError IdxReportDirWalker(const char* parent, const char* name, bool isDirectory, void* context) {
  return CollectSubdirectory(parent, name, isDirectory, context);
}

CZoError IdxMaintenanceDirWalker(const char* parent, const char* name, bool isDirectory,
                                 void* context) {
  return CollectSubdirectory(parent, name, isDirectory, context);
}

CZoError GetDirectoryList(const std::string& dir, const std::string& listFile,
                          DirectoryWalkerContext* context, int depth, WalkerFunc walker,
                          bool lineForm, bool append) {
  // The list is written from the vector; without one there is nothing to
  // collect into or write from.
  if (context == nullptr) return NullContext();
  CZoError error = CZoDirectory::Walk(dir.c_str(), context, depth, true, walker);
  if (error.IsError()) return error.Push(FXLOC);
  if (listFile.empty()) return CZoError::Success();

  CZoFile file;
  error = file.Open(listFile.c_str(), append ? "ab" : "wb");
  if (error.IsError()) return error.Push(FXLOC);
  std::string record;
  for (const std::string& entry : *context) {
    AppendRecord(entry, lineForm, record);
    if (record.size() > std::numeric_limits<uint32_t>::max()) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument,
                                     "Entry of %zu bytes too long for the list file [%s]",
                                     entry.size(), listFile.c_str());
    }
    error = file.Write(record.data(), static_cast<uint32_t>(record.size()));
    if (error.IsError()) return error.Push(FXLOC);
  }
  // A failed close can mean the last records never reached the disk (a
  // network file system reports it only here): the list is then incomplete.
  error = file.Close();
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError GetDirectorySize(const std::string& dir, uint64_t& totalBytes) {
  // An explicit stack instead of recursion: a deep tree costs heap, not
  // call stack.
  std::stack<std::string> pending;
  pending.push(dir);
  uint64_t total = 0;
  while (!pending.empty()) {
    const std::string next = std::move(pending.top());
    pending.pop();
    total += GetSingleDirSize(next, pending);
  }
  totalBytes = total;
  return CZoError::Success();
}

uint64_t GetSingleDirSize(const std::string& dir, std::stack<std::string>& pending) {
  SizeContext sizes{&pending, 0};
  // Depth 0: the entries of this directory only; the caller's loop takes
  // the sub-directories. Links are reported as non-directories, so nothing
  // behind a link is ever queued.
  CZoError error = CZoDirectory::Walk(dir.c_str(), &sizes, 0, true, SizeWalker);
  // The walk reads the whole listing before it reports an entry, so a
  // directory that cannot be read has counted and queued nothing: it
  // counts 0, as documented.
  if (error.IsError()) return 0;
  return sizes.bytes;
}

bool IsFileTypePresentInParentDirectory(const std::string& path, const std::string& parent,
                                        const std::string& fileType, std::string& relative) {
  relative.clear();
  const size_t found = path.find(fileType, parent.size());
  if (found == std::string::npos) return false;
  // The text between the separator after the parent and the type; with no
  // room for a separator the type is not inside the parent.
  const size_t start = parent.size() + 1;
  if (found < start) return false;
  relative = path.substr(start, found - start);
  return true;
}

}  // namespace Utils
}  // namespace I2
