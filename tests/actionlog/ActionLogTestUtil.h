// Helpers of the action-log tests: records, raw file bytes and hand-made
// log files.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "actionlog/ActionLogFormat.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/CZoCRC.h"
#include "platform/msg/CNMessageBaseFileHandler.h"

namespace altest {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Truncates first, so the file holds only these bytes afterwards.
  out << bytes;
}

// Job id, GUID and client name are fixed; only the stream name and the backup type vary.
inline Indexing::StreamInfo MakeStreamInfo(const std::string& stream, int64_t backupType = 1) {
  Indexing::StreamInfo info;
  info.setJobId(77);
  info.setBackupType(backupType);
  info.setBackupSetGUID("bs-guid-1");
  info.setStreamName(stream);
  info.setClientName("client1");
  return info;
}

inline IdxMetadata::IdxDbInfo MakeDb(const std::string& view, const std::string& component) {
  IdxMetadata::IdxDbInfo db;
  db.setDbId("db-guid-1");
  db.setViewName(view);
  db.setComponentName(component);
  return db;
}

inline Indexing::LogHeader MakeHeader(int64_t backupType = 1) {
  Indexing::LogHeader header;
  header.setStreamInfo(MakeStreamInfo("s1", backupType));
  return header;
}

// A type-0 file-system item command; number goes into the inode.
inline Indexing::IdxCommand MakeCommand(int64_t number, int64_t mediaSize = 4096) {
  Indexing::IdxCommand cmd;
  cmd.setCmdType(0);
  Indexing::FSItem& fs = cmd.item().fsItem();
  fs.setInode(number);
  fs.setMediaSize(mediaSize);
  // The path follows the number, for example 7 gives "/data/file7", so no two commands of a batch
  // are equal.
  fs.setPath("/data/file" + std::to_string(number));
  return cmd;
}

inline std::string Frame(const CNMessageBase& record) {
  std::string payload;
  record.AppendBinary(payload);
  unsigned char head[8];
  // The 8-byte head is the frame marker and then the payload length, both little-endian. A
  // 100-byte payload therefore yields 108 bytes.
  ZoBytes::PutLittle32(head, CNMessageBaseFileHandler::kFrameMarker);
  ZoBytes::PutLittle32(head + 4, static_cast<uint32_t>(payload.size()));
  return std::string(reinterpret_cast<char*>(head), 8) + payload;
}

inline std::string Preamble(uint64_t footerOffset) {
  std::string bytes(I2::ActionLogPreamble::magic, I2::ActionLogPreamble::kMagicBytes);
  unsigned char raw[8];
  // The footer offset is stored big-endian right after the magic; 0 marks a log without a footer.
  ZoBytes::PutBig64(raw, footerOffset);
  return bytes + std::string(reinterpret_cast<char*>(raw), 8);
}

// A log of the given records. closed: a footer with the right CRC is
// appended after them and its offset patched in.
inline std::string CraftLog(const std::vector<const CNMessageBase*>& records, bool closed) {
  std::string body;
  for (const CNMessageBase* record : records) body += Frame(*record);
  if (!closed) return Preamble(0) + body;
  CZoCRC64 crc;
  // The CRC covers only the framed records, not the preamble and not the footer.
  crc.Reset();
  crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(body.data()),
                  static_cast<unsigned>(body.size()));
  Indexing::LogFooter footer;
  footer.setCrc(static_cast<int64_t>(crc.GetCRC64()));
  // The offset is where Frame(footer) starts, counted from the start of the file, which is kBytes
  // plus the body length.
  return Preamble(I2::ActionLogPreamble::kBytes + body.size()) + body + Frame(footer);
}

// Commands numbered from, from + 1, and so on. For example, MakeBatch(10, 3) holds inodes 10, 11
// and 12.
inline Indexing::IdxCommandList MakeBatch(int64_t from, int count) {
  Indexing::IdxCommandList list;
  for (int i = 0; i < count; ++i) list.mutableCommands().append(MakeCommand(from + i));
  return list;
}

}  // namespace altest
