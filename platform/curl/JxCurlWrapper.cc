#include "platform/curl/JxCurlWrapper.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/file/ZoFileAttributes.h"
#include "platform/file/ZoFileSys.h"
#include "platform/file/ZoStaleTemporaries.h"
#include "platform/settings/JXPlatformInfo.h"
#include "platform/settings/SettingsDb.h"

namespace {

constexpr unsigned long kDefaultConnectTimeoutMs = 10000;
constexpr unsigned long kDefaultTransferTimeoutMs = 300000;
// A download into a file is not bounded as a whole (a long export streams
// for longer than any fixed time-out): it fails when fewer than
// httpDownloadLowSpeedBytes arrive per httpDownloadLowSpeedTimeMs (absent:
// the transfer time-out), and when it grows past httpDownloadMaxBytes.
constexpr unsigned long kDefaultDownloadLowSpeedBytes = 1;
constexpr unsigned long kDefaultDownloadMaxBytes = 16UL << 30;
constexpr size_t kMaxReplyBytes = size_t{256} << 20;
constexpr long kMaxRedirects = 5;
// An in-memory reply is received in pieces of up to 64 KiB (curl's default
// is 16 KiB): a search page of some hundred kilobytes then costs a quarter
// of the receive calls and write callbacks, for little memory per thread.
constexpr long kMemoryReceiveBufferBytes = 64L * 1024;
// A download into a file receives in large pieces and writes in large
// pieces: curl hands the body over at most 16 KiB at a time, which written
// one by one cost a system call each. Both buffers are fixed, so the
// download's memory stays constant.
constexpr long kFileReceiveBufferBytes = 512L * 1024;
constexpr size_t kFileWriteBytes = size_t{1} << 20;
// Names tried for the file a download is written to before it replaces its
// target.
constexpr int kPartialNameAttempts = 16;
// That file is named "<prefix><pid>.<n><suffix>" beside the target: hidden,
// at most 34 bytes whatever the target's name, and with the pid that proves
// it abandoned once its writer is gone (ZoStaleTemporaries).
constexpr const char* kPartialPrefix = ".jxcurl.";
constexpr const char* kPartialSuffix = ".part";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread: reusing it keeps connections alive. It is kept
// under a pthread key rather than in a thread_local: this module is loaded at
// run time, and LeakSanitizer's scan of such a module's dynamic TLS block
// crashes on this toolchain. Loaded modules are never unloaded, so the key's
// destructor stays callable for the life of the process.
pthread_key_t HandleKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    (void)pthread_key_create(&created,
                             [](void* curl) { curl_easy_cleanup(static_cast<CURL*>(curl)); });
    return created;
  }();
  return key;
}

CURL* HandleOfThisThread() {
  const pthread_key_t key = HandleKey();
  auto* curl = static_cast<CURL*>(pthread_getspecific(key));
  if (curl == nullptr) {
    GlobalInit();
    curl = curl_easy_init();
    if (curl != nullptr && pthread_setspecific(key, curl) != 0) {
      curl_easy_cleanup(curl);
      return nullptr;
    }
  } else {
    curl_easy_reset(curl);  // options go; connections and caches stay
  }
  return curl;
}

bool HasControlOrSpace(const std::string& text, bool allowSpace) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
    if (c == ' ' && !allowSpace) return true;
  }
  return false;
}

bool IsAcceptableUrl(const std::string& url) {
  if (HasControlOrSpace(url, false)) return false;
  return strncasecmp(url.c_str(), "http://", 7) == 0 ||
         strncasecmp(url.c_str(), "https://", 8) == 0;
}

unsigned long Setting(const char* name, unsigned long fallback) {
  JXPlatformInfo store;
  unsigned long value = 0;
  if (store.getNumber("~Platform", name, &value) != 0 && value > 0) return value;
  return fallback;
}

struct MemorySink {
  std::string* out;
};

// The reply grows as its bytes arrive (the string doubles its room, so a
// large reply is copied about once), never by the length a header
// announces. No exception may cross curl's C frames: a reply that finds no
// memory, like one over kMaxReplyBytes, ends the transfer with
// CURLE_WRITE_ERROR, and the part received is dropped with its memory.
size_t WriteToMemory(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  const size_t bytes = size * count;
  try {
    if (sink->out->size() + bytes <= kMaxReplyBytes) {
      sink->out->append(data, bytes);
      return bytes;
    }
  } catch (const std::bad_alloc&) {
  }
  std::string().swap(*sink->out);
  return 0;
}

// Gathers the body into kFileWriteBytes pieces; a piece of at least that
// size that finds the buffer empty is written straight from curl's buffer.
struct FileSink {
  int fd = -1;
  const char* path = "";
  std::unique_ptr<char[]> buffer{new char[kFileWriteBytes]};
  size_t used = 0;
  uint64_t received = 0;
  uint64_t maxBytes = kDefaultDownloadMaxBytes;
  bool tooLarge = false;
};

bool WriteAll(const FileSink& sink, const char* data, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ZoFileSys::Write(sink.fd, data + done, bytes - done, sink.path);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The bytes still held; false when they could not be written.
bool Flush(FileSink& sink) {
  const size_t used = sink.used;
  sink.used = 0;
  return WriteAll(sink, sink.buffer.get(), used);
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t bytes = size * count;
  if (bytes > sink->maxBytes - sink->received) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->received += bytes;
  size_t done = 0;
  while (done < bytes) {
    const size_t left = bytes - done;
    if (sink->used == 0 && left >= kFileWriteBytes) {
      const size_t direct = left - left % kFileWriteBytes;
      if (!WriteAll(*sink, data + done, direct)) return 0;
      done += direct;
      continue;
    }
    const size_t n = std::min(left, kFileWriteBytes - sink->used);
    std::memcpy(sink->buffer.get() + sink->used, data + done, n);
    sink->used += n;
    done += n;
    if (sink->used == kFileWriteBytes && !Flush(*sink)) return 0;
  }
  return bytes;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The low-speed limit of a download: every `bytes` received must follow the
// previous such mark within `interval`, the first one counted from the start
// of the request (connecting and the server's wait before its first byte
// included). curl's own CURLOPT_LOW_SPEED_LIMIT/TIME averages the speed over
// a window of whole seconds that trails up to five seconds behind, so it
// would see a stall late and could not be set under a second; curl calls the
// progress callback at least about once a second while nothing arrives.
struct StallCheck {
  using Clock = std::chrono::steady_clock;
  uint64_t bytes = 1;
  Clock::duration interval{};
  Clock::time_point markTime = Clock::now();
  uint64_t markBytes = 0;
  bool stalled = false;
};

int CheckProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* check = static_cast<StallCheck*>(user);
  const auto now = StallCheck::Clock::now();
  const uint64_t got = received > 0 ? static_cast<uint64_t>(received) : 0;
  if (got - check->markBytes >= check->bytes) {
    check->markTime = now;
    check->markBytes = got;
    return 0;
  }
  if (now - check->markTime >= check->interval) {
    check->stalled = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

// The limits of a download into a file, from the settings store.
struct DownloadLimits {
  unsigned long lowSpeedBytes = kDefaultDownloadLowSpeedBytes;
  unsigned long lowSpeedTimeMs = kDefaultTransferTimeoutMs;
  unsigned long maxBytes = kDefaultDownloadMaxBytes;
};

// Common options; false when the handle could not be set up. With
// `download`, the download's limits are read in the same read of the store,
// and the whole-transfer time-out is replaced by the low-speed limit.
bool Prepare(CURL* curl, const std::string& url, DownloadLimits* download = nullptr) {
  if (curl == nullptr) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The three settings are still read at each call, in one read
  // transaction of the store instead of three.
  SettingsDb::ReadTogether together;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(Setting("httpConnectTimeoutMs", kDefaultConnectTimeoutMs)));
  const unsigned long transferMs = Setting("httpTransferTimeoutMs", kDefaultTransferTimeoutMs);
  if (download == nullptr) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transferMs));
  } else {
    download->lowSpeedBytes = Setting("httpDownloadLowSpeedBytes", kDefaultDownloadLowSpeedBytes);
    download->lowSpeedTimeMs = Setting("httpDownloadLowSpeedTimeMs", transferMs);
    download->maxBytes = Setting("httpDownloadMaxBytes", kDefaultDownloadMaxBytes);
    // The low-speed limit is checked by the progress callback (see
    // StallCheck); the size cap also refuses a reply that announces more.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download->maxBytes));
  }
  JXPlatformInfo store;
  std::string caFile;
  if (store.getString("~Platform", "httpCaFile", &caFile) != 0 && !caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  }
  return true;
}

// Runs the prepared transfer; the HTTP status or a negative result.
int Perform(CURL* curl, curl_slist* headers) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return -static_cast<int>(code);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Redirects that carry a Location have been followed; a final answer
  // outside 2xx (a 304, a 302 without a Location) brought no reply. No
  // request asks for a range, so a 206 holds a part of a reply, never the
  // reply.
  if (status < 200 || status > 299 || status == 206) return -static_cast<int>(status);
  return static_cast<int>(status);
}

// What the answers to a POST showed while curl followed them.
struct PostAnswers {
  bool seeOther = false;  // a 303 came: the transfer was stopped there
};

// Stops a POST at a 303 answer. curl would follow it with a GET without the
// body, and whatever the new place answers that GET would pass for the
// reply, though nothing proves that anyone took the request: no request of
// this module is meant to be answered by another resource, so a 303 fails
// it (-303) and nothing is sent to the new place.
size_t WatchPostAnswer(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  // A status line: "HTTP/<version> <code> ..." (each answer has its own,
  // the redirects curl follows included).
  if (bytes > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    size_t pos = 5;
    while (pos < bytes && data[pos] != ' ') ++pos;
    if (bytes - pos >= 4 && std::memcmp(data + pos, " 303", 4) == 0 &&
        (bytes - pos == 4 || data[pos + 4] < '0' || data[pos + 4] > '9')) {
      static_cast<PostAnswers*>(user)->seeOther = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
  }
  return bytes;
}

// The POST set-up shared by the two POST forms; -3/-43 for refused input.
int PreparePost(CURL* curl, const std::string& url, const std::string& body,
                const std::string& header, curl_slist** headers, PostAnswers* answers,
                DownloadLimits* download = nullptr) {
  if (!IsAcceptableUrl(url)) return -CURLE_URL_MALFORMAT;
  if (HasControlOrSpace(header, true)) return -CURLE_BAD_FUNCTION_ARGUMENT;
  if (!Prepare(curl, url, download)) return -CURLE_FAILED_INIT;
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // A POST moved by 301 or 302 is sent again, with its body, to the new
  // place (curl would turn it into a bodiless GET whose answer would pass
  // for the reply of a request the service never saw); 307 and 308 keep it
  // by themselves. A 303 fails the request (WatchPostAnswer).
  curl_easy_setopt(curl, CURLOPT_POSTREDIR,
                   static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WatchPostAnswer);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, answers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/xml; charset=utf-8");
  list = curl_slist_append(list, "Expect:");
  if (!header.empty()) list = curl_slist_append(list, header.c_str());
  *headers = list;
  return 0;
}

pid_t PartialOwner(const std::string& name) {
  return ZoStaleTemporaries::Owner(name, kPartialPrefix, kPartialSuffix);
}

// The directory part of `target` ("" for a bare name), with its slash.
std::string DirectoryOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// Creates, exclusively and owner-only, the file a download into `target`
// is written to before it replaces `target`: in the same directory (so the
// replacement is one rename), never opened through a link, and locked
// (flock) until it is in place, so that it is removed only once proven
// abandoned. A name that is taken is left alone and the next number tried;
// so is a name that no longer holds the file created there once it is
// locked (a clean-up of another pid namespace removed it, and someone may
// have made a file of that name since): this download writes into, renames
// and removes only its own file. Where the file system keeps no locks the
// download goes on without one (ZoStaleTemporaries::LockCreated). The open
// descriptor, or -1 (errno set) when no file of its own could be made.
int CreatePartialFile(const std::string& target, std::string* partial) {
  static std::atomic<uint32_t> numbers{0};
  const std::string stem =
      DirectoryOf(target) + kPartialPrefix + std::to_string(ZoFileSys::ProcessId()) + ".";
  for (int attempt = 0; attempt < kPartialNameAttempts; ++attempt) {
    *partial = stem + std::to_string(numbers.fetch_add(1) + 1) + kPartialSuffix;
    const int fd = ZoFileSys::Open(partial->c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat created {};
    switch (ZoStaleTemporaries::LockCreated(fd, AT_FDCWD, partial->c_str(), partial->c_str(),
                                            &created)) {
      case ZoStaleTemporaries::WorkFileLock::kLocked:
      case ZoStaleTemporaries::WorkFileLock::kNoLocks:
        return fd;
      case ZoStaleTemporaries::WorkFileLock::kNotOwn:
        (void)ZoFileSys::Close(fd, partial->c_str());  // nothing was written; the name is not ours
        continue;
      case ZoStaleTemporaries::WorkFileLock::kFailed:
        break;
    }
    const int saved = errno;
    // Nothing was written. The name goes only while it holds this file.
    ZoStaleTemporaries::RemoveIfStillCreated(AT_FDCWD, partial->c_str(), partial->c_str(), created);
    (void)ZoFileSys::Close(fd, partial->c_str());
    errno = saved;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

extern "C" int GetCurlResponse6(std::string& url, std::string& body, std::string& header,
                                std::string& response, std::string& /*mangledHost*/) {
  response.clear();
  CURL* curl = HandleOfThisThread();
  curl_slist* headers = nullptr;
  PostAnswers answers;
  const int refused = PreparePost(curl, url, body, header, &headers, &answers);
  if (refused != 0) return refused;
  MemorySink sink{&response};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToMemory);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kMemoryReceiveBufferBytes);
  const int result = Perform(curl, headers);
  return answers.seeOther ? -303 : result;
}

extern "C" int HttpGet2(std::string& url, std::string& response, std::string& /*mangledHost*/) {
  response.clear();
  if (!IsAcceptableUrl(url)) return -CURLE_URL_MALFORMAT;
  CURL* curl = HandleOfThisThread();
  if (!Prepare(curl, url)) return -CURLE_FAILED_INIT;
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  MemorySink sink{&response};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToMemory);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kMemoryReceiveBufferBytes);
  return Perform(curl, nullptr);
}

extern "C" int GetCurlResponse4(std::string& url, std::string& body, std::string& header,
                                std::string& outputFile, std::string& /*mangledHost*/) {
  CURL* curl = HandleOfThisThread();
  curl_slist* headers = nullptr;
  DownloadLimits limits;
  PostAnswers answers;
  const int refused = PreparePost(curl, url, body, header, &headers, &answers, &limits);
  if (refused != 0) return refused;
  // The reply goes into a file of this call's own beside `outputFile`, which
  // it replaces only once the download is complete: a failed download leaves
  // whatever `outputFile` held, and nothing at that name is ever opened or
  // written through. The files that killed downloads left in that directory
  // go first.
  const std::string directory = DirectoryOf(outputFile);
  (void)ZoStaleTemporaries::RemoveAbandonedIn(
      directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory,
      &PartialOwner);  // best effort
  std::string partial;
  const int fd = CreatePartialFile(outputFile, &partial);
  if (fd < 0) {
    curl_slist_free_all(headers);
    return -CURLE_WRITE_ERROR;
  }
  FileSink sink;
  sink.fd = fd;
  sink.path = partial.c_str();
  sink.maxBytes = limits.maxBytes;
  StallCheck stall;
  stall.bytes = limits.lowSpeedBytes;
  stall.interval = std::chrono::milliseconds(limits.lowSpeedTimeMs);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stall);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kFileReceiveBufferBytes);
  int result = Perform(curl, headers);
  // A reply announced (or found) larger than the cap is its own failure.
  if (sink.tooLarge || result == -CURLE_FILESIZE_EXCEEDED) result = -CURLE_FILESIZE_EXCEEDED;
  if (stall.stalled) result = -CURLE_ABORTED_BY_CALLBACK;
  if (answers.seeOther) result = -303;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  if (result >= 0 && !Flush(sink)) result = -CURLE_WRITE_ERROR;
  // The finished download takes the permission bits, owner and group of the
  // regular file it replaces; a new target keeps the download's own 0600.
  struct stat old {};
  const bool replacing = result >= 0 && ZoFileAttributes::RegularFileAt(outputFile, &old);
  if (replacing && ZoFileAttributes::TakeOver(fd, partial.c_str(), old) != 0) {
    result = -CURLE_WRITE_ERROR;
  }
  // A second descriptor keeps the lock (and the way to the file, for the
  // bits that wait for the rename) until the file is in place or removed:
  // the close below still reports a failed write-back before anything is
  // replaced. A partial download is no result; it is removed while its lock
  // is held, so the name still holds this download's file.
  const int kept = result >= 0 ? ZoFileSys::DupCloexec(fd, partial.c_str()) : -1;
  if (result >= 0 && kept < 0) result = -CURLE_WRITE_ERROR;
  if (result < 0) {
    (void)ZoFileSys::Unlink(partial.c_str());
    (void)ZoFileSys::Close(fd, partial.c_str());  // dropped with the file
    return result;
  }
  if (ZoFileSys::Close(fd, partial.c_str()) != 0) result = -CURLE_WRITE_ERROR;
  if (result >= 0 && ZoFileSys::Rename(partial.c_str(), outputFile.c_str()) != 0) {
    result = -CURLE_WRITE_ERROR;
  } else if (result >= 0 && replacing &&
             ZoFileAttributes::FinishAfterRename(kept, outputFile.c_str(), old) != 0) {
    // In place, but not with the bits it was to have: no success.
    (void)ZoFileSys::Close(kept, outputFile.c_str());
    return -CURLE_WRITE_ERROR;
  }
  if (result < 0) (void)ZoFileSys::Unlink(partial.c_str());
  (void)ZoFileSys::Close(kept, partial.c_str());  // the lock only
  return result < 0 ? result : 1;
}
