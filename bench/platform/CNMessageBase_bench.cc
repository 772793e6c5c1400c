// Message records: the XML text form of a batch of 129 file-system item
// commands, beside pugixml parsing and printing the same text (the floor our
// form is built on) and parsing it and reading every name and value; framed
// appends of the batch to a file, beside a plain write(2) of the same frame
// bytes; the binary form alone, and read back beside a copy and CRC-64 of
// its bytes; large records read back from a record file and from a whole-file
// XML file, beside one read of the same bytes into a buffer of their size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "platform/base/ByteOrder.h"
#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/NetworkRecords.h"

namespace {

constexpr int kCommands = 129;  // one batch: the writer flushes above 128

const Indexing::IdxCommandList& Batch() {
  static const Indexing::IdxCommandList batch = [] {
    Indexing::IdxCommandList list;
    for (int i = 0; i < kCommands; ++i) {
      Indexing::IdxCommand& cmd = list.mutableCommands().appendNew();
      cmd.setCmdType(0);
      Indexing::FSItem& fs = cmd.item().fsItem();
      fs.setSize(1000 + i * 17);
      fs.setMediaSize(4096 + i);
      fs.setUserId(1000);
      fs.setInode(1234567 + i);
      fs.setModifiedtime(1700000000 + i);
      fs.setBackupTime(1700100000);
      fs.setOffset(int64_t{i} * 65536);
      fs.setFlags(0x80001001u);
      fs.setAfileNumber(42);
      fs.setMode(0100644);
      fs.setPath("/home/user/projects/indexing/src/file_" + std::to_string(i) + ".cc");
      fs.setObjectGuid("6f1c2e9a-3b4d-4e5f-8a9b-0c1d2e3f" + std::to_string(4000 + i));
      fs.setParentGuid("1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d");
      fs.setVersionGuid("9f8e7d6c-5b4a-4392-8170-6f5e4d3c" + std::to_string(2000 + i));
    }
    return list;
  }();
  return batch;
}

const std::string& BatchXml() {
  static const std::string text = [] {
    std::string out;
    (void)Batch().serialize(out, false);  // a plain batch always serializes
    return out;
  }();
  return text;
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : m_out(out) {}
  void write(const void* data, size_t size) override {
    m_out.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& m_out;
};

void BM_RecordXmlSerialize(benchmark::State& state) {
  const Indexing::IdxCommandList& batch = Batch();
  std::string out;
  for (auto _ : state) {
    if (batch.serialize(out, false) != 0) state.SkipWithError("serialize failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BatchXml().size()));
}
BENCHMARK(BM_RecordXmlSerialize);

void BM_PugixmlPrint(benchmark::State& state) {
  pugi::xml_document doc;
  doc.load_buffer(BatchXml().data(), BatchXml().size());
  std::string out;
  for (auto _ : state) {
    out.clear();
    StringWriter writer(out);
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BatchXml().size()));
}
BENCHMARK(BM_PugixmlPrint);

void BM_RecordXmlUnserialize(benchmark::State& state) {
  const std::string& text = BatchXml();
  Indexing::IdxCommandList list;
  for (auto _ : state) {
    if (list.unserialize(text) != 0) state.SkipWithError("unserialize failed");
    benchmark::DoNotOptimize(list.fieldCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordXmlUnserialize);

void BM_PugixmlParse(benchmark::State& state) {
  const std::string& text = BatchXml();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlParse);

// The least any reader of a pugixml document does besides parsing: visit
// every element and read every attribute's name and value and every text
// through pugixml's API, decoding nothing. The gap between this and
// BM_PugixmlParse is the floor a record reader on pugixml cannot go below.
size_t WalkAll(pugi::xml_node node) {
  size_t seen = 0;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    seen += static_cast<unsigned char>(a.name()[0]) + static_cast<unsigned char>(a.value()[0]);
  }
  seen += static_cast<unsigned char>(node.value()[0]);
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    seen += WalkAll(child);
  }
  return seen;
}

void BM_PugixmlParseAndWalk(benchmark::State& state) {
  const std::string& text = BatchXml();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(WalkAll(doc.first_child()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlParseAndWalk);

// A scratch file, started afresh every kRestartEvery appends so the
// benchmark does not fill the disk.
class ScratchFile {
 public:
  static constexpr int kRestartEvery = 1000;
  ScratchFile() {
    char name[] = "/tmp/idx_record_bench_XXXXXX";
    m_fd = ::mkstemp(name);
    m_path = name;
  }
  ~ScratchFile() {
    if (m_fd >= 0) ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  const std::string& path() const { return m_path; }
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
  std::string m_path;
};

void BM_FramedAppend(benchmark::State& state) {
  ScratchFile scratch;
  CZoFile file;
  if (file.Open(scratch.path().c_str(), CZoFile::kWriteOnly | CZoFile::kTruncate, 0600).IsError()) {
    state.SkipWithError("open failed");
    return;
  }
  CZoCRC64 crc;
  CNMessageBaseFileHandler handler(&file, &crc);
  uint64_t bytes = 0;
  int appended = 0;
  for (auto _ : state) {
    if (++appended % ScratchFile::kRestartEvery == 0) {
      state.PauseTiming();
      (void)file.Truncate(0);  // scratch space only
      (void)file.Seek(0, CZoFile::kFromStart);
      state.ResumeTiming();
    }
    uint64_t written = 0;
    if (handler.AddObjectToFile(Batch(), &written) != 0) state.SkipWithError("append failed");
    bytes += written;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FramedAppend);

void BM_PlainWriteOfTheFrame(benchmark::State& state) {
  ScratchFile scratch;
  // The same bytes the handler writes, made once.
  std::string frame;
  {
    CZoFile file;
    if (file.Open(scratch.path().c_str(), CZoFile::kReadWrite | CZoFile::kTruncate, 0600)
            .IsError()) {
      state.SkipWithError("open failed");
      return;
    }
    CNMessageBaseFileHandler handler(&file);
    (void)handler.AddObjectToFile(Batch());
    frame = handler.buffer.bytes();
  }
  int appended = 0;
  off_t at = 0;
  for (auto _ : state) {
    if (++appended % ScratchFile::kRestartEvery == 0) {
      state.PauseTiming();
      (void)::ftruncate(scratch.fd(), 0);  // scratch space only
      at = 0;
      state.ResumeTiming();
    }
    if (::pwrite(scratch.fd(), frame.data(), frame.size(), at) !=
        static_cast<ssize_t>(frame.size())) {
      state.SkipWithError("write failed");
    }
    at += static_cast<off_t>(frame.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_PlainWriteOfTheFrame);

const std::string& BatchBinary() {
  static const std::string bytes = [] {
    std::string out;
    (void)Batch().AppendBinary(out);  // a plain batch always encodes
    return out;
  }();
  return bytes;
}

// The binary form alone, into a buffer kept across calls as a handler keeps
// its own.
void BM_RecordBinarySerialize(benchmark::State& state) {
  const Indexing::IdxCommandList& batch = Batch();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (batch.AppendBinary(out) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BatchBinary().size()));
}
BENCHMARK(BM_RecordBinarySerialize);

// Reading the list back from its binary form, beside the least any reader of
// the same bytes does: copy them once and checksum them.
void BM_RecordBinaryUnserialize(benchmark::State& state) {
  const std::string& bytes = BatchBinary();
  Indexing::IdxCommandList list;
  for (auto _ : state) {
    if (list.UnserializeBinary(bytes.data(), bytes.size()) != 0) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(list.fieldCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RecordBinaryUnserialize);

void BM_MemcpyAndCrcOfTheBytes(benchmark::State& state) {
  const std::string& bytes = BatchBinary();
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    CZoCRC64 crc;
    crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(copy.data()),
                    static_cast<unsigned int>(copy.size()));
    benchmark::DoNotOptimize(crc.GetCRC64());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyAndCrcOfTheBytes);

// A record of about `mib` MiB (one large text field) written to a scratch
// file as one frame (`framed`) or as its XML text; the file's path.
class LargeRecordFile {
 public:
  LargeRecordFile(int64_t mib, bool framed) {
    CNSession::LaunchOnDemandServiceReq record;
    record.setServiceName("large");
    std::string line(static_cast<size_t>(mib) << 20, 'c');
    for (size_t i = 0; i < line.size(); i += 61) line[i] = static_cast<char>('a' + i % 26);
    record.setCommandLine(line);
    CZoFile file;
    m_ok = !file.Open(m_scratch.path().c_str(), CZoFile::kWriteOnly | CZoFile::kTruncate, 0600)
                .IsError();
    if (m_ok && framed) {
      CNMessageBaseFileHandler handler(&file);
      m_ok = handler.AddObjectToFile(record) == 0;
    } else if (m_ok) {
      m_ok = record.dumpXmlToFile(file) == 0;
    }
    struct stat info {};
    m_bytes = ::stat(m_scratch.path().c_str(), &info) == 0 ? info.st_size : 0;
  }
  bool ok() const { return m_ok; }
  const std::string& path() const { return m_scratch.path(); }
  int64_t bytes() const { return m_bytes; }

 private:
  ScratchFile m_scratch;
  bool m_ok = false;
  int64_t m_bytes = 0;
};

// A record file read back by a new handler each time (a cold buffer, as a
// reader that opens a file meets it).
void BM_RecordFileRead(benchmark::State& state) {
  LargeRecordFile scratch(state.range(0), true);
  if (!scratch.ok()) {
    state.SkipWithError("write failed");
    return;
  }
  CZoFile file;
  if (file.Open(scratch.path().c_str(), CZoFile::kReadOnly, 0).IsError()) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    (void)file.Seek(0, CZoFile::kFromStart);
    CNMessageBaseFileHandler handler(&file);
    std::unique_ptr<CNMessageBase> record;
    if (handler.GetObjectFromFile(record) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(record.get());
  }
  state.SetBytesProcessed(state.iterations() * scratch.bytes());
}
BENCHMARK(BM_RecordFileRead)->Arg(4)->Arg(64)->Arg(200)->Unit(benchmark::kMillisecond);

// The same file read by one handler over and over (its buffer kept warm).
void BM_RecordFileReadWarm(benchmark::State& state) {
  LargeRecordFile scratch(state.range(0), true);
  CZoFile file;
  if (!scratch.ok() || file.Open(scratch.path().c_str(), CZoFile::kReadOnly, 0).IsError()) {
    state.SkipWithError("write or open failed");
    return;
  }
  CNMessageBaseFileHandler handler(&file);
  for (auto _ : state) {
    (void)file.Seek(0, CZoFile::kFromStart);
    std::unique_ptr<CNMessageBase> record;
    if (handler.GetObjectFromFile(record) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(record.get());
  }
  state.SetBytesProcessed(state.iterations() * scratch.bytes());
}
BENCHMARK(BM_RecordFileReadWarm)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

// The frame read alone: a frame of `mib` MiB whose record tag no class has,
// so decoding stops at its first four bytes; a new handler each time (a cold
// buffer) or, with a second argument of 1, one handler throughout.
void BM_RecordFrameRead(benchmark::State& state) {
  ScratchFile scratch;
  const size_t length = static_cast<size_t>(state.range(0)) << 20;
  std::string frame(CNMessageBaseFileHandler::kFrameHeaderBytes + length, 'r');
  auto* head = reinterpret_cast<unsigned char*>(&frame[0]);
  ZoBytes::PutLittle32(head, CNMessageBaseFileHandler::kFrameMarker);
  ZoBytes::PutLittle32(head + 4, static_cast<uint32_t>(length));
  ZoBytes::PutLittle32(head + 8, 0xfffffff1u);  // no class has this tag
  CZoFile file;
  if (::pwrite(scratch.fd(), frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size()) ||
      file.Open(scratch.path().c_str(), CZoFile::kReadOnly, 0).IsError()) {
    state.SkipWithError("write or open failed");
    return;
  }
  frame = std::string();
  CNMessageBaseFileHandler kept(&file);
  for (auto _ : state) {
    std::unique_ptr<CNMessageBase> record;
    if (state.range(1) == 1) {
      if (kept.GetObjectFromFile(record) != kCNErrUnknownTag) state.SkipWithError("read?");
    } else {
      CNMessageBaseFileHandler handler(&file);
      if (handler.GetObjectFromFile(record) != kCNErrUnknownTag) state.SkipWithError("read?");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_RecordFrameRead)
    ->Args({4, 0})
    ->Args({64, 0})
    ->Args({200, 0})
    ->Args({4, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond);

// A whole-file XML record read back.
void BM_XmlFileRead(benchmark::State& state) {
  LargeRecordFile scratch(state.range(0), false);
  CZoFile file;
  if (!scratch.ok() || file.Open(scratch.path().c_str(), CZoFile::kReadOnly, 0).IsError()) {
    state.SkipWithError("write or open failed");
    return;
  }
  for (auto _ : state) {
    (void)file.Seek(0, CZoFile::kFromStart);
    CNSession::LaunchOnDemandServiceReq record;
    if (record.readXmlFromFile(file) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(record.commandLine().size());
  }
  state.SetBytesProcessed(state.iterations() * scratch.bytes());
}
BENCHMARK(BM_XmlFileRead)->Arg(4)->Arg(60)->Unit(benchmark::kMillisecond);

// The reference: the file's bytes read once into a buffer of their size.
void BM_FixedSizeReadOfTheFile(benchmark::State& state) {
  LargeRecordFile scratch(state.range(0), true);
  const int fd = ::open(scratch.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (!scratch.ok() || fd < 0) {
    state.SkipWithError("write or open failed");
    return;
  }
  for (auto _ : state) {
    std::string bytes(static_cast<size_t>(scratch.bytes()), '\0');
    if (::pread(fd, &bytes[0], bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * scratch.bytes());
}
BENCHMARK(BM_FixedSizeReadOfTheFile)->Arg(4)->Arg(64)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
