/*
 * Tests the error value type and its FXErrorUtil helpers. A success carries no details and prints
 * "Success". An error carries a code, a formatted message and a chain of location frames that Push
 * extends and AsString renders. Copies share one details object until one of them is pushed; the
 * pusher then gets its own details and the others keep the old one, while a sole owner, including
 * one reached by move, pushes in place. A threaded test checks that pushing copies never writes
 * the shared details.
 */
#include "platform/base/CZoError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"

namespace {

TEST(CZoError, SuccessValues) {
  const CZoError a = CZoError::Success();
  const CZoError b = CZoError::Success();
  EXPECT_FALSE(a.IsError());
  EXPECT_EQ(a.Details(), nullptr);
  EXPECT_EQ(b.Details(), nullptr);
  EXPECT_EQ(FXErrorUtil::GetErrNo(a), 0);
  EXPECT_EQ(a.AsString(), "Success");
}

TEST(CZoError, CodeMessageAndChain) {
  CZoError error = FXErrorUtil::ErrorErrNo(FXLOC, 22, "Invalid Configuration id [%s]", "X");
  ASSERT_TRUE(error.IsError());
  EXPECT_LT(error.Status(), 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Invalid Configuration id [X]");

  error.Push(FXLOC, "while %s", "testing");
  ASSERT_EQ(error.Details()->frames.size(), 2u);
  EXPECT_STREQ(error.Details()->frames[0].location.m_file, "CZoError_test.cc");
  EXPECT_NE(std::string(error.Details()->frames[0].location.m_function).find("TestBody"),
            std::string::npos);

  // AsString starts with the code and message, then " | at " and the first frame, which records
  // the file's base name; a pushed frame follows after " <- " with its note in parentheses.
  const std::string text = error.AsString();
  EXPECT_EQ(text.rfind("[code 22] Invalid Configuration id [X] | at CZoError_test.cc:", 0), 0u)
      << text;
  EXPECT_NE(text.find(" <- CZoError_test.cc:"), std::string::npos) << text;
  EXPECT_NE(text.find("(while testing)"), std::string::npos) << text;
}

// Code 13 reads back as 13 through GetErrNo in both families, so only IsWin32 and the "win32" tag
// in the text tell them apart; ErrorInt with no format leaves the message empty.
TEST(CZoError, Win32CodesAreTheirOwnFamily) {
  const CZoError win = FXErrorUtil::ErrorWin32(FXLOC, 13, "bad data %d", 1);
  const CZoError posix = FXErrorUtil::ErrorErrNo(FXLOC, 13, "denied");
  EXPECT_TRUE(FXErrorUtil::IsWin32(win));
  EXPECT_FALSE(FXErrorUtil::IsWin32(posix));
  EXPECT_EQ(FXErrorUtil::GetErrNo(win), 13);
  EXPECT_EQ(win.AsString().rfind("[code win32 13] bad data 1", 0), 0u);
  const CZoError bare = FXErrorUtil::ErrorInt(FXLOC, 1001);
  EXPECT_TRUE(bare.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(bare), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(bare), "");
}

// Push on a success creates no details, so IsError stays false.
TEST(CZoError, PushOnSuccessStaysSuccess) {
  CZoError ok;
  ok.Push(FXLOC);
  EXPECT_FALSE(ok.IsError());
  EXPECT_EQ(ok.Details(), nullptr);
}

// A 5000-character argument checks that formatting does not truncate the message.
TEST(CZoError, LongMessagesAreKeptWhole) {
  const std::string big(5000, 'x');
  const CZoError error = FXErrorUtil::ErrorErrNo(FXLOC, 22, "[%s]", big.c_str());
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "[" + big + "]");
}

// The caller's pattern `CZoError e = m_reader.LastError(); return e.Push(FXLOC);`
// must not grow the stored error, however often it runs.
TEST(CZoError, PushOntoACopyLeavesTheOriginal) {
  const CZoError stored = FXErrorUtil::ErrorErrNo(FXLOC, 5, "stored");
  const FXErrorPrivate* before = stored.Details();
  for (int call = 0; call < 3; ++call) {
    // Each round starts from a fresh copy sharing the stored details, so every pushed copy has
    // exactly two frames and a new details pointer, while the stored error keeps its single frame.
    CZoError copy = stored;
    copy.Push(FXLOC, "call %d", call);
    EXPECT_EQ(copy.Details()->frames.size(), 2u);
    EXPECT_NE(copy.Details(), before);
  }
  EXPECT_EQ(stored.Details(), before);
  EXPECT_EQ(stored.Details()->frames.size(), 1u);
  EXPECT_EQ(stored.AsString().find(" <- "), std::string::npos) << stored.AsString();
}

TEST(CZoError, PushOntoTheOriginalLeavesItsCopies) {
  CZoError original = FXErrorUtil::ErrorErrNo(FXLOC, 22, "bad");
  const CZoError copy = original;
  CZoError assigned;
  assigned = original;
  original.Push(FXLOC);
  EXPECT_EQ(original.Details()->frames.size(), 2u);
  EXPECT_EQ(copy.Details()->frames.size(), 1u);
  EXPECT_EQ(assigned.Details()->frames.size(), 1u);
  // Both were made before the push, so they still point at the original details.
  EXPECT_EQ(copy.Details(), assigned.Details());  // unchanged copies still share
}

TEST(CZoError, ASoleOwnerPushesInPlace) {
  CZoError error = FXErrorUtil::ErrorErrNo(FXLOC, 22, "bad");
  const FXErrorPrivate* details = error.Details();
  // Push returns a reference, so calls chain; with one owner both frames land in the same details,
  // and the move hands that object over unchanged, giving 1 + 2 + 1 = 4 frames.
  error.Push(FXLOC).Push(FXLOC);
  EXPECT_EQ(error.Details(), details);
  CZoError moved = std::move(error);
  moved.Push(FXLOC);
  EXPECT_EQ(moved.Details(), details);
  EXPECT_EQ(moved.Details()->frames.size(), 4u);
}

// Copies handed to other threads are pushed onto there while the original is
// read here: the shared details are never written (ThreadSanitizer checks).
TEST(CZoErrorStress, CopiesPushedOnOtherThreads) {
  const CZoError shared = FXErrorUtil::ErrorErrNo(FXLOC, 110, "timed out");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy by value; those copies and the main thread's AsString
    // reads all reach the one shared details object.
    threads.emplace_back([shared] {
      for (int i = 0; i < 200; ++i) {
        CZoError copy = shared;
        copy.Push(FXLOC, "%d", i);
        // A wrong frame count stops the whole process.
        if (copy.Details()->frames.size() != 2u) std::abort();
      }
    });
  }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(shared.AsString().find(" <- "), std::string::npos);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.Details()->frames.size(), 1u);
}

TEST(CZoError, NamedConstructorsAndPredicates) {
  struct Case {
    CZoError error;
    int code;
  };
  const Case cases[] = {
      {FXErrorUtil::InvalidArgument(FXLOC, "bad %s", "x"), 22},
      {FXErrorUtil::NotFound(FXLOC, "bad %s", "x"), 2},
      {FXErrorUtil::IoError(FXLOC, "bad %s", "x"), 5},
      {FXErrorUtil::TimedOut(FXLOC, "bad %s", "x"), 110},
      {FXErrorUtil::LibraryError(FXLOC, "bad %s", "x"), 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FXErrorUtil::GetErrNo(c.error), c.code);
    EXPECT_EQ(FXErrorUtil::GetMessage(c.error), "bad x");
    // Every named constructor reports kErrorStatus, and each Is* predicate is true only for its
    // own code.
    EXPECT_EQ(c.error.Status(), FXErrorUtil::kErrorStatus);
    EXPECT_TRUE(c.error.HasCode(c.code));
    EXPECT_EQ(c.error.IsInvalidArgument(), c.code == 22);
    EXPECT_EQ(c.error.IsNotFound(), c.code == 2);
    EXPECT_EQ(c.error.IsIoError(), c.code == 5);
    EXPECT_EQ(c.error.IsTimedOut(), c.code == 110);
    EXPECT_EQ(c.error.IsLibraryError(), c.code == 1001);
  }
  // A Windows-style code of the same number is another error, and a success
  // has no code at all.
  EXPECT_FALSE(FXErrorUtil::ErrorWin32(FXLOC, 2).IsNotFound());
  EXPECT_FALSE(CZoError::Success().IsNotFound());
  // HasCode(0) is false on a success, so a success is not an error with code zero.
  EXPECT_FALSE(CZoError::Success().HasCode(0));
}

TEST(CZoError, FromErrnoAddsTheSystemText) {
  // FromErrno appends ": " and the strerror text to the formatted message and still records one
  // frame.
  const CZoError error = FXErrorUtil::FromErrno(FXLOC, ENOENT, "Open of [%s] failed", "/x");
  EXPECT_TRUE(error.IsNotFound());
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            std::string("Open of [/x] failed: ") + std::strerror(ENOENT));
  EXPECT_EQ(error.Details()->frames.size(), 1u);
}

}  // namespace
