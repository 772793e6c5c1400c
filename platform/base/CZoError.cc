/*
 * Builds and renders CZoError values. FXErrorUtil creates fresh details whose first frame is the
 * failure location and whose status is -1. Push appends further frames, and AsString prints the
 * code, the message and the chain on one line. Copies share their details, and MutableDetails
 * copies them before any change, so a push through one copy stays private to it. ZoFormat and
 * ZoFormatV do the printf formatting for messages and pushed texts.
 */
#include "platform/base/CZoError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/FXErrorUtil.h"

namespace {
// Frames an error gets room for when made: the failure and a few pushes on
// the way up, without growing the vector on each.
constexpr size_t kInitialFrames = 4;
}  // namespace

// A va_list can be walked only once, so vsnprintf first runs on a copy of it into a 512-byte stack
// buffer. A text that fits is returned from there. A longer one is formatted a second time, with
// the original list, into a string sized by the first result. A null format or a formatting
// failure gives an empty string.
std::string ZoFormatV(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  char stackBuffer[512];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof(stackBuffer)) {
    return std::string(stackBuffer, static_cast<size_t>(needed));
  }
  std::string out(static_cast<size_t>(needed), '\0');
  // The size passed counts the terminator slot that std::string keeps past its end, so all
  // `needed` characters are written; for example, 600 characters with a size of 601.
  std::vsnprintf(&out[0], out.size() + 1, format, args);
  return out;
}

std::string ZoFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = ZoFormatV(format, args);
  va_end(args);
  return out;
}

bool CZoError::HasCode(int code) const noexcept {
  return m_details && m_details->family == FXErrorFamily::kErrNo && m_details->code == code;
}

FXErrorPrivate& CZoError::MutableDetails() {
  // A use count of 1 means no other value can see the details: any other
  // owner would have to be a CZoError copied from this one, which would hold
  // a reference of its own.
  if (m_details.use_count() != 1) {
    auto copy = std::make_shared<FXErrorPrivate>();
    copy->code = m_details->code;
    copy->family = m_details->family;
    copy->message = m_details->message;
    // Room for the frame about to be pushed, so the copy costs one allocation
    // for the frames, not two.
    copy->frames.reserve(m_details->frames.size() + 1);
    copy->frames.assign(m_details->frames.begin(), m_details->frames.end());
    // The old details stay unchanged with their other owners; from here on, this value alone holds
    // the new ones.
    m_details = std::move(copy);
  }
  return *m_details;
}

CZoError& CZoError::Push(const FXCodeLocation& location) {
  // Each frame pushed here has an empty text, which AsString leaves out of its output.
  if (m_details) MutableDetails().frames.push_back({location, std::string()});
  return *this;
}

CZoError& CZoError::Push(const FXCodeLocation& location, const char* format, ...) {
  // Returning before va_start leaves the arguments unread when the value is a success.
  if (!m_details) return *this;
  va_list args;
  va_start(args, format);
  std::string text = ZoFormatV(format, args);
  va_end(args);
  MutableDetails().frames.push_back({location, std::move(text)});
  return *this;
}

std::string CZoError::AsString() const {
  if (!m_details) {
    // Without details, a negative status prints as its number and any other status prints as
    // Success.
    return IsError() ? "[status " + std::to_string(m_status) + "]" : std::string("Success");
  }
  std::string out = "[code ";
  if (m_details->family == FXErrorFamily::kWin32) out += "win32 ";
  out += std::to_string(m_details->code);
  out += "] ";
  out += m_details->message;
  // The first frame is introduced with " | at " and every later one with " <- ", giving, for
  // example, "[code 2] missing | at a.cc:10 f() <- b.cc:20 g() (opening)".
  const char* separator = " | at ";
  for (const auto& frame : m_details->frames) {
    out += separator;
    separator = " <- ";
    // A null file or function pointer prints as "?".
    out += frame.location.m_file ? frame.location.m_file : "?";
    out += ':';
    out += std::to_string(frame.location.m_line);
    out += ' ';
    out += frame.location.m_function ? frame.location.m_function : "?";
    if (!frame.text.empty()) {
      out += " (";
      out += frame.text;
      out += ')';
    }
  }
  return out;
}

CZoError FXErrorUtil::ErrorErrNoV(const FXCodeLocation& location, int code, const char* format,
                                  va_list args) {
  auto details = std::make_shared<FXErrorPrivate>();
  details->code = code;
  details->family = FXErrorFamily::kErrNo;
  details->message = ZoFormatV(format, args);
  // The failure location goes in as the first frame, so the chain starts where the error was made.
  details->frames.reserve(kInitialFrames);
  details->frames.push_back({location, std::string()});
  return CZoError(kErrorStatus, std::move(details));
}

CZoError FXErrorUtil::ErrorErrNo(const FXCodeLocation& location, int code, const char* format,
                                 ...) {
  va_list args;
  va_start(args, format);
  CZoError error = ErrorErrNoV(location, code, format, args);
  va_end(args);
  return error;
}

#define IDX_NAMED_ERROR(Name, kCode)                                                    \
  CZoError FXErrorUtil::Name(const FXCodeLocation& location, const char* format, ...) { \
    va_list args;                                                                       \
    va_start(args, format);                                                             \
    CZoError error = ErrorErrNoV(location, CZoError::kCode, format, args);              \
    va_end(args);                                                                       \
    return error;                                                                       \
  }
IDX_NAMED_ERROR(InvalidArgument, kInvalidArgument)
IDX_NAMED_ERROR(NotFound, kNotFound)
IDX_NAMED_ERROR(IoError, kIoError)
IDX_NAMED_ERROR(TimedOut, kTimedOut)
IDX_NAMED_ERROR(LibraryError, kLibraryError)
#undef IDX_NAMED_ERROR

CZoError FXErrorUtil::FromErrno(const FXCodeLocation& location, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CZoError error = ErrorErrNoV(location, code, format, args);
  va_end(args);
  // The error was just made and this value alone holds it, so MutableDetails returns its details
  // without copying them.
  FXErrorPrivate& details = error.MutableDetails();
  details.message += ": ";
  details.message += std::strerror(code);
  return error;
}

// The message stays empty here; the overload below fills it in after building the error.
CZoError FXErrorUtil::ErrorWin32(const FXCodeLocation& location, unsigned int code) {
  auto details = std::make_shared<FXErrorPrivate>();
  details->code = static_cast<int>(code);
  details->family = FXErrorFamily::kWin32;
  details->frames.reserve(kInitialFrames);
  details->frames.push_back({location, std::string()});
  return CZoError(kErrorStatus, std::move(details));
}

CZoError FXErrorUtil::ErrorWin32(const FXCodeLocation& location, unsigned int code,
                                 const char* format, ...) {
  CZoError error = ErrorWin32(location, code);
  va_list args;
  va_start(args, format);
  error.MutableDetails().message = ZoFormatV(format, args);
  va_end(args);
  return error;
}

// The family keeps its default kErrNo and the message stays empty, so HasCode matches this code
// just as it would an errno-style one.
CZoError FXErrorUtil::ErrorInt(const FXCodeLocation& location, int code) {
  auto details = std::make_shared<FXErrorPrivate>();
  details->code = code;
  details->frames.reserve(kInitialFrames);
  details->frames.push_back({location, std::string()});
  return CZoError(kErrorStatus, std::move(details));
}

// A Windows-style code is also returned as its bare number; IsWin32 is what tells the two kinds
// apart.
int FXErrorUtil::GetErrNo(const CZoError& error) {
  return error.m_details ? error.m_details->code : 0;
}

bool FXErrorUtil::IsWin32(const CZoError& error) {
  return error.m_details && error.m_details->family == FXErrorFamily::kWin32;
}

std::string FXErrorUtil::GetMessage(const CZoError& error) {
  return error.m_details ? error.m_details->message : std::string();
}
