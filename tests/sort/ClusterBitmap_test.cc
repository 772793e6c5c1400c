#include "sort/ClusterBitmap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::ClusterBitmap;
using Range = ClusterBitmap::Range;
using Ranges = std::vector<Range>;

constexpr uint64_t kMax = UINT64_MAX;

std::string Text(const Ranges& ranges) {
  std::string text;
  for (const Range& r : ranges) {
    text += "{" + std::to_string(r.start) + "," + std::to_string(r.length) + "," +
            (r.isSet ? "set" : "unset") + "}";
  }
  return text;
}

void ExpectInvalidData(const CZoError& error) {
  ASSERT_TRUE(error.IsError());
  EXPECT_TRUE(FXErrorUtil::IsWin32(error));
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 13);
}

// Cluster size 4096 and the single bitmap byte 0x13: clusters 0, 1 and 4 set.
class ClusterBitmapTest : public idxtest::PlatformTest {
 protected:
  ClusterBitmap Sample() {
    CZoError error;
    ClusterBitmap bitmap(4096, std::string("\x13", 1), error);
    EXPECT_OK(error);
    return bitmap;
  }
};

TEST_F(ClusterBitmapTest, RunsOfTheWholeBitmapAndOfWindows) {
  ClusterBitmap bitmap = Sample();
  EXPECT_TRUE(bitmap.IsValidBitmap());
  EXPECT_EQ(Text(bitmap.getRanges()),
            "{0,8192,set}{8192,8192,unset}{16384,4096,set}{20480,12288,unset}");
  struct Window {
    uint64_t offset;
    uint64_t length;
    const char* runs;
  };
  const std::vector<Window> windows = {
      {4096, 8192, "{4096,4096,set}{8192,4096,unset}"},
      {100, 10, "{100,10,set}"},
      {30000, 10000, "{30000,2768,unset}{32768,7232,unset}"},
      {0, 0, ""},
      {0, 32768, "{0,8192,set}{8192,8192,unset}{16384,4096,set}{20480,12288,unset}"},
      {40000, 5, "{40000,5,unset}"},
      {16384, 1, "{16384,1,set}"},
      {kMax, 2, ""},  // the end lies beyond 2^64 - 1
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(std::to_string(w.offset) + "+" + std::to_string(w.length));
    EXPECT_EQ(Text(bitmap.getRanges(w.offset, w.length)), w.runs);
  }
}

TEST_F(ClusterBitmapTest, IsSetRoundsTheRangeOutward) {
  ClusterBitmap bitmap = Sample();
  struct Case {
    uint64_t offset;
    uint64_t length;
    ClusterBitmap::Flags flags;
    bool expected;
  };
  const std::vector<Case> cases = {
      {8191, 2, ClusterBitmap::AnyClusterSet, true},
      {8191, 2, ClusterBitmap::AllClustersSet, false},
      {0, 8192, ClusterBitmap::AllClustersSet, true},
      {8192, 8192, ClusterBitmap::AnyClusterSet, false},
      {12288, 8192, ClusterBitmap::AnyClusterSet, true},
      {32768, 4096, ClusterBitmap::AnyClusterSet, false},  // beyond the bitmap
      {32768, 4096, ClusterBitmap::AllClustersSet, false},
      {16384, 100000, ClusterBitmap::AllClustersSet, false},
      {16384, 100000, ClusterBitmap::AnyClusterSet, true},
      {0, 0, ClusterBitmap::AnyClusterSet, false},
      {kMax, 2, ClusterBitmap::AnyClusterSet, false},
      {0, 1, static_cast<ClusterBitmap::Flags>(7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length) + " flags " +
                 std::to_string(c.flags));
    EXPECT_EQ(bitmap.IsSet(c.offset, c.length, c.flags), c.expected);
  }
  EXPECT_EQ(bitmap.getStartEndIndex(8191, 2), std::make_pair(uint64_t(1), uint64_t(2)));
}

TEST_F(ClusterBitmapTest, DumpAndBlobs) {
  ClusterBitmap bitmap = Sample();
  EXPECT_EQ(bitmap.dump(), "00010011 (cluster_size [4096], num_blocks [1], num_bits [8])");
  EXPECT_EQ(bitmap.getBitmapBlob(), std::string("\x13", 1));
  std::string appended = "x";
  bitmap.getBitmapBlob(appended);
  EXPECT_EQ(appended, std::string("x\x13", 2));

  const std::string blob = bitmap.getBlob();
  std::string decoded;
  ASSERT_TRUE(base64Decode(blob, decoded));
  EXPECT_EQ(decoded, std::string("\x00\x00\x10\x00\x13", 5));
  CZoError error;
  ClusterBitmap loaded(blob, error);
  ASSERT_OK(error);
  EXPECT_TRUE(loaded.IsValidBitmap());
  EXPECT_EQ(loaded.getClusterSize(), 4096u);
  EXPECT_TRUE(loaded == bitmap);
  ClusterBitmap quiet(blob);
  EXPECT_TRUE(quiet.IsValidBitmap());
  EXPECT_TRUE(quiet == bitmap);
}

TEST_F(ClusterBitmapTest, BadBlobsFailWithInvalidData) {
  const std::string zeroSize = base64Encode(std::string("\x00\x00\x00\x00\x13", 5));
  const std::vector<std::string> blobs = {"",     zeroSize, base64Encode("abc"),
                                          "AA==", "!!!!",   "AAAQ AA=="};
  for (const std::string& blob : blobs) {
    SCOPED_TRACE(blob);
    CZoError error;
    ClusterBitmap bitmap(blob, error);
    ExpectInvalidData(error);
    EXPECT_FALSE(bitmap.IsValidBitmap());
    EXPECT_FALSE(bitmap.IsSet(0, 1, ClusterBitmap::AnyClusterSet));
    EXPECT_FALSE(ClusterBitmap(blob).IsValidBitmap());
  }
  CZoError error;
  ClusterBitmap raw(4096, "", error);
  ExpectInvalidData(error);
  EXPECT_FALSE(raw.IsValidBitmap());
  ClusterBitmap zero(0, "\x01", error);
  ExpectInvalidData(error);
  EXPECT_FALSE(zero.IsValidBitmap());
  ClusterBitmap sample = Sample();
  ExpectInvalidData(sample.InitializeBitmapFromBlob("ab", 3));  // start beyond the bytes
}

TEST_F(ClusterBitmapTest, TheSizeFieldAloneIsAValidEmptyBitmap) {
  CZoError error;
  ClusterBitmap bitmap(base64Encode(std::string("\x00\x00\x02\x00", 4)), error);
  ASSERT_OK(error);
  EXPECT_TRUE(bitmap.IsValidBitmap());
  EXPECT_FALSE(bitmap.IsBitmapSet());
  EXPECT_EQ(bitmap.getClusterSize(), 512u);
  EXPECT_TRUE(bitmap.getRanges().empty());
  EXPECT_EQ(Text(bitmap.getRanges(0, 100)), "{0,100,unset}");
}

TEST_F(ClusterBitmapTest, SetAndResetGrowTheBitmapAndDropTheCachedRuns) {
  ClusterBitmap bitmap(512);
  EXPECT_TRUE(bitmap.IsValidBitmap());
  EXPECT_FALSE(bitmap.IsBitmapSet());
  bitmap.Set(0, 1);
  EXPECT_EQ(bitmap.dump(), "1 (cluster_size [512], num_blocks [1], num_bits [1])");
  EXPECT_EQ(Text(bitmap.getRanges(0, 1024)), "{0,512,set}{512,512,unset}");  // fills the cache

  bitmap.Set(1000, 100);  // clusters 1 and 2
  EXPECT_EQ(bitmap.dump(), "111 (cluster_size [512], num_blocks [1], num_bits [3])");
  EXPECT_EQ(Text(bitmap.getRanges(0, 2048)), "{0,1536,set}{1536,512,unset}");

  bitmap.Reset(600, 1);
  bitmap.Reset(5000, 10);  // grows with unset clusters
  EXPECT_EQ(bitmap.dump(), "0000000101 (cluster_size [512], num_blocks [2], num_bits [10])");
  EXPECT_EQ(Text(bitmap.getRanges()), "{0,512,set}{512,512,unset}{1024,512,set}{1536,3584,unset}");

  bitmap.setClusterSize(1024);
  EXPECT_EQ(Text(bitmap.getRanges(0, 3072)), "{0,1024,set}{1024,1024,unset}{2048,1024,set}");
}

TEST_F(ClusterBitmapTest, GuardedInput) {
  ClusterBitmap bitmap(4096);
  bitmap.Set(0, 0);
  bitmap.Reset(0, 0);
  EXPECT_FALSE(bitmap.IsBitmapSet());
  EXPECT_TRUE(bitmap.IsValidBitmap());

  ClusterBitmap noSize(0);
  EXPECT_FALSE(noSize.IsValidBitmap());
  noSize.Set(0, 100);
  EXPECT_FALSE(noSize.IsBitmapSet());
  EXPECT_FALSE(noSize.IsSet(0, 100, ClusterBitmap::AnyClusterSet));
  EXPECT_TRUE(noSize.getRanges().empty());
  EXPECT_EQ(noSize.getStartEndIndex(100, 100), std::make_pair(uint64_t(0), uint64_t(0)));

  ClusterBitmap kept(512);
  kept.setClusterSize(0);
  EXPECT_EQ(kept.getClusterSize(), 512u);
}

// A mark that cannot be held (its range ends beyond the byte space, or the
// memory limit refuses it) puts the bitmap in a failed state that every
// later query reports; no mark is silently dropped.
TEST_F(ClusterBitmapTest, AMarkThatCannotBeHeldFailsTheBitmap) {
  struct Case {
    const char* name;
    uint64_t offset;
    uint64_t length;
    bool set;
  };
  const Case cases[] = {
      {"end overflows", kMax, 2, true},
      {"huge length", kMax, kMax, true},
      {"clear beyond the space", kMax - 10, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterBitmap bitmap(1);
    bitmap.Set(0, 1);
    if (c.set) {
      bitmap.Set(c.offset, c.length);
    } else {
      bitmap.Reset(c.offset, c.length);
    }
    EXPECT_FALSE(bitmap.IsValidBitmap());
    EXPECT_EQ(22, FXErrorUtil::GetErrNo(bitmap.GetError()));
    EXPECT_FALSE(bitmap.IsSet(0, 1, ClusterBitmap::AnyClusterSet));
  }
  EXPECT_TRUE(m_log->Contains("Cluster bitmap failed"));

  // Marks spread so that each needs bits of its own, under a small limit.
  struct Limit {
    explicit Limit(uint64_t bytes) : saved(ClusterBitmap::GetMemoryLimit()) {
      ClusterBitmap::SetMemoryLimit(bytes);
    }
    ~Limit() { ClusterBitmap::SetMemoryLimit(saved); }
    uint64_t saved;
  } limit(ClusterBitmap::MemoryHeld() + 256 * 1024);
  ClusterBitmap bitmap(512);
  uint64_t made = 0;
  for (; made < 4096 && bitmap.IsValidBitmap(); ++made) {
    bitmap.Set((made * ClusterBitmap::kChunkClusters + 1000 * made) * 512, 512);
  }
  ASSERT_FALSE(bitmap.IsValidBitmap());
  EXPECT_GT(made, 1u);
  EXPECT_TRUE(FXErrorUtil::IsWin32(bitmap.GetError()));
  EXPECT_EQ(8, FXErrorUtil::GetErrNo(bitmap.GetError()));
  EXPECT_FALSE(bitmap.IsSet(1000 * 512, 512, ClusterBitmap::AnyClusterSet));
  bitmap.Set(0, 512);  // nothing more is marked
  EXPECT_FALSE(bitmap.IsSet(0, 512, ClusterBitmap::AnyClusterSet));
  EXPECT_LE(ClusterBitmap::MemoryHeld(), ClusterBitmap::GetMemoryLimit());
}

// A failed bitmap has dropped a mark: it gives no blob (TryGet* return the
// failure and leave `out` alone, the text forms are empty) and no runs, so it
// can never be saved or read as a valid bitmap. A blob taken before the
// failure still loads as the bitmap was then.
TEST_F(ClusterBitmapTest, AFailedBitmapNeverTravelsAsAValidOne) {
  struct Limit {
    explicit Limit(uint64_t bytes) : saved(ClusterBitmap::GetMemoryLimit()) {
      ClusterBitmap::SetMemoryLimit(bytes);
    }
    ~Limit() { ClusterBitmap::SetMemoryLimit(saved); }
    uint64_t saved;
  };
  struct Case {
    const char* name;
    std::function<void(ClusterBitmap&)> fail;
    int code;
  };
  const Case cases[] = {
      {"a range beyond the byte space", [](ClusterBitmap& b) { b.Set(kMax, 2); }, 22},
      {"the memory limit",
       [](ClusterBitmap& b) {
         Limit limit(ClusterBitmap::MemoryHeld());
         b.Set(ClusterBitmap::kChunkClusters * 4096 * 5 + 4096, 4096);  // needs a new chunk
       },
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterBitmap bitmap(4096);
    bitmap.Set(0, 8192);
    bitmap.Set(16384, 4096);
    bitmap.Set(28672, 4096);  // 8 clusters: a blob holds whole bytes
    const std::string before = bitmap.getBlob();
    const Ranges runsBefore = bitmap.getRanges();
    ASSERT_FALSE(before.empty());
    c.fail(bitmap);
    ASSERT_FALSE(bitmap.IsValidBitmap());
    ASSERT_EQ(c.code, FXErrorUtil::GetErrNo(bitmap.GetError()));

    std::string out = "kept";
    CZoError error = bitmap.TryGetBlob(out);
    EXPECT_EQ(c.code, FXErrorUtil::GetErrNo(error));
    EXPECT_EQ(out, "kept");
    error = bitmap.TryGetBitmapBlob(out);
    EXPECT_EQ(c.code, FXErrorUtil::GetErrNo(error));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(bitmap.getBlob(), "");
    bitmap.getBlob(out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(bitmap.getBitmapBlob(), "");
    out = "kept";
    bitmap.getBitmapBlob(out);
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(bitmap.getRanges().empty());
    EXPECT_TRUE(bitmap.getRanges(0, 65536).empty());
    ClusterBitmap copy(bitmap);
    EXPECT_EQ(copy.getBlob(), "");

    CZoError loaded;
    ClusterBitmap reloaded(before, loaded);
    ASSERT_OK(loaded);
    EXPECT_TRUE(reloaded.IsValidBitmap());
    EXPECT_EQ(Text(reloaded.getRanges()), Text(runsBefore));
    EXPECT_EQ(reloaded.getBlob(), before);
  }
}

// Every range that ends at the last byte, 2^64 - 1, is held at every cluster
// size, whether or not the last cluster reaches past the byte space; its runs
// end there.
TEST_F(ClusterBitmapTest, MarksEndingAtTheLastByteAreHeld) {
  struct Case {
    uint32_t clusterSize;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<Case> cases = {
      {4096, kMax - 4095, 4096},
      {4096, kMax - 100000, 100001},
      {0x80000000, kMax - 10, 11},
      {3, kMax, 1},
      {4095, kMax, 1},
      {0xFFFFFFFF, kMax, 1},
  };
  for (unsigned shift = 0; shift < 32; ++shift) cases.push_back({1u << shift, kMax, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clusterSize) + " " + std::to_string(c.offset) + " " +
                 std::to_string(c.length));
    ClusterBitmap bitmap(c.clusterSize);
    bitmap.Set(c.offset, c.length);
    ASSERT_TRUE(bitmap.IsValidBitmap()) << bitmap.GetError().AsString();
    EXPECT_TRUE(bitmap.IsSet(c.offset, c.length, ClusterBitmap::AllClustersSet));
    EXPECT_TRUE(bitmap.IsSet(kMax, 1, ClusterBitmap::AllClustersSet));
    const Ranges runs = bitmap.getRanges();
    ASSERT_EQ(runs.size(), 2u) << Text(runs);
    const uint64_t start = (c.offset / c.clusterSize) * uint64_t(c.clusterSize);
    EXPECT_EQ(Text(runs), Text({Range(0, start, false), Range(start, kMax - start + 1, true)}));
    EXPECT_EQ(Text(bitmap.getRanges(kMax, 1)), Text({Range(kMax, 1, true)}));
    bitmap.Reset(kMax, 1);
    EXPECT_TRUE(bitmap.IsValidBitmap());
    EXPECT_FALSE(bitmap.IsSet(kMax, 1, ClusterBitmap::AnyClusterSet));
  }

  // The whole byte space in one run: its length, 2^64, is 0 modulo 2^64, and
  // it ends at the last byte.
  for (const uint32_t size : {0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(size);
    ClusterBitmap bitmap(size);
    bitmap.Set(0, kMax);
    bitmap.Set(kMax, 1);
    ASSERT_TRUE(bitmap.IsValidBitmap());
    EXPECT_TRUE(bitmap.IsSet(0, kMax, ClusterBitmap::AllClustersSet));
    const Ranges runs = bitmap.getRanges();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Text(runs), Text({Range(0, 0, true)}));
    EXPECT_EQ(runs[0].endOffset(), kMax);
    EXPECT_EQ(Text(bitmap.getRanges(kMax - 9, 10)), Text({Range(kMax - 9, 10, true)}));
  }
}

// The limit counts what the allocator hands out for a chunk (its map node
// and its words), so that the bitmaps' memory stays within it: marks that
// make many chunks (whole chunks, which hold no words, and chunks of one
// cluster, with one word each) grow the allocated bytes by what was counted,
// within 10%, and never beyond the limit.
TEST_F(ClusterBitmapTest, TheMemoryLimitBoundsTheMemoryAllocated) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers keep the allocator's counts of their own";
#else
  auto allocated = [] {
    const struct mallinfo2 info = mallinfo2();
    return uint64_t(info.uordblks) + uint64_t(info.hblkhd);
  };
  constexpr uint64_t kLimit = uint64_t(8) << 20;
  const uint64_t K = ClusterBitmap::kChunkClusters;
  struct Case {
    const char* name;
    std::function<void(ClusterBitmap&, uint64_t)> mark;  // the mark of chunk c
  };
  const Case cases[] = {
      {"whole chunks", [K](ClusterBitmap& b, uint64_t c) { b.Set(c * K, K); }},
      {"one cluster a chunk", [K](ClusterBitmap& b, uint64_t c) { b.Set(c * K + 7, 1); }},
      {"one full-chunk mark",
       [](ClusterBitmap& b, uint64_t c) {
         if (c == 0) b.Set(0, kMax);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t saved = ClusterBitmap::GetMemoryLimit();
    const uint64_t heldBefore = ClusterBitmap::MemoryHeld();
    ClusterBitmap::SetMemoryLimit(heldBefore + kLimit);
    const uint64_t before = allocated();
    uint64_t counted = 0;
    uint64_t grown = 0;
    {
      ClusterBitmap bitmap(1);
      for (uint64_t chunk = 0; bitmap.IsValidBitmap() && chunk < (uint64_t(1) << 20); ++chunk) {
        c.mark(bitmap, chunk);
      }
      EXPECT_FALSE(bitmap.IsValidBitmap());
      EXPECT_EQ(8, FXErrorUtil::GetErrNo(bitmap.GetError()));
      counted = ClusterBitmap::MemoryHeld() - heldBefore;
      grown = allocated() - before;
    }
    ClusterBitmap::SetMemoryLimit(saved);
    EXPECT_EQ(ClusterBitmap::MemoryHeld(), heldBefore);
    EXPECT_LE(counted, kLimit);
    EXPECT_GE(counted, kLimit - 4096);
    EXPECT_LE(grown, kLimit + kLimit / 10) << "counted " << counted;
    EXPECT_GE(grown, counted - counted / 10);
  }
#endif
}

// Volumes of hundreds of TiB to PiB at 512-byte clusters: marks far beyond
// 2^34 clusters (8 TiB) are kept, cost memory only where they are, and a
// dense blob of such a bitmap is refused rather than made.
TEST_F(ClusterBitmapTest, MarksFarBeyond8TiBAreKept) {
  constexpr uint64_t TiB = uint64_t(1) << 40;
  const uint64_t held = ClusterBitmap::MemoryHeld();
  ClusterBitmap bitmap(512);
  const uint64_t offsets[] = {8 * TiB, 8 * TiB + 512, 300 * TiB, 1024 * TiB, (uint64_t(1) << 62)};
  for (uint64_t offset : offsets) bitmap.Set(offset, 512);
  bitmap.Set(2048 * TiB, 16 * TiB);  // a whole 16 TiB run
  ASSERT_TRUE(bitmap.IsValidBitmap());
  EXPECT_LT(ClusterBitmap::MemoryHeld() - held, uint64_t(1) << 20);
  for (uint64_t offset : offsets) {
    SCOPED_TRACE(offset);
    EXPECT_TRUE(bitmap.IsSet(offset, 1, ClusterBitmap::AllClustersSet));
    EXPECT_TRUE(bitmap.IsSet(offset - 1, 2, ClusterBitmap::AnyClusterSet));
    EXPECT_FALSE(bitmap.IsSet(offset - 512, 1, ClusterBitmap::AnyClusterSet) &&
                 offset != 8 * TiB + 512);
  }
  EXPECT_TRUE(bitmap.IsSet(8 * TiB, 1024, ClusterBitmap::AllClustersSet));
  EXPECT_TRUE(bitmap.IsSet(2048 * TiB, 16 * TiB, ClusterBitmap::AllClustersSet));
  EXPECT_FALSE(bitmap.IsSet(2048 * TiB, 16 * TiB + 1, ClusterBitmap::AllClustersSet));
  EXPECT_EQ(Text(bitmap.getRanges(300 * TiB - 512, 2048)),
            "{" + std::to_string(300 * TiB - 512) + ",512,unset}{" + std::to_string(300 * TiB) +
                ",512,set}{" + std::to_string(300 * TiB + 512) + ",1024,unset}");
  bitmap.Reset(2048 * TiB + 512, 512);
  EXPECT_FALSE(bitmap.IsSet(2048 * TiB + 512, 1, ClusterBitmap::AnyClusterSet));
  EXPECT_TRUE(bitmap.IsSet(2048 * TiB + 1024, 16 * TiB - 1024, ClusterBitmap::AllClustersSet));
  EXPECT_EQ(bitmap.getRanges().size(), 12u);  // alternating, from the unset start

  std::string blob = "kept";
  const CZoError error = bitmap.TryGetBlob(blob);
  EXPECT_TRUE(FXErrorUtil::IsWin32(error));
  EXPECT_EQ(8, FXErrorUtil::GetErrNo(error));
  EXPECT_EQ(blob, "kept");
  EXPECT_EQ(bitmap.getBlob(), "");

  ClusterBitmap copy(bitmap);
  EXPECT_TRUE(copy == bitmap);
  copy.Reset(1024 * TiB, 1);
  EXPECT_FALSE(copy == bitmap);
}

// Runs, tests and blobs across the boundary between two chunks of the sparse
// storage, against a plain model.
TEST_F(ClusterBitmapTest, ModelCheckAcrossAChunkBoundary) {
  constexpr uint64_t K = ClusterBitmap::kChunkClusters;
  std::mt19937_64 rng(11);
  ClusterBitmap bitmap(1);
  std::vector<bool> model(K + 200, false);
  for (int op = 0; op < 3000; ++op) {
    const uint64_t first = K - 200 + rng() % 400;
    const uint64_t last = std::min<uint64_t>(first + rng() % 150, K + 199);
    const bool value = rng() % 3 != 0;
    if (value) {
      bitmap.Set(first, last - first + 1);
    } else {
      bitmap.Reset(first, last - first + 1);
    }
    for (uint64_t i = first; i <= last; ++i) model[i] = value;
    const uint64_t a = K - 200 + rng() % 400;
    const uint64_t b = std::min<uint64_t>(a + rng() % 100, K + 199);
    bool any = false;
    bool all = true;
    for (uint64_t i = a; i <= b; ++i) {
      any = any || model[i];
      all = all && model[i];
    }
    ASSERT_EQ(bitmap.IsSet(a, b - a + 1, ClusterBitmap::AnyClusterSet), any) << op;
    ASSERT_EQ(bitmap.IsSet(a, b - a + 1, ClusterBitmap::AllClustersSet), all) << op;
  }
  // The whole chunk before the boundary set, then its first cluster cleared.
  bitmap.Set(0, K);
  for (uint64_t i = 0; i < K; ++i) model[i] = true;
  bitmap.Reset(0, 1);
  model[0] = false;
  ASSERT_TRUE(bitmap.IsValidBitmap());
  const Ranges runs = bitmap.getRanges(K - 300, 500);
  uint64_t next = K - 300;
  for (const Range& run : runs) {
    ASSERT_EQ(run.start, next);
    for (uint64_t i = run.start; i <= run.endOffset(); ++i) {
      ASSERT_EQ(i < model.size() && model[i], run.isSet) << i;
    }
    next = run.endOffset() + 1;
  }
  EXPECT_EQ(next, K + 200);
  CZoError error;
  ClusterBitmap copy(bitmap.getBlob(), error);
  ASSERT_OK(error);
  EXPECT_TRUE(copy == bitmap);
  EXPECT_TRUE(copy.IsSet(1, K - 1, ClusterBitmap::AllClustersSet));
  EXPECT_FALSE(copy.IsSet(0, 1, ClusterBitmap::AnyClusterSet));
}

TEST_F(ClusterBitmapTest, EqualityIgnoresTrailingUnsetClusters) {
  ClusterBitmap a(4096);
  ClusterBitmap b(4096);
  a.Set(0, 4096);
  b.Set(0, 4096);
  b.Reset(40960, 1);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(b == a);
  b.Set(40960, 1);
  EXPECT_FALSE(a == b);
  ClusterBitmap c(512);
  c.Set(0, 4096);
  ClusterBitmap d(512);
  d.Set(0, 4096);
  d.setClusterSize(1024);
  EXPECT_FALSE(c == d);
}

TEST_F(ClusterBitmapTest, FindNext) {
  ClusterBitmap::Bits bits(20);
  bits.set(0);
  bits.set(7);
  bits.set(15);
  EXPECT_EQ(ClusterBitmap::find_next(0, 19, bits), 0u);
  EXPECT_EQ(ClusterBitmap::find_next(1, 19, bits), 7u);
  EXPECT_EQ(ClusterBitmap::find_next(8, 19, bits), 15u);
  EXPECT_EQ(ClusterBitmap::find_next(8, 14, bits), ClusterBitmap::kNotFound);
  EXPECT_EQ(ClusterBitmap::find_next(16, 19, bits), ClusterBitmap::kNotFound);
  EXPECT_EQ(ClusterBitmap::find_next(kMax, 19, bits), ClusterBitmap::kNotFound);
}

TEST_F(ClusterBitmapTest, RangeQueries) {
  const Range range = Range::getRange(100, 199, true);
  EXPECT_EQ(range.start, 100u);
  EXPECT_EQ(range.length, 100u);
  EXPECT_EQ(range.endOffset(), 199u);
  EXPECT_TRUE(range.contains(100));
  EXPECT_TRUE(range.contains(199));
  EXPECT_FALSE(range.contains(200));
  EXPECT_TRUE(range.contains(Range(150, 50, false)));
  EXPECT_FALSE(range.contains(Range(150, 51, false)));
}

// Random marks against a vector<bool> of clusters.
TEST_F(ClusterBitmapTest, ModelCheckAgainstVectorOfBool) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    const uint32_t clusterSize = 1 + uint32_t(rng() % 1000);
    ClusterBitmap bitmap(clusterSize);
    std::vector<bool> model;
    auto modelAt = [&](uint64_t i) { return i < model.size() && model[i]; };
    for (int op = 0; op < 400; ++op) {
      const uint64_t offset = rng() % (300 * uint64_t(clusterSize));
      const uint64_t length = 1 + rng() % (20 * uint64_t(clusterSize));
      const uint64_t first = offset / clusterSize;
      const uint64_t last = (offset + length - 1) / clusterSize;
      switch (rng() % 4) {
        case 0:
        case 1:
        case 2: {
          const bool value = rng() % 3 != 0;
          if (value) {
            bitmap.Set(offset, length);
          } else {
            bitmap.Reset(offset, length);
          }
          if (model.size() <= last) model.resize(last + 1, false);
          for (uint64_t i = first; i <= last; ++i) model[i] = value;
          break;
        }
        default: {
          bool any = false;
          bool all = true;
          for (uint64_t i = first; i <= last; ++i) {
            any = any || modelAt(i);
            all = all && modelAt(i);
          }
          ASSERT_EQ(bitmap.IsSet(offset, length, ClusterBitmap::AnyClusterSet), any);
          ASSERT_EQ(bitmap.IsSet(offset, length, ClusterBitmap::AllClustersSet), all);
          // The window's runs cover it exactly and agree with the model.
          const Ranges runs = bitmap.getRanges(offset, length);
          ASSERT_FALSE(runs.empty());
          uint64_t next = offset;
          for (size_t r = 0; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].start, next);
            for (uint64_t b = runs[r].start; b <= runs[r].endOffset(); b += clusterSize) {
              ASSERT_EQ(modelAt(b / clusterSize), runs[r].isSet);
            }
            next = runs[r].endOffset() + 1;
          }
          ASSERT_EQ(next, offset + length);
          break;
        }
      }
    }
    // Whole runs alternate and match the model cluster by cluster.
    const Ranges runs = bitmap.getRanges();
    uint64_t cluster = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
      if (r > 0) {
        ASSERT_NE(runs[r].isSet, runs[r - 1].isSet);
      }
      ASSERT_EQ(runs[r].start, cluster * clusterSize);
      for (uint64_t n = 0; n < runs[r].length / clusterSize; ++n, ++cluster) {
        ASSERT_EQ(bool(model[cluster]), runs[r].isSet);
      }
    }
    ASSERT_EQ(cluster, model.size());
    CZoError error;
    ClusterBitmap copy(bitmap.getBlob(), error);
    ASSERT_OK(error);
    ASSERT_TRUE(copy == bitmap);
  }
}

// At a cluster size of 1 the last cluster, 2^64 - 1, is a cluster like any
// other: no cluster index stands for "none found". Checked against a model
// over the last clusters of the space, where every operation touches it or
// its neighbours.
TEST_F(ClusterBitmapTest, TheLastClusterAtClusterSizeOne) {
  {
    ClusterBitmap bitmap(1);
    bitmap.Set(kMax, 1);
    EXPECT_TRUE(bitmap.IsSet(kMax, 1, ClusterBitmap::AnyClusterSet));
    EXPECT_TRUE(bitmap.IsSet(kMax, 1, ClusterBitmap::AllClustersSet));
    EXPECT_TRUE(bitmap.IsSet(kMax - 5, 6, ClusterBitmap::AnyClusterSet));
    EXPECT_FALSE(bitmap.IsSet(kMax - 5, 6, ClusterBitmap::AllClustersSet));
  }
  {
    ClusterBitmap bitmap(1);
    bitmap.Set(kMax - 1, 1);
    bitmap.Reset(kMax, 1);
    EXPECT_FALSE(bitmap.IsSet(kMax, 1, ClusterBitmap::AllClustersSet));
    EXPECT_FALSE(bitmap.IsSet(kMax, 1, ClusterBitmap::AnyClusterSet));
    EXPECT_TRUE(bitmap.IsSet(kMax - 1, 1, ClusterBitmap::AllClustersSet));
    EXPECT_FALSE(bitmap.IsSet(kMax - 1, 2, ClusterBitmap::AllClustersSet));
    EXPECT_TRUE(bitmap.IsSet(kMax - 1, 2, ClusterBitmap::AnyClusterSet));
  }

  constexpr uint64_t kWindow = 300;  // the last clusters, kMax - 299 .. kMax
  const uint64_t base = kMax - (kWindow - 1);
  std::mt19937_64 rng(43);
  for (int round = 0; round < 200; ++round) {
    ClusterBitmap bitmap(1);
    std::vector<bool> model(kWindow, false);
    uint64_t size = 0;  // clusters of the window the bitmap reaches
    for (int step = 0; step < 40; ++step) {
      // Ranges that end at the last cluster often.
      const uint64_t first = rng() % kWindow;
      const uint64_t last = rng() % 3 == 0 ? kWindow - 1 : first + rng() % (kWindow - first);
      const bool set = rng() % 3 != 0;
      if (set) {
        bitmap.Set(base + first, last - first + 1);
      } else {
        bitmap.Reset(base + first, last - first + 1);
      }
      for (uint64_t i = first; i <= last; ++i) model[i] = set;
      size = std::max(size, last + 1);
      const uint64_t qFirst = rng() % 4 == 0 ? kWindow - 1 : rng() % kWindow;
      const uint64_t qLast = rng() % 2 == 0 ? kWindow - 1 : qFirst + rng() % (kWindow - qFirst);
      bool any = false;
      bool all = true;
      for (uint64_t i = qFirst; i <= qLast; ++i) {
        const bool held = i < size && model[i];
        any = any || held;
        all = all && held;
      }
      const uint64_t length = qLast - qFirst + 1;
      ASSERT_EQ(bitmap.IsSet(base + qFirst, length, ClusterBitmap::AnyClusterSet), any)
          << round << "/" << step;
      ASSERT_EQ(bitmap.IsSet(base + qFirst, length, ClusterBitmap::AllClustersSet), all)
          << round << "/" << step;
    }
    ASSERT_TRUE(bitmap.IsValidBitmap());
  }
}

// A bitmap that failed has lost a mark: it never equals the copy taken
// before the failure, whichever side is asked, nor any other bitmap, itself
// included. A bitmap that is merely not valid has lost nothing: it compares
// by cluster size and marks.
TEST_F(ClusterBitmapTest, AFailedBitmapEqualsNoBitmap) {
  ClusterBitmap bitmap(4096);
  bitmap.Set(0, 8192);
  const ClusterBitmap before(bitmap);
  ASSERT_TRUE(before == bitmap);
  bitmap.Set(kMax, 2);  // a mark that cannot be held: the bitmap fails
  ASSERT_FALSE(bitmap.IsValidBitmap());
  EXPECT_FALSE(bitmap == before);
  EXPECT_FALSE(before == bitmap);

  const ClusterBitmap failedCopy(bitmap);
  ClusterBitmap assigned(4096);
  assigned = bitmap;
  ClusterBitmap alsoFailed(4096);
  alsoFailed.Set(0, 8192);
  alsoFailed.Set(kMax, 2);
  const ClusterBitmap& self = bitmap;
  EXPECT_FALSE(bitmap == self);
  EXPECT_FALSE(failedCopy == failedCopy);
  for (const ClusterBitmap* other : {&failedCopy, static_cast<const ClusterBitmap*>(&assigned),
                                     static_cast<const ClusterBitmap*>(&alsoFailed)}) {
    EXPECT_FALSE(bitmap == *other);
    EXPECT_FALSE(*other == bitmap);
  }
  // Not even an empty failed bitmap equals an empty one.
  ClusterBitmap emptyFailed(4096);
  emptyFailed.Set(kMax, 2);
  ASSERT_TRUE(emptyFailed.GetError().IsError());
  EXPECT_FALSE(emptyFailed == ClusterBitmap(4096));
  EXPECT_FALSE(ClusterBitmap(4096) == emptyFailed);

  // Bitmaps that are not valid but not failed compare as any other:
  // validity is not compared.
  CZoError error;
  ClusterBitmap refusedBytes(4096, std::string(), error);  // refused at construction
  ASSERT_TRUE(error.IsError());
  ASSERT_FALSE(refusedBytes.IsValidBitmap());
  ASSERT_FALSE(refusedBytes.GetError().IsError());
  const ClusterBitmap refused(std::string(""));
  const ClusterBitmap noSize(0);
  const ClusterBitmap empty(4096);
  EXPECT_TRUE(refused == refused);
  EXPECT_TRUE(refused == noSize);
  EXPECT_TRUE(noSize == refused);
  EXPECT_TRUE(refusedBytes == empty);
  EXPECT_TRUE(empty == refusedBytes);
  EXPECT_FALSE(refused == empty);  // cluster sizes 0 and 4096
  refusedBytes.Set(0, 8192);
  EXPECT_FALSE(refusedBytes == empty);
  EXPECT_TRUE(refusedBytes == before);
  EXPECT_TRUE(before == refusedBytes);
  EXPECT_TRUE(refusedBytes == refusedBytes);
  EXPECT_TRUE(ClusterBitmap(refusedBytes) == refusedBytes);
  EXPECT_FALSE(refusedBytes == bitmap);  // the failed one still equals nothing
}

// A refused load leaves the bitmap as it was: its cluster size, its marks,
// its validity and its failed state, whatever refused it.
TEST_F(ClusterBitmapTest, ARefusedLoadLeavesTheBitmapAsItWas) {
  struct Limit {
    explicit Limit(uint64_t bytes) : saved(ClusterBitmap::GetMemoryLimit()) {
      ClusterBitmap::SetMemoryLimit(bytes);
    }
    ~Limit() { ClusterBitmap::SetMemoryLimit(saved); }
    uint64_t saved;
  };
  const uint64_t far = uint64_t(1) << 60;  // 2^48 clusters of 4096 bytes
  // Blob bytes that need room of their own: set clusters in many chunks.
  std::string manyChunks(4 + 8 * ClusterBitmap::kChunkClusters / 8, '\0');
  for (size_t at = 4; at < manyChunks.size(); at += 4096) manyChunks[at] = '\x01';
  manyChunks[2] = '\x10';  // cluster size 4096
  struct Case {
    const char* name;
    std::function<CZoError(ClusterBitmap&)> load;
    int code;
  };
  const Case cases[] = {
      // The blob's cluster size of 2^31 cannot cover the clusters held.
      {"cluster size beyond the byte space",
       [](ClusterBitmap& b) {
         return b.InitializeFromBlob(base64Encode(std::string("\x80\x00\x00\x00\xff", 5)));
       },
       13},
      {"empty blob", [](ClusterBitmap& b) { return b.InitializeFromBlob(""); }, 13},
      {"cluster size 0",
       [](ClusterBitmap& b) {
         return b.InitializeFromBlob(base64Encode(std::string("\x00\x00\x00\x00\xff", 5)));
       },
       13},
      {"not base64", [](ClusterBitmap& b) { return b.InitializeFromBlob("@@@@"); }, 13},
      {"empty bytes", [](ClusterBitmap& b) { return b.InitializeBitmapFromBlob("", 0); }, 13},
      {"no memory for the blob's marks",
       [&](ClusterBitmap& b) {
         Limit limit(ClusterBitmap::MemoryHeld() + 64 * 1024);
         return b.InitializeFromBlob(base64Encode(manyChunks));
       },
       8},
      {"no memory for the bytes' marks",
       [&](ClusterBitmap& b) {
         Limit limit(ClusterBitmap::MemoryHeld() + 64 * 1024);
         return b.InitializeBitmapFromBlob(manyChunks, 4);
       },
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterBitmap bitmap(4096);
    bitmap.Set(0, 4096);
    bitmap.Set(far, 4096);
    const ClusterBitmap before(bitmap);
    const std::string dump = bitmap.dump();
    const CZoError error = c.load(bitmap);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(c.code, FXErrorUtil::GetErrNo(error));
    EXPECT_EQ(bitmap.getClusterSize(), 4096u);
    EXPECT_TRUE(bitmap.IsValidBitmap());
    EXPECT_FALSE(bitmap.GetError().IsError());
    EXPECT_TRUE(bitmap.IsSet(0, 1, ClusterBitmap::AllClustersSet));
    EXPECT_TRUE(bitmap.IsSet(far, 4096, ClusterBitmap::AllClustersSet));
    EXPECT_FALSE(bitmap.IsSet(4096, far - 4096, ClusterBitmap::AnyClusterSet));
    EXPECT_EQ(bitmap.dump(), dump);
    EXPECT_TRUE(bitmap == before);
  }

  // A failed bitmap stays failed, with its cause, whatever it is given.
  ClusterBitmap failed(4096);
  failed.Set(0, 4096);
  failed.Set(kMax, 2);
  ASSERT_EQ(22, FXErrorUtil::GetErrNo(failed.GetError()));
  EXPECT_TRUE(failed.InitializeFromBlob(ClusterBitmap(512).getBlob()).IsError());
  EXPECT_EQ(failed.getClusterSize(), 4096u);
  EXPECT_EQ(22, FXErrorUtil::GetErrNo(failed.GetError()));

  // A fresh object that is refused keeps nothing of the blob.
  CZoError error;
  const ClusterBitmap fresh(base64Encode(std::string("\x00\x00\x02\x00", 4)) + "@", error);
  EXPECT_TRUE(error.IsError());
  EXPECT_FALSE(fresh.IsValidBitmap());
  EXPECT_FALSE(fresh.IsBitmapSet());
}

}  // namespace
