// CZoError: the status value returned by nearly every operation.
//
// A 32-bit status word (negative exactly for an error) and shared details:
// the code the error was made with, its family (errno-style or
// Windows-style), a message and the chain of locations pushed on the way up.
// Copies are values: they share the immutable details until one of them is
// pushed onto, which then takes its own copy of the details first, so a
// location pushed through one copy never shows in another. A success holds no
// details and costs no allocation.
//
// Thread contract: a CZoError belongs to the thread that holds it; copies may
// be handed to other threads and read or pushed onto there, since shared
// details are never written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FXCodeLocation.h"

#define IDX_PRINTF_FORMAT(fmt_index, first_arg) \
  __attribute__((format(printf, fmt_index, first_arg)))

enum class FXErrorFamily { kErrNo, kWin32 };

// The details behind an error. Built only by FXErrorUtil.
struct FXErrorPrivate {
  struct Frame {
    FXCodeLocation location;
    std::string text;  // optional text given with the push
  };
  int code = 0;
  FXErrorFamily family = FXErrorFamily::kErrNo;
  std::string message;
  std::vector<Frame> frames;  // the location of the failure first
};

class [[nodiscard]] CZoError {
 public:
  CZoError() noexcept = default;
  CZoError(const CZoError&) noexcept = default;
  CZoError& operator=(const CZoError&) noexcept = default;
  CZoError(CZoError&&) noexcept = default;
  CZoError& operator=(CZoError&&) noexcept = default;
  ~CZoError() = default;

  static CZoError Success() noexcept { return CZoError(); }

  bool IsError() const noexcept { return m_status < 0; }

  // Codes the library names (errno-style, except the library's own 1001).
  static constexpr int kNotFound = 2;          // ENOENT
  static constexpr int kIoError = 5;           // EIO
  static constexpr int kBusy = 16;             // EBUSY
  static constexpr int kExists = 17;           // EEXIST
  static constexpr int kInvalidArgument = 22;  // EINVAL
  static constexpr int kTimedOut = 110;        // ETIMEDOUT
  static constexpr int kLibraryError = 1001;   // the library's own failure

  // True when this is an errno-style error with `code` (never for a
  // Windows-style code of the same number, nor for a success).
  bool HasCode(int code) const noexcept;
  bool IsNotFound() const noexcept { return HasCode(kNotFound); }
  bool IsIoError() const noexcept { return HasCode(kIoError); }
  bool IsBusy() const noexcept { return HasCode(kBusy); }
  bool IsExists() const noexcept { return HasCode(kExists); }
  bool IsInvalidArgument() const noexcept { return HasCode(kInvalidArgument); }
  bool IsTimedOut() const noexcept { return HasCode(kTimedOut); }
  bool IsLibraryError() const noexcept { return HasCode(kLibraryError); }

  int32_t Status() const noexcept { return m_status; }

  // Adds the caller's location (and an optional formatted text) to the chain.
  // Pushing onto a success value is a no-op: a success has no details.
  CZoError& Push(const FXCodeLocation& location);
  CZoError& Push(const FXCodeLocation& location, const char* format, ...) IDX_PRINTF_FORMAT(3, 4);

  // One line: "[code N] message | at file:line function <- file:line function".
  std::string AsString() const;

  // The details, or null for a success. For the platform and tests.
  const FXErrorPrivate* Details() const noexcept { return m_details.get(); }

 private:
  friend class FXErrorUtil;
  CZoError(int32_t status, std::shared_ptr<FXErrorPrivate> details) noexcept
      : m_status(status), m_details(std::move(details)) {}

  // Gives this value details of its own before they are changed.
  FXErrorPrivate& MutableDetails();

  int32_t m_status = 0;
  // Never written while another CZoError shares it (see MutableDetails).
  std::shared_ptr<FXErrorPrivate> m_details;
};
