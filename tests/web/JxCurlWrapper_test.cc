// The HTTP module and its loader: schemes, redirects, refused input, HTTP
// errors, time-outs, headers, and a module that is missing or incomplete.
#include "platform/curl/JxCurlWrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/base/FXErrorUtil.h"
#include "platform/lib/CZoLibrary.h"
#include "tests/web/WebTestSupport.h"
#include "web/JxCurlModule.h"

namespace {

using idxtest::LoopbackHttpServer;

class CurlModuleTest : public idxtest::WebTest {
 protected:
  int Post(std::string url, std::string body = "<x/>", std::string header = "") {
    auto post = reinterpret_cast<JxGetCurlResponse6Fn>(
        I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse6));
    EXPECT_NE(post, nullptr);
    if (post == nullptr) return 0;
    std::string host;
    m_response.clear();
    return post(url, body, header, m_response, host);
  }
  int Get(std::string url) {
    auto get = reinterpret_cast<JxHttpGet2Fn>(I2::JxCurlModule::Find(I2::JxCurlModule::kHttpGet2));
    EXPECT_NE(get, nullptr);
    if (get == nullptr) return 0;
    std::string host;
    m_response.clear();
    return get(url, m_response, host);
  }
  std::string m_response;
};

TEST_F(CurlModuleTest, PostsTheBodyWithTheRawHeaderLineAndReturnsTheReply) {
  m_server->Answer("/p", "<ok/>");
  EXPECT_EQ(Post(m_server->BaseUrl() + "/p", "<body>1</body>", "UserId:42"), 200);
  EXPECT_EQ(m_response, "<ok/>");
  const auto requests = m_server->RequestsFor("/p");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "<body>1</body>");
  EXPECT_EQ(requests[0].Header("UserId"), "42");
}

TEST_F(CurlModuleTest, GetsWithoutABody) {
  m_server->Answer("/g", "<status/>");
  EXPECT_EQ(Get(m_server->BaseUrl() + "/g?token=a%20b"), 200);
  EXPECT_EQ(m_response, "<status/>");
  const auto requests = m_server->RequestsFor("/g");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "token=a%20b");
}

TEST_F(CurlModuleTest, AnHttpErrorStatusIsANegativeResult) {
  m_server->Answer("/e", "<busy/>", 503);
  EXPECT_EQ(Post(m_server->BaseUrl() + "/e"), -503);
  EXPECT_EQ(Get(m_server->BaseUrl() + "/missing"), -404);
}

TEST_F(CurlModuleTest, RefusesUrlsThatAreNotHttpOrCarryControlCharacters) {
  const std::string base = m_server->BaseUrl();
  for (const std::string& url :
       {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"), std::string(""),
        std::string("/relative/path"), base + "/a b", base + "/a\r\nX-Injected: 1",
        base + "/a\n"}) {
    EXPECT_LT(Post(url), 0) << url;
    EXPECT_LT(Get(url), 0) << url;
  }
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(CurlModuleTest, RefusesHeaderValuesWithLineBreaks) {
  m_server->Answer("/p", "<ok/>");
  EXPECT_LT(Post(m_server->BaseUrl() + "/p", "<x/>", "UserId:1\r\nX-Admin: yes"), 0);
  EXPECT_LT(Post(m_server->BaseUrl() + "/p", "<x/>", "UserId:1\n"), 0);
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(CurlModuleTest, FollowsRedirectsOnlyToHttp) {
  m_server->Answer("/target", "<moved/>");
  m_server->Redirect("/to-http", m_server->BaseUrl() + "/target");
  m_server->Redirect("/to-file", "file:///etc/passwd");
  EXPECT_EQ(Post(m_server->BaseUrl() + "/to-http"), 200);
  EXPECT_EQ(m_response, "<moved/>");
  EXPECT_LT(Post(m_server->BaseUrl() + "/to-file"), 0);
  EXPECT_EQ(m_response.find("root:"), std::string::npos);
  EXPECT_LT(Get(m_server->BaseUrl() + "/to-file"), 0);
}

// The time-out is read at each call: a value written meanwhile, here on
// another thread's connection, holds for the very next request.
TEST_F(CurlModuleTest, ALateAnswerEndsAtTheTransferTimeOut) {
  SetPlatform("httpTransferTimeoutMs", "200");
  m_server->AnswerLate("/slow", 10000, "<late/>");
  EXPECT_EQ(Post(m_server->BaseUrl() + "/slow"), -28);  // CURLE_OPERATION_TIMEDOUT
  std::thread([] { SetPlatform("httpTransferTimeoutMs", "20000"); }).join();
  m_server->AnswerLate("/slow", 400, "<late/>");
  EXPECT_EQ(Post(m_server->BaseUrl() + "/slow"), 200);
}

TEST_F(CurlModuleTest, ARefusedConnectionIsANegativeResult) {
  const std::string url = m_server->BaseUrl() + "/p";
  m_server.reset();  // nothing listens there any more
  EXPECT_LT(Post(url), 0);
}

TEST_F(CurlModuleTest, StreamsTheReplyIntoAFileAndReturnsOneOnlyWhenComplete) {
  m_server->Answer("/export", std::string(100000, 'r'));
  m_server->Answer("/fail", "<no/>", 500);
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  std::string url = m_server->BaseUrl() + "/export";
  std::string body = "<q/>";
  std::string header;
  std::string file = root() + "/out.txt";
  std::string host;
  EXPECT_EQ(stream(url, body, header, file, host), 1);
  std::string text;
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  EXPECT_EQ(text, std::string(100000, 'r'));

  url = m_server->BaseUrl() + "/fail";
  EXPECT_LT(stream(url, body, header, file, host), 0);
  EXPECT_NE(::access(file.c_str(), F_OK), 0);  // a failed transfer leaves no file
}

// ---- The loader.

TEST_F(CurlModuleTest, AMissingModuleGivesMinusOneAndIsTriedAgainLater) {
  SetModuleDirectory(root() + "/no-module-here");
  I2::JxWebSrvrClient client(m_server->BaseUrl(), 50);
  std::string url = m_server->BaseUrl() + "/p";
  std::string body = "<x/>";
  std::string header;
  std::string response;
  const std::string line =
      "Failed to load the library[" + root() + "/no-module-here/libJxCurlWrapper.so]";
  EXPECT_EQ(client.submitHttpReq(url, body, header, response), -1);
  EXPECT_EQ(client.submitHttpGetReq(url, response), -1);
  EXPECT_EQ(m_log->Count(line), 2u);
  EXPECT_TRUE(m_server->Requests().empty());

  // Once the module is in place the next request loads it, without a restart.
  m_server->Answer("/p", "<ok/>");
  SetModuleDirectory(IDX_TEST_MODULE_DIR);
  EXPECT_EQ(client.submitHttpReq(url, body, header, response), 200);
  EXPECT_EQ(response, "<ok/>");
  EXPECT_EQ(m_log->Count(line), 2u);
}

TEST_F(CurlModuleTest, AModuleWithoutTheFunctionGivesMinusOneAndTheLookUpLine) {
  // A real shared object that exports none of the module's functions.
  SetModuleDirectory(root());
  const std::string fake = root() + "/libJxCurlWrapper.so";
  ASSERT_EQ(::symlink("/lib/x86_64-linux-gnu/libz.so.1", fake.c_str()), 0);
  I2::JxWebSrvrClient client(m_server->BaseUrl(), 50);
  std::string url = m_server->BaseUrl() + "/p";
  std::string response;
  EXPECT_EQ(client.submitHttpGetReq(url, response), -1);
  EXPECT_TRUE(m_log->Contains("Failed to load GetProcAddress of [HttpGet2], error ["));
}

TEST(CZoLibraryTest, NamesAndRefusals) {
  EXPECT_EQ(CZoLibrary::GetLibraryNameForName("JxCurlWrapper"), "libJxCurlWrapper.so");
  CZoLibrary library(false);
  CZoError relative = library.Load("libJxCurlWrapper.so", true);
  EXPECT_EQ(FXErrorUtil::GetErrNo(relative), 22);
  CZoError missing = library.Load("/nonexistent/libnothing.so", true);
  EXPECT_EQ(FXErrorUtil::GetErrNo(missing), 2);
  void* address = nullptr;
  EXPECT_EQ(FXErrorUtil::GetErrNo(library.GetAddress("GetCurlResponse6", address)), 22);
  EXPECT_EQ(address, nullptr);
}

}  // namespace
