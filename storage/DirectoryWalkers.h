// Listing and measuring the trees of the index cache and the index-logs
// cache: walker callbacks for the platform's directory walk, the listing that
// runs them (optionally into a list file), the size of a tree, and a test on
// a path.
//
// Walkers. CZoDirectory::Walk calls a walker once for every entry down to
// the depth it is given (the root's entries are depth 0, depth 1 adds their
// children, a negative depth has no limit); links are reported as
// non-directories and never descended. Each walker fails with error 22
// "context of the directory walker is NULL" for a null context, passes over
// "." and "..", and otherwise appends to the DirectoryWalkerContext the
// context points to (never removing or reordering):
//   DirectoryWalker          files and directories, full path
//   DirectoryNameList        files and directories, bare name
//   IdxLogDirWalker          directories, full path; not the entries of a
//                            directory named "JxIdxLogs" (the numeric level;
//                            trailing '/' of its path do not count) nor those
//                            of a directory path without any '/'
//   IdxDbDirWalker           directories, full path; not "Temp" or "runtime"
//                            themselves, nor any entry whose directory path
//                            contains "Temp" or "runtime" anywhere (a
//                            case-sensitive substring test, so the entries of
//                            /data/TempArea are left out too)
//   IdxReportDirWalker       directories, full path
//   IdxMaintenanceDirWalker  directories, full path
// A full path is the directory and the name joined by CZoPath::Append.
//
// List file (GetDirectoryList with a file name): raw bytes, no header, one
// record per element of the vector in vector order, elements put there
// before the call included. Line form: the entry and "\n". Counted form: the
// entry's length in bytes in decimal, ";", the entry, with nothing between
// records ("/a" and "/bc" give the nine bytes "2;/a3;/bc").
//
// Sizes (GetDirectorySize, GetSingleDirSize) add up the apparent sizes of
// the regular files under a directory. Symbolic links are never followed: a
// link is neither counted nor descended, so a link cycle cannot loop. The
// directory given by the caller is opened as named. They never fail: a
// directory that cannot be read counts 0, an entry whose status cannot be
// read counts nothing.
//
// Thread contract: stateless functions, safe for concurrent access; one
// vector (or stack) must not be filled by two calls at once. Ownership: the
// vector and the stack belong to the caller.
#pragma once

#include <cstdint>
#include <stack>
#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/file/CZoDirectory.h"

namespace I2 {
namespace Utils {

// What every walker appends to; its address travels through the walk as the
// context pointer.
typedef std::vector<std::string> DirectoryWalkerContext;

CZoError DirectoryWalker(const char* parent, const char* name, bool isDirectory, void* context);
CZoError DirectoryNameList(const char* parent, const char* name, bool isDirectory, void* context);
CZoError IdxLogDirWalker(const char* parent, const char* name, bool isDirectory, void* context);
CZoError IdxDbDirWalker(const char* parent, const char* name, bool isDirectory, void* context);
CZoError IdxReportDirWalker(const char* parent, const char* name, bool isDirectory, void* context);
CZoError IdxMaintenanceDirWalker(const char* parent, const char* name, bool isDirectory,
                                 void* context);

// Walks `dir` to `depth` with `walker`, collecting into `context`; then,
// when `listFile` is not empty, writes every element of the vector to it in
// the line form (`lineForm` true) or the counted form, appending (`append`
// true, mode "ab") or replacing its content (mode "wb"). A failure of the
// walk, of opening, writing or closing the list file is returned with this
// location pushed; what the walkers collected stays in the vector, and a
// failed walk leaves the list file untouched. A null context is error 22.
CZoError GetDirectoryList(const std::string& dir, const std::string& listFile,
                          DirectoryWalkerContext* context, int depth, WalkerFunc walker,
                          bool lineForm, bool append);

// The total size of the regular files under `dir`, at every depth, walked
// with an explicit stack of pending directories. Always success; a missing
// directory gives 0.
CZoError GetDirectorySize(const std::string& dir, uint64_t& totalBytes);

// The size of the regular files directly in `dir`; pushes `dir` + "/" + name
// of every sub-directory onto `pending`. 0 when `dir` cannot be read.
uint64_t GetSingleDirSize(const std::string& dir, std::stack<std::string>& pending);

// Looks for `fileType` in `path` from the index equal to the parent's length
// (only the length of `parent` is used). Found at p with at least one
// character (the separator) between the parent and p: `relative` gets the
// text from just after that separator up to p ("/a/b/c/.dbInfo", "/a/b",
// ".dbInfo" gives "c/") and the answer is true. Otherwise `relative` is
// empty and the answer false; that includes the type starting right at the
// parent's length and an empty type.
bool IsFileTypePresentInParentDirectory(const std::string& path, const std::string& parent,
                                        const std::string& fileType, std::string& relative);

}  // namespace Utils
}  // namespace I2
