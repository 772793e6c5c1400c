// The HTTP module and its loader: schemes, redirects, refused input, HTTP
// errors, time-outs, headers, and a module that is missing or incomplete.
#include "platform/curl/JxCurlWrapper.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/lib/CZoLibrary.h"
#include "tests/support/ChildHolder.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"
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

// A download into a file replaces its target, by a rename, only when it
// arrives whole with a 2xx answer. Otherwise the target is left as it was,
// whatever it is (nothing, a file, a hard or a symbolic link to another
// file), and nothing is left beside it; the file a link points to is never
// written, whatever the outcome.
TEST_F(CurlModuleTest, ADownloadReplacesItsTargetOnlyWhenComplete) {
  const std::string body(100000, 'r');
  m_server->Answer("/export", body);
  m_server->Redirect("/moved", m_server->BaseUrl() + "/export");
  m_server->Answer("/fail", "<no/>", 500);
  m_server->Answer("/not-modified", "", 304);
  m_server->Answer("/no-location", "", 302);
  httplib::Server cut;
  cut.Post("/cut", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/csv", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection drops after the first chunk
      return sink.write("part\n", 5);
    });
  });
  const int cutPort = cut.bind_to_any_port("127.0.0.1");
  ASSERT_GT(cutPort, 0);
  std::thread serving([&] { cut.listen_after_bind(); });
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);

  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string urls[] = {
      m_server->BaseUrl() + "/export",      m_server->BaseUrl() + "/moved",
      m_server->BaseUrl() + "/fail",        m_server->BaseUrl() + "/not-modified",
      m_server->BaseUrl() + "/no-location", "http://127.0.0.1:" + std::to_string(cutPort) + "/cut"};
  enum Target { kNothing, kFile, kHardLink, kSymbolicLink };
  int run = 0;
  for (Target target : {kNothing, kFile, kHardLink, kSymbolicLink}) {
    for (const std::string& u : urls) {
      SCOPED_TRACE(u + " target " + std::to_string(target));
      const std::string directory = root() + "/run" + std::to_string(++run);
      ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
      const std::string victim = directory + "/victim";
      std::ofstream(victim) << "victim\n";
      std::string file = directory + "/out.txt";
      if (target == kFile) std::ofstream(file) << "old\n";
      if (target == kHardLink) {
        ASSERT_EQ(::link(victim.c_str(), file.c_str()), 0);
      }
      if (target == kSymbolicLink) {
        ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
      }
      // A regular file replaced gives its mode to the download; a link is
      // no file of the caller's to take one from.
      if (target == kFile || target == kHardLink) {
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      }
      const mode_t expectedMode = target == kFile || target == kHardLink ? 0640 : 0600;
      std::string url = u;
      std::string request = "<q/>";
      std::string header;
      std::string host;
      const int result = stream(url, request, header, file, host);
      const bool complete =
          u.find("/export") != std::string::npos || u.find("/moved") != std::string::npos;
      EXPECT_EQ(read(victim), "victim\n");
      struct stat st;
      const bool present = ::lstat(file.c_str(), &st) == 0;
      if (complete) {
        EXPECT_EQ(result, 1);
        ASSERT_TRUE(present);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 0777, expectedMode);
        EXPECT_TRUE(read(file) == body);
      } else {
        EXPECT_LT(result, 0);
        EXPECT_EQ(present, target != kNothing);
        if (target == kFile) {
          EXPECT_EQ(read(file), "old\n");
        } else if (target == kHardLink) {
          EXPECT_EQ(st.st_nlink, 2u);
        } else if (target == kSymbolicLink) {
          EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
      }
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      std::vector<std::string> expected = {"victim"};
      if (complete || target != kNothing) expected.insert(expected.begin(), "out.txt");
      EXPECT_EQ(names, expected);
    }
  }
  cut.stop();
  serving.join();
}

// Only a final 2xx answer is success: a 304, and a 302 without a Location,
// are failures that carry their status; a 302 with a Location is followed.
TEST_F(CurlModuleTest, OnlyAFinal2xxAnswerIsSuccess) {
  m_server->Answer("/target", "<moved/>");
  m_server->Redirect("/moved", m_server->BaseUrl() + "/target");
  m_server->Answer("/not-modified", "", 304);
  m_server->Answer("/no-location", "", 302);
  m_server->Answer("/created", "<new/>", 201);
  EXPECT_EQ(Post(m_server->BaseUrl() + "/moved"), 200);
  EXPECT_EQ(Get(m_server->BaseUrl() + "/moved"), 200);
  EXPECT_EQ(m_response, "<moved/>");
  EXPECT_EQ(Post(m_server->BaseUrl() + "/created"), 201);
  for (const char* path : {"/not-modified", "/no-location"}) {
    const int status = std::string(path) == "/not-modified" ? 304 : 302;
    EXPECT_EQ(Post(m_server->BaseUrl() + path), -status) << path;
    EXPECT_EQ(Get(m_server->BaseUrl() + path), -status) << path;
  }
}

// A POST moved by 301, 302, 307 or 308 reaches the new place as the same
// POST with its body, for both POST forms. A 303 fails both (-303) and
// nothing reaches the new place: a GET there would be answered in place of
// a request nobody was shown to take; a download leaves its target as it was.
TEST_F(CurlModuleTest, AMovedPostKeepsItsMethodAndBody) {
  m_server->Answer("/new", "<new/>");
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  const std::string body = "<request>keep me</request>";
  const std::string directory = root() + "/moved";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  for (int status : {301, 302, 303, 307, 308}) {
    m_server->Handle("/moved", [&, status](const LoopbackHttpServer::Request&) {
      LoopbackHttpServer::Reply reply;
      reply.status = status;
      reply.location = m_server->BaseUrl() + "/new";
      return reply;
    });
    const bool follows = status != 303;
    for (bool download : {false, true}) {
      SCOPED_TRACE(std::to_string(status) + (download ? " download" : " in memory"));
      m_server->ClearRequests();
      std::string url = m_server->BaseUrl() + "/moved";
      if (download) {
        std::string sent = body;
        std::string header;
        std::string host;
        std::string file = directory + "/moved.out";
        idxtest::Put(file, "old\n");
        EXPECT_EQ(stream(url, sent, header, file, host), follows ? 1 : -303);
        EXPECT_EQ(idxtest::Get(file), follows ? "<new/>" : "old\n");
        EXPECT_EQ(idxtest::Names(directory), std::vector<std::string>{"moved.out"});
      } else {
        EXPECT_EQ(Post(url, body), follows ? 200 : -303);
        if (follows) {
          EXPECT_EQ(m_response, "<new/>");
        }
      }
      const auto received = m_server->RequestsFor("/new");
      if (!follows) {
        EXPECT_TRUE(received.empty());
        continue;
      }
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].method, "POST");
      EXPECT_EQ(received[0].body, body);
    }
  }
  // A GET moved by 303 stays a GET and is followed.
  m_server->Handle("/moved", [&](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Reply reply;
    reply.status = 303;
    reply.location = m_server->BaseUrl() + "/new";
    return reply;
  });
  EXPECT_EQ(Get(m_server->BaseUrl() + "/moved"), 200);
  EXPECT_EQ(m_response, "<new/>");
}

// No request asks for a range: a 206 holds a part of a reply, never the
// reply, and fails every form; a download leaves its target as it was.
TEST_F(CurlModuleTest, A206AnswerToARequestWithoutARangeFails) {
  m_server->Answer("/partial", "c1,f\n", 206);
  EXPECT_EQ(Post(m_server->BaseUrl() + "/partial"), -206);
  EXPECT_EQ(Get(m_server->BaseUrl() + "/partial"), -206);
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  const std::string directory = root() + "/partial";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  std::string file = directory + "/out.txt";
  std::ofstream(file) << "old\n";
  std::string url = m_server->BaseUrl() + "/partial";
  std::string body = "<q/>";
  std::string header;
  std::string host;
  EXPECT_EQ(stream(url, body, header, file, host), -206);
  EXPECT_EQ(idxtest::Names(directory), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(idxtest::Get(file), "old\n");
}

// The file that replaces a caller's file takes its permission bits, and
// (run as root) its owner and group.
TEST_F(CurlModuleTest, ADownloadKeepsTheModeOwnerAndGroupOfItsTarget) {
  m_server->Answer("/export", "whole\n");
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  const bool asRoot = ::geteuid() == 0;
  const std::string directory = root() + "/kept";
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  std::string file = directory + "/out.txt";
  idxtest::Put(file, "old\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const uid_t owner = asRoot ? 4321 : ::geteuid();
  const gid_t group = asRoot ? 4322 : ::getegid();
  if (asRoot) {
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
  }
  std::string url = m_server->BaseUrl() + "/export";
  std::string body = "<q/>";
  std::string header;
  std::string host;
  EXPECT_EQ(stream(url, body, header, file, host), 1);
  struct stat st;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(idxtest::Get(file), "whole\n");
  EXPECT_EQ(idxtest::Names(directory), std::vector<std::string>{"out.txt"});
}

// A download killed with -9 mid-body leaves its partial file; the next
// download into the same directory removes it, so the directory holds the
// target alone.
TEST_F(CurlModuleTest, ADownloadKilledMidBodyLeavesNothingAfterTheNextDownload) {
  const std::string directory = root() + "/killed";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  const std::string target = directory + "/out.txt";
  LoopbackHttpServer stalling;
  stalling.AnswerThenStall("/export", std::string(3 * 1024 * 1024, 'p'));
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  SetPlatform("httpDownloadLowSpeedTimeMs", "600000");  // the stall lasts until the kill
  ASSERT_TRUE(idxtest::KillChildOnceItWrites(
      "CurlModuleChild.DISABLED_DownloadsUntilKilled",
      {"IDX_CHILD_URL=" + stalling.BaseUrl() + "/export", "IDX_CHILD_TARGET=" + target},
      directory));
  EXPECT_EQ(idxtest::Names(directory).size(), 1u);  // its partial file
  SetPlatform("httpDownloadLowSpeedTimeMs", "5000");

  m_server->Answer("/export", "whole\n");
  std::string url = m_server->BaseUrl() + "/export";
  std::string body = "<q/>";
  std::string header;
  std::string host;
  std::string file = target;
  EXPECT_EQ(stream(url, body, header, file, host), 1);
  EXPECT_EQ(idxtest::Names(directory), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(idxtest::Get(target), "whole\n");
}

// The child of the test above: a download into IDX_CHILD_TARGET from
// IDX_CHILD_URL, in a process of its own, until it is killed.
TEST(CurlModuleChild, DISABLED_DownloadsUntilKilled) {
  std::string url = idxtest::ChildTestSetting("IDX_CHILD_URL");
  std::string file = idxtest::ChildTestSetting("IDX_CHILD_TARGET");
  if (url.empty() || file.empty()) GTEST_SKIP() << "run as a child of its test only";
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  std::string body = "<q/>";
  std::string header;
  std::string host;
  EXPECT_EQ(stream(url, body, header, file, host), 1);
}

// Only a partial file proven abandoned goes: its name's pid no longer runs
// and no one holds its lock. A live writer's file, one whose lock a live
// process holds, a link (and what it points to), a FIFO, a directory and
// other names stay.
TEST_F(CurlModuleTest, ADownloadRemovesOnlyPartialFilesProvenAbandoned) {
  const std::string directory = root() + "/leftovers";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  const std::string dead = std::to_string(idxtest::kNoSuchProcess);
  const std::string part = ".jxcurl." + dead + ".1.part";
  const std::string locked = ".jxcurl." + dead + ".2.part";
  const std::string link = ".jxcurl." + dead + ".3.part";
  const std::string fifo = ".jxcurl." + dead + ".4.part";
  const std::string folder = ".jxcurl." + dead + ".5.part";
  const std::string empty = ".jxcurl." + dead + ".6.part";
  // A live process's pid: a holder's child.
  pid_t livePid = 0;
  {
    idxtest::ChildHolder probe;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_TRUE(probe.Start([&] {
      const pid_t self = ::getpid();
      return ::write(pipeFds[1], &self, sizeof self) == sizeof self;
    }));
    ASSERT_EQ(::read(pipeFds[0], &livePid, sizeof livePid), static_cast<ssize_t>(sizeof livePid));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const std::string running = ".jxcurl." + std::to_string(livePid) + ".1.part";
    idxtest::Put(directory + "/" + running, "live");
    idxtest::Put(directory + "/" + part, "partial");
    idxtest::Put(directory + "/" + empty, "");
    idxtest::Put(directory + "/" + locked, "held");
    idxtest::Put(directory + "/victim", "victim");
    ASSERT_EQ(::symlink((directory + "/victim").c_str(), (directory + "/" + link).c_str()), 0);
    ASSERT_EQ(::mkfifo((directory + "/" + fifo).c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((directory + "/" + folder).c_str(), 0700), 0);
    for (const std::string& other :
         {"out.txt." + dead + ".1.part", ".jxcurl." + dead + ".x.part", "." + dead + ".1.part"}) {
      idxtest::Put(directory + "/" + other, "other");
    }
    idxtest::ChildHolder holder;
    const std::string lockedPath = directory + "/" + locked;
    ASSERT_TRUE(holder.Start([&] {
      const int fd = ::open(lockedPath.c_str(), O_RDONLY | O_CLOEXEC);
      return fd >= 0 && ::flock(fd, LOCK_EX) == 0;  // the descriptor stays open
    }));
    const auto before = idxtest::Names(directory);

    m_server->Answer("/export", "whole\n");
    auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
        I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
    ASSERT_NE(stream, nullptr);
    std::string url = m_server->BaseUrl() + "/export";
    std::string body = "<q/>";
    std::string header;
    std::string host;
    std::string file = directory + "/out.txt";
    EXPECT_EQ(stream(url, body, header, file, host), 1);
    std::vector<std::string> expected;
    for (const std::string& name : before) {
      if (name != part && name != empty) expected.push_back(name);
    }
    expected.push_back("out.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(idxtest::Names(directory), expected);
    EXPECT_EQ(idxtest::Get(directory + "/victim"), "victim");
    EXPECT_EQ(idxtest::Get(directory + "/" + running), "live");
  }
}

// Where the file system keeps no locks (every flock answers one of the
// errors of a file system without them), a download goes on without its
// partial file's lock and arrives whole; a partial file left by a writer
// that is gone is never proven abandoned there, so it stays. Any other
// failure of the lock still fails the download, and the target stays old.
TEST_F(CurlModuleTest, ADownloadGoesOnWhereTheFileSystemKeepsNoLocks) {
  m_server->Answer("/export", "whole\n");
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  const std::string left = ".jxcurl." + std::to_string(idxtest::kNoSuchProcess) + ".1.part";
  struct Case {
    int error;
    int result;
  } cases[] = {{ENOLCK, 1}, {EOPNOTSUPP, 1}, {ENOSYS, 1}, {EINVAL, 1}, {EIO, -CURLE_WRITE_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string directory = root() + "/nolocks" + std::to_string(c.error);
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    std::string file = directory + "/out.txt";
    idxtest::Put(file, "old\n");
    idxtest::Put(directory + "/" + left, "left");
    ZoFileFaults::Scope faults;
    (void)ZoFileFaults::FailCalls(ZoFileFaults::Op::kFlock, "*", c.error, 0);
    std::string url = m_server->BaseUrl() + "/export";
    std::string body = "<q/>";
    std::string header;
    std::string host;
    EXPECT_EQ(stream(url, body, header, file, host), c.result);
    EXPECT_EQ(idxtest::Get(file), c.result == 1 ? "whole\n" : "old\n");
    EXPECT_EQ(idxtest::Names(directory), (std::vector<std::string>{left, "out.txt"}));
  }
}

// Between the creation of a download's partial file and its lock, a
// clean-up of another pid namespace (which sees no process of the name's
// pid) may remove the file, and a writer of a third namespace may make the
// same name and lock it. The download then uses a file of its own under
// another name: it gets its own reply, never the other writer's bytes, and
// leaves that writer's file alone.
TEST_F(CurlModuleTest, ADownloadUsesOnlyThePartialFileItCreated) {
  m_server->Answer("/export", "whole\n");
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  for (bool madeAgain : {false, true}) {
    SCOPED_TRACE(madeAgain ? "made again by another writer" : "removed");
    const std::string directory = root() + (madeAgain ? "/again" : "/removed");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    std::string file = directory + "/out.txt";
    idxtest::Put(file, "old\n");
    std::string taken;
    int otherWriter = -1;
    ZoFileFaults::Scope faults;
    const auto otherWriterMoves = [&](const char* path) {
      taken = path;
      ::unlink(path);
      if (!madeAgain) return;
      idxtest::Put(path, "the other writer's bytes");
      otherWriter = ::open(path, O_RDONLY | O_CLOEXEC);
      if (otherWriter >= 0) (void)::flock(otherWriter, LOCK_EX | LOCK_NB);
    };
    const int seam =
        ZoFileFaults::RunBefore(ZoFileFaults::Op::kFlock, "*/.jxcurl.*.part", 1, otherWriterMoves);
    std::string url = m_server->BaseUrl() + "/export";
    std::string body = "<q/>";
    std::string header;
    std::string host;
    EXPECT_EQ(stream(url, body, header, file, host), 1);
    EXPECT_EQ(ZoFileFaults::Fired(seam), 1u);
    EXPECT_EQ(idxtest::Get(file), "whole\n");
    std::vector<std::string> expected{"out.txt"};
    if (madeAgain) {
      EXPECT_EQ(idxtest::Get(taken), "the other writer's bytes");
      expected.insert(expected.begin(), taken.substr(directory.size() + 1));
    }
    EXPECT_EQ(idxtest::Names(directory), expected);
    if (otherWriter >= 0) ::close(otherWriter);
  }
}

// In a sticky folder (as /tmp), a download over another user's file fails:
// the rename may not replace it. The file keeps its bytes, and the
// download's partial file goes. Run as root, the download runs as another
// user in a child process; otherwise the test user's own files are all there
// is to try, and the case cannot be made.
TEST_F(CurlModuleTest, ADownloadOverAnotherUsersFileInAStickyFolderFailsAndKeepsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  m_server->Answer("/export", "whole\n");
  // Outside the test's own folder, which the other user may not enter.
  char made[] = "/tmp/idx-sticky-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string directory = made;
  ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
  const std::string file = directory + "/out.txt";
  idxtest::Put(file, "old\n");
  ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const pid_t child = idxtest::StartChildTest(
      "CurlModuleChild.DISABLED_DownloadsAsAnotherUser",
      {"IDX_CHILD_URL=" + m_server->BaseUrl() + "/export", "IDX_CHILD_TARGET=" + file});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(idxtest::Get(file), "old\n");
  struct stat st;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(idxtest::Get(directory + "/mine.txt"), "whole\n");
  EXPECT_EQ(idxtest::Names(directory), (std::vector<std::string>{"mine.txt", "out.txt"}));
  ::unlink(file.c_str());
  ::unlink((directory + "/mine.txt").c_str());
  ::rmdir(directory.c_str());
}

// The child of the test above: the module is loaded as root, then, as
// nobody, the download into IDX_CHILD_TARGET must fail and one into a new
// name beside it succeed.
TEST(CurlModuleChild, DISABLED_DownloadsAsAnotherUser) {
  std::string url = idxtest::ChildTestSetting("IDX_CHILD_URL");
  std::string file = idxtest::ChildTestSetting("IDX_CHILD_TARGET");
  if (url.empty() || file.empty()) GTEST_SKIP() << "run as a child of its test only";
  auto stream = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(::setresgid(65534, 65534, 65534), 0);
  ASSERT_EQ(::setresuid(65534, 65534, 65534), 0);
  std::string body = "<q/>";
  std::string header;
  std::string host;
  EXPECT_EQ(stream(url, body, header, file, host), -CURLE_WRITE_ERROR);
  std::string mine = file.substr(0, file.rfind('/')) + "/mine.txt";
  EXPECT_EQ(stream(url, body, header, mine, host), 1);
}

// A reply larger than the memory at hand (an address-space limit, in a child
// process) fails the request; nothing is thrown through curl.
TEST_F(CurlModuleTest, AReplyOverTheMemoryAtHandFailsAndTheProcessLives) {
  IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
  // The reply is made as it is sent and the transfer may take its time: what
  // ends it is the memory running out, however slow the machine is.
  m_server->AnswerGenerated("/big", size_t{160} << 20, 'b');
  SetPlatform("httpTransferTimeoutMs", "300000");
  EXPECT_EQ(Get(m_server->BaseUrl() + "/small"), -404);  // the module and a handle are loaded
  const std::string url = m_server->BaseUrl() + "/big";
  EXPECT_TRUE(idxtest::InChildProcess([&] {
    if (!idxtest::LimitAddressSpace(64u << 20)) return 3;
    return Get(url) == -CURLE_WRITE_ERROR && m_response.capacity() < (size_t{1} << 20) ? 0 : 5;
  }));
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
