// The HTTP module libJxCurlWrapper.so: its exported functions.
//
// The module is loaded at run time (CZoLibrary) and its functions are found
// by these plain names, so they have C linkage; their arguments are C++
// strings, so the module and its user must share one compiler and standard
// library (both are built with this project).
//
//   GetCurlResponse6(url, body, header, response, mangledHost)
//       POST of `body` (Content-Type "application/xml; charset=utf-8") with
//       `header` as one extra raw header line when not empty; the reply body
//       goes into `response` (replaced). Result: the HTTP status (200..299)
//       on success; negative on failure (below).
//   HttpGet2(url, response, mangledHost)
//       GET; the same results.
//   GetCurlResponse4(url, body, header, outputFile, mangledHost)
//       POST as GetCurlResponse6, streaming the reply body with constant
//       memory into a file of the call's own beside `outputFile`
//       (".jxcurl.<pid>.<n>.part" in the same directory: hidden, at most 34
//       bytes whatever the name of `outputFile`; created exclusively, 0600,
//       never through a link, and flock-ed while it is written; used only
//       while, once locked, its name still holds the file created, else the
//       next name is made; where the file system keeps no locks (ENOLCK,
//       EOPNOTSUPP, ENOSYS, EINVAL) written without the lock; a killed
//       download's partial file stays there, and on NFS also where locks
//       work (the clean-up locks through a read-only descriptor, which NFS
//       refuses an exclusive lock), and each later download tries each of
//       them again: see platform/file/ZoStaleTemporaries.h), which
//       replaces `outputFile` by a rename only when the download is
//       complete. Result: 1 only for a complete transfer with a 2xx status
//       whose file was written, closed and renamed into place; otherwise a
//       negative value, the partial file is removed and whatever
//       `outputFile` held (a file, a link, nothing) is left as it was:
//       nothing at that name is ever opened or written through.
//       The file that replaces a regular `outputFile` takes its permission
//       bits, and its owner and group as far as this process may set them
//       (platform/file/ZoFileAttributes.h: as root both; otherwise the group
//       where allowed, the owner stays this process's user, and a group it
//       may not give stays its own: 0640 of 1000:1001 becomes 0640 of this
//       process's group); a new `outputFile` is 0600. In a sticky directory
//       (as /tmp) a download over another user's file fails (-23): the
//       rename may not replace it, and the file keeps its bytes. Bits that
//       deny the owner reading are set only once the file is in place
//       (until then a killed download's partial file must stay one its
//       owner's clean-up can open); the lock is held until the rename. What
//       still differs from writing in place: other hard links of the old
//       file keep the old bytes, the directory must be writable, and it
//       needs room for a second copy until the rename.
//       A download killed with -9 leaves its partial file; each download
//       first removes, in its target's directory, the partial files of
//       writers proven gone: the pid in the name no longer runs and no one
//       holds the file's lock (ZoStaleTemporaries::RemoveAbandonedIn). A
//       live writer's file, a link and any other name are never touched.
//       A download is bounded by its progress, not as a whole (an export
//       may stream for longer than any fixed time-out): it fails when fewer
//       than "httpDownloadLowSpeedBytes" (default 1) arrive within
//       "httpDownloadLowSpeedTimeMs" (default: "httpTransferTimeoutMs") of
//       the previous such mark, or of the start of the request, and when its
//       body passes "httpDownloadMaxBytes" (default 16 GiB), announced or
//       not.
//
// Redirects of a POST: a 301 or 302 is followed by the same POST with its
// body (curl's CURLOPT_POSTREDIR), as are 307 and 308; the new place's
// answer is then the reply. A 303 to a POST fails it (-303) and nothing is
// sent to the new place: curl would follow it with a GET without the body,
// and whatever the new place answered would pass for the reply (an erase or
// a deletion whose reply is barely read would report success) though
// nothing shows that anyone took the request; no request of this module is
// meant to be answered by another resource. A GET moved by 303 is followed.
//
// Failures (negative results):
//   -(HTTP status)     the final answer was not 2xx: 400 or more, or a 3xx
//                      that was not followed (a 304, a redirect without a
//                      Location), or a 206 (no request asks for a range, so
//                      a partial content is never the reply) (the body is
//                      kept in `response` for the in-memory forms);
//   -(CURLcode)        a transport failure (time-out, refused connection,
//                      TLS failure, a redirect to a scheme other than http or
//                      https, a reply above the size cap, ...); for
//                      GetCurlResponse4, -42 (CURLE_ABORTED_BY_CALLBACK) is
//                      a download under the low-speed limit and -63
//                      (CURLE_FILESIZE_EXCEEDED) one past its size cap;
//   -3                 a URL that is not absolute http:// or https://, or
//                      that holds a space, CR, LF or another control
//                      character (CURLE_URL_MALFORMAT);
//   -43                a header line with CR, LF or another control
//                      character (CURLE_BAD_FUNCTION_ARGUMENT).
//
// Transport choices: only the http and https protocols, redirects included
// (at most 5 redirects); TLS peer and host verification on (the CA bundle of
// the system, or the file "httpCaFile" in "~Platform" names); connect
// time-out "httpConnectTimeoutMs" (default 10000) and whole-transfer
// time-out "httpTransferTimeoutMs" (default 300000; downloads into a file
// have the limits above instead) from "~Platform" in the settings store,
// read at each call (all settings of a call in one read transaction; a
// value of 0 or one that is not a number counts as absent), so every
// request ends; no "Expect: 100-continue" round
// trip; in-memory replies are received in 64 KiB pieces and grow as their
// bytes arrive, whatever length a header announces, capped at 256 MiB; a
// reply over the cap, or one that finds no memory, is -23
// (CURLE_WRITE_ERROR) with `response` emptied. The mangled host name is not
// used.
//
// Thread contract: safe for concurrent calls. Each thread keeps one easy
// handle, reused for its requests, so connections to the same server stay
// open between calls (keep-alive); it is freed when the thread ends.
#pragma once

#include <string>

extern "C" {
int GetCurlResponse6(std::string& url, std::string& body, std::string& header,
                     std::string& response, std::string& mangledHost);
int HttpGet2(std::string& url, std::string& response, std::string& mangledHost);
int GetCurlResponse4(std::string& url, std::string& body, std::string& header,
                     std::string& outputFile, std::string& mangledHost);
}

// The types the library casts the looked-up addresses to.
using JxGetCurlResponse6Fn = int (*)(std::string&, std::string&, std::string&, std::string&,
                                     std::string&);
using JxHttpGet2Fn = int (*)(std::string&, std::string&, std::string&);
using JxGetCurlResponse4Fn = int (*)(std::string&, std::string&, std::string&, std::string&,
                                     std::string&);
