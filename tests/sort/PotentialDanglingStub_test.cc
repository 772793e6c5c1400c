/*
 * Checks the on-disk record of TPotentialDanglingStub and its ordering. A record is an 8-byte
 * host-order length followed by three NUL-terminated texts (data, stub and component guid), and
 * the length counts the texts together with their NULs. Records written in sequence must read back
 * in order. A corrupt record must fail and leave both the object and the file position untouched,
 * and a text holding a NUL is refused before anything is written. Equality and
 * TCompareSynthFullStubPointers look only at the data and stub guids.
 */
#include "sort/PotentialDanglingStub.h"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/sort/RestoreTestUtil.h"

namespace {

using I2::TCompareSynthFullStubPointers;
using I2::TPotentialDanglingStub;

class DanglingStubTest : public idxtest::PlatformTest {
 protected:
  // The single scratch file that every helper and test in the fixture writes and reads.
  std::string Path() const { return root() + "/stubs"; }
  // Writes raw bytes, then reads one record into `stub`.
  CZoError ReadRaw(const std::string& bytes, TPotentialDanglingStub& stub,
                   CZoFile::offset* position = nullptr) {
    restoretest::WriteAll(Path(), bytes);
    CZoFile file;
    CZoError error = file.Open(Path().c_str(), "r");
    if (error.IsError()) return error;
    error = stub.read(file);
    // The position is taken even after a failed read, so tests can check that the file was put
    // back at the record's start.
    if (position) *position = file.Position();
    return error;
  }
  // The host-order bytes of a 64-bit length, the prefix the record format uses; Length(3) is eight
  // bytes.
  static std::string Length(uint64_t length) {
    return std::string(reinterpret_cast<const char*>(&length), sizeof(length));
  }
};

TEST_F(DanglingStubTest, RecordsRoundTripInOrder) {
  const std::vector<TPotentialDanglingStub> stubs = {
      TPotentialDanglingStub(), TPotentialDanglingStub("data-1", "stub-1", "comp-1"),
      TPotentialDanglingStub(std::string(300, 'd'), "", "c")};
  {
    CZoFile file;
    ASSERT_OK(file.Open(Path().c_str(), "w"));
    for (const auto& stub : stubs) ASSERT_OK(stub.write(file));
    ASSERT_OK(file.Close());
  }
  const std::string bytes = restoretest::ReadAll(Path());
  // Three empty texts: L = 3, then three NULs, 11 bytes.
  EXPECT_EQ(Length(3) + std::string(3, '\0'), bytes.substr(0, 11));
  // Each of 'data-1', 'stub-1' and 'comp-1' is six bytes plus a NUL, so L = 21 and the record
  // spans 8 + 21 = 29 bytes from offset 11.
  EXPECT_EQ(Length(21) + "data-1" + '\0' + "stub-1" + '\0' + "comp-1" + '\0', bytes.substr(11, 29));

  CZoFile file;
  ASSERT_OK(file.Open(Path().c_str(), "r"));
  for (const auto& expected : stubs) {
    // Seeded with non-empty texts, so the first record's three empty texts prove that read
    // overwrites every field.
    TPotentialDanglingStub read("x", "y", "z");
    ASSERT_OK(read.read(file));
    EXPECT_EQ(expected.getDataGuid(), read.getDataGuid());
    EXPECT_EQ(expected.getStubGuid(), read.getStubGuid());
    EXPECT_EQ(expected.getComponentGuid(), read.getComponentGuid());
  }
  TPotentialDanglingStub beyond;
  // After three records the file is at its end, so a fourth read must fail.
  EXPECT_TRUE(beyond.read(file).IsError()) << "nothing left";
}

TEST_F(DanglingStubTest, CorruptRecordsAreRefusedAndChangeNothing) {
  // A valid body of three one-byte texts with their NULs, six bytes, paired below with wrong
  // lengths or layouts.
  const std::string good = std::string("a") + '\0' + "b" + '\0' + "c" + '\0';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length beyond the file", Length(1000) + good},
      {"huge length", Length(UINT64_MAX) + good},
      {"length below three", Length(2) + good},
      {"length cut short", std::string("\x06\0\0", 3)},
      {"two texts only", Length(4) + std::string("a\0b\0", 4)},
      {"no NUL at all", Length(6) + "abcdef"},
      {"bytes after the third text", Length(7) + good + "x"},
      {"last text unterminated", Length(5) + std::string("a\0b\0c", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPotentialDanglingStub stub("keep-d", "keep-s", "keep-c");
    CZoFile::offset position = -1;
    const CZoError error = ReadRaw(c.bytes, stub, &position);
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ("keep-d", stub.getDataGuid());
    EXPECT_EQ("keep-s", stub.getStubGuid());
    EXPECT_EQ("keep-c", stub.getComponentGuid());
    EXPECT_EQ(0, position) << "the file stands where the record began";
  }
  // The same body with its true length 6 reads fine, so each failure above comes from the length
  // or the layout alone.
  TPotentialDanglingStub stub;
  ASSERT_OK(ReadRaw(Length(6) + good, stub));
  EXPECT_EQ("c", stub.getComponentGuid());
}

TEST_F(DanglingStubTest, ATextWithANulIsNotWritten) {
  CZoFile file;
  ASSERT_OK(file.Open(Path().c_str(), "w"));
  // The data guid holds a NUL, which would end that text early inside the record; write refuses it
  // with error number 22.
  const TPotentialDanglingStub bad(std::string("a\0b", 3), "s", "c");
  EXPECT_EQ(22, FXErrorUtil::GetErrNo(bad.write(file)));
  ASSERT_OK(file.Close());
  EXPECT_EQ("", restoretest::ReadAll(Path()));
}

TEST_F(DanglingStubTest, EqualityAndOrderIgnoreTheComponent) {
  const TPotentialDanglingStub abx("a", "b", "x"), aby("a", "b", "y"), acx("a", "c", "x"),
      abax("ab", "a", "x"), azx("a", "z", "x");
  TCompareSynthFullStubPointers less;
  EXPECT_TRUE(abx == aby);
  EXPECT_FALSE(less(&abx, &aby));
  EXPECT_FALSE(less(&aby, &abx));
  EXPECT_TRUE(less(&aby, &acx));
  EXPECT_FALSE(less(&acx, &aby));
  // Data guid 'a' is a proper prefix of 'ab', so it orders first although its stub guid 'z' is
  // greater; the stub guid decides only between equal data guids.
  EXPECT_TRUE(less(&azx, &abax)) << "a proper prefix orders first";
  EXPECT_FALSE(abx == acx);

  std::set<const TPotentialDanglingStub*, TCompareSynthFullStubPointers> set;
  EXPECT_TRUE(set.insert(&abx).second);
  // aby is equivalent to abx under the comparator, so the set keeps the first one inserted, whose
  // component is 'x'.
  EXPECT_FALSE(set.insert(&aby).second);
  EXPECT_EQ("x", (*set.begin())->getComponentGuid());
}

}  // namespace
