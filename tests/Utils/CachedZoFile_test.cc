/*
 * Exercises SeqBufferedFileWriter, SeqBufferedFileReader and TCachedCZoFileReader on real files
 * under each test's root. Fixed cases trace the buffering rules step by step. ZoFileFaults rules
 * make a chosen write, read or stat on a matching path fail with EIO, optionally after part of it
 * got through. Randomised runs then drive the writer and the cached reader against a plain string
 * model and require the same bytes, counts and positions, also while reads fail. Tests that add
 * rules call Clear between phases, so each rule hits only the call meant.
 */
#include "Utils/CachedZoFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using I2::SeqBufferedFileReader;
using I2::SeqBufferedFileWriter;
using I2::TCachedCZoFileReader;
using idxtest::Get;
using idxtest::Put;

// Bytes that differ from their neighbours, so that a shifted read shows.
std::string Pattern(size_t size, uint32_t seed = 1) {
  // Each byte is the top 8 bits of the next linear congruential state started from the seed.
  // Neighbouring bytes therefore differ, and one seed always gives the same text, so a read from a
  // wrong offset fails the comparison.
  std::string text(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    text[i] = static_cast<char>(x >> 24);
  }
  return text;
}

// The errno-style number kept in an error, compared below against EIO, ENOENT, EINVAL, ENODATA and
// 7.
int Code(const CZoError& error) { return FXErrorUtil::GetErrNo(error); }

ZoFileFaults::Rule FailRule(ZoFileFaults::Op op, const std::string& pattern, unsigned nth,
                            bool partial = false) {
  // One failure, with EIO, of the nth matching call of `op` on paths matching `pattern`. The tests
  // that set `partial` pair it with a second rule, so one byte gets through before the failure.
  ZoFileFaults::Rule rule;
  rule.op = op;
  rule.pathPattern = pattern;
  rule.nth = nth;
  rule.times = 1;
  rule.error = EIO;
  rule.partial = partial;
  return rule;
}

class CachedZoFileTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }

  // Opens a file for the writer: write-only, created, truncated.
  void OpenForWrite(CZoFile& file, const std::string& name) {
    // "wb" hands the writer an empty file, so Get shows exactly what the writer has passed on.
    ASSERT_OK(file.Open(Path(name).c_str(), "wb"));
  }

  ZoFileFaults::Scope m_faults;
};

// ---------------------------------------------------------------------------
// Writer

TEST_F(CachedZoFileTest, WriterBuffersStrictlyBelowCapacity) {
  CZoFile file;
  OpenForWrite(file, "w");
  SeqBufferedFileWriter writer;
  ASSERT_OK(writer.Initialize(&file, 8));

  ASSERT_OK(writer.Write("abc", 3));
  ASSERT_OK(writer.Write("def", 3));
  EXPECT_EQ(Get(Path("w")), "");
  // Buffered counts the bytes held in memory; BytesWritten counts the bytes already handed to the
  // file.
  EXPECT_EQ(writer.Buffered(), 6u);
  // 2 is not less than 8 - 6: the six buffered bytes go first.
  ASSERT_OK(writer.Write("gh", 2));
  EXPECT_EQ(Get(Path("w")), "abcdef");
  EXPECT_EQ(writer.Buffered(), 2u);
  EXPECT_EQ(writer.BytesWritten(), 6u);

  // A piece of exactly the capacity goes straight to the file after the
  // buffered bytes.
  ASSERT_OK(writer.Write("12345678", 8));
  EXPECT_EQ(Get(Path("w")), "abcdefgh12345678");
  EXPECT_EQ(writer.Buffered(), 0u);
  EXPECT_EQ(writer.BytesWritten(), 16u);
}

TEST_F(CachedZoFileTest, WriterReservations) {
  CZoFile file;
  OpenForWrite(file, "w");
  SeqBufferedFileWriter writer;
  ASSERT_OK(writer.Initialize(&file, 8));
  // A reservation larger than the capacity of 8 can never be served and returns null.
  EXPECT_EQ(writer.GetWriteBuffer(9), nullptr);

  char* first = writer.GetWriteBuffer(5);
  ASSERT_NE(first, nullptr);
  std::memcpy(first, "hello", 5);
  // Filling to the last byte writes nothing yet.
  char* second = writer.GetWriteBuffer(3);
  ASSERT_NE(second, nullptr);
  std::memcpy(second, "abc", 3);
  EXPECT_EQ(Get(Path("w")), "");
  // No room left: the buffered bytes go to the file first.
  char* third = writer.GetWriteBuffer(1);
  ASSERT_NE(third, nullptr);
  *third = '!';
  EXPECT_EQ(Get(Path("w")), "helloabc");
  ASSERT_OK(writer.Flush());
  EXPECT_EQ(Get(Path("w")), "helloabc!");
  // Reserved bytes count as written only once they are flushed: 8 from the forced flush plus the
  // '!'.
  EXPECT_EQ(writer.BytesWritten(), 9u);
}

TEST_F(CachedZoFileTest, WriterCountsFromTheFilePosition) {
  Put(Path("w"), std::string(100, 'x'));
  CZoFile file;
  ASSERT_OK(file.Open(Path("w").c_str(), CZoFile::kWriteOnly, 0));
  ASSERT_OK(file.Seek(100, CZoFile::kFromStart));
  SeqBufferedFileWriter writer;
  ASSERT_OK(writer.Initialize(&file, 64));
  // BytesWritten starts from the file's position at Initialize, 100 here. It is therefore an
  // offset in the file, not a count of this writer's own bytes.
  EXPECT_EQ(writer.BytesWritten(), 100u);
  const std::string more = Pattern(50);
  ASSERT_OK(writer.Write(more.data(), 50));
  ASSERT_OK(writer.Flush());
  EXPECT_EQ(writer.BytesWritten(), 150u);
  EXPECT_EQ(Get(Path("w")), std::string(100, 'x') + more);
}

TEST_F(CachedZoFileTest, WriterWithoutFileOrBuffer) {
  SeqBufferedFileWriter never;
  // A writer never initialised has nothing to flush, so Flush succeeds, while writes and
  // reservations fail; Initialize refuses a null file.
  EXPECT_OK(never.Flush());
  EXPECT_TRUE(never.Write("abc", 3).IsError());
  EXPECT_EQ(never.GetWriteBuffer(1), nullptr);
  EXPECT_TRUE(never.LastError().IsError());
  EXPECT_TRUE(never.Initialize(nullptr, 8).IsError());
}

// Random pieces around the capacity through Write and GetWriteBuffer, with
// flushes between; the file must hold exactly what was written.
TEST_F(CachedZoFileTest, WriterMatchesModel) {
  // Twelve seeds, each with its own capacity from 1 to 40. The source is 4 * capacity + 8 bytes,
  // longer than the largest piece of 2 * capacity + 1, so `from` always has a valid range.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const uint32_t capacity = std::uniform_int_distribution<uint32_t>(1, 40)(random);
    const std::string source = Pattern(4 * capacity + 8, seed);
    CZoFile file;
    OpenForWrite(file, "model");
    std::string model;
    {
      SeqBufferedFileWriter writer;
      ASSERT_OK(writer.Initialize(&file, capacity));
      for (int step = 0; step < 400; ++step) {
        const uint32_t length =
            std::uniform_int_distribution<uint32_t>(0, 2 * capacity + 1)(random);
        const uint32_t from = std::uniform_int_distribution<uint32_t>(
            0, static_cast<uint32_t>(source.size()) - length)(random);
        // One step in five reserves, one flushes and three write. A reservation over the capacity
        // must return null and adds nothing to the model.
        switch (random() % 5) {
          case 0: {
            char* room = writer.GetWriteBuffer(length);
            if (length > capacity) {
              EXPECT_EQ(room, nullptr);
            } else {
              ASSERT_NE(room, nullptr);
              std::memcpy(room, source.data() + from, length);
              model.append(source, from, length);
            }
            break;
          }
          case 1:
            ASSERT_OK(writer.Flush());
            EXPECT_EQ(writer.Buffered(), 0u);
            break;
          default:
            ASSERT_OK(writer.Write(source.data() + from, length));
            model.append(source, from, length);
        }
        ASSERT_LE(writer.Buffered(), capacity);
        // Every byte taken is either in the file or in the buffer, never both and never lost, and
        // the buffer never exceeds the capacity.
        ASSERT_EQ(writer.BytesWritten() + writer.Buffered(), model.size());
      }
      // The destructor writes the rest.
    }
    ASSERT_OK(file.Close());
    EXPECT_EQ(Get(Path("model")), model);
  }
}

// Write failures are reported, the bytes not yet written stay buffered, and
// a later flush writes each byte exactly once.
TEST_F(CachedZoFileTest, WriterReportsWriteFailuresAndLosesNothing) {
  using ZoFileFaults::Op;
  struct Case {
    const char* name;
    bool partialFirst;  // the failing write is preceded by a one-byte write
  };
  const Case cases[] = {{"plain failure", false}, {"failure after one byte", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoFileFaults::Clear();
    CZoFile file;
    OpenForWrite(file, "f");
    SeqBufferedFileWriter writer;
    ASSERT_OK(writer.Initialize(&file, 8));
    // Six of the eight bytes are buffered, so the three-byte piece needs a flush first. With
    // partialFirst, that flush moves only "a" before failing.
    ASSERT_OK(writer.Write("abcdef", 6));
    if (c.partialFirst) {
      ZoFileFaults::Add(FailRule(Op::kWrite, "*/f", 1, true));
      ZoFileFaults::Add(FailRule(Op::kWrite, "*/f", 2));
    } else {
      ZoFileFaults::Add(FailRule(Op::kWrite, "*/f", 1));
    }
    const CZoError error = writer.Write("XYZ", 3);  // needs room: the write fails
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(Code(error), EIO);
    // Without the partial write, nothing reaches the file and six bytes stay buffered. With it,
    // BytesWritten is 1, five bytes stay and the file holds "a".
    const uint32_t taken = c.partialFirst ? 1 : 0;
    EXPECT_EQ(writer.BytesWritten(), taken);
    EXPECT_EQ(writer.Buffered(), 6u - taken);
    EXPECT_EQ(Get(Path("f")), std::string("abcdef", taken));

    ZoFileFaults::Clear();
    // With the rules cleared, "gh" follows the surviving buffered bytes in either case.
    ASSERT_OK(writer.Write("gh", 2));
    ASSERT_OK(writer.Flush());
    EXPECT_EQ(Get(Path("f")), "abcdefgh");  // the refused "XYZ" was never taken
    EXPECT_EQ(writer.BytesWritten(), 8u);
  }
}

TEST_F(CachedZoFileTest, WriterReportsFailuresOfEveryPath) {
  using ZoFileFaults::Op;
  CZoFile file;
  OpenForWrite(file, "f");
  SeqBufferedFileWriter writer;
  ASSERT_OK(writer.Initialize(&file, 8));

  // A large piece written straight to the file.
  ZoFileFaults::Add(FailRule(Op::kWrite, "*/f", 1));
  // Twenty bytes exceed the capacity of 8, so they go straight to the file, and the failure counts
  // none of them as written.
  const std::string large = Pattern(20);
  CZoError error = writer.Write(large.data(), 20);
  EXPECT_EQ(Code(error), EIO);
  EXPECT_EQ(writer.BytesWritten(), 0u);

  // A reservation that needs room.
  ASSERT_OK(writer.Write("abcde", 5));
  ZoFileFaults::Clear();
  ZoFileFaults::Add(FailRule(Op::kWrite, "*/f", 1));
  // Four bytes do not fit in the three left after "abcde", so the reservation needs a flush. When
  // that flush fails, the reservation returns null, the reason waits in LastError and the five
  // bytes stay.
  EXPECT_EQ(writer.GetWriteBuffer(4), nullptr);
  EXPECT_EQ(Code(writer.LastError()), EIO);
  EXPECT_EQ(writer.Buffered(), 5u);

  // An explicit flush.
  ZoFileFaults::Clear();
  ZoFileFaults::Add(FailRule(Op::kWrite, "*/f", 1));
  EXPECT_EQ(Code(writer.Flush()), EIO);
  EXPECT_EQ(writer.Buffered(), 5u);
  ZoFileFaults::Clear();
  ASSERT_OK(writer.Flush());
  // After three failed paths the file still holds each byte exactly once.
  EXPECT_EQ(Get(Path("f")), "abcde");
}

TEST_F(CachedZoFileTest, WriterDestructorLogsBytesItCannotWrite) {
  CZoFile file;
  OpenForWrite(file, "f");
  {
    SeqBufferedFileWriter writer;
    ASSERT_OK(writer.Initialize(&file, 8));
    ASSERT_OK(writer.Write("abc", 3));
    ZoFileFaults::Add(FailRule(ZoFileFaults::Op::kWrite, "*/f", 1));
  }
  // The destructor writes what is left; it cannot return the failure, so it logs it once at level
  // -1 with the byte count and the path.
  const auto records = m_log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, -1);
  EXPECT_NE(
      records[0].message.find("[3] buffered bytes for [" + Path("f") + "] could not be written"),
      std::string::npos);

  // A writer that flushed leaves its (closed) file alone and logs nothing.
  m_log->Clear();
  ZoFileFaults::Clear();
  CZoFile second;
  OpenForWrite(second, "g");
  {
    SeqBufferedFileWriter writer;
    ASSERT_OK(writer.Initialize(&second, 8));
    ASSERT_OK(writer.Write("abc", 3));
    ASSERT_OK(writer.Flush());
    ASSERT_OK(second.Close());
  }
  // With nothing buffered, the destructor writes nothing and so never touches the closed file.
  EXPECT_TRUE(m_log->Records().empty());
  EXPECT_EQ(Get(Path("g")), "abc");
}

// ---------------------------------------------------------------------------
// Reader

TEST_F(CachedZoFileTest, ReaderRefillsTheFreePart) {
  const std::string content = Pattern(25);
  Put(Path("r"), content);
  CZoFile file;
  ASSERT_OK(file.Open(Path("r").c_str(), "r"));
  SeqBufferedFileReader reader;
  // A buffer of 10 over 25 bytes: six reads of 4 take 24 bytes, and the seventh gets the last byte
  // and reports the end.
  ASSERT_OK(reader.Initialize(&file, 10));
  size_t at = 0;
  for (int call = 1; call <= 7; ++call) {
    SCOPED_TRACE("read " + std::to_string(call));
    unsigned int got = 0;
    bool end = false;
    const char* data = reader.Read(4, got, end);
    ASSERT_NE(data, nullptr);
    const unsigned int expected = call < 7 ? 4 : 1;
    ASSERT_EQ(got, expected);
    EXPECT_EQ(std::string(data, got), content.substr(at, got));
    EXPECT_EQ(end, call == 7);
    EXPECT_EQ(reader.isEof(), call == 7);
    at += got;
    // The file object stands past the bytes read ahead.
    EXPECT_EQ(file.Position(), reader.Position() + reader.Available());
  }
  // A request longer than the buffer never gets more than the buffer.
  reader.setOffset(0);
  // The reader's offset and the file's position are reset separately, so both start at 0 again.
  ASSERT_OK(file.Seek(0, CZoFile::kFromStart));
  unsigned int got = 0;
  bool end = false;
  ASSERT_NE(reader.Read(12, got, end), nullptr);
  EXPECT_EQ(got, 10u);
  EXPECT_TRUE(end);
}

TEST_F(CachedZoFileTest, CachedReaderEndTellAndSeek) {
  const std::string content = Pattern(25);
  Put(Path("r"), content);
  TCachedCZoFileReader reader(10);
  ASSERT_OK(reader.Open(Path("r").c_str(), CZoFile::kReadOnly, 0));
  EXPECT_EQ(reader.FileSizeAtOpen(), 25u);
  char buffer[8];
  unsigned int got = 0;
  // After 24 of 25 bytes the reader is not yet at the end; the end shows only once a read reaches
  // it.
  for (int call = 0; call < 6; ++call) ASSERT_OK(reader.Read(buffer, 4, &got));
  bool end = false;
  ASSERT_OK(reader.IsEOF(end));
  EXPECT_FALSE(end);
  ASSERT_OK(reader.Read(buffer, 4, &got));
  EXPECT_EQ(got, 1u);
  ASSERT_OK(reader.IsEOF(end));
  EXPECT_TRUE(end);
  long position = 0;
  ASSERT_OK(reader.Tell(position));
  EXPECT_EQ(position, 25);

  CZoFile::offset result = -1;
  ASSERT_OK(reader.Seek(0, CZoFile::kFromStart, &result));
  // Seeking back to the start clears the end flag.
  EXPECT_EQ(result, 0);
  ASSERT_OK(reader.IsEOF(end));
  EXPECT_FALSE(end);
  ASSERT_OK(reader.Read(buffer, 4, &got));
  EXPECT_EQ(std::string(buffer, got), content.substr(0, 4));

  // Size is the file's size now.
  Put(Path("r"), content + "more");
  unsigned long long size = 0;
  ASSERT_OK(reader.Size(size));
  EXPECT_EQ(size, 29u);
  // FileSizeAtOpen keeps the size taken at Open, while Size asks the file again.
  EXPECT_EQ(reader.FileSizeAtOpen(), 25u);

  // setEOF ends the reading and closes the file.
  reader.setEOF();
  ASSERT_OK(reader.IsEOF(end));
  EXPECT_TRUE(end);
  EXPECT_FALSE(reader.IsValid());
  EXPECT_TRUE(reader.Read(buffer, 4, &got).IsError());
}

TEST_F(CachedZoFileTest, NoCopyReadLongerThanTheBuffer) {
  const std::string content = Pattern(40);
  Put(Path("r"), content);
  TCachedCZoFileReader reader(10);
  ASSERT_OK(reader.Open(Path("r").c_str(), "r"));
  void* data = nullptr;
  unsigned int got = 99;
  const CZoError error = reader.ReadNoCopy(&data, 11, &got);
  ASSERT_TRUE(error.IsError());
  // Code 7 refuses a zero-copy read longer than the buffer of 10. The output pointer stays null
  // and the position does not move.
  EXPECT_EQ(Code(error), 7);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Buffer [10] is too smal for reading [11] bytes from [" + Path("r") + "]");
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(reader.Position(), 0);

  // The copying read takes the same length straight from the file.
  char buffer[11];
  ASSERT_OK(reader.Read(buffer, 11, &got));
  EXPECT_EQ(got, 11u);
  EXPECT_EQ(std::string(buffer, 11), content.substr(0, 11));

  // This zero-copy read returns bytes 11 to 20, right after the 11 bytes the copying read took.
  ASSERT_OK(reader.ReadNoCopy(&data, 10, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(static_cast<char*>(data), 10), content.substr(11, 10));
}

TEST_F(CachedZoFileTest, OpenFailuresLeaveTheReaderClosed) {
  TCachedCZoFileReader reader(10);
  CZoError error = reader.Open(Path("missing").c_str(), CZoFile::kReadOnly, 0);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(Code(error), ENOENT);
  // The error names the failing method in its text, as well as carrying ENOENT.
  EXPECT_NE(error.AsString().find("TCachedCZoFileReader::Open"), std::string::npos);
  EXPECT_FALSE(reader.IsValid());

  // A size failure after the open closes the file again.
  Put(Path("r"), "abc");
  // Open runs its own fstat first; the second stat is the size query, and when it fails Open must
  // close the file it had opened.
  ZoFileFaults::Add(FailRule(ZoFileFaults::Op::kStat, "*/r", 2));  // the open's own fstat passes
  error = reader.Open(Path("r").c_str(), "r");
  EXPECT_EQ(Code(error), EIO);
  EXPECT_FALSE(reader.IsValid());

  // Re-opening keeps working, and nothing of an earlier file survives Close.
  ZoFileFaults::Clear();
  Put(Path("s"), "0123456789");
  ASSERT_OK(reader.Open(Path("s").c_str(), "r"));
  char buffer[4];
  unsigned int got = 0;
  ASSERT_OK(reader.Read(buffer, 2, &got));
  ASSERT_OK(reader.Close());
  // After Close, reads fail. Reopening another file then gives that file's bytes from its start.
  EXPECT_TRUE(reader.Read(buffer, 1, &got).IsError());
  ASSERT_OK(reader.Open(Path("r").c_str(), "r"));
  ASSERT_OK(reader.Read(buffer, 4, &got));
  EXPECT_EQ(std::string(buffer, got), "abc");
}

// A refill that fails is an error (never an early end) and leaves the
// position; the next read tries again and gets the right bytes.
TEST_F(CachedZoFileTest, FailedRefillIsReportedAndRetried) {
  using ZoFileFaults::Op;
  const std::string content = Pattern(100);
  Put(Path("r"), content);
  struct Case {
    const char* name;
    bool noCopy;
    bool partialFirst;  // one byte arrives before the failure
  };
  const Case cases[] = {{"copying read", false, false},
                        {"no-copy read", true, false},
                        {"copying read after one byte", false, true},
                        {"no-copy read after one byte", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoFileFaults::Clear();
    TCachedCZoFileReader reader(10);
    ASSERT_OK(reader.Open(Path("r").c_str(), "r"));
    char buffer[16];
    unsigned int got = 0;
    // Reading 8 through a buffer of 10 leaves 2 bytes buffered, so the next read of 6 needs a
    // refill, which the rule makes fail.
    ASSERT_OK(reader.Read(buffer, 8, &got));  // first refill
    if (c.partialFirst) {
      ZoFileFaults::Add(FailRule(Op::kRead, "*/r", 1, true));
      ZoFileFaults::Add(FailRule(Op::kRead, "*/r", 2));
    } else {
      ZoFileFaults::Add(FailRule(Op::kRead, "*/r", 1));
    }
    got = 99;
    void* data = nullptr;
    const CZoError error =
        c.noCopy ? reader.ReadNoCopy(&data, 6, &got) : reader.Read(buffer, 6, &got);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(Code(error), EIO);
    // Even the two buffered bytes are not handed out: got is 0, the position stays 8 and the end
    // flag stays clear, so the failure cannot pass for a short file.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader.Position(), 8);
    bool end = true;
    ASSERT_OK(reader.IsEOF(end));
    EXPECT_FALSE(end);

    // The retry, without faults, returns bytes 8 to 13 and the next read returns 14 to 23, so the
    // failed refill lost no bytes and doubled none.
    ASSERT_OK(c.noCopy ? reader.ReadNoCopy(&data, 6, &got) : reader.Read(buffer, 6, &got));
    ASSERT_EQ(got, 6u);
    const char* bytes = c.noCopy ? static_cast<const char*>(data) : buffer;
    EXPECT_EQ(std::string(bytes, 6), content.substr(8, 6));
    ASSERT_OK(reader.Read(buffer, 10, &got));
    EXPECT_EQ(std::string(buffer, got), content.substr(14, 10));
  }
}

// A read longer than the buffer first hands out what is buffered; a failed
// one leaves the position where it was.
TEST_F(CachedZoFileTest, LargeReadKeepsBufferedBytes) {
  const std::string content = Pattern(100);
  Put(Path("r"), content);
  TCachedCZoFileReader reader(10);
  ASSERT_OK(reader.Open(Path("r").c_str(), "r"));
  char buffer[40];
  unsigned int got = 0;
  ASSERT_OK(reader.Read(buffer, 3, &got));  // 7 bytes stay buffered
  // The 7 buffered bytes come first, then 8 more from the file, giving bytes 3 to 17 and position
  // 18.
  ASSERT_OK(reader.Read(buffer, 15, &got));
  ASSERT_EQ(got, 15u);
  EXPECT_EQ(std::string(buffer, 15), content.substr(3, 15));
  EXPECT_EQ(reader.Position(), 18);

  ASSERT_OK(reader.Read(buffer, 2, &got));
  ZoFileFaults::Add(FailRule(ZoFileFaults::Op::kRead, "*/r", 1));
  // A read of 30 exceeds the buffer; its failure leaves the position at 20, and the retry starts
  // there.
  EXPECT_EQ(Code(reader.Read(buffer, 30, &got)), EIO);
  EXPECT_EQ(reader.Position(), 20);
  ASSERT_OK(reader.Read(buffer, 30, &got));
  EXPECT_EQ(std::string(buffer, got), content.substr(20, 30));
}

TEST_F(CachedZoFileTest, RelativeSeekMovesFromTheReadersPosition) {
  const std::string content = Pattern(100);
  Put(Path("r"), content);
  TCachedCZoFileReader reader(10);
  ASSERT_OK(reader.Open(Path("r").c_str(), "r"));
  char buffer[4];
  unsigned int got = 0;
  ASSERT_OK(reader.Read(buffer, 3, &got));
  CZoFile::offset result = 0;
  // The reader stands at 3, while the file object is already past the refill. kFromCurrent counts
  // from the reader, so +2 lands on 5.
  ASSERT_OK(reader.Seek(2, CZoFile::kFromCurrent, &result));
  EXPECT_EQ(result, 5);
  ASSERT_OK(reader.Read(buffer, 1, &got));
  EXPECT_EQ(buffer[0], content[5]);
  // Reading byte 5 moved the position to 6, so -6 reaches 0.
  ASSERT_OK(reader.Seek(-6, CZoFile::kFromCurrent));
  ASSERT_OK(reader.Read(buffer, 1, &got));
  EXPECT_EQ(buffer[0], content[0]);
  // Before the start: refused, nothing moves.
  EXPECT_EQ(Code(reader.Seek(-2, CZoFile::kFromCurrent)), EINVAL);
  EXPECT_EQ(reader.Position(), 1);
  ASSERT_OK(reader.Seek(-1, CZoFile::kFromEnd, &result));
  EXPECT_EQ(result, 99);
  // Position 99 leaves one byte, so a read of 4 gets 1.
  ASSERT_OK(reader.Read(buffer, 4, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], content[99]);
}

TEST_F(CachedZoFileTest, StrictReadLeavesThePositionWhenShort) {
  Put(Path("r"), "0123456789abc");
  TCachedCZoFileReader reader(4);
  ASSERT_OK(reader.Open(Path("r").c_str(), "r"));
  char buffer[16];
  // The two-argument Read is strict: it succeeds only when it delivers every byte asked for.
  ASSERT_OK(reader.Read(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "012");
  ASSERT_OK(reader.ReadExact(buffer, 8));
  EXPECT_EQ(std::string(buffer, 8), "3456789a");
  // Only "bc" is left at position 11, so a strict read of 3 fails with ENODATA and keeps the
  // position. That lets the two bytes be read afterwards.
  EXPECT_EQ(Code(reader.Read(buffer, 3)), ENODATA);
  EXPECT_EQ(reader.Position(), 11);
  ASSERT_OK(reader.Read(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "bc");
}

// The reader against a plain string over random reads, zero-copy reads,
// seeks and tells with lengths around the buffer size.
class ReaderModel {
 public:
  // The model is a position over a string. It keeps references, so the content and the generator
  // must outlive it.
  ReaderModel(const std::string& content, unsigned int bufSize, std::mt19937& random)
      : m_content(content), m_bufSize(bufSize), m_random(random) {}

  int64_t size() const { return static_cast<int64_t>(m_content.size()); }
  int64_t position() const { return m_pos; }
  void Reset() { m_pos = 0; }

  // A length near the interesting boundaries.
  unsigned int Length(unsigned int limit) {
    // Lengths cluster at 0 to 3, at the buffer size plus or minus 2, anywhere up to `limit`, and
    // at the bytes left plus or minus 1, each clamped at 0. These are the lengths where refills
    // and the end meet.
    switch (m_random() % 4) {
      case 0:
        return m_random() % 4;
      case 1:
        return static_cast<unsigned int>(std::max<int64_t>(
            0, static_cast<int64_t>(m_bufSize) + static_cast<int64_t>(m_random() % 5) - 2));
      case 2:
        return m_random() % (limit + 1);
      default:
        return static_cast<unsigned int>(
            std::max<int64_t>(0, size() - m_pos + static_cast<int64_t>(m_random() % 3) - 1));
    }
  }

  // The bytes a counted read of `length` gets, and the move.
  std::string Take(unsigned int length) {
    // A position past the end, which a seek can reach, leaves 0 bytes and does not move.
    const int64_t left = std::max<int64_t>(0, size() - m_pos);
    const int64_t count = std::min<int64_t>(length, left);
    std::string bytes = count > 0 ? m_content.substr(static_cast<size_t>(m_pos), count) : "";
    m_pos += count;
    return bytes;
  }

  bool CanTake(unsigned int length) const {
    // True when `length` bytes remain; a zero length is always true.
    return length == 0 || size() - m_pos >= static_cast<int64_t>(length);
  }

  // The target of a seek, or -1 when it leaves the file.
  int64_t Target(int64_t offset, int origin) const {
    // Origins 0, 1 and 2 count from the start, the current position and the end. A target past the
    // end is kept; one before the start gives -1.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m_pos : size();
    const int64_t target = base + offset;
    return target < 0 ? -1 : target;
  }
  void MoveTo(int64_t target) { m_pos = target; }

 private:
  const std::string& m_content;
  unsigned int m_bufSize;
  std::mt19937& m_random;
  int64_t m_pos = 0;
};

// Runs `steps` random operations; with `faults`, reads of the file fail or
// come one byte at a time now and then: an operation may then fail, but it
// must leave the position, and every success must give the model's bytes.
void RunReaderModel(const std::string& path, uint32_t seed, bool faults, int steps) {
  std::mt19937 random(seed);
  static const unsigned int kSizes[] = {1, 2, 7, 16, 64};
  // Buffer sizes run from 1 to 64, and the file holds up to 5 * bufSize + 2 bytes, possibly none,
  // so reads cross refills and the end often.
  const unsigned int bufSize = kSizes[random() % 5];
  const std::string content = Pattern(random() % (5 * bufSize + 3), seed);
  Put(path, content);
  SCOPED_TRACE("buffer " + std::to_string(bufSize) + ", file " + std::to_string(content.size()));

  TCachedCZoFileReader reader(bufSize);
  ASSERT_OK(reader.Open(path.c_str(), "r"));
  ReaderModel model(content, bufSize, random);
  // Large enough for the longest length drawn: at most the bytes left + 1, or bufSize + 2, or 3 *
  // bufSize.
  std::string buffer(content.size() + 3 * bufSize + 8, '\0');
  for (int step = 0; step < steps; ++step) {
    // About one step in six replaces the rule: the first or second following read fails, and in a
    // third of cases it fails after part of the read.
    if (faults && random() % 6 == 0) {
      ZoFileFaults::Clear();
      ZoFileFaults::Add(
          FailRule(ZoFileFaults::Op::kRead, "*", 1 + random() % 2, random() % 3 == 0));
    }
    const int64_t before = model.position();
    const unsigned int op = random() % 7;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " at " +
                 std::to_string(before));
    CZoError error;
    switch (op) {
      case 0:
      case 1: {  // counted read
        const unsigned int length = model.Length(3 * bufSize);
        // 12345 shows whether the reader writes got at all.
        unsigned int got = 12345;
        error = reader.Read(&buffer[0], length, &got);
        if (!error.IsError()) {
          const std::string expected = model.Take(length);
          ASSERT_EQ(got, expected.size()) << "length " << length;
          ASSERT_EQ(buffer.substr(0, got), expected);
        }
        break;
      }
      case 2: {  // strict read
        const unsigned int length = model.Length(3 * bufSize);
        error = reader.Read(&buffer[0], length);
        if (!model.CanTake(length)) {
          ASSERT_TRUE(error.IsError());
          // A strict read that cannot be served must fail. ENODATA is the planned refusal and is
          // cleared, while an injected EIO falls through to the common check below.
          if (Code(error) == ENODATA) error = CZoError();  // the expected refusal
        } else if (!error.IsError()) {
          ASSERT_EQ(buffer.substr(0, length), model.Take(length));
        }
        break;
      }
      case 3:
      case 4: {  // zero-copy read
        const unsigned int length = model.Length(bufSize + 2);
        void* data = nullptr;
        unsigned int got = 12345;
        error = reader.ReadNoCopy(&data, length, &got);
        // Over-long zero-copy reads fail with 7 even while a read fault is pending.
        if (length > bufSize) {
          ASSERT_EQ(Code(error), 7);
          error = CZoError();
        } else if (!error.IsError()) {
          const std::string expected = model.Take(length);
          ASSERT_EQ(got, expected.size()) << "length " << length;
          if (got > 0) {
            ASSERT_EQ(std::string(static_cast<char*>(data), got), expected);
          }
        }
        break;
      }
      case 5: {  // seek
        const int origin = static_cast<int>(random() % 3);
        // Offsets run from -(size + 3) to size + 3, so seeks land before the start, inside the
        // file and past its end.
        const int64_t offset = static_cast<int64_t>(random() % (2 * content.size() + 7)) -
                               static_cast<int64_t>(content.size()) - 3;
        const int64_t target = model.Target(offset, origin);
        CZoFile::offset result = -7;
        error = reader.Seek(offset, origin, &result);
        if (target < 0) {
          ASSERT_EQ(Code(error), EINVAL);
          error = CZoError();
        } else {
          // A seek must succeed even while read faults are set.
          ASSERT_OK(error);
          ASSERT_EQ(result, target);
          model.MoveTo(target);
        }
        break;
      }
      default: {  // reopen now and then
        // Faults are cleared before reopening so that Open itself cannot fail, and the model
        // restarts at 0.
        if (random() % 4 == 0) {
          ASSERT_OK(reader.Close());
          ZoFileFaults::Clear();
          ASSERT_OK(reader.Open(path.c_str(), "r"));
          model.Reset();
        }
        break;
      }
    }
    // The model moves only on success, so the Tell comparison below checks that a failed operation
    // left the reader where it was. The only failure allowed is an injected EIO.
    if (error.IsError()) {
      ASSERT_TRUE(faults) << error.AsString();
      ASSERT_EQ(Code(error), EIO) << error.AsString();
      ASSERT_EQ(model.position(), before);
    }
    long position = -1;
    ASSERT_OK(reader.Tell(position));
    ASSERT_EQ(position, model.position());
    bool end = false;
    ASSERT_OK(reader.IsEOF(end));
    // The end flag may be set only at or past the end of the file; a clear flag is allowed
    // anywhere.
    if (end) {
      ASSERT_GE(model.position(), model.size());
    }
  }
  ZoFileFaults::Clear();
}

TEST_F(CachedZoFileTest, ReaderMatchesModel) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunReaderModel(Path("model"), seed, false, 600);
    // An ASSERT failure inside RunReaderModel only leaves the helper, so the loop stops here at
    // the first seed that failed.
    if (HasFatalFailure()) return;
  }
}

TEST_F(CachedZoFileTest, ReaderMatchesModelUnderReadFaults) {
  for (uint32_t seed = 100; seed <= 140; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The same run with read faults, over seeds of its own.
    RunReaderModel(Path("model"), seed, true, 600);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
