/*
 * Tests CNMessageBaseFileHandler, which writes records to a CZoFile as frames and reads them back.
 * Each frame is an 8-byte header (a little-endian marker, then the little-endian length of the
 * record's binary form) followed by that form. AddObjectToFile builds the frame in the handler's
 * buffer, writes it, reports the bytes added and feeds them to an optional CZoCRC64, and a reader
 * with its own CZoCRC64 sums the same bytes. GetObjectFromFile returns kRecordRead with a record,
 * kEndOfFile at a frame boundary at the file's end, or an error with no record and the file put
 * back at the frame's start. The handler only borrows the file, which may also be assigned after
 * construction.
 */
#include "platform/msg/CNMessageBaseFileHandler.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/ByteOrder.h"
#include "platform/file/CZoFile.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/CommonRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

// Aliases for the handler's two non-error results: a record read, and the end of the file.
constexpr int kRecordRead = CNMessageBaseFileHandler::kRecordRead;
constexpr int kEndOfFile = CNMessageBaseFileHandler::kEndOfFile;

class CNMessageBaseFileHandlerTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }

  static std::string Get(const std::string& path) { return idxtest::Get(path); }
  static void Put(const std::string& path, const std::string& content) {
    idxtest::Put(path, content);
  }

  // The records of a small action log.
  static std::vector<std::unique_ptr<CNMessageBase>> LogRecords() {
    std::vector<std::unique_ptr<CNMessageBase>> records;
    // There are four records of different classes: a header with nested job id and view name, a
    // command list from FillRecord, an ExtraLogRecord1 with nothing set, and a footer with a
    // negative crc.
    auto header = std::make_unique<Indexing::LogHeader>();
    header->streamInfo().setJobId(12);
    header->streamInfo().dbInfo().setViewName("default");
    records.push_back(std::move(header));
    auto list = std::make_unique<Indexing::IdxCommandList>();
    idxtest::FillRecord(*list, 2, true, 3);
    records.push_back(std::move(list));
    records.push_back(std::make_unique<Indexing::ExtraLogRecord1>());
    auto footer = std::make_unique<Indexing::LogFooter>();
    footer->setCrc(-5);
    records.push_back(std::move(footer));
    return records;
  }

  // Writes the records; returns the frame start offsets and the end.
  std::vector<uint64_t> WriteRecords(const std::string& path,
                                     const std::vector<std::unique_ptr<CNMessageBase>>& records,
                                     CZoCRC64* crc = nullptr) {
    CZoFile file;
    EXPECT_OK(file.Open(path.c_str(), "w"));
    CNMessageBaseFileHandler handler(&file, crc);
    // offsets starts at 0 and each append adds the bytes written, so four records give five
    // entries, the last being the file size. The Position check ties each count to the bytes
    // actually moved.
    std::vector<uint64_t> offsets{0};
    for (const auto& r : records) {
      uint64_t written = 0;
      EXPECT_EQ(kCNOk, handler.AddObjectToFile(*r, &written));
      offsets.push_back(offsets.back() + written);
      EXPECT_EQ(static_cast<CZoFile::offset>(offsets.back()), file.Position());
    }
    EXPECT_OK(file.Close());
    return offsets;
  }

  // A file opened for reading with a handler over it.
  struct Reader {
    CZoFile file;
    // Declared after file, the handler is built after the file it points at and destroyed before
    // it.
    CNMessageBaseFileHandler handler{&file};
  };
  // Returned through unique_ptr so the Reader never moves, since the handler holds the address of
  // file.
  static std::unique_ptr<Reader> OpenForReading(const std::string& path) {
    auto reader = std::make_unique<Reader>();
    EXPECT_OK(reader->file.Open(path.c_str(), "r"));
    return reader;
  }

  // Holds a fault scope for each test, so the FailCalls set inside a test belong to the fixture's
  // lifetime.
  ZoFileFaults::Scope m_faults;
};

TEST_F(CNMessageBaseFileHandlerTest, RecordsReadBackInOrderThenEndOfFile) {
  const auto records = LogRecords();
  const std::string path = Path("log.al");
  const std::vector<uint64_t> offsets = WriteRecords(path, records);
  // The last offset equals the file size: nothing is written beyond the frames.
  EXPECT_EQ(offsets.back(), Get(path).size());

  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), "r"));
  CNMessageBaseFileHandler handler;
  // A default-built handler takes its file by plain assignment to the public member.
  handler.file = &file;
  for (const auto& expected : records) {
    CNMessageBase* got = nullptr;
    ASSERT_EQ(kRecordRead, handler.GetObjectFromFile(got));
    std::unique_ptr<CNMessageBase> owned(got);
    ASSERT_NE(nullptr, got);
    const CNMessageBase& want = *expected;
    const CNMessageBase& have = *got;
    EXPECT_EQ(typeid(want), typeid(have));
    EXPECT_EQ("", idxtest::RecordDiff(want, have));
  }
  CNMessageBase* none = nullptr;
  // At the end the record pointer stays null, and a second read gives kEndOfFile again.
  EXPECT_EQ(kEndOfFile, handler.GetObjectFromFile(none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(kEndOfFile, handler.GetObjectFromFile(none));

  // A reader placed where a frame began reads that record, then the next.
  ASSERT_OK(file.Seek(static_cast<CZoFile::offset>(offsets[2]), 0));
  // offsets[2] is where the third frame, the ExtraLogRecord1, starts; the same unique_ptr is
  // reused across both reads.
  std::unique_ptr<CNMessageBase> r;
  ASSERT_EQ(kRecordRead, handler.GetObjectFromFile(r));
  EXPECT_EQ(Indexing::ExtraLogRecord1::kTag, r->getTag());
  ASSERT_EQ(kRecordRead, handler.GetObjectFromFile(r));
  EXPECT_EQ(Indexing::LogFooter::kTag, r->getTag());
}

TEST_F(CNMessageBaseFileHandlerTest, EmptyFileIsAtItsEnd) {
  const std::string path = Path("empty");
  Put(path, "");
  auto reader = OpenForReading(path);
  CNMessageBaseFileHandler& handler = reader->handler;
  std::unique_ptr<CNMessageBase> r;
  // Zero bytes are a clean end, not a malformed frame.
  EXPECT_EQ(kEndOfFile, handler.GetObjectFromFile(r));
}

TEST_F(CNMessageBaseFileHandlerTest, ChecksumSeesEveryFrameByteAndNothingElse) {
  const auto records = LogRecords();
  const std::string path = Path("log.al");
  const std::string preamble(40, 'P');
  // Only the framed bytes go through the handler, so the 40-byte preamble must stay out of the
  // sum.
  CZoCRC64 written;
  {
    CZoFile file;
    ASSERT_OK(file.Open(path.c_str(), "w"));
    ASSERT_OK(file.Write(preamble.data(), 40));  // outside the handler: not framed, not summed
    CNMessageBaseFileHandler handler(&file, &written);
    for (const auto& r : records) ASSERT_EQ(kCNOk, handler.AddObjectToFile(*r));
    ASSERT_OK(file.Close());
  }
  const std::string content = Get(path);
  ASSERT_EQ(preamble, content.substr(0, 40));
  // The expected sum covers the bytes from offset 40 to the end, which are exactly the frames.
  CZoCRC64 expected;
  expected.UpdateCRC64(reinterpret_cast<const unsigned char*>(content.data()) + 40,
                       static_cast<unsigned>(content.size() - 40));
  EXPECT_EQ(expected.GetCRC64(), written.GetCRC64());

  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), "r"));
  ASSERT_OK(file.Seek(40, 0));
  CZoCRC64 read;
  // A reader starting at offset 40 with its own checksum reads every frame until the loop stops,
  // and must reach the writer's sum.
  CNMessageBaseFileHandler handler(&file, &read);
  std::unique_ptr<CNMessageBase> r;
  while (handler.GetObjectFromFile(r) == kRecordRead) {
  }
  EXPECT_EQ(written.GetCRC64(), read.GetCRC64());
}

// A file cut at any offset gives back its whole records, then a failure
// (never 0 with garbage, never 2), or 2 exactly when the cut falls between
// frames.
TEST_F(CNMessageBaseFileHandlerTest, FileCutAtEveryOffset) {
  const auto records = LogRecords();
  const std::string full = Path("full.al");
  const std::vector<uint64_t> offsets = WriteRecords(full, records);
  const std::string content = Get(full);
  const std::string path = Path("cut.al");
  for (size_t cut = 0; cut <= content.size(); ++cut) {
    Put(path, content.substr(0, cut));
    auto reader = OpenForReading(path);
    CZoFile& file = reader->file;
    CNMessageBaseFileHandler& handler = reader->handler;
    size_t whole = 0;
    while (whole < offsets.size() - 1 && offsets[whole + 1] <= cut) ++whole;
    for (size_t i = 0; i < whole; ++i) {
      std::unique_ptr<CNMessageBase> r;
      ASSERT_EQ(kRecordRead, handler.GetObjectFromFile(r)) << "cut " << cut;
      // Each record read before the cut must compare equal to the one written.
      ASSERT_TRUE(*r == *records[i]);
    }
    std::unique_ptr<CNMessageBase> r;
    const int result = handler.GetObjectFromFile(r);
    // A cut on a frame start is a clean end. Any other cut leaves a partial frame, which must fail
    // with no record and an error recorded.
    if (cut == offsets[whole]) {
      ASSERT_EQ(kEndOfFile, result) << "cut " << cut;
    } else {
      ASSERT_NE(kRecordRead, result) << "cut " << cut;
      ASSERT_NE(kEndOfFile, result) << "cut " << cut;
      ASSERT_EQ(nullptr, r);
      ASSERT_TRUE(handler.GetLastError().IsError());
      // The position is back at the frame's start.
      ASSERT_EQ(static_cast<CZoFile::offset>(offsets[whole]), file.Position());
    }
  }
}

TEST_F(CNMessageBaseFileHandlerTest, CorruptFramesFail) {
  Indexing::LogFooter footer;
  footer.setCrc(1);
  BinaryBuffer body;
  ASSERT_EQ(0, footer.SerializeBinary(body));
  // Builds a frame by hand (marker, length, then payload) with no check that the length matches
  // the payload.
  auto frame = [](uint32_t marker, uint32_t length, const std::string& payload) {
    unsigned char head[8];
    ZoBytes::PutLittle32(head, marker);
    ZoBytes::PutLittle32(head + 4, length);
    return std::string(reinterpret_cast<char*>(head), 8) + payload;
  };
  const uint32_t m = CNMessageBaseFileHandler::kFrameMarker;
  const std::string good = body.bytes();
  std::string unknownTag = good;
  unknownTag[0] = 0x01;  // a tag no class has
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  };
  // Every case must fail with the file still at 0: a flipped marker bit; a length longer than the
  // bytes, the maximum length, or a length one short of the record; one extra byte inside the
  // length that the record doesn't consume; an unknown tag; a zero length; and a header cut to 5
  // of its 8 bytes.
  const std::vector<Case> cases = {
      {"bad marker", frame(m ^ 1, static_cast<uint32_t>(good.size()), good), kCNErrMalformed},
      {"length past the end", frame(m, static_cast<uint32_t>(good.size() + 1), good),
       kCNErrMalformed},
      {"huge length", frame(m, 0xffffffffu, good), kCNErrMalformed},
      {"length short of the record", frame(m, static_cast<uint32_t>(good.size() - 1), good),
       kCNErrMalformed},
      {"record with trailing bytes", frame(m, static_cast<uint32_t>(good.size() + 1), good + "z"),
       kCNErrMalformed},
      {"unknown tag", frame(m, static_cast<uint32_t>(good.size()), unknownTag), kCNErrUnknownTag},
      {"empty frame", frame(m, 0, ""), kCNErrMalformed},
      {"header only partly there", frame(m, 4, "").substr(0, 5), kCNErrMalformed},
  };
  const std::string path = Path("bad.al");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, c.bytes);
    auto reader = OpenForReading(path);
    CZoFile& file = reader->file;
    CNMessageBaseFileHandler& handler = reader->handler;
    std::unique_ptr<CNMessageBase> r;
    EXPECT_EQ(c.result, handler.GetObjectFromFile(r));
    EXPECT_EQ(nullptr, r);
    // A failed read leaves the position at the frame's start, which here is offset 0.
    EXPECT_EQ(0, file.Position());
    EXPECT_TRUE(handler.GetLastError().IsError());
  }
  // The good frame itself reads.
  Put(path, frame(m, static_cast<uint32_t>(good.size()), good));
  auto reader = OpenForReading(path);
  CNMessageBaseFileHandler& handler = reader->handler;
  std::unique_ptr<CNMessageBase> r;
  EXPECT_EQ(kRecordRead, handler.GetObjectFromFile(r));
}

// The handler writes into the buffer kept from the last frame when the
// record fits and measures it when it does not; whichever way a frame was
// made, the file holds exactly each record's binary form behind its header,
// a refused record adds nothing and leaves the checksum as it was, and the
// next record is written whole.
TEST_F(CNMessageBaseFileHandlerTest, FramesOfChangingSizeHoldTheirBinaryForm) {
  const auto commands = idxtest::FileItemCommands;
  // Nests records one level past kMaxRecordDepth, so encoding the top record fails with
  // kCNErrTooDeep.
  auto tooDeep = [] {
    auto top = std::make_unique<Common::Ack>();
    CNMessageBase* at = top.get();
    for (int i = 0; i <= CNMessageBase::kMaxRecordDepth; ++i) {
      at = at->getObjectAccessor(1, 1, 0, 0x1, 20, 15, true);
    }
    return top;
  };
  struct Step {
    const char* what;
    std::unique_ptr<CNMessageBase> record;
    bool keepLargeBuffer;  // the buffer holds a large read's frame before the append
  };
  std::vector<Step> steps;
  steps.push_back({"too deep into an empty buffer", tooDeep(), false});
  steps.push_back({"first, measured", commands(3, 10), false});
  steps.push_back({"the same size again", commands(3, 10), false});
  steps.push_back({"larger than the buffer", commands(40, 300), false});
  steps.push_back({"too deep with room to spare", tooDeep(), false});
  steps.push_back({"smaller, in the room left", commands(2, 5), false});
  steps.push_back({"a string just past the room", commands(2, 70000), false});
  steps.push_back({"after a large read", commands(5, 20), true});
  steps.push_back({"no fields", std::make_unique<Indexing::ExtraLogRecord1>(), false});

  const std::string path = Path("sizes.al");
  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), "w"));
  CZoCRC64 crc;
  CNMessageBaseFileHandler handler(&file, &crc);
  std::string expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // 3u << 20 is 3,145,728 bytes of 'x'. After the append the buffer must hold just the new
    // frame, as checked below, so none of this content may survive.
    if (step.keepLargeBuffer) handler.buffer.bytes().assign(3u << 20, 'x');
    std::string form;
    // The record's own AppendBinary into an empty string gives the form the frame must carry,
    // whatever state the handler's buffer is in.
    const int encoded = step.record->AppendBinary(form);
    const uint64_t crcBefore = crc.GetCRC64();
    // A sentinel the call must overwrite: 0 on a refusal, the frame size on success.
    uint64_t written = 99;
    const int result = handler.AddObjectToFile(*step.record, &written);
    // The only failure expected here is a record too deep. Then nothing is written, the count is 0
    // and the checksum is unchanged.
    if (encoded != kCNOk) {
      EXPECT_EQ(kCNErrTooDeep, encoded);
      EXPECT_EQ(kCNErrTooDeep, result);
      EXPECT_EQ(0u, written);
      EXPECT_EQ(crcBefore, crc.GetCRC64());
      continue;
    }
    ASSERT_EQ(kCNOk, result);
    unsigned char head[8];
    ZoBytes::PutLittle32(head, CNMessageBaseFileHandler::kFrameMarker);
    ZoBytes::PutLittle32(head + 4, static_cast<uint32_t>(form.size()));
    const std::string frame = std::string(reinterpret_cast<char*>(head), 8) + form;
    EXPECT_EQ(frame.size(), written);
    // The handler's buffer ends up holding exactly the frame just written.
    EXPECT_EQ(frame, handler.buffer.bytes());
    expected += frame;
  }
  ASSERT_OK(file.Close());
  // The file holds only the accepted frames, in order; the two refused records added nothing.
  ASSERT_EQ(expected, Get(path));
  CZoCRC64 whole;
  whole.UpdateCRC64(reinterpret_cast<const unsigned char*>(expected.data()),
                    static_cast<unsigned>(expected.size()));
  // The running checksum equals one taken over the whole file in a single pass.
  EXPECT_EQ(whole.GetCRC64(), crc.GetCRC64());
}

TEST_F(CNMessageBaseFileHandlerTest, FailedWriteReportsTheBytesAdded) {
  const std::string path = Path("w.al");
  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), "w"));
  CZoCRC64 crc;
  CNMessageBaseFileHandler handler(&file, &crc);
  Indexing::LogFooter footer;
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kWrite, "*/w.al", ENOSPC);
  uint64_t written = 99;
  EXPECT_NE(0, handler.AddObjectToFile(footer, &written));
  // written equals what reached the file before the failure, however much that is.
  EXPECT_EQ(Get(path).size(), written);
  // The sum equals a fresh CZoCRC64's value: the failed frame was not summed.
  EXPECT_EQ(CZoCRC64().GetCRC64(), crc.GetCRC64());  // nothing was summed
  EXPECT_TRUE(handler.GetLastError().IsError());
  // The next append succeeds and reports bytes added.
  EXPECT_EQ(kCNOk, handler.AddObjectToFile(footer, &written));
  EXPECT_GT(written, 0u);
}

TEST_F(CNMessageBaseFileHandlerTest, WithoutAnOpenFileEveryCallFails) {
  CNMessageBaseFileHandler handler;
  Indexing::LogFooter footer;
  uint64_t written = 7;
  EXPECT_NE(0, handler.AddObjectToFile(footer, &written));
  // With no file, written is reset from 7 to 0.
  EXPECT_EQ(0u, written);
  EXPECT_NE(0, handler.AddObjectToFile(nullptr));
  std::unique_ptr<CNMessageBase> r;
  const int result = handler.GetObjectFromFile(r);
  EXPECT_NE(kRecordRead, result);
  // The result is neither a record nor the end: the read reports an error.
  EXPECT_NE(kEndOfFile, result);
}

TEST_F(CNMessageBaseFileHandlerTest, DestroyingTheHandlerLeavesTheFileOpen) {
  const std::string path = Path("keep.al");
  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), "w"));
  {
    CNMessageBaseFileHandler handler(&file);
    ASSERT_EQ(kCNOk, handler.AddObjectToFile(Common::Ack()));
  }
  // The handler borrows the file: it is still open and writable after the handler goes.
  EXPECT_TRUE(file.IsValid());
  ASSERT_OK(file.Write("x", 1));
}

// Random damage to a framed file: reading never crashes and every call ends
// in 0 with a record, 2, or a failure without one.
TEST_F(CNMessageBaseFileHandlerTest, RandomMutationsNeverCrash) {
  const auto records = LogRecords();
  const std::string full = Path("full.al");
  (void)WriteRecords(full, records);
  const std::string content = Get(full);
  const std::string path = Path("m.al");
  // A fixed seed makes the 600 damaged files the same on every run.
  std::mt19937 rng(777);
  for (int i = 0; i < 600; ++i) {
    std::string s = content;
    // Makes one to four edits, each of one of four kinds: overwrite a byte, erase 1 to 8 bytes,
    // insert a byte, or cut the file at a random point.
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Stops early if the edits empty the string, since rng() % s.size() needs a non-zero size.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          s.erase(at, 1 + rng() % 8);
          break;
        case 2:
          s.insert(at, 1, static_cast<char>(rng()));
          break;
        default:
          s.resize(at);
          break;
      }
    }
    Put(path, s);
    auto reader = OpenForReading(path);
    CNMessageBaseFileHandler& handler = reader->handler;
    // At most 16 reads, well past the four records, so the loop ends whatever the damage.
    for (int n = 0; n < 16; ++n) {
      std::unique_ptr<CNMessageBase> r;
      const int result = handler.GetObjectFromFile(r);
      // A record comes back exactly when the result is kRecordRead.
      ASSERT_EQ(result == kRecordRead, r != nullptr);
      if (result != kRecordRead) break;
    }
  }
}

// A frame or a whole-file record whose length a file announces costs memory
// only as its bytes are read; when memory runs out (here an address-space
// limit, the file sparse so that the claim costs no disk) the read fails
// with an error and the process lives on.
TEST_F(CNMessageBaseFileHandlerTest, HugeSparseRecordUnderAMemoryLimitFailsAndTheProcessLives) {
  IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
  const std::string framed = Path("framed.bin");
  {
    // The header announces kMaxBinaryBytes of record. truncate then extends the file to cover
    // those bytes as a hole, so they exist without using disk.
    std::string head(CNMessageBaseFileHandler::kFrameHeaderBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(&head[0]);
    ZoBytes::PutLittle32(bytes, CNMessageBaseFileHandler::kFrameMarker);
    ZoBytes::PutLittle32(bytes + 4, static_cast<uint32_t>(CNMessageBase::kMaxBinaryBytes));
    Put(framed, head);
    ASSERT_EQ(::truncate(framed.c_str(),
                         static_cast<off_t>(head.size() + CNMessageBase::kMaxBinaryBytes)),
              0);
  }
  const std::string xml = Path("record.xml");
  // A single '<' is extended by truncate to kMaxXmlBytes, and the rest reads as zero bytes.
  Put(xml, "<");
  ASSERT_EQ(::truncate(xml.c_str(), static_cast<off_t>(CNMessageBase::kMaxXmlBytes)), 0);

  const struct {
    const char* name;
    std::function<int()> read;
  } cases[] = {
      {"framed record",
       [&] {
         CZoFile file;
         if (file.Open(framed.c_str(), "r").IsError()) return -1;
         CNMessageBaseFileHandler handler(&file);
         std::unique_ptr<CNMessageBase> record;
         const int result = handler.GetObjectFromFile(record);
         // Success is kCNErrInternal with the position back at 0; otherwise the code 100 + result
         // shows what came back.
         return result == kCNErrInternal && file.Position() == 0 ? 0 : 100 + result;
       }},
      {"whole-file XML record",
       [&] {
         CZoFile file;
         if (file.Open(xml.c_str(), "r").IsError()) return -1;
         Common::Ack record;
         // The whole-file XML read must fail with kCNErrInternal as well.
         return record.readXmlFromFile(file) == kCNErrInternal ? 0 : 2;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for what the process maps now and a little more: far less than
    // either claim.
    EXPECT_TRUE(idxtest::InChildProcess([&] {
      // 32u << 20 is 33,554,432 bytes. 3 marks a limit that could not be set, apart from the
      // reads' own codes.
      if (!idxtest::LimitAddressSpace(32u << 20)) return 3;
      return c.read();
    }));
  }
}

}  // namespace
