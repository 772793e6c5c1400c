/*
 * Tests ActionLogValidator's checks of action log files against logs made by ActionLogWriter and
 * against hand-built or byte-damaged ones. Each test writes bytes under the fixture's root through
 * Put. It then runs deepLogFileValidation, verifyWrittenLog or isValid and matches the returned
 * error's number and message fragments. The tests rely on this layout: a 40-byte preamble whose
 * bytes 32 to 40 hold the footer offset big-endian, then framed records. A closed log's footer
 * carries a CRC-64 of the bytes from 40 up to it. A validator is reused across files only where a
 * test checks state it keeps between calls, namely the expected backup type and foundDamage.
 */
#include "actionlog/ActionLogValidator.h"

#include <gtest/gtest.h>

#include "actionlog/ActionLogWriter.h"
#include "platform/base/CZoCRC.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using namespace altest;
using I2::ActionLogValidator;

class ActionLogValidatorTest : public idxtest::PlatformTest {
 protected:
  // Builds the path under the fixture's root and writes `bytes` there; the table tests pass one
  // name for every case, so each case's bytes take that path in turn.
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = root() + "/" + name;
    WriteBytes(path, bytes);
    return path;
  }
  // A closed log as the writer makes it: header, batches of 129, footer.
  std::string WriterLog(const std::string& dir, int commands) {
    // The writer is handed `dir` to write into, so the directory is created first.
    EXPECT_OK(CZoDirectory::Create(dir.c_str(), true));
    I2::ActionLogWriter writer;
    Indexing::LogHeader header = MakeHeader();
    EXPECT_OK(writer.Initialize(100000, dir, "", "", header));
    for (int i = 0; i < commands; ++i) {
      Indexing::IdxCommand cmd = MakeCommand(i);
      bool full = false;
      // `full` receives the writer's report for each command and is not looked at here.
      EXPECT_OK(writer.LogCommand(cmd, full, true));
    }
    bool closed = false;
    // Only after CloseLog reports closed does the file carry a footer and a recorded offset, which
    // the tests below read back; the returned name assumes the writer's first file in `dir`.
    EXPECT_OK(writer.CloseLog(closed));
    EXPECT_TRUE(closed);
    return dir + "/00000001.al";
  }
};

// Error number of a CZoError; the tests compare it with 22, 61, 150 and 2.
int Code(const CZoError& error) { return FXErrorUtil::GetErrNo(error); }

// With no `fragment` the check passes; otherwise it fails with EINVAL and a
// message holding `fragment`.
void ExpectVerdict(const CZoError& error, const char* fragment) {
  // A null fragment means the case must pass, so nothing about the message is checked.
  if (fragment == nullptr) {
    EXPECT_OK(error);
    return;
  }
  // This ASSERT ends only this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE so the calling
  // test stops too.
  ASSERT_TRUE(error.IsError());
  // 22 is the EINVAL number the comment above names.
  EXPECT_EQ(Code(error), 22);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find(fragment), std::string::npos)
      << FXErrorUtil::GetMessage(error);
}

// A 300-command writer log must pass both the deep walk and isValid; afterwards the validator
// expects backup type 1, the type it kept from this log.
TEST_F(ActionLogValidatorTest, WriterLogPassesEveryCheck) {
  std::string path = WriterLog(root() + "/c", 300);
  ActionLogValidator validator;
  EXPECT_OK(validator.deepLogFileValidation(path));
  bool valid = false;
  EXPECT_OK(validator.isValid(path, valid));
  EXPECT_TRUE(valid);
  EXPECT_EQ(validator.getExpectedBackupType(), 1);
}

// Reads the footer offset the preamble records, big-endian at bytes 32 to 40; an unpatched log
// yields 0 here.
uint64_t FooterAt(const std::string& log) {
  return ZoBytes::GetBig64(reinterpret_cast<const unsigned char*>(log.data()) + 32);
}

// The CRC-64 a footer carries: that of the bytes from 40 to the footer.
uint64_t BodyCrc(const std::string& log) {
  // Reset comes before the single update so the sum starts from its initial state; the length is
  // the footer offset minus 40, e.g. a footer at 1040 covers 1000 bytes, so the offset must be
  // above 40.
  CZoCRC64 crc;
  crc.Reset();
  crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(log.data()) + 40,
                  static_cast<unsigned>(FooterAt(log) - 40));
  return crc.GetCRC64();
}

// Each damage of a closed log that the writer could never have produced is
// refused by the deep check, and by the writer's read-back check given what
// the writer wrote.
TEST_F(ActionLogValidatorTest, DeepCheckRefusesDamagedClosedLogs) {
  // footerAt and writtenCrc are taken once from the intact log and passed unchanged to every
  // read-back call, so each damaged file is held to what the writer wrote, not to itself.
  const std::string good = ReadBytes(WriterLog(root() + "/c", 300));
  const uint64_t footerAt = FooterAt(good);
  ASSERT_GT(footerAt, 40u);
  const uint64_t writtenCrc = BodyCrc(good);
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 3);
  Indexing::LogFooter strayFooter;
  struct Case {
    const char* name;
    std::string bytes;
    const char* fragment;
    const char* readBackFragment;
  };
  // Copy of the intact log whose recorded footer offset alone is replaced, big-endian, by
  // `offset`; the records stay as written.
  auto patchOffset = [&](uint64_t offset) {
    std::string bytes = good;
    unsigned char raw[8];
    ZoBytes::PutBig64(raw, offset);
    bytes.replace(32, 8, reinterpret_cast<char*>(raw), 8);
    return bytes;
  };
  std::string flipped = good;
  // For a 300-command log, half the footer offset lands inside the batch records, away from the
  // preamble and footer.
  flipped[footerAt / 2] ^= 0x20;  // inside a batch
  std::string wrongMagic = good;
  // Byte 3 is inside the preamble's leading magic, so the header/footer check fails.
  wrongMagic[3] ^= 1;
  std::string brokenFrame = good;  // the marker of the first batch
  // The first batch starts at 40 plus the header's frame size; its byte 1 is in the frame marker,
  // so the walk breaks at element 2, the header being element 1.
  brokenFrame[40 + Frame(header).size() + 1] ^= 0x40;
  // Closed logs whose record order breaks the rules: a footer between two batches, and batches
  // with no header ahead of them.
  const std::string middleFooter = CraftLog({&header, &batch, &strayFooter, &batch}, true);
  const std::string noHeader = CraftLog({&batch, &batch}, true);
  // A whole batch frame appended past the footer while the recorded offset still points at the
  // real footer.
  std::string afterFooter = good + Frame(batch);
  // Each case carries two expected fragments because the deep check trusts the file's own
  // preamble, while the read-back check starts from the offset and CRC the writer reported.
  const Case cases[] = {
      {"torn last record", good.substr(0, good.size() - 3), "failed deep validation",
       "no footer at the recorded offset"},
      {"offset past the end", patchOffset(good.size() + 100), "outside the records",
       "footer offset"},
      {"offset inside the preamble", patchOffset(12), "outside the records", "footer offset"},
      {"offset inside a record", patchOffset(footerAt - 5), "footer", "footer offset"},
      {"wrong magic", wrongMagic, "header/footer validation failed with error",
       "header/footer validation failed with error"},
      {"footer in the middle", middleFooter, "away from the recorded offset",
       "failed deep validation"},
      {"no header first", noHeader, "not being a log header", "failed deep validation"},
      {"flipped byte in a batch", flipped, "failed deep validation", "failed deep validation"},
      {"broken frame marker", brokenFrame, "after element number [2]",
       "broken record frame at element number [2]"},
      {"record after the footer", afterFooter, "after the footer", "after the footer"},
  };
  // Both checks must also name the file's path in their message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Put("damaged.al", c.bytes);
    ActionLogValidator validator;
    CZoError error = validator.deepLogFileValidation(path);
    ASSERT_NO_FATAL_FAILURE(ExpectVerdict(error, c.fragment));
    EXPECT_NE(FXErrorUtil::GetMessage(error).find(path), std::string::npos);
    ActionLogValidator readBack;
    error = readBack.verifyWrittenLog(path, footerAt, writtenCrc);
    ASSERT_NO_FATAL_FAILURE(ExpectVerdict(error, c.readBackFragment));
    EXPECT_NE(FXErrorUtil::GetMessage(error).find(path), std::string::npos);
  }
}

// The read-back check holds the file to what the writer wrote, and to the
// writer's shape even where the file agrees with itself.
TEST_F(ActionLogValidatorTest, ReadBackCheckTable) {
  std::string good = ReadBytes(WriterLog(root() + "/c", 300));
  Indexing::LogHeader header = MakeHeader();
  Indexing::LogHeader bare;
  Indexing::IdxCommandList batch = MakeBatch(0, 3);
  Indexing::LogFooter strayFooter;
  Indexing::StreamInfo foreign = MakeStreamInfo("s9");
  // The recorded offset 6 bytes into the second batch's frame head.
  std::string headCut = CraftLog({&header, &batch, &batch}, true);
  // Preamble rewrites all 40 preamble bytes; the case passes the file's own cut offset and CRC, so
  // the walk fails on element 3's frame head cut short, not on a mismatch with what was written.
  headCut.replace(0, 40, Preamble(40 + Frame(header).size() + Frame(batch).size() + 6));
  struct Case {
    const char* name;
    std::string bytes;
    int64_t crcDelta;      // added to the file's own CRC as the one written
    int64_t offsetDelta;   // added to the file's own footer offset
    const char* fragment;  // null: passes
  };
  // crcDelta and offsetDelta move the written values away from the file's own; with both zero only
  // the shape rules can fail, so a header-only log passes and a stray footer or StreamInfo is
  // reported as not being a command list.
  const Case cases[] = {
      {"the writer's log", good, 0, 0, nullptr},
      {"another CRC written", good, 1, 0, "CRC"},
      {"another footer offset written", good, 0, -8, "footer offset"},
      {"no header first", CraftLog({&batch, &batch}, true), 0, 0, "not being a log header"},
      {"header without stream info", CraftLog({&bare, &batch}, true), 0, 0,
       "missing stream info in log after element number [1]"},
      {"footer in the middle", CraftLog({&header, &batch, &strayFooter, &batch}, true), 0, 0,
       "element number [3] not being a command list"},
      {"a record of another kind", CraftLog({&header, &foreign, &batch}, true), 0, 0,
       "element number [2] not being a command list"},
      {"header only", CraftLog({&header}, true), 0, 0, nullptr},
      {"a frame head cut by the footer offset", headCut, 0, 0,
       "broken record frame at element number [3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Put("log.al", c.bytes);
    ActionLogValidator validator;
    // The file's own footer offset and CRC stand in as the written ones, each shifted by its
    // delta; offsetDelta -8 names a place 8 bytes before the real footer.
    CZoError error = validator.verifyWrittenLog(path, FooterAt(c.bytes) + c.offsetDelta,
                                                BodyCrc(c.bytes) + c.crcDelta);
    ASSERT_NO_FATAL_FAILURE(ExpectVerdict(error, c.fragment));
  }
}

// The read-back check reads a log in pieces; a frame head split between two
// reads is still read whole and held to the rules.
TEST_F(ActionLogValidatorTest, ReadBackFollowsFrameHeadsSplitBetweenReads) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 3);
  // A first batch sized so that the second one starts 5 bytes before the end
  // of the first read: its marker lies in one read, its length across both,
  // its record tag in the next.
  const uint64_t split = 40 + ActionLogValidator::kReadBackBytes - 5;
  Indexing::IdxCommandList pad;
  size_t pathBytes = 0;
  // Sizes the pad batch by lengthening one command's path: each pass adds the remaining gap to the
  // path length and measures again, since the encoded frame need not grow byte for byte with the
  // path; e.g. a gap of 500 lengthens the path by 500.
  for (int i = 0; i < 4; ++i) {
    pad = Indexing::IdxCommandList();
    Indexing::IdxCommand cmd = MakeCommand(100);
    cmd.item().fsItem().setPath(std::string(pathBytes, 'p'));
    pad.mutableCommands().append(cmd);
    const uint64_t at = 40 + Frame(header).size() + Frame(pad).size();
    if (at == split) break;
    pathBytes += split - at;
  }
  const std::string good = CraftLog({&header, &pad, &batch, &batch}, true);
  // Confirms the sizing landed: the first 4 bytes at split must be the start of a batch frame.
  ASSERT_EQ(good.substr(split, 4), Frame(batch).substr(0, 4));
  struct Case {
    const char* name;
    uint64_t flipAt;  // 0: the log as crafted
    const char* fragment;
  };
  // The first read ends at split + 5, so split + 1 falls in the marker before the boundary, split
  // + 7 in the length after it, and split + 9 in the record tag behind the 8-byte frame head; the
  // first batch is element 3, after header and pad.
  const Case cases[] = {
      {"intact", 0, nullptr},
      {"marker", split + 1, "broken record frame at element number [3]"},
      {"length across the two reads", split + 7, "broken record frame at element number [3]"},
      {"record tag", split + 9, "element number [3] not being a command list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // Flipping bit 0x40 damages one byte; case 0 keeps the log whole.
    if (c.flipAt != 0) bytes[c.flipAt] ^= 0x40;
    std::string path = Put("split.al", bytes);
    ActionLogValidator validator;
    // The CRC and offset are recomputed from the damaged bytes, so any error comes from reading
    // the frames rather than from a CRC mismatch.
    CZoError error = validator.verifyWrittenLog(path, FooterAt(bytes), BodyCrc(bytes));
    if (c.fragment == nullptr) {
      EXPECT_OK(error);
      continue;
    }
    // Only the fragment is matched here, not the error number.
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(FXErrorUtil::GetMessage(error).find(c.fragment), std::string::npos)
        << FXErrorUtil::GetMessage(error);
  }
}

TEST_F(ActionLogValidatorTest, FlippedCrcOfFooterIsRefused) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 3);
  std::string bytes = CraftLog({&header, &batch}, true);
  std::string path = Put("crc.al", bytes);
  ActionLogValidator validator;
  // The crafted closed log passes first, so the later failure is due to the replaced footer alone.
  EXPECT_OK(validator.deepLogFileValidation(path));
  // The same records with another footer CRC.
  const uint64_t footerAt =
      ZoBytes::GetBig64(reinterpret_cast<const unsigned char*>(bytes.data()) + 32);
  Indexing::LogFooter footer;
  footer.setCrc(12345);
  // Bytes before the footer stay and a footer with CRC 12345 takes its place at the same offset,
  // so the preamble still points at it.
  path = Put("crc.al", bytes.substr(0, footerAt) + Frame(footer));
  CZoError error = validator.deepLogFileValidation(path);
  ASSERT_TRUE(error.IsError());
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("CRC"), std::string::npos);
}

TEST_F(ActionLogValidatorTest, EmptyFileIsCode61) {
  std::string path = Put("empty.al", "");
  ActionLogValidator validator;
  // A zero-length file fails with number 61 and a message saying it is empty.
  CZoError error = validator.deepLogFileValidation(path);
  EXPECT_EQ(Code(error), 61);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "File [" + path + "] is empty");
}

TEST_F(ActionLogValidatorTest, OpenLogPassesDeepCheckAndFailsIsValid) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 2);
  // CraftLog with false leaves the log open, without a footer or recorded offset.
  std::string path = Put("open.al", CraftLog({&header, &batch}, false));
  ActionLogValidator validator;
  EXPECT_OK(validator.deepLogFileValidation(path));
  bool valid = true;
  // isValid needs a footer, so it sets valid false and reports 22 even though the deep walk
  // passed.
  CZoError error = validator.isValid(path, valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(Code(error), 22);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("Failed to Read Log Footer of Log file [" + path),
            std::string::npos);
}

// The looser walk of open logs, as the format has always allowed it.
TEST_F(ActionLogValidatorTest, OpenLogWalkTable) {
  Indexing::LogHeader h0 = MakeHeader(0);
  Indexing::LogHeader h5 = MakeHeader(5);
  Indexing::LogHeader h6 = MakeHeader(6);
  Indexing::LogHeader noInfo;
  Indexing::IdxCommandList batch = MakeBatch(0, 2);
  Indexing::LogFooter footer;
  Indexing::ExtraLogRecord1 extra1;
  Indexing::ExtraLogRecord2 extra2;
  struct Case {
    const char* name;
    std::vector<const CNMessageBase*> records;
    std::string message;  // "" = passes; "%s" stands for the path
  };
  // The open walk lets through a missing header, a footer between records and extra record kinds;
  // two headers pass with types 0 then 6 but fail with 5 then 6, the second header being element
  // 3.
  const Case cases[] = {
      {"no header", {&batch, &batch}, ""},
      {"footer in the middle", {&h5, &footer, &batch}, ""},
      {"extra records", {&h5, &extra1, &batch, &extra2}, ""},
      {"types 0 then 6", {&h0, &batch, &h6}, ""},
      {"types 5 then 6",
       {&h5, &batch, &h6},
       "Log file=[%s] Action log failed deep validation due to backuptype [6] mismatch after "
       "element number [3], expected type was [5]"},
      {"header without stream info",
       {&batch, &noInfo},
       "Log file=[%s] Action log failed deep validation due to missing stream info in log after "
       "element number [2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Put("walk.al", CraftLog(c.records, false));
    ActionLogValidator validator;
    CZoError error = validator.deepLogFileValidation(path);
    if (c.message.empty()) {
      EXPECT_OK(error);
    } else {
      EXPECT_EQ(Code(error), 22);
      std::string expected = c.message;
      // The %s is replaced by the file's path before the exact comparison.
      expected.replace(expected.find("%s"), 2, path);
      EXPECT_EQ(FXErrorUtil::GetMessage(error), expected);
    }
  }
}

TEST_F(ActionLogValidatorTest, TornLastRecordNamesItsElement) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 2);
  std::string bytes = CraftLog({&header, &batch, &batch}, false);
  // Cutting 4 bytes leaves the third record, the second batch, incomplete, so the message names
  // element 3.
  std::string path = Put("torn.al", bytes.substr(0, bytes.size() - 4));
  ActionLogValidator validator;
  CZoError error = validator.deepLogFileValidation(path);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Log file=[" + path + "] Action log failed deep validation after element number [3]");
}

// A fresh validator accepts the type-6 log alone, but one that has just read the type-5 log still
// expects type 5 and refuses it.
TEST_F(ActionLogValidatorTest, BackupTypeHoldsAcrossFilesOfOneValidator) {
  Indexing::LogHeader h5 = MakeHeader(5);
  Indexing::LogHeader h6 = MakeHeader(6);
  std::string first = Put("a.al", CraftLog({&h5}, true));
  std::string second = Put("b.al", CraftLog({&h6}, true));
  ActionLogValidator fresh;
  EXPECT_OK(fresh.deepLogFileValidation(second));
  ActionLogValidator validator;
  EXPECT_OK(validator.deepLogFileValidation(first));
  CZoError error = validator.deepLogFileValidation(second);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("backuptype [6] mismatch"), std::string::npos);
}

TEST_F(ActionLogValidatorTest, LiveLogsHaveNoPreamble) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 2);
  std::string body = Frame(header) + Frame(batch);
  // Under a JxIdxLiveLogs directory the file is read from its first byte with no preamble; the
  // same bytes elsewhere are taken as a preamble and fail the header check, code 150 quoted inside
  // a message of number 22.
  ASSERT_OK(CZoDirectory::Create((root() + "/x/JxIdxLiveLogs/s").c_str(), true));
  std::string live = Put("x/JxIdxLiveLogs/s/00000001.al", body);
  std::string elsewhere = Put("elsewhere.al", body);
  ActionLogValidator validator;
  EXPECT_OK(validator.deepLogFileValidation(live));
  CZoError error = validator.deepLogFileValidation(elsewhere);
  EXPECT_EQ(Code(error), 22);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("header/footer validation failed with error"),
            std::string::npos);
  EXPECT_NE(
      FXErrorUtil::GetMessage(error).find("[code 150] Log Files is not valid. Header is corrupted"),
      std::string::npos)
      << FXErrorUtil::GetMessage(error);
}

TEST_F(ActionLogValidatorTest, UnknownRecordIsLoggedAndSkipped) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::StreamInfo stray = MakeStreamInfo("s1");
  // A StreamInfo record after the header does not fail the deep check: the log passes and exactly
  // one log line names the type and path.
  std::string path = Put("unknown.al", CraftLog({&header, &stray}, true));
  ActionLogValidator validator;
  EXPECT_OK(validator.deepLogFileValidation(path));
  EXPECT_EQ(
      m_log->Count("Unexpected element type [Indexing::StreamInfo] skipped in Log [" + path + "]"),
      1u);
}

TEST_F(ActionLogValidatorTest, IsValidTable) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 2);
  std::string closed = CraftLog({&header, &batch}, true);
  std::string badMagic = closed;
  badMagic[0] = 'X';
  // A closed log whose offset points at the header.
  std::string atHeader = closed;
  // Offset 40 points at the header, the first record, so isValid finds no footer there.
  unsigned char raw[8];
  ZoBytes::PutBig64(raw, 40);
  atHeader.replace(32, 8, reinterpret_cast<char*>(raw), 8);
  struct Case {
    const char* name;
    std::string bytes;
    int code;
    std::string message;
  };
  // Code 0 must come with valid true and any other code with valid false; an empty message skips
  // the message check, as for the 20-byte file, shorter than the preamble.
  const Case cases[] = {
      {"closed", closed, 0, ""},
      {"bad magic", badMagic, 150, "Log Files is not valid. Header is corrupted"},
      {"offset at the header", atHeader, 22, "Footer missing in Log file [%s]."},
      {"short file", closed.substr(0, 20), 61, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Put("v.al", c.bytes);
    ActionLogValidator validator;
    bool valid = false;
    CZoError error = validator.isValid(path, valid);
    EXPECT_EQ(Code(error), c.code);
    EXPECT_EQ(valid, c.code == 0);
    if (!c.message.empty()) {
      std::string expected = c.message;
      if (expected.find("%s") != std::string::npos) expected.replace(expected.find("%s"), 2, path);
      EXPECT_EQ(FXErrorUtil::GetMessage(error), expected);
    }
  }
}

TEST_F(ActionLogValidatorTest, IsActionLogFileRewindsOnAForeignFile) {
  // 64 bytes of 'z' are no log: isLog turns false, the error is 150, and the position is back at 0
  // so a caller can read the file from the start.
  std::string path = Put("foreign", std::string(64, 'z'));
  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), CZoFile::kReadOnly, 0));
  bool isLog = true;
  CZoError error = ActionLogValidator::IsActionLogFile(file, isLog);
  EXPECT_FALSE(isLog);
  EXPECT_EQ(Code(error), 150);
  EXPECT_EQ(file.Position(), 0);
}

// A log whose close stopped after the footer and before the offset was
// patched in (offset 0, footer last) is held to the closed-log rules.
TEST_F(ActionLogValidatorTest, FooterLastWithOffsetZeroGetsTheClosedRules) {
  Indexing::LogHeader header = MakeHeader();
  Indexing::IdxCommandList batch = MakeBatch(0, 3);
  const std::string closed = CraftLog({&header, &batch, &batch}, true);
  // The closed log's records with Preamble(0) keep the footer last while the offset stays 0.
  const std::string unpatched = Preamble(0) + closed.substr(40);
  Indexing::LogFooter wrongCrc;
  wrongCrc.setCrc(12345);
  const std::string noHeader = CraftLog({&batch, &batch}, true);
  Indexing::LogFooter stray;
  struct Case {
    const char* name;
    std::string bytes;
    const char* fragment;  // null: passes
  };
  // The wrong CRC 12345 appears as 0x3039; an open-crafted log with a footer in the middle and one
  // last is refused, while a footer only in the middle passes under the open rules.
  const Case cases[] = {
      {"whole", unpatched, nullptr},
      {"wrong CRC", Preamble(0) + closed.substr(40, FooterAt(closed) - 40) + Frame(wrongCrc),
       "CRC [0x3039] of the footer"},
      {"no header first", Preamble(0) + noHeader.substr(40), "not being a log header"},
      {"an earlier footer", CraftLog({&header, &stray, &batch, &wrongCrc}, false),
       "a footer before the last one"},
      {"footer in the middle only", CraftLog({&header, &stray, &batch}, false), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Put("unpatched.al", c.bytes);
    ActionLogValidator validator;
    CZoError error = validator.deepLogFileValidation(path);
    ASSERT_NO_FATAL_FAILURE(ExpectVerdict(error, c.fragment));
    // foundDamage must be set exactly for the refused cases.
    EXPECT_EQ(validator.foundDamage(), c.fragment != nullptr);
  }
}

// Every byte of a closed log's footer is checked: the crc field's head
// (slot, hash, ordinal, kind) as well as its value.
TEST_F(ActionLogValidatorTest, EveryByteOfTheFooterIsChecked) {
  const std::string good = ReadBytes(WriterLog(root() + "/c", 300));
  const uint64_t footerAt = FooterAt(good);
  // Footer frame: 8 frame head, 4 tag, 4 field count, then the crc field:
  // 4 slot, 4 hash, 2 ordinal, 1 kind, 8 value.
  const size_t ordinalAt = footerAt + 8 + 8 + 8;
  // The footer is the final 35 bytes, 8 + 8 + 11 + 8; this fails if the layout changes.
  ASSERT_EQ(good.size(), footerAt + 8 + 8 + 11 + 8);
  // The low bit of each footer byte is flipped in turn and both checks must fail; read-back gets
  // the intact log's CRC and offset.
  for (size_t at = footerAt; at < good.size(); ++at) {
    SCOPED_TRACE(at == ordinalAt ? "the ordinal" : std::to_string(at - footerAt));
    std::string bytes = good;
    bytes[at] ^= 0x01;
    std::string path = Put("footer.al", bytes);
    ActionLogValidator deep;
    EXPECT_TRUE(deep.deepLogFileValidation(path).IsError());
    ActionLogValidator readBack;
    EXPECT_TRUE(readBack.verifyWrittenLog(path, footerAt, BodyCrc(good)).IsError());
  }
}

// What the check could not look at is not damage; what it read and found
// wrong is.
TEST_F(ActionLogValidatorTest, FailureToLookIsNotDamage) {
  std::string path = WriterLog(root() + "/c", 300);
  std::string missing = root() + "/none.al";
  ActionLogValidator validator;
  // A missing file fails with number 2 but is not damage, since nothing was read.
  EXPECT_EQ(Code(validator.deepLogFileValidation(missing)), 2);
  EXPECT_FALSE(validator.foundDamage());
  std::string bytes = ReadBytes(path);
  // Byte 100 lies past the 40-byte preamble, in the records.
  bytes[100] ^= 0x40;
  std::string damaged = Put("damaged.al", bytes);
  EXPECT_TRUE(validator.deepLogFileValidation(damaged).IsError());
  EXPECT_TRUE(validator.foundDamage());
  // An 8-byte file is shorter than the preamble and counts as damage.
  std::string shortFile = Put("short.al", "111860f7");
  EXPECT_TRUE(validator.deepLogFileValidation(shortFile).IsError());
  EXPECT_TRUE(validator.foundDamage());
  // foundDamage follows only the latest call: the intact log clears it.
  EXPECT_OK(validator.deepLogFileValidation(path));
  EXPECT_FALSE(validator.foundDamage());
}

}  // namespace
