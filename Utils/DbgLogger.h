// The library's logger object and its logging pattern.
//
// IDX_DEBUG_LOG(logger, N, format, ...) writes a line of level N when the
// configured level is at least N; the function signature prefixes the line
// only at level 2 and above. Level -1 lines always appear.
//
// Thread contract: safe for concurrent access (EvDebug is).
#pragma once

#include "platform/log/EvDebug.h"

namespace I2 {
namespace Utils {

class DbgLogger : public EvDebug {
 public:
  DbgLogger() : EvDebug(nullptr), m_flag(1) {}

 private:
  [[maybe_unused]] int m_flag;  // set to 1 and never read, as the product's logger has it
};

using IdxLogger = DbgLogger;

}  // namespace Utils
}  // namespace I2

#define IDX_FUNCTION_TEXT() (EvDebug::getDebugLevel() >= 2 ? __PRETTY_FUNCTION__ : "")

#define IDX_DEBUG_LOG(logger, level, ...)                           \
  do {                                                              \
    if (EvDebug::getDebugLevel() >= (level)) {                      \
      (logger).DebugLvl(IDX_FUNCTION_TEXT(), (level), __VA_ARGS__); \
    }                                                               \
  } while (0)

#define IDX_DEBUG_JOB_LOG(logger, level, jobId, ...)                         \
  do {                                                                       \
    if (EvDebug::getDebugLevel() >= (level)) {                               \
      (logger).DebugJob((level), IDX_FUNCTION_TEXT(), (jobId), __VA_ARGS__); \
    }                                                                        \
  } while (0)

#define IDX_ERROR_LOG(logger, ...) (logger).Error(IDX_FUNCTION_TEXT(), __VA_ARGS__)
