// EvDebug: the debug logger.
//
// The configured debug level is one process-wide atomic: read at start-up
// from IDX_DEBUG_LEVEL (default 1) and changed with setDebugLevel. A line of
// level N is written when the level is at least N; level -1 lines are always
// written. A suppressed line costs one atomic load.
//
// Lines go to logs/<process name>.log under the platform root, one line per
// call: time, pid, thread id, level, function text, message. Writes are whole
// lines under one lock and the file is opened once per process (again after
// the platform root changes). With a sink installed (tests), lines go to the
// sink instead.
//
// Thread contract: safe for concurrent access, also on one object.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

#include "platform/base/CZoError.h"  // IDX_PRINTF_FORMAT

class EvDebugFileInstance;  // a log file other than the process's default; unused

// One written line, as a sink sees it.
struct EvLogRecord {
  int level;             // the line's level; 0 for lines written without one
  std::string function;  // the function text ("" when none was given)
  std::string message;
};

class EvLogSink {
 public:
  virtual ~EvLogSink() = default;
  virtual void Write(const EvLogRecord& record) = 0;
};

extern std::atomic<int> g_evDebugLevel;

class EvDebug {
 public:
  // Null selects the process's default log file.
  explicit EvDebug(EvDebugFileInstance* instance = nullptr) : m_instance(instance) {}
  ~EvDebug() = default;

  static int getDebugLevel() { return g_evDebugLevel.load(std::memory_order_relaxed); }
  static void setDebugLevel(int level) { g_evDebugLevel.store(level, std::memory_order_relaxed); }

  // Writes one line; the caller has decided that it is due.
  void Debug(const char* function, const char* format, ...) IDX_PRINTF_FORMAT(3, 4);
  // Write one line when the configured level is at least `level`.
  void DebugLvl(const char* function, int level, const char* format, ...) IDX_PRINTF_FORMAT(4, 5);
  void DebugJob(int level, const char* function, long long jobId, const char* format, ...)
      IDX_PRINTF_FORMAT(5, 6);
  void debug(int level, const char* format, ...) IDX_PRINTF_FORMAT(3, 4);
  void debugLvl(int level, const char* format, ...) IDX_PRINTF_FORMAT(3, 4);
  // Writes one line at level 0.
  void debug(const char* format, ...) IDX_PRINTF_FORMAT(2, 3);
  // Error lines are always written (level -1).
  void Error(const char* function, const char* format, ...) IDX_PRINTF_FORMAT(3, 4);
  void error(const char* format, ...) IDX_PRINTF_FORMAT(2, 3);

  static long getProcessId();

  // Writes one line of `level` unconditionally.
  static void WriteLine(int level, const char* function, const char* format, va_list args);

  // Installs a sink (borrowed; null restores the log file). Returns the old one.
  static EvLogSink* SetSink(EvLogSink* sink);
  // The name of the log file under logs/ (default: the program's short name).
  // A name that is not one plain path component (CZoPath::IsPlainComponent:
  // empty, ".", "..", "/" or NUL) gives the default.
  static void SetProcessName(const std::string& name);

 private:
  [[maybe_unused]] EvDebugFileInstance* m_instance;  // borrowed; only null is used
};

// The process-wide log writer that some helpers use instead of an EvDebug.
class CLogWriterInterface {
 public:
  virtual ~CLogWriterInterface() = default;
  virtual int GetLogLevel() = 0;
  virtual void WriteLogV(int level, const char* function, int line, const char* format,
                         va_list args) = 0;
  void WriteLog(int level, const char* function, int line, const char* format, ...)
      IDX_PRINTF_FORMAT(5, 6);
};

// Writes through EvDebug with the same level and file.
extern CLogWriterInterface* g_ptrLogWriter;
