#include "platform/base/CZoError.h"

#include <gtest/gtest.h>

#include <climits>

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

  CZoError copy = error;  // copies share the details
  copy.Push(FXLOC, "while %s", "testing");
  EXPECT_EQ(FXErrorUtil::GetErrNo(copy), 22);
  ASSERT_EQ(error.Details()->frames.size(), 2u);
  EXPECT_STREQ(error.Details()->frames[0].location.m_file, "CZoError_test.cc");
  EXPECT_NE(std::string(error.Details()->frames[0].location.m_function).find("TestBody"),
            std::string::npos);

  const std::string text = error.AsString();
  EXPECT_EQ(text.rfind("[code 22] Invalid Configuration id [X] | at CZoError_test.cc:", 0), 0u)
      << text;
  EXPECT_NE(text.find(" <- CZoError_test.cc:"), std::string::npos) << text;
  EXPECT_NE(text.find("(while testing)"), std::string::npos) << text;
}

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

TEST(CZoError, PushOnSuccessStaysSuccess) {
  CZoError ok;
  ok.Push(FXLOC);
  EXPECT_FALSE(ok.IsError());
  EXPECT_EQ(ok.Details(), nullptr);
}

TEST(CZoError, LongMessagesAreKeptWhole) {
  const std::string big(5000, 'x');
  const CZoError error = FXErrorUtil::ErrorErrNo(FXLOC, 22, "[%s]", big.c_str());
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "[" + big + "]");
}

}  // namespace
