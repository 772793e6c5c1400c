#include "Utils/JxCriticalSection.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Whether another thread can take `section` at this moment (it leaves again).
bool FreeForOthers(JxCriticalSection& section) {
  return std::async(std::launch::async,
                    [&] {
                      const bool got = section.enter(false);
                      if (got) section.leave();
                      return got;
                    })
      .get();
}

TEST(JxCriticalSectionLock, NullSectionIsSkipped) {
  JxCriticalSectionLock hold(nullptr);  // neither enters nor leaves
}

TEST(JxCriticalSectionLock, NestedHoldersReleaseInTurn) {
  JxCriticalSection section;
  {
    JxCriticalSectionLock outer(&section);
    {
      JxCriticalSectionLock inner(&section);  // same thread: enters again
      EXPECT_FALSE(FreeForOthers(section));
    }
    EXPECT_FALSE(FreeForOthers(section));  // still held by the outer holder
  }
  EXPECT_TRUE(FreeForOthers(section));
}

TEST(JxCriticalSection, TryEnterFailsAtOnceWhileAnotherThreadHolds) {
  JxCriticalSection section;
  JxCriticalSectionLock hold(&section);
  EXPECT_FALSE(FreeForOthers(section));
  EXPECT_TRUE(section.enter(false));  // the holder itself gets in
  section.leave();
}

}  // namespace
