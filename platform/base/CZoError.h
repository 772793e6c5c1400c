// CZoError: the status value returned by nearly every operation.
//
// A 32-bit status word (negative exactly for an error) and shared details:
// the code the error was made with, its family (errno-style or
// Windows-style), a message and the chain of locations pushed on the way up.
// Copies share the details, so a location pushed through one copy shows in
// every copy.
//
// Thread contract: a CZoError belongs to the thread that holds it; a copy
// handed to another thread may be read there. Push() on copies shared between
// threads needs external synchronization.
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

  int32_t m_status = 0;
  std::shared_ptr<FXErrorPrivate> m_details;
};
