/*
 * Drives SendIdxRequest::doWork against a fake central server and a fake log manager. A run asks
 * the central server's GetArchFileInfoForJobs for the jobs of a database and stops with noJobs set
 * when the answer has no list. Otherwise it launches the LogManager service on the host, sends it
 * the job list, waits for a status reply and receives the pushed archive at destination/<db>.7z.
 * Tests inspect what each fake received, and cover failing statuses and their flags, replies of
 * the wrong shape, pushed file names, bad inputs, the configured reply time-out, session reuse and
 * relaunch, and archives far larger than one frame.
 */
#include "actionlog/SendIdxRequest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Utils/ConfigLoader.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/net/JxNetworkFormat.h"
#include "tests/actionlog/FakeLogManager.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"
#include "tests/support/WaitFor.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  // lstat counts a link itself as present, even one that points nowhere.
  return ::lstat(path.c_str(), &st) == 0;
}

// The sockets of this process connected to `port` on the loopback address.
std::vector<int> SessionsTo(uint16_t port) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // getpeername fails for descriptors that are not connected sockets, so only IPv4 sockets whose
    // peer port matches are kept.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      fds.push_back(fd);
    }
  }
  return fds;
}

constexpr uint64_t kArchFiles = I2::Utils::StoredProcId::kGetArchFileInfoForJobs;

// One second of a session time-out lasts this long here: the shortest wait
// of an exchange that succeeds, the launcher's answer wait, lasts the event
// bound. The configured reply time-out of 1 s, the one wait a test means to
// run out, lasts 2 s.
constexpr unsigned long kTimeoutUnitMs =
    idxtest::UnitLastingTheEventBound(JXOnDemandSvcClient::kTimeoutSec);

class SendIdxRequestTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    idxtest::PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(kTimeoutUnitMs);
    idxtest::FakeCentralServer::SetClientTimeouts();
    central = std::make_unique<idxtest::FakeCentralServer>();
    logManager = std::make_unique<altest::FakeLogManager>();
    dest = root() + "/dest";
    // By default the central server answers with two jobs, and the log manager holds a one-file
    // archive for db1.
    AnswerJobs(2);
    logManager->SetArchive("db1", idxtest::Make7z({idxtest::ArchiveEntry::File("a.al", "A")}));
  }
  void TearDown() override {
    logManager.reset();
    central.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    idxtest::PlatformTest::TearDown();
  }
  void AnswerJobs(int count) {
    Indexing::GetArchFileInfoForJobs reply;
    auto list = reply.mutableArchFileInfoList();
    for (int i = 0; i < count; ++i) {
      Indexing::JobArchFileInfo job;
      // Job ids run 100, 101 and so on, so a test can check that a particular job was passed on.
      job.setJobId(100 + i);
      list.append(job);
    }
    if (count == 0) reply.setRequestOption(1);  // an answer without a list
    std::string xml;
    ASSERT_EQ(reply.serialize(xml, false), 0);
    central->Answer(kArchFiles, xml);
  }
  std::unique_ptr<SendIdxRequest> Make(const std::string& db = "db1",
                                       const std::string& host = "127.0.0.1") {
    // The application type has its top bit set, to check that it reaches the log manager without
    // sign extension. The checks below show 5 as the operation type and 10 and 20 as the from and
    // to times.
    auto request = std::make_unique<SendIdxRequest>(db, "bs-guid", "is-client", host, 0x8000'0007,
                                                    App::IdxDbEngineType(2), 5, 10, 20);
    request->setdestinationPath(dest);
    request->setjobiD(1234);
    return request;
  }
  static int Code(const CZoError& e) { return FXErrorUtil::GetErrNo(e); }

  std::unique_ptr<idxtest::FakeCentralServer> central;
  std::unique_ptr<altest::FakeLogManager> logManager;
  std::string dest;
};

TEST_F(SendIdxRequestTest, FetchesTheArchiveIntoTheDestination) {
  auto request = Make();
  bool noJobs = true;
  ASSERT_OK(request->doWork(noJobs));
  EXPECT_FALSE(noJobs);
  EXPECT_EQ(idxtest::ReadFileBytes(dest + "/db1.7z"),
            idxtest::Make7z({idxtest::ArchiveEntry::File("a.al", "A")}));

  // The run makes exactly one GetArchFileInfoForJobs call, carrying the request's database, backup
  // set, job id and time range.
  const auto asked = central->RequestsFor(kArchFiles);
  ASSERT_EQ(asked.size(), 1u);
  Indexing::GetArchFileInfoForJobs query;
  ASSERT_EQ(query.unserialize(asked[0].xml), 0);
  EXPECT_EQ(query.dbGuid(), "db1");
  EXPECT_EQ(query.backupSetGuid(), "bs-guid");
  EXPECT_EQ(query.requestOption(), 1);
  EXPECT_EQ(query.jobId(), 1234);
  EXPECT_EQ(query.fromTime(), 10);
  EXPECT_EQ(query.toTime(), 20);

  const auto sent = logManager->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].clientName(), "is-client");
  EXPECT_EQ(sent[0].appType(), 0x8000'0007);  // zero-extended
  EXPECT_EQ(sent[0].dbGroup(), "bs-guid");
  EXPECT_EQ(sent[0].dbName(), "db1");
  EXPECT_EQ(sent[0].jobLogInfo().size(), 2u);
  EXPECT_EQ(sent[0].jobLogInfo()[1].jobId(), 101);
  EXPECT_TRUE(sent[0].hasRequestOptions());
  EXPECT_EQ(sent[0].requestOptions(), 0);
  EXPECT_EQ(sent[0].idxDbEngineType(), 2);
  EXPECT_EQ(sent[0].operationType(), 5);
  EXPECT_EQ(sent[0].restorePath(), dest);

  const auto launches = logManager->Launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].hostName(), "127.0.0.1");
  EXPECT_EQ(launches[0].serviceName(), "LogManager");
  // The launch asks for mode 3 and passes no command line.
  EXPECT_EQ(launches[0].mode(), 3);
  EXPECT_FALSE(launches[0].hasCommandLine());
}

TEST_F(SendIdxRequestTest, NoJobsContactsNoLogManager) {
  AnswerJobs(0);
  auto request = Make();
  bool noJobs = false;
  ASSERT_OK(request->doWork(noJobs));
  EXPECT_TRUE(noJobs);
  // With an empty job answer the log manager is neither launched nor connected to.
  EXPECT_TRUE(logManager->Launches().empty());
  EXPECT_EQ(logManager->Connections(), 0u);
}

TEST_F(SendIdxRequestTest, CentralServerFailureEndsTheFetch) {
  // A failing status from the central server ends the run before any launch, and noJobs is left
  // false.
  central->AnswerStatus(kArchFiles, 1);
  auto request = Make();
  bool noJobs = true;
  EXPECT_TRUE(request->doWork(noJobs).IsError());
  EXPECT_FALSE(noJobs);
  EXPECT_TRUE(logManager->Launches().empty());
}

TEST_F(SendIdxRequestTest, FailureRepliesAddTheirFlags) {
  auto request = Make();
  bool noJobs = false;
  // Status 1 is a failure: doWork returns errno 22, and the reply's flags are added to the
  // request's flags.
  logManager->SetStatus(1, 0x4);
  CZoError error = request->doWork(noJobs);
  EXPECT_EQ(Code(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed message from the Log Manager");
  EXPECT_EQ(request->GetFlags(), 0x4u);
  logManager->SetStatus(0x1'0000'0001, 0x1);  // only the low half is compared
  EXPECT_TRUE(request->doWork(noJobs).IsError());
  EXPECT_EQ(request->GetFlags(), 0x5u);
  EXPECT_EQ(logManager->Launches().size(), 1u);  // the good session is reused
  EXPECT_FALSE(Exists((dest + "/db1.7z").c_str()));

  // Statuses 0 and 2 succeed, and their flags are not added, so the total stays at 0x5.
  for (int64_t status : {0, 2}) {
    logManager->SetStatus(status, 0x10);
    ASSERT_OK(request->doWork(noJobs));
  }
  EXPECT_EQ(request->GetFlags(), 0x5u);
}

TEST_F(SendIdxRequestTest, RepliesThatAreNoStatusAreRefused) {
  for (auto mode :
       {altest::FakeLogManager::Mode::kWrongClass, altest::FakeLogManager::Mode::kNoStatus}) {
    // A reply of the wrong class, or one without a status, is refused with 774 before any archive
    // is written.
    logManager->SetMode(mode);
    auto request = Make();
    bool noJobs = false;
    CZoError error = request->doWork(noJobs);
    EXPECT_EQ(Code(error), 774) << error.AsString();
    EXPECT_FALSE(Exists((dest + "/db1.7z").c_str()));
  }
}

TEST_F(SendIdxRequestTest, PushedNamesNeverChooseThePath) {
  const std::string bytes = idxtest::Make7z({idxtest::ArchiveEntry::File("a.al", "A")});
  // A pushed name that is a path or contains one is refused with 22, and nothing is written either
  // at the destination or next to it.
  for (const char* name : {"../evil.7z", "/tmp/evil.7z", "..", "a/b.7z"}) {
    SCOPED_TRACE(name);
    logManager->SetArchive("db1", bytes, name);
    auto request = Make();
    bool noJobs = false;
    EXPECT_EQ(Code(request->doWork(noJobs)), 22);
    EXPECT_FALSE(Exists((dest + "/db1.7z").c_str()));
    EXPECT_FALSE(Exists((root() + "/evil.7z").c_str()));
  }
  // Another plain name still lands at the receiver's own path.
  logManager->SetArchive("db1", bytes, "other.7z");
  auto request = Make();
  bool noJobs = false;
  ASSERT_OK(request->doWork(noJobs));
  EXPECT_TRUE(Exists((dest + "/db1.7z").c_str()));
  EXPECT_FALSE(Exists((dest + "/other.7z").c_str()));
}

TEST_F(SendIdxRequestTest, BadNamesAndHostsAreRefusedBeforeAnyLaunch) {
  bool noJobs = false;
  // A database name containing a path and an empty host are both refused with 22 before anything
  // is launched.
  EXPECT_EQ(Code(Make("../db")->doWork(noJobs)), 22);
  EXPECT_EQ(Code(Make("db1", "")->doWork(noJobs)), 22);
  EXPECT_TRUE(logManager->Launches().empty());
}

TEST_F(SendIdxRequestTest, ReplyTimeOutComesFromTheConfiguration) {
  // A late reply is taken within the default wait.
  logManager->SetDelayMs(500);
  bool noJobs = false;
  ASSERT_OK(Make()->doWork(noJobs));

  // Configured to 1 s, the wait for a silent log manager ends then; the
  // default 300 s would outlast the event bound many times.
  I2::Utils::ConfigLoader config;
  // The configuration sets the reply time-out to 1 s, which lasts 2 s under the scaled unit.
  ASSERT_OK(config.SetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", 1));
  logManager->SetMode(altest::FakeLogManager::Mode::kSilent);
  auto request = Make();
  // Runs on another thread, so the test can bound its own wait and release the session if the
  // time-out never fires.
  auto silent = std::async(std::launch::async, [&] { return request->doWork(noJobs); });
  const bool ended = silent.wait_for(idxtest::kEventBound) == std::future_status::ready;
  if (!ended) logManager->DropConnections();  // ends the wait the configuration did not
  EXPECT_TRUE(ended) << "the reply wait outlasted the configured time-out";
  const CZoError error = silent.get();
  // The configured wait ends with errno 110.
  EXPECT_EQ(Code(error), 110) << error.AsString();
}

TEST_F(SendIdxRequestTest, DeadSessionIsRelaunched) {
  auto request = Make();
  bool noJobs = false;
  ASSERT_OK(request->doWork(noJobs));
  const std::vector<int> sessions = SessionsTo(logManager->Port());
  // After one good run, the process holds exactly one socket to the log manager.
  ASSERT_EQ(sessions.size(), 1u);
  logManager->DropConnections();
  // The close reaches the idle session's socket (late on a loaded machine:
  // the loopback delivers it on its own time) before the next probe.
  EXPECT_TRUE(idxtest::WaitFor([fd = sessions[0]] {
    pollfd peer = {fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) == 1;
  }));
  // The second run finds the session closed, launches again and sends its request anew.
  ASSERT_OK(request->doWork(noJobs));
  EXPECT_EQ(logManager->Launches().size(), 2u);
  EXPECT_EQ(logManager->Requests().size(), 2u);
}

// The logs of a large database: far beyond one frame, streamed into place
// while the receiver holds one chunk at a time.
TEST_F(SendIdxRequestTest, LogsOfAnySizeArriveInBoundedMemory) {
  // 72 MiB plus 7 bytes, so the size is not a whole number of chunks.
  const uint64_t size = 72ull * 1024 * 1024 + 7;
  logManager->SetGeneratedArchive("db1", size);
  auto request = Make();
  bool noJobs = false;
  ASSERT_OK(request->doWork(noJobs));
  // However large the archive, no file buffer grew past one chunk.
  EXPECT_LE(CJxNetwork::LargestFileBuffer(), JxNetworkFormat::kFileChunkBytes);
  std::ifstream in(dest + "/db1.7z", std::ios::binary);
  std::vector<char> chunk(1 << 20);
  uint64_t offset = 0;
  bool same = true;
  // Reads back 1 MiB at a time and compares each byte with the generated pattern at its offset;
  // offset ends at the number of bytes read.
  while (in && same) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (std::streamsize i = 0; i < in.gcount() && same; ++i) {
      same = chunk[static_cast<size_t>(i)] == altest::FakeLogManager::GeneratedByte(offset + i);
    }
    offset += static_cast<uint64_t>(in.gcount());
  }
  EXPECT_TRUE(same) << "differs near byte " << offset;
  EXPECT_EQ(offset, size);

  // An archive over the cap is refused before a byte of it is written.
  request->setMaxArchiveBytes(size - 1);
  // Removes the first file, so the existence check below reflects only this second run.
  ASSERT_EQ(::unlink((dest + "/db1.7z").c_str()), 0);
  // An archive over the cap fails with EFBIG.
  EXPECT_EQ(Code(request->doWork(noJobs)), EFBIG);
  EXPECT_FALSE(Exists(dest + "/db1.7z"));
}

}  // namespace
