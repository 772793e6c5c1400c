/*
 * Formats debug lines and appends them to a per-process log file under the platform root, or hands
 * them to an installed sink instead. Each EvDebug entry point applies its own level rule, formats
 * the message and calls Emit, which builds the stamped line and writes it while holding the
 * LogFile mutex. LogFile keeps the open descriptor together with the root generation it was opened
 * under. A root change or SetProcessName therefore makes the next line reopen the file.
 */
#include "platform/log/EvDebug.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/PlatformRoot.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoFileSys.h"
#include "platform/sync/ZoMutex.h"

namespace {

// Unset or empty gives 1, as does any text that is not wholly a decimal in -1..1000: "3" gives 3,
// while "3x", "-2" or an overflowing value give 1.
int LevelFromEnvironment() {
  const char* text = std::getenv("IDX_DEBUG_LEVEL");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < -1 || value > 1000) return 1;
  return static_cast<int>(value);
}

// fd is -1 while nothing is open; generation is the root generation seen at the last open attempt.
struct LogFile {
  ZoMutex mutex;
  int fd IDX_GUARDED_BY(mutex) = -1;
  uint64_t generation IDX_GUARDED_BY(mutex) = 0;
  std::string processName IDX_GUARDED_BY(mutex);  // empty until first use
  std::string path IDX_GUARDED_BY(mutex);         // the file behind fd
};

LogFile& TheLogFile() {
  static LogFile* file = new LogFile();  // never destroyed: lines may come during exit
  return *file;
}

std::atomic<EvLogSink*> g_sink{nullptr};

// Falls back to "process" when the short program name is missing, empty or holds a slash.
std::string DefaultProcessName() {
  const char* name = program_invocation_short_name;
  if (name == nullptr || *name == '\0' || std::string(name).find('/') != std::string::npos) {
    return "process";
  }
  return name;
}

void OpenIfNeeded(LogFile& file) IDX_REQUIRES(file.mutex) {
  // Reopens only when no file is open or the root generation has moved. A failed open leaves fd at
  // -1, so the next line tries again.
  const uint64_t generation = PlatformRoot::Generation();
  if (file.fd >= 0 && file.generation == generation) return;
  if (file.fd >= 0) (void)ZoFileSys::Close(file.fd, file.path.c_str());  // lines are written whole
  file.fd = -1;
  file.generation = generation;
  if (PlatformRoot::Ensure().IsError()) return;
  const std::string dir = PlatformRoot::PathOf("logs");
  if (ZoFileSys::Mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  if (file.processName.empty()) file.processName = DefaultProcessName();
  const std::string path = dir + "/" + file.processName + ".log";
  file.fd = ZoFileSys::Open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  file.path = path;
}

void Emit(int level, const char* function, const std::string& message) {
  // A sink gets the record without prefix, file or lock, and a null function becomes "". The
  // acquire load pairs with the exchange in SetSink.
  if (EvLogSink* sink = g_sink.load(std::memory_order_acquire)) {
    sink->Write(EvLogRecord{level, function ? function : "", message});
    return;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts;
  ::localtime_r(&now.tv_sec, &parts);
  char prefix[128];
  // The prefix holds local time with milliseconds (tv_nsec / 1000000, so 0 to 999), then process
  // id, thread id and the level in brackets.
  const int prefixLength = std::snprintf(
      prefix, sizeof(prefix), "%04d-%02d-%02d %02d:%02d:%02d.%03ld %ld %ld [%d] ",
      parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
      parts.tm_sec, now.tv_nsec / 1000000, static_cast<long>(ZoFileSys::ProcessId()),
      static_cast<long>(ZoFileSys::ThreadId()), level);
  std::string line(prefix, prefixLength > 0 ? static_cast<size_t>(prefixLength) : 0);
  if (function != nullptr && *function != '\0') {
    line += function;
    line += ": ";
  }
  line += message;
  line += '\n';

  LogFile& file = TheLogFile();
  // Each whole line is written while this one mutex is held, so lines from this process's threads
  // do not interleave.
  ZoMutexLock lock(file.mutex);
  OpenIfNeeded(file);
  if (file.fd < 0) return;  // logging never fails the caller
  const char* data = line.data();
  size_t left = line.size();
  // Partial writes advance through the line; EINTR retries the rest, and any other error drops it
  // silently.
  while (left > 0) {
    const ssize_t written = ZoFileSys::Write(file.fd, data, left, file.path.c_str());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

class DefaultLogWriter : public CLogWriterInterface {
 public:
  int GetLogLevel() override { return EvDebug::getDebugLevel(); }
  void WriteLogV(int level, const char* function, int /*line*/, const char* format,
                 va_list args) override {
    // Negative levels are always written; the line number is ignored.
    if (level >= 0 && EvDebug::getDebugLevel() < level) return;
    EvDebug::WriteLine(level, function, format, args);
  }
};

DefaultLogWriter g_default_writer;

}  // namespace

std::atomic<int> g_evDebugLevel{LevelFromEnvironment()};
CLogWriterInterface* g_ptrLogWriter = &g_default_writer;

void EvDebug::WriteLine(int level, const char* function, const char* format, va_list args) {
  Emit(level, function, ZoFormatV(format, args));
}

// va_start needs the enclosing function's last named parameter to be called format.
#define IDX_EV_WRITE(level, function)             \
  do {                                            \
    va_list args;                                 \
    va_start(args, format);                       \
    WriteLine((level), (function), format, args); \
    va_end(args);                                 \
  } while (0)

// No level check: written at level 0 whatever the setting.
void EvDebug::Debug(const char* function, const char* format, ...) { IDX_EV_WRITE(0, function); }

void EvDebug::DebugLvl(const char* function, int level, const char* format, ...) {
  if (getDebugLevel() < level) return;
  IDX_EV_WRITE(level, function);
}

void EvDebug::DebugJob(int level, const char* function, long long jobId, const char* format, ...) {
  if (getDebugLevel() < level) return;
  va_list args;
  va_start(args, format);
  // Job 42 gives "[JobId 42] " before the formatted message.
  Emit(level, function, "[JobId " + std::to_string(jobId) + "] " + ZoFormatV(format, args));
  va_end(args);
}

void EvDebug::debug(int level, const char* format, ...) {
  if (getDebugLevel() < level) return;
  IDX_EV_WRITE(level, "");
}

void EvDebug::debugLvl(int level, const char* format, ...) {
  if (getDebugLevel() < level) return;
  IDX_EV_WRITE(level, "");
}

void EvDebug::debug(const char* format, ...) {
  // Written at level 0 unless the configured level is below 0.
  if (getDebugLevel() < 0) return;
  IDX_EV_WRITE(0, "");
}

// No level check, so error lines go out at any setting.
void EvDebug::Error(const char* function, const char* format, ...) { IDX_EV_WRITE(-1, function); }

void EvDebug::error(const char* format, ...) { IDX_EV_WRITE(-1, ""); }

#undef IDX_EV_WRITE

long EvDebug::getProcessId() { return static_cast<long>(ZoFileSys::ProcessId()); }

EvLogSink* EvDebug::SetSink(EvLogSink* sink) {
  return g_sink.exchange(sink, std::memory_order_acq_rel);
}

void EvDebug::SetProcessName(const std::string& name) {
  LogFile& file = TheLogFile();
  ZoMutexLock lock(file.mutex);
  // The name becomes a file name: one plain component, NUL refused.
  file.processName = CZoPath::IsPlainComponent(name) ? name : DefaultProcessName();
  // With fd at -1, OpenIfNeeded on the next line opens the file under the new name.
  if (file.fd >= 0) (void)ZoFileSys::Close(file.fd, file.path.c_str());  // lines are written whole
  file.fd = -1;
}

void CLogWriterInterface::WriteLog(int level, const char* function, int line, const char* format,
                                   ...) {
  va_list args;
  va_start(args, format);
  WriteLogV(level, function, line, format, args);
  va_end(args);
}
