// FXErrorUtil: makes CZoError values and reads their code back.
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/base/CZoError.h"

class FXErrorUtil {
 public:
  // The status word every error made here carries.
  static constexpr int32_t kErrorStatus = -1;

  // An errno-style code (22, 2, ...) or one of the library's own (1001, ...).
  static CZoError ErrorErrNo(const FXCodeLocation& location, int code, const char* format, ...)
      IDX_PRINTF_FORMAT(3, 4);
  static CZoError ErrorErrNoV(const FXCodeLocation& location, int code, const char* format,
                              va_list args);
  // A Windows-style code (995, 13, 14): differs from the errno-style code of
  // the same number.
  static CZoError ErrorWin32(const FXCodeLocation& location, unsigned int code);
  static CZoError ErrorWin32(const FXCodeLocation& location, unsigned int code, const char* format,
                             ...) IDX_PRINTF_FORMAT(3, 4);
  // A code without a message.
  static CZoError ErrorInt(const FXCodeLocation& location, int code);

  // The codes the library names most (CZoError::kInvalidArgument, ...), with a
  // formatted message; the same values ErrorErrNo makes with the number.
  static CZoError InvalidArgument(const FXCodeLocation& location, const char* format, ...)
      IDX_PRINTF_FORMAT(2, 3);
  static CZoError NotFound(const FXCodeLocation& location, const char* format, ...)
      IDX_PRINTF_FORMAT(2, 3);
  static CZoError IoError(const FXCodeLocation& location, const char* format, ...)
      IDX_PRINTF_FORMAT(2, 3);
  static CZoError TimedOut(const FXCodeLocation& location, const char* format, ...)
      IDX_PRINTF_FORMAT(2, 3);
  static CZoError LibraryError(const FXCodeLocation& location, const char* format, ...)
      IDX_PRINTF_FORMAT(2, 3);

  // The one converter of a failed system call: the errno value `code` with
  // the formatted context, then ": " and the system's text for the code
  // ("Open of [/x] failed: No such file or directory").
  static CZoError FromErrno(const FXCodeLocation& location, int code, const char* format, ...)
      IDX_PRINTF_FORMAT(3, 4);

  // The code the error was made with; 0 for a success.
  static int GetErrNo(const CZoError& error);
  // True when the error was made by ErrorWin32.
  static bool IsWin32(const CZoError& error);
  // The message the error was made with; "" for a success.
  static std::string GetMessage(const CZoError& error);
};

// printf into a std::string.
std::string ZoFormat(const char* format, ...) IDX_PRINTF_FORMAT(1, 2);
std::string ZoFormatV(const char* format, va_list args);
