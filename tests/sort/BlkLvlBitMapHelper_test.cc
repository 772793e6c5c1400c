/*
 * Tests a helper that unpacks a cumulative bitmap from a 7z blob into its own temporary directory,
 * then checks an index bitmap against it: each bit set in the cumulative bitmap must also be set
 * in the index. The fixture records the temp root in SetUp so that expected directory names can be
 * built from it. `FailingBit` chains load, check and message parsing. Other tests cover refused
 * archives, the directory's lifetime, file reading and bit order.
 */
#include "sort/BlkLvlBitMapHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoFile.h"
#include "platform/settings/JXPI.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"

namespace {

using I2::Utils::BlkLvlBitMapHelper;
using idxtest::ArchiveEntry;
using idxtest::Make7z;

// lstat does not follow a symlink, so a link that points at a directory counts as not a directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class BlkLvlBitMapHelperTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    JXPI_Base info;
    m_tempRoot = info.getOrvexTempDirectory();
  }

  // Loads a cumulative bitmap delivered as a 7z archive holding "cum.bmp".
  CZoError Send(BlkLvlBitMapHelper& helper, const std::string& cumulative) {
    // The bitmap sits under a subdirectory in the archive, so the loader must find it below the
    // archive's top level.
    std::string blob = Make7z({ArchiveEntry::File("dir/cum.bmp", cumulative)});
    return helper.SendCumBmpBlob(blob, 42, "job");
  }
  CZoError Validate(BlkLvlBitMapHelper& helper, const std::string& index) {
    return helper.ValidateSFExtents("", reinterpret_cast<const unsigned char*>(index.data()),
                                    index.size());
  }
  // The bit a failed check names, or -1 for a pass.
  long FailingBit(const std::string& cumulative, const std::string& index) {
    BlkLvlBitMapHelper helper;
    const CZoError sent = Send(helper, cumulative);
    EXPECT_FALSE(sent.IsError()) << sent.AsString();
    const CZoError error = Validate(helper, index);
    // On failure the error must be code 774 in the non-Win32 space. The bit number is then parsed
    // from the message text.
    if (!error.IsError()) return -1;
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 774);
    EXPECT_FALSE(FXErrorUtil::IsWin32(error));
    const std::string message = FXErrorUtil::GetMessage(error);
    // Starts at -2 so that a message sscanf cannot parse returns neither the pass value -1 nor a
    // real bit.
    long bit = -2;
    EXPECT_EQ(
        std::sscanf(message.c_str(), "Extent bit[%ld] is set in CumBmp, but not in IndexBmp", &bit),
        1)
        << message;
    return bit;
  }

  std::string m_tempRoot;
};

TEST_F(BlkLvlBitMapHelperTest, TheFirstCumulativeBitMissingFromTheIndexFailsTheCheck) {
  struct Case {
    std::string cumulative;
    std::string index;
    long bit;
  };
  // Byte 17 is 0x0c in the cumulative bitmap, so bits 138 and 139 are set. The index byte 0xf7 has
  // bit 2 but lacks bit 3, so 17*8+3 = 139 is the first missing bit.
  std::string longCumulative(20, '\0');
  std::string longIndex(20, '\xff');
  longCumulative[17] = '\x0c';
  longIndex[17] = '\xf7';  // bit 3 of byte 17 is missing: bit 139
  // Index bits past the cumulative length are ignored. Cumulative bits past the index length count
  // as missing: 0x04 in byte 2 gives 2*8+2 = 18. Zero bytes past the index length still pass.
  const std::vector<Case> cases = {
      {std::string(5, '\0'), std::string(5, '\0'), -1},
      {"\x01", "\x01", -1},
      {"\x80", "\x01", 7},
      {std::string("\x00\x01", 2), std::string("\xff\x00", 2), 8},
      {std::string("\x05\x00", 2), std::string("\xff\xff\xff", 3), -1},  // extra index bits
      {longCumulative, longIndex, 139},
      {std::string("\x00\x00\x04", 3), std::string("\x00", 1), 18},  // a short index bitmap
      {std::string("\x01\x00\x00", 3), std::string("\x01", 1), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(FailingBit(c.cumulative, c.index), c.bit);
  }
}

TEST_F(BlkLvlBitMapHelperTest, LoadingMakesAPrivateDirectoryThatDestructionRemoves) {
  // A fixed clock makes `WallSeconds` match the seconds embedded in the directory name.
  idxtest::ManualClock clock;  // the directory name holds the time in seconds
  std::string directory;
  {
    BlkLvlBitMapHelper helper;
    std::string blob = Make7z({ArchiveEntry::File("a.bmp", "\x07")});
    // '/' and ' ' in the job name become '_' in the directory name, so the name cannot climb out
    // of the temp root. The name then ends with six more characters.
    ASSERT_OK(helper.SendCumBmpBlob(blob, -3, "../../evil/x y"));
    directory = helper.TempDirectory();
    const std::string expected =
        m_tempRoot + "/BlkLvlCum_-3_" + std::to_string(ZoClock::WallSeconds()) + "_.._.._evil_x_y_";
    ASSERT_EQ(directory.substr(0, expected.size()), expected);
    EXPECT_EQ(directory.size(), expected.size() + 6);
    EXPECT_TRUE(IsDirectory(directory));
    struct stat st;
    ASSERT_EQ(::stat(directory.c_str(), &st), 0);
    // Only the owner may read, write or enter the directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(helper.CumulativeBytes(), 1u);
    EXPECT_EQ(m_log->Count("Using temp directory [" + directory + "]"), 1u);
    EXPECT_EQ(m_log->Count("Read Cumulative bitmap from file[" + directory + "/a.bmp], BmpSize[1]"),
              1u);

    // A second load replaces the first directory.
    blob = Make7z({ArchiveEntry::File("b.bmp", "\x01\x02")});
    // Reloading deletes the earlier directory before the new one replaces it.
    ASSERT_OK(helper.SendCumBmpBlob(blob, -3, "../../evil/x y"));
    EXPECT_FALSE(IsDirectory(directory));
    directory = helper.TempDirectory();
    EXPECT_EQ(helper.CumulativeBytes(), 2u);
  }
  EXPECT_FALSE(IsDirectory(directory));
  // A helper that never loaded anything logs nothing when it is destroyed.
  std::unique_ptr<BlkLvlBitMapHelper> unused(new BlkLvlBitMapHelper());
  m_log->Clear();
  unused.reset();
  EXPECT_TRUE(m_log->Messages().empty());
}

TEST_F(BlkLvlBitMapHelperTest, BadArchivesAreRefused) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    int code;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"no bitmap", {ArchiveEntry::File("readme.txt", "x")}, EINVAL, "No bitmap file"},
      {"symlink",
       {ArchiveEntry::Link(ArchiveEntry::kSymlink, "cum.bmp", "/etc/passwd")},
       EINVAL,
       "Refused archive entry"},
      {"dot-dot", {ArchiveEntry::File("../cum.bmp", "\x01")}, EINVAL, "Refused archive entry"},
      {"over the cap",
       {ArchiveEntry::File("cum.bmp", std::string(17, '\x01'))},
       EFBIG,
       "beyond the size limit"},
      {"empty bitmap",
       {ArchiveEntry::File("cum.bmp", "")},
       EINVAL,
       "Bitmap File size is zero.File="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlkLvlBitMapHelper helper;
    // With a 16-byte cap, the 17-byte entry fails with EFBIG.
    helper.SetMaxBitmapBytes(16);
    std::string blob = Make7z(c.entries);
    const CZoError error = helper.SendCumBmpBlob(blob, 1, "t");
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    EXPECT_NE(error.AsString().find(c.fragment), std::string::npos) << error.AsString();
    // Nothing was loaded: the check refuses to run.
    const CZoError check = Validate(helper, "\xff");
    EXPECT_EQ(FXErrorUtil::GetErrNo(check), EINVAL);
  }
  BlkLvlBitMapHelper helper;
  std::string garbage = "this is not a 7z archive";
  const CZoError error = helper.SendCumBmpBlob(garbage, 1, "t");
  ASSERT_TRUE(error.IsError());
  // Input that is not a 7z archive fails with a negative status rather than an errno-style code.
  EXPECT_LT(error.Status(), 0);
}

TEST_F(BlkLvlBitMapHelperTest, TheCheckNeedsBothBitmaps) {
  BlkLvlBitMapHelper helper;
  // The check reports the same null-pointer message when the cumulative bitmap is missing as when
  // the index pointer is null.
  CZoError error = Validate(helper, "\x01");
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "At least one of the input pointer is nullptr");
  ASSERT_OK(Send(helper, "\x01"));
  error = helper.ValidateSFExtents("", nullptr, 1);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "At least one of the input pointer is nullptr");
  ASSERT_OK(Validate(helper, "\x01"));
  ASSERT_OK(Validate(helper, "\x03"));  // may be called again
}

TEST_F(BlkLvlBitMapHelperTest, ReadingBitmapFiles) {
  BlkLvlBitMapHelper helper;
  std::unique_ptr<unsigned char[]> buffer;
  uint64_t size = 0;
  const std::string missing = root() + "/missing.bmp";
  CZoError error = helper.ReadBitMapFromFile(missing, buffer, size);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT);
  EXPECT_NE(error.AsString().find("Failed to open the Bitmap File, File=" + missing),
            std::string::npos);

  // A sparse file of 4 GiB is refused before anything is allocated.
  const std::string huge = root() + "/huge.bmp";
  {
    CZoFile file;
    ASSERT_OK(file.Open(huge.c_str(), "w"));
    // Truncate makes a 4 GiB sparse file without writing any data. The size limit must reject it
    // by its size alone, so `buffer` stays empty.
    ASSERT_OK(file.Truncate(int64_t(1) << 32));
    ASSERT_OK(file.Close());
  }
  error = helper.ReadBitMapFromFile(huge, buffer, size);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EFBIG) << error.AsString();
  EXPECT_FALSE(buffer);

  const std::string small = root() + "/small.bmp";
  idxtest::WriteFileBytes(small, "\x0f\xf0");
  ASSERT_OK(helper.ReadBitMapFromFile(small, buffer, size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[0], 0x0f);
  EXPECT_EQ(buffer[1], 0xf0);

  std::list<std::string> names;
  // Entries come back as bare file names, not paths. They are sorted because directory order is
  // unspecified.
  ASSERT_OK(helper.PopulateBitMapsFromFolder(root(), names));
  names.sort();
  EXPECT_EQ(names, (std::list<std::string>{"huge.bmp", "small.bmp"}));
  error = helper.PopulateBitMapsFromFolder(root() + "/nowhere", names);
  EXPECT_NE(error.AsString().find("Failed to open dir=" + root() + "/nowhere"), std::string::npos);
}

TEST_F(BlkLvlBitMapHelperTest, TestBmpBitIsLeastSignificantFirst) {
  const unsigned char bitmap[] = {0x01, 0x80};
  // Bit n is bit n%8 of byte n/8, least significant first. So bit 15 is the 0x80 bit of byte 1.
  EXPECT_TRUE(BlkLvlBitMapHelper::test_bmp_bit(0, bitmap));
  EXPECT_FALSE(BlkLvlBitMapHelper::test_bmp_bit(1, bitmap));
  EXPECT_FALSE(BlkLvlBitMapHelper::test_bmp_bit(8, bitmap));
  EXPECT_TRUE(BlkLvlBitMapHelper::test_bmp_bit(15, bitmap));
}

}  // namespace
