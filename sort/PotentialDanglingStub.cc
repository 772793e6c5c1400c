/*
 * Writes and reads one record: a 64-bit length followed by three texts, each ended by a NUL. write
 * checks every text and the total length before writing anything, then writes the length and each
 * text with its terminator. read checks the length against the payload cap and the rest of the
 * file, splits the payload into exactly three texts, and moves them into the object only when
 * every check passes. Any read failure seeks back to where the record began.
 */
#include "sort/PotentialDanglingStub.h"

#include <cstring>
#include <memory>

#include "platform/base/FXErrorUtil.h"

namespace I2 {

namespace {

constexpr int kErrInvalid = 22;

}  // namespace

CZoError TPotentialDanglingStub::write(CZoFile& file) const {
  const std::string* texts[] = {&m_dataGuid, &m_stubGuid, &m_componentGuid};
  uint64_t length = 0;
  for (const std::string* text : texts) {
    if (text->find('\0') != std::string::npos) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                     "A dangling stub text holds a NUL byte and cannot be stored");
    }
    // Each text adds one byte for its NUL; texts of 36, 36 and 36 bytes give a length of 111.
    length += text->size() + 1;
  }
  // Checked before any byte is written, so this refusal leaves the file untouched.
  if (length > UINT32_MAX) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                   "A dangling stub record of [%llu] bytes is "
                                   "too long to be stored",
                                   static_cast<unsigned long long>(length));
  }
  CZoError error = file.Write(&length, static_cast<uint32_t>(sizeof(length)));
  if (error.IsError()) return error;
  for (const std::string* text : texts) {
    error = file.Write(text->c_str(), static_cast<uint32_t>(text->size() + 1));
    if (error.IsError()) return error;
  }
  return CZoError::Success();
}

CZoError TPotentialDanglingStub::read(CZoFile& file) {
  const CZoFile::offset start = file.Position();
  // Every failure from here leaves the file where the record began.
  auto fail = [&](CZoError error) {
    (void)file.Seek(start, CZoFile::kFromStart);  // back to a known offset; the failure stands
    return error;
  };
  uint64_t length = 0;
  CZoError error = file.Read(&length, static_cast<uint32_t>(sizeof(length)));
  if (error.IsError()) return fail(error.Push(FXLOC));
  uint64_t size = 0;
  error = file.Size(size);
  if (error.IsError()) return fail(error.Push(FXLOC));
  // left counts the bytes after the length field; when the file ends before them, left is 0 and
  // any length fails below.
  const uint64_t after = static_cast<uint64_t>(start) + kLengthBytes;
  const uint64_t left = size > after ? size - after : 0;
  // Three empty texts, each only its NUL, make the smallest payload of 3. The cap also keeps the
  // 32-bit cast of the read count exact.
  if (length < 3 || length > kMaxPayloadBytes || length > left) {
    return fail(FXErrorUtil::ErrorErrNo(
        FXLOC, kErrInvalid, "Corrupt dangling stub record at offset [%lld] of [%s]: length [%llu]",
        static_cast<long long>(start), file.GetName(), static_cast<unsigned long long>(length)));
  }
  std::unique_ptr<char[]> payload(new char[length]);
  error = file.Read(payload.get(), static_cast<uint32_t>(length));
  if (error.IsError()) return fail(error.Push(FXLOC));

  // Exactly three texts, each ended by a NUL, the last at the payload's end.
  std::string texts[3];
  size_t from = 0;
  for (std::string& text : texts) {
    // from is always below length here, because the check after each text fails once the payload
    // ends before the third text.
    const void* nul = std::memchr(payload.get() + from, '\0', length - from);
    if (nul == nullptr) {
      return fail(FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid,
          "Corrupt dangling stub record at offset [%lld] of [%s]: a text is not terminated",
          static_cast<long long>(start), file.GetName()));
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(nul) - payload.get());
    text.assign(payload.get() + from, end - from);
    from = end + 1;
    // For the payload "a\0b\0" (length 4), from reaches 4 after the second text, so this fails.
    if (from == length && &text != &texts[2]) {
      return fail(FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid,
          "Corrupt dangling stub record at offset [%lld] of [%s]: fewer than three texts",
          static_cast<long long>(start), file.GetName()));
    }
  }
  // For "a\0b\0c\0x" (length 7), from stops at 6, so the trailing byte is refused.
  if (from != length) {
    return fail(FXErrorUtil::ErrorErrNo(
        FXLOC, kErrInvalid,
        "Corrupt dangling stub record at offset [%lld] of [%s]: bytes after the third text",
        static_cast<long long>(start), file.GetName()));
  }
  // The members change only here, after every check, so a failed read leaves the object as it was.
  m_dataGuid = std::move(texts[0]);
  m_stubGuid = std::move(texts[1]);
  m_componentGuid = std::move(texts[2]);
  return CZoError::Success();
}

}  // namespace I2
