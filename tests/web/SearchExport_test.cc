// The search export client end to end: a loopback web server streams a CSV
// export, the client downloads it into a staging file through the HTTP
// module and hands out pages of result items; restarts, failed and cut-off
// downloads, staging names that already exist, and the download thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utils/ConfigLoader.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/ChildHolder.h"
#include "tests/support/InChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"
#include "tests/web/WebTestSupport.h"
#include "web/IdxJxSearchReqClient.h"

namespace idxtest {
namespace {

using DM2ContentIndexing::JXSearchReq;
using DM2ContentIndexing::JXSearchResp;

constexpr const char* kExport = "/stream/ExportSearchResults";

// A header and `records` lines; record i has CONTENTID "c<i>".
std::string ExportCsv(int records) {
  std::string csv = "CONTENTID,FOLDER,CUSTOM\n";
  for (int i = 1; i <= records; ++i) {
    csv += "c" + std::to_string(i) + ",\"f," + std::to_string(i) + "\",x\n";
  }
  return csv;
}

// One stray quote makes the rest of an export one line, longer than a line
// limit of 64 KiB.
std::string StrayQuoteCsv() {
  std::string csv = "CONTENTID,FOLDER\nc1,f\nc2,\"f\n";  // the quote never closes
  for (int i = 3; csv.size() < 300000; ++i) csv += "c" + std::to_string(i) + ",f\n";
  return csv;
}

// An export server whose connection drops after the first chunk of 100
// records.
class CutOffExportServer {
 public:
  CutOffExportServer() {
    m_server.Post(kExport, [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/csv", [](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the connection drops here
        const std::string part = ExportCsv(100);
        return sink.write(part.data(), part.size());
      });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~CutOffExportServer() {
    m_server.stop();
    m_thread.join();
  }
  std::string ExportUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + IdxJxSearchReqClient::kExportPath;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

struct Page {
  CZoError error;
  std::vector<std::string> ids;
  bool more = false;
  uint64_t itemCount = 0;
  uint64_t total = 0;
};

class SearchExportTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    FileReader::ResetCleanupSettingForTesting();
    request.paging().setCount(1000);
  }
  void TearDown() override {
    FileReader::ResetCleanupSettingForTesting();
    WebTest::TearDown();
  }
  std::string ExportUrl() const {
    return m_server->BaseUrl() + "/" + IdxJxSearchReqClient::kExportPath;
  }
  std::unique_ptr<IdxJxSearchReqClient> Client(uint64_t requestId = 7) {
    auto client = std::make_unique<IdxJxSearchReqClient>(request, requestId);
    client->setWebServerURL(ExportUrl());
    return client;
  }
  static Page Fetch(IdxJxSearchReqClient& client, int32_t count) {
    Page page;
    JXSearchResp response;
    page.error = client.fetchCaseManagerClassicDocuments(count, &response, page.more,
                                                         page.itemCount, page.total);
    for (const auto& item : response.resultSet().items()) page.ids.push_back(item.contentId());
    return page;
  }
  static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
  static std::string TempDirectory() {
    JXPI_Base base;
    return base.getOrvexTempDirectory();
  }
  static void SetCleanup(int value) {
    I2::Utils::ConfigLoader loader;
    ASSERT_OK(loader.SetProperty(CONFIGID_INDEXSERVER_EXCHANGE_CLEANUP_EXPORT_RESULTS, "", value));
  }

  JXSearchReq request;
};

TEST_F(SearchExportTest, PagesOfAnExportAndTheStagingFile) {
  m_server->Answer(kExport, ExportCsv(250), 200);
  std::string staging;
  {
    auto client = Client();
    struct Expected {
      size_t items;
      bool more;
      const char* first;
    } pages[] = {{100, true, "c1"}, {100, true, "c101"}, {50, false, "c201"}, {0, false, ""}};
    for (const Expected& e : pages) {
      Page page = Fetch(*client, 100);
      ASSERT_OK(page.error);
      EXPECT_EQ(page.ids.size(), e.items);
      EXPECT_EQ(page.itemCount, e.items);
      EXPECT_EQ(page.more, e.more);
      EXPECT_EQ(page.total, 250u);
      if (e.items > 0) {
        EXPECT_EQ(page.ids[0], e.first);
      }
    }
    staging = client->getStagingFile();
    // Inside the temporary directory, owner-only.
    EXPECT_EQ(staging.compare(0, TempDirectory().size() + 3, TempDirectory() + "/7_"), 0)
        << staging;
    struct stat st;
    ASSERT_EQ(stat(staging.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One request, the search request's XML as the body, the export query.
    auto requests = m_server->RequestsFor(kExport);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query, "writer=1");
    EXPECT_EQ(requests[0].body, Xml(request));
  }
  EXPECT_FALSE(Exists(staging));
}

TEST_F(SearchExportTest, TheStagingFileStaysWhenCleanupIsOff) {
  SetCleanup(0);
  m_server->Answer(kExport, ExportCsv(3), 200);
  std::string staging;
  {
    auto client = Client();
    ASSERT_OK(Fetch(*client, 10).error);
    staging = client->getStagingFile();
  }
  EXPECT_TRUE(Exists(staging));
}

// An export of several staging-file write blocks (about 2.5 MiB), whose size
// is no multiple of a block; `records` receives its record count.
std::string LargeExportCsv(int& records) {
  std::string csv = "CONTENTID,CUSTOM\n";
  records = 0;
  while (csv.size() < (5u << 20) / 2) {
    ++records;
    csv += "c" + std::to_string(records) + "," + std::string(records % 1500, 'v') + "\n";
  }
  return csv;
}

// The staging file holds exactly what was sent, also when writes to it are
// short; a write that fails part way fails the download and leaves no file.
// (The download is written to a partial file beside the staging file.)
TEST_F(SearchExportTest, ALargeExportArrivesWholeOrNotAtAll) {
  SetCleanup(0);
  int records = 0;
  const std::string csv = LargeExportCsv(records);
  m_server->Answer(kExport, csv, 200);
  struct Case {
    const char* name;
    bool fault;
    ZoFileFaults::Rule rule;
    bool succeeds;
  } cases[] = {
      {"no fault", false, {}, true},
      {"short writes", true, {ZoFileFaults::Op::kWrite, "*/.jxcurl.*.part", 1, 2, 0, true}, true},
      {"the second write fails", true, {ZoFileFaults::Op::kWrite, "*/.jxcurl.*.part", 2}, false},
      {"the last write fails", true, {ZoFileFaults::Op::kWrite, "*/.jxcurl.*.part", 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoFileFaults::Scope faults;
    if (c.fault) (void)ZoFileFaults::Add(c.rule);
    auto client = Client();
    Page page = Fetch(*client, records);
    const std::string staging = client->getStagingFile();
    if (!c.succeeds) {
      EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos)
          << page.error.AsString();
      EXPECT_FALSE(Exists(staging));
      continue;
    }
    ASSERT_OK(page.error);
    EXPECT_EQ(page.total, static_cast<uint64_t>(records));
    ASSERT_EQ(page.ids.size(), static_cast<size_t>(records));
    EXPECT_EQ(page.ids.back(), "c" + std::to_string(records));
    std::ifstream staged(staging, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(staged)),
                              std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == csv) << written.size() << " bytes of " << csv.size();
    staged.close();
    EXPECT_EQ(std::remove(staging.c_str()), 0);
  }
}

// A client that refills the caller's response hands out, page by page, what
// a client appending into a new response per page does.
TEST_F(SearchExportTest, RefilledResponsesGiveThePagesOfNewResponses) {
  m_server->Answer(kExport, ExportCsv(250), 200);
  auto refilling = Client(8);
  refilling->setReuseResponseItems(true);
  auto appending = Client(9);
  JXSearchResp kept;
  const size_t sizes[] = {100, 100, 50, 0};
  for (size_t expected : sizes) {
    SCOPED_TRACE(expected);
    bool more = false, freshMore = false;
    uint64_t itemCount = 0, total = 0, freshCount = 0, freshTotal = 0;
    ASSERT_OK(refilling->fetchCaseManagerClassicDocuments(100, &kept, more, itemCount, total));
    JXSearchResp fresh;
    ASSERT_OK(appending->fetchCaseManagerClassicDocuments(100, &fresh, freshMore, freshCount,
                                                          freshTotal));
    EXPECT_EQ(itemCount, expected);
    EXPECT_EQ(itemCount, freshCount);
    EXPECT_EQ(more, freshMore);
    EXPECT_EQ(total, 250u);
    std::string got, want;
    EXPECT_EQ(kept.serialize(got, false), 0);
    EXPECT_EQ(fresh.serialize(want, false), 0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(kept == fresh);
  }
}

TEST_F(SearchExportTest, APageEndingAtTheLastRecordSaysMore) {
  m_server->Answer(kExport, ExportCsv(200), 200);
  auto client = Client();
  EXPECT_TRUE(Fetch(*client, 100).more);
  Page second = Fetch(*client, 100);
  EXPECT_EQ(second.ids.size(), 100u);
  EXPECT_TRUE(second.more);
  Page third = Fetch(*client, 100);
  EXPECT_TRUE(third.ids.empty());
  EXPECT_FALSE(third.more);
}

TEST_F(SearchExportTest, RestartFromARecordOfTheStagingFile) {
  const std::string file = TempDirectory() + "/restart.csv";
  std::ofstream(file) << ExportCsv(250);
  struct Case {
    uint64_t record;
    bool ok;
    size_t items;
    const char* first;
  } cases[] = {{120, true, 10, "c120"}, {250, true, 1, "c250"}, {251, false, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    IdxJxSearchReqClient client;
    CZoError error = client.reInitializeForRestart(request, file, false, c.record);
    if (!c.ok) {
      EXPECT_NE(error.AsString().find("Wrong restart offfet for the staging file."),
                std::string::npos);
      EXPECT_TRUE(m_log->Contains("Wrong restart offset for the staging file"));
      continue;
    }
    ASSERT_OK(error);
    Page page = Fetch(client, 10);
    ASSERT_OK(page.error);
    ASSERT_EQ(page.ids.size(), c.items);
    EXPECT_EQ(page.ids[0], c.first);
    EXPECT_EQ(page.total, 250u);
  }
  EXPECT_TRUE(m_server->Requests().empty());
  EXPECT_TRUE(Exists(file));
}

TEST_F(SearchExportTest, RestartOnTheClientsOwnStagingFileKeepsIt) {
  m_server->Answer(kExport, ExportCsv(250), 200);
  auto client = Client();
  ASSERT_OK(Fetch(*client, 100).error);
  const std::string staging = client->getStagingFile();
  ASSERT_OK(client->reInitializeForRestart(request, staging, true, 120));
  Page page = Fetch(*client, 5);
  ASSERT_EQ(page.ids.size(), 5u);
  EXPECT_EQ(page.ids[0], "c120");
}

TEST_F(SearchExportTest, RestartFromRecordZeroDownloadsIntoTheGivenFile) {
  m_server->Answer(kExport, ExportCsv(5), 200);
  const std::string file = TempDirectory() + "/given.csv";
  std::ofstream(file) << "old content\n";
  auto client = Client();
  ASSERT_OK(client->reInitializeForRestart(request, file, false, 0));
  Page page = Fetch(*client, 10);
  ASSERT_OK(page.error);
  EXPECT_EQ(page.ids.size(), 5u);
  EXPECT_EQ(client->getStagingFile(), file);
  IdxJxSearchReqClient noFile;
  CZoError error = noFile.reInitializeForRestart(request, "", false, 3);
  EXPECT_NE(error.AsString().find("Staging file must be set for restart."), std::string::npos);
}

TEST_F(SearchExportTest, RefusalsBeforeAnyDownload) {
  m_server->Answer(kExport, ExportCsv(5), 200);
  auto client = Client();
  bool more = true;
  uint64_t count = 9, total = 9;
  CZoError error = client->fetchCaseManagerClassicDocuments(10, nullptr, more, count, total);
  EXPECT_NE(error.AsString().find("Input JXSearchResp is NULL."), std::string::npos);
  EXPECT_EQ(count, 9u);
  EXPECT_TRUE(m_server->Requests().empty());

  IdxJxSearchReqClient noUrl(request, 3);
  Page page = Fetch(noUrl, 10);
  EXPECT_NE(page.error.AsString().find("WebServer URL is not set."), std::string::npos);
  EXPECT_FALSE(noUrl.getStagingFile().empty());
  EXPECT_FALSE(noUrl.isResultsReady());
  // The name stays for the next try, which downloads into it.
  const std::string staging = noUrl.getStagingFile();
  noUrl.setWebServerURL(ExportUrl());
  page = Fetch(noUrl, 10);
  ASSERT_OK(page.error);
  EXPECT_EQ(noUrl.getStagingFile(), staging);
  EXPECT_EQ(page.ids.size(), 5u);
}

TEST_F(SearchExportTest, AFailedDownloadLeavesNothingAndIsTriedAgain) {
  m_server->Answer(kExport, "server error", 500);
  auto client = Client();
  Page page = Fetch(*client, 10);
  EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos);
  EXPECT_FALSE(client->isResultsReady());
  EXPECT_EQ(client->getTotalRecords(), 0u);
  EXPECT_FALSE(Exists(client->getStagingFile()));
  m_server->Answer(kExport, ExportCsv(3), 200);
  page = Fetch(*client, 10);
  ASSERT_OK(page.error);
  EXPECT_EQ(page.ids.size(), 3u);
}

TEST_F(SearchExportTest, AMissingModuleFailsTheDownload) {
  SetModuleDirectory(root() + "/no-module-here");
  auto client = Client();
  Page page = Fetch(*client, 10);
  EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos);
  EXPECT_TRUE(m_log->Contains("Failed to load the library["));
  EXPECT_FALSE(Exists(client->getStagingFile()));
}

TEST_F(SearchExportTest, ADownloadCutOffHalfWayFails) {
  CutOffExportServer cut;
  auto client = std::make_unique<IdxJxSearchReqClient>(request, 5);
  client->setWebServerURL(cut.ExportUrl());
  Page page = Fetch(*client, 10);
  EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos);
  EXPECT_FALSE(client->isResultsReady());
  EXPECT_FALSE(Exists(client->getStagingFile()));
}

// A file the caller gives for a restart keeps its bytes through a download
// that fails, however it fails; only a download that arrives whole and is
// counted replaces it. Nothing is left beside it either way.
TEST_F(SearchExportTest, AFailedDownloadLeavesTheCallersFileAsItWas) {
  SetPlatform("exportMaxLineBytes", "65536");
  CutOffExportServer cut;
  const std::string file = TempDirectory() + "/restart.csv";
  const std::string before = ExportCsv(3);
  const auto content = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(TempDirectory())) {
      const std::string name = entry.path().filename().string();
      if (name != "restart.csv" && name.find("restart.csv") != std::string::npos) {
        found.push_back(name);
      }
    }
    return found;
  };
  struct Case {
    const char* name;
    bool cutOff;  // else m_server answers `body` with `status`
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"an HTTP error", false, "server error", 500, "Failed to download searchResults."},
      {"a 304", false, "", 304, "Failed to download searchResults."},
      {"a dropped connection", true, "", 0, "Failed to download searchResults."},
      {"a refused line", false, StrayQuoteCsv(), 200, "longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
    if (!c.cutOff) m_server->Answer(kExport, c.body, c.status);
    auto client = Client();
    if (c.cutOff) client->setWebServerURL(cut.ExportUrl());
    ASSERT_OK(client->reInitializeForRestart(request, file, true, 0));
    Page page = Fetch(*client, 10);
    EXPECT_NE(page.error.AsString().find(c.error), std::string::npos) << page.error.AsString();
    EXPECT_FALSE(client->isResultsReady());
    EXPECT_EQ(content(), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>());
    // The next fetch that gets a whole export downloads it into the file.
    m_server->Answer(kExport, ExportCsv(5), 200);
    client->setWebServerURL(ExportUrl());
    page = Fetch(*client, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 5u);
    EXPECT_EQ(content(), ExportCsv(5));
    EXPECT_EQ(leftovers(), std::vector<std::string>());
  }
}

// After a refused download, a link put at the staging name (to a file of
// someone else's) is never written through: the next fetch downloads into a
// name of the client's own, and the linked file and the link stay as they
// were.
TEST_F(SearchExportTest, ALinkPutAtTheStagingNameAfterARefusedDownloadIsNeverWritten) {
  SetPlatform("exportMaxLineBytes", "65536");
  const std::string victim = root() + "/victim";
  for (bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    std::ofstream(victim, std::ios::trunc) << "keep me\n";
    m_server->Answer(kExport, StrayQuoteCsv(), 200);
    auto client = Client(51);
    Page page = Fetch(*client, 10);
    ASSERT_TRUE(page.error.IsError());
    const std::string name = client->getStagingFile();
    (void)unlink(name.c_str());  // whatever the refused download left there
    ASSERT_EQ(hard ? link(victim.c_str(), name.c_str()) : symlink(victim.c_str(), name.c_str()), 0);
    m_server->Answer(kExport, ExportCsv(3), 200);
    page = Fetch(*client, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 3u);
    EXPECT_NE(client->getStagingFile(), name);
    client.reset();
    std::string line;
    std::getline(std::ifstream(victim), line);
    EXPECT_EQ(line, "keep me");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), !hard);
    if (hard) {
      EXPECT_EQ(st.st_nlink, 2u);
    }
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

// Only a final 2xx answer is an export: a 304, or a 302 without a Location,
// fails the download; a redirect with a Location is followed.
TEST_F(SearchExportTest, OnlyAFinal2xxAnswerIsAnExport) {
  m_server->Answer("/moved", ExportCsv(4), 200);
  struct Case {
    const char* name;
    int status;
    bool followed;  // a 302 with a Location to "/moved"
  } cases[] = {{"304", 304, false},
               {"206 to a request for no range", 206, false},
               {"302 without a Location", 302, false},
               {"302 to the moved export", 302, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.followed) {
      m_server->Redirect(kExport, m_server->BaseUrl() + "/moved");
    } else {
      m_server->Answer(kExport, c.status == 206 ? ExportCsv(4) : "", c.status);
    }
    auto client = Client();
    Page page = Fetch(*client, 10);
    if (c.followed) {
      ASSERT_OK(page.error);
      EXPECT_EQ(page.ids.size(), 4u);
      EXPECT_EQ(page.total, 4u);
      continue;
    }
    EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos)
        << page.error.AsString();
    EXPECT_TRUE(page.ids.empty());
    EXPECT_FALSE(client->isResultsReady());
    EXPECT_FALSE(Exists(client->getStagingFile()));
  }
}

// A name that is taken (by a file or a link of someone else's) is never
// written through: the client makes another name and downloads there, and
// neither re-initialising nor destroying the client touches the other
// party's file.
TEST_F(SearchExportTest, AStagingNameThatExistsIsNeverWrittenThrough) {
  m_server->Answer(kExport, ExportCsv(3), 200);
  const std::string victim = root() + "/victim";
  std::ofstream(victim) << "keep me\n";
  for (bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "link" : "file");
    std::string name;
    ASSERT_OK(FileReader::getExportResultFileName(11, name));
    if (asLink) {
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    } else {
      std::ofstream(name) << "someone else's\n";
    }
    auto client = Client(11);
    Page page = Fetch(*client, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 3u);
    EXPECT_NE(client->getStagingFile(), name);
    const std::string own = client->getStagingFile();
    (void)client->reInitialize(request);
    EXPECT_FALSE(Exists(own));
    client.reset();
    // The other party's name is still there, with its content.
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), asLink);
    std::string content;
    std::getline(std::ifstream(name), content);
    EXPECT_EQ(content, asLink ? "keep me" : "someone else's");
    std::getline(std::ifstream(victim), content);
    EXPECT_EQ(content, "keep me");
    unlink(name.c_str());
  }
  // A link given for a restart is refused, and left as it is.
  const std::string link = TempDirectory() + "/given-link";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  {
    auto client = Client();
    ASSERT_OK(client->reInitializeForRestart(request, link, true, 0));
    EXPECT_TRUE(Fetch(*client, 10).error.IsError());
  }
  std::string content;
  std::getline(std::ifstream(victim), content);
  EXPECT_EQ(content, "keep me");
}

// Two clients of one request id in one process, thread and second: each
// downloads into a file of its own, and letting go of one client leaves the
// other's file and its paging alone.
TEST_F(SearchExportTest, ClientsOfOneRequestInOneSecondKeepTheirOwnFiles) {
  m_server->Answer(kExport, ExportCsv(6), 200);
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "the second client destroyed" : "the second client re-initialised");
    auto first = Client(21);
    Page page = Fetch(*first, 2);
    ASSERT_OK(page.error);
    ASSERT_EQ(page.ids.size(), 2u);
    const std::string firstFile = first->getStagingFile();
    auto second = Client(21);
    page = Fetch(*second, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 6u);
    const std::string secondFile = second->getStagingFile();
    EXPECT_NE(secondFile, firstFile);
    if (destroy) {
      second.reset();
    } else {
      ASSERT_OK(second->reInitialize(request));
    }
    EXPECT_FALSE(Exists(secondFile));
    ASSERT_TRUE(Exists(firstFile));
    // The first client reads on, and a restart on its file still works.
    page = Fetch(*first, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids, (std::vector<std::string>{"c3", "c4", "c5", "c6"}));
    ASSERT_OK(first->reInitializeForRestart(request, firstFile, true, 5));
    page = Fetch(*first, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids, (std::vector<std::string>{"c5", "c6"}));
    first.reset();
    EXPECT_FALSE(Exists(firstFile));
  }
}

// A fetch that fails after its name was found taken does not keep failing:
// the next fetch downloads (into a name of the client's own), and the
// taken name stays its owner's throughout.
TEST_F(SearchExportTest, ARetryAfterANameCollisionSucceeds) {
  std::string taken;
  ASSERT_OK(FileReader::getExportResultFileName(31, taken));
  std::ofstream(taken) << "someone else's\n";
  m_server->Answer(kExport, "busy", 503);
  auto client = Client(31);
  Page page = Fetch(*client, 10);
  EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos);
  m_server->Answer(kExport, ExportCsv(4), 200);
  page = Fetch(*client, 10);
  ASSERT_OK(page.error);
  EXPECT_EQ(page.ids.size(), 4u);
  EXPECT_NE(client->getStagingFile(), taken);
  client.reset();
  std::string content;
  std::getline(std::ifstream(taken), content);
  EXPECT_EQ(content, "someone else's");
  unlink(taken.c_str());
}

// An export server that streams (chunked, no length) the header and then
// one record every `intervalMs`; with `stallAfter` it sends nothing more
// after that many records, until it is stopped.
class PacedExportServer {
 public:
  PacedExportServer(int records, int intervalMs, int stallAfter = -1)
      : m_records(records), m_intervalMs(intervalMs), m_stallAfter(stallAfter) {
    m_server.Post(kExport, [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "text/csv", [this, next = 0](size_t, httplib::DataSink& sink) mutable {
            std::string part;
            if (next == 0) {
              part = "CONTENTID,FOLDER\n";
            } else if (next > m_records) {
              sink.done();
              return true;
            } else {
              std::unique_lock<std::mutex> lock(m_mutex);
              const bool stall = m_stallAfter >= 0 && next > m_stallAfter;
              if (stall) {
                m_stopSignal.wait(lock, [this] { return m_stopping; });
              } else {
                m_stopSignal.wait_for(lock, std::chrono::milliseconds(m_intervalMs),
                                      [this] { return m_stopping; });
              }
              if (m_stopping) return false;
              part = "c" + std::to_string(next) + ",f\n";
            }
            ++next;
            return sink.write(part.data(), part.size());
          });
    });
    m_server.set_keep_alive_max_count(1);  // stop() never waits for an idle client
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~PacedExportServer() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_stopSignal.notify_all();
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  std::string ExportUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + IdxJxSearchReqClient::kExportPath;
  }

 private:
  const int m_records;
  const int m_intervalMs;
  const int m_stallAfter;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_stopSignal;
  bool m_stopping = false;
};

// A download is bounded by its progress, not by the whole-transfer time-out:
// an export streamed steadily for longer than that time-out arrives whole,
// and one whose server stops sending fails with the reason and leaves no
// file. The stall bound is the transfer time-out unless it is set itself.
TEST_F(SearchExportTest, LongExportsFinishAndStalledOnesFail) {
  SetPlatform("httpTransferTimeoutMs", "800");
  struct Case {
    const char* name;
    const char* lowSpeedTimeMs;  // null: not set
    int stallAfter;
    bool succeeds;
  } cases[] = {
      {"steady for 1.5 s", nullptr, -1, true},
      {"stalls after a record", nullptr, 1, false},
      {"stalls, with a bound of its own", "500", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lowSpeedTimeMs != nullptr) SetPlatform("httpDownloadLowSpeedTimeMs", c.lowSpeedTimeMs);
    PacedExportServer server(15, 100, c.stallAfter);
    auto client = std::make_unique<IdxJxSearchReqClient>(request, 41);
    client->setWebServerURL(server.ExportUrl());
    Page page = Fetch(*client, 100);
    if (c.succeeds) {
      ASSERT_OK(page.error);
      EXPECT_EQ(page.ids.size(), 15u);
      EXPECT_EQ(page.total, 15u);
      continue;
    }
    EXPECT_NE(
        page.error.AsString().find("Failed to download searchResults. The web server stalled"),
        std::string::npos)
        << page.error.AsString();
    EXPECT_FALSE(client->isResultsReady());
    EXPECT_FALSE(Exists(client->getStagingFile()));
  }
}

// A download larger than the size cap fails with the reason and leaves no
// file, whether the server announces its length or not.
TEST_F(SearchExportTest, ADownloadPastTheSizeCapFails) {
  SetPlatform("httpDownloadMaxBytes", "20000");
  const std::string csv = ExportCsv(2000);  // about 36 KB
  httplib::Server chunked;
  chunked.Post(kExport, [&csv](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/csv", [&csv](size_t offset, httplib::DataSink& sink) {
          if (offset >= csv.size()) {
            sink.done();
            return true;
          }
          const size_t n = std::min<size_t>(4096, csv.size() - offset);
          return sink.write(csv.data() + offset, n);
        });
  });
  chunked.set_keep_alive_max_count(1);
  const int port = chunked.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { chunked.listen_after_bind(); });
  m_server->Answer(kExport, csv, 200);
  const std::string urls[] = {ExportUrl(), "http://127.0.0.1:" + std::to_string(port) + "/" +
                                               IdxJxSearchReqClient::kExportPath};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto client = Client();
    client->setWebServerURL(url);
    Page page = Fetch(*client, 10);
    EXPECT_NE(page.error.AsString().find("larger than the download size limit"), std::string::npos)
        << page.error.AsString();
    EXPECT_FALSE(Exists(client->getStagingFile()));
  }
  // Under the cap it arrives.
  SetPlatform("httpDownloadMaxBytes", std::to_string(csv.size()));
  auto client = Client();
  client->setWebServerURL(urls[1]);
  Page page = Fetch(*client, 5000);
  chunked.stop();
  serving.join();
  ASSERT_OK(page.error);
  EXPECT_EQ(page.ids.size(), 2000u);
}

// A read of the staging file that fails is no end of the export: the fetch
// fails with the read's error, whether the count or a page read meets it.
TEST_F(SearchExportTest, AFailedReadOfTheStagingFileFailsTheFetch) {
  int records = 0;
  const std::string csv = LargeExportCsv(records);
  m_server->Answer(kExport, csv, 200);
  for (bool whileCounting : {true, false}) {
    SCOPED_TRACE(whileCounting ? "while counting" : "while reading a page");
    ZoFileFaults::Scope faults;
    ZoFileFaults::Rule rule{ZoFileFaults::Op::kRead, "*_ExportResult.txt", 1};
    auto client = Client();
    Page page;
    if (whileCounting) {
      (void)ZoFileFaults::Add(rule);
      page = Fetch(*client, 10);
    } else {
      page = Fetch(*client, 10);  // download, count and a first page of one block
      ASSERT_OK(page.error);
      (void)ZoFileFaults::Add(rule);
      page = Fetch(*client, records);  // needs the next block
    }
    ASSERT_TRUE(page.error.IsError()) << page.ids.size() << " items, more " << page.more;
    EXPECT_EQ(FXErrorUtil::GetErrNo(page.error), EIO) << page.error.AsString();
    EXPECT_FALSE(page.more);
    EXPECT_TRUE(m_log->Contains("Error in reading the staging file"));
  }
}

// One stray quote makes the rest of an export one line: past the line-length
// limit the file is refused whole, with the reason, before any page.
TEST_F(SearchExportTest, AStrayQuoteRefusesTheFileAtTheLineLimit) {
  SetPlatform("exportMaxLineBytes", "65536");
  const std::string csv = StrayQuoteCsv();
  m_server->Answer(kExport, csv, 200);
  auto client = Client();
  Page page = Fetch(*client, 10);
  EXPECT_NE(page.error.AsString().find("A line of the staging file is longer than 65536 bytes"),
            std::string::npos)
      << page.error.AsString();
  EXPECT_TRUE(page.ids.empty());
  EXPECT_FALSE(client->isResultsReady());
  // A restart on such a file is refused the same way.
  const std::string file = TempDirectory() + "/stray.csv";
  std::ofstream(file) << csv;
  IdxJxSearchReqClient restart;
  CZoError error = restart.reInitializeForRestart(request, file, false, 1);
  EXPECT_NE(error.AsString().find("longer than 65536 bytes"), std::string::npos)
      << error.AsString();
}

TEST_F(SearchExportTest, ReInitializeStartsANewExport) {
  m_server->Answer(kExport, ExportCsv(3), 200);
  auto client = Client();
  ASSERT_OK(Fetch(*client, 10).error);
  const std::string first = client->getStagingFile();
  m_server->Answer(kExport, "FOLDER,CONTENTID\nf,z1\n", 200);
  m_clock->AdvanceMs(5000);  // a new name: another second
  ASSERT_OK(client->reInitialize(request));
  EXPECT_FALSE(Exists(first));
  Page page = Fetch(*client, 10);
  ASSERT_OK(page.error);
  ASSERT_EQ(page.ids.size(), 1u);
  EXPECT_EQ(page.ids[0], "z1");
  EXPECT_NE(client->getStagingFile(), first);
}

TEST_F(SearchExportTest, DownloadOnACallersThread) {
  m_server->Answer(kExport, ExportCsv(30), 200);
  DownloadResultsContext context;
  context.client = std::shared_ptr<IdxJxSearchReqClient>(Client().release());
  std::thread worker(&IdxJxSearchReqClient::DownloadResultsStatic, &context);
  worker.join();
  ASSERT_TRUE(context.done.load());
  ASSERT_OK(context.error);
  // The first page after such a download still holds the header line.
  Page page = Fetch(*context.client, 10);
  EXPECT_EQ(page.ids.size(), 9u);
  EXPECT_EQ(page.total, 30u);
}

TEST_F(SearchExportTest, NoWebServerUrlToBeFound) {
  SetPlatform("installedPackages", "12");
  IdxJxSearchReqClient client(request, 1);
  JXSearchResp response;
  bool more = false;
  uint64_t count = 0, total = 0;
  CZoError error = client.fetchDocuments(10, &response, more, count, total);
  EXPECT_NE(error.AsString().find("Failed to fetch the WebServer URL."), std::string::npos);
}

}  // namespace
}  // namespace idxtest

namespace idxtest {
namespace {

// A restart file of any valid name is downloaded into: the work files made
// beside it have short names of their own.
TEST_F(SearchExportTest, RestartFilesWithLongNamesAreDownloadedInto) {
  m_server->Answer(kExport, ExportCsv(5), 200);
  for (size_t length : {size_t{200}, size_t{240}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string directory = root() + "/long" + std::to_string(length);
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const std::string file = directory + "/" + std::string(length, 'n');
    Put(file, "old content\n");
    auto client = Client();
    ASSERT_OK(client->reInitializeForRestart(request, file, false, 0));
    Page page = Fetch(*client, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 5u);
    EXPECT_EQ(Get(file), ExportCsv(5));
    EXPECT_EQ(Names(directory), std::vector<std::string>{std::string(length, 'n')});
  }
}

// An export killed with -9 mid-body leaves its work files (beside the
// caller's file, or in the temporary directory beside its staging file);
// the next download there removes them, so the caller's folder holds the
// caller's file alone, and the temporary directory the new staging file.
TEST_F(SearchExportTest, AnExportKilledMidBodyLeavesNothingAfterTheNextDownload) {
  SetCleanup(0);
  m_server->Answer(kExport, ExportCsv(7), 200);
  const std::string folder = root() + "/caller";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string given = folder + "/restart.csv";
  Put(given, "old content\n");
  const std::string temp = TempDirectory();
  ASSERT_TRUE(Names(temp).empty());
  SetPlatform("httpDownloadLowSpeedTimeMs", "600000");  // each stall lasts until the kill
  for (bool intoGiven : {true, false}) {
    SCOPED_TRACE(intoGiven ? "a caller's file" : "a staging file of the client's own");
    const std::string directory = intoGiven ? folder : temp;
    // A header and more than 3 MiB of records (more than the HTTP module
    // holds before it writes), then nothing until the server stops.
    LoopbackHttpServer stalling;
    std::string records = "CONTENTID,FOLDER\n";
    for (int i = 1; records.size() < (size_t{3} << 20); ++i) {
      records += "c" + std::to_string(i) + ",f\n";
    }
    stalling.AnswerThenStall(kExport, records);
    std::vector<std::string> environment = {"IDX_CHILD_URL=" + stalling.BaseUrl() + "/" +
                                            IdxJxSearchReqClient::kExportPath};
    if (intoGiven) environment.push_back("IDX_CHILD_TARGET=" + given);
    ASSERT_TRUE(KillChildOnceItWrites("SearchExportChild.DISABLED_ExportsUntilKilled", environment,
                                      directory));
    // Its partial download and its empty work or staging file.
    EXPECT_EQ(Names(directory).size(), intoGiven ? 3u : 2u);
    if (intoGiven) {
      EXPECT_EQ(Get(given), "old content\n");
    }

    auto client = Client();
    if (intoGiven) {
      ASSERT_OK(client->reInitializeForRestart(request, given, false, 0));
    }
    Page page = Fetch(*client, 10);
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 7u);
    const std::string target = client->getStagingFile();
    EXPECT_EQ(Names(directory), std::vector<std::string>{target.substr(target.rfind('/') + 1)});
    EXPECT_EQ(Get(target), ExportCsv(7));
  }
}

// The child of the test above: an export from IDX_CHILD_URL into a staging
// file of its own, or into IDX_CHILD_TARGET when set, in a process of its
// own, until it is killed.
TEST(SearchExportChild, DISABLED_ExportsUntilKilled) {
  const std::string url = ChildTestSetting("IDX_CHILD_URL");
  const std::string given = ChildTestSetting("IDX_CHILD_TARGET");
  if (url.empty()) GTEST_SKIP() << "run as a child of its test only";
  JXSearchReq request;
  IdxJxSearchReqClient client(request, 9);
  client.setWebServerURL(url);
  if (!given.empty()) {
    ASSERT_OK(client.reInitializeForRestart(request, given, false, 0));
  }
  JXSearchResp response;
  bool more = false;
  uint64_t items = 0;
  uint64_t total = 0;
  EXPECT_OK(client.fetchCaseManagerClassicDocuments(10, &response, more, items, total));
}

// Only work files proven abandoned go: the pid in the name no longer runs
// and no one holds the file's lock. A live writer's file, one whose lock a
// live process holds, links, FIFOs, directories and other names stay; a
// staging file of a writer that is gone stays when it holds an export (a
// restart may read it), and goes only when empty.
TEST_F(SearchExportTest, ADownloadRemovesOnlyWorkFilesProvenAbandoned) {
  SetCleanup(0);
  m_server->Answer(kExport, ExportCsv(3), 200);
  const std::string folder = root() + "/caller";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string temp = TempDirectory();
  const std::string dead = std::to_string(kNoSuchProcess);
  // A live process's pid: a holder's child.
  ChildHolder live;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_TRUE(live.Start([&] {
    const pid_t self = ::getpid();
    return ::write(pipeFds[1], &self, sizeof self) == sizeof self;
  }));
  pid_t livePid = 0;
  ASSERT_EQ(::read(pipeFds[0], &livePid, sizeof livePid), static_cast<ssize_t>(sizeof livePid));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  const std::string running = std::to_string(livePid);

  struct Entry {
    std::string directory;
    std::string name;
    enum Kind { kFile, kEmpty, kLink, kFifo, kFolder } kind;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {folder, ".jxexport." + dead + ".1.download", Entry::kFile, true},
      {folder, ".jxexport." + dead + ".2.download", Entry::kEmpty, true},
      {folder, ".jxcurl." + dead + ".1.part", Entry::kFile, true},
      {folder, ".jxexport." + running + ".1.download", Entry::kEmpty, false},
      {folder, ".jxexport." + dead + ".3.download", Entry::kLink, false},
      {folder, ".jxexport." + dead + ".4.download", Entry::kFifo, false},
      {folder, ".jxexport." + dead + ".5.download", Entry::kFolder, false},
      {folder, ".jxexport." + dead + ".6.download", Entry::kEmpty, false},  // locked below
      {folder, "restart.csv." + dead + "_1.download", Entry::kEmpty, false},
      {folder, "7_" + dead + "_1_2_ExportResult.txt", Entry::kEmpty, false},  // not a temp dir
      {folder, "victim", Entry::kFile, false},
      {temp, "7_" + dead + "_1_2_ExportResult.txt", Entry::kEmpty, true},
      {temp, "7_" + dead + "_1_3_4_ExportResult.txt", Entry::kEmpty, true},
      {temp, "7_" + dead + "_1_5_ExportResult.txt", Entry::kFile, false},  // an export
      {temp, "7_" + running + "_1_2_ExportResult.txt", Entry::kEmpty, false},
      {temp, "7_" + dead + "_1_6_ExportResult.txt", Entry::kLink, false},
      {temp, "7_" + dead + "_ExportResult.txt", Entry::kEmpty, false},
      {temp, "x_" + dead + "_1_2_ExportResult.txt", Entry::kEmpty, false},
  };
  for (const Entry& e : entries) {
    const std::string path = e.directory + "/" + e.name;
    switch (e.kind) {
      case Entry::kFile:
        Put(path, "c1,f\n");
        break;
      case Entry::kEmpty:
        Put(path, "");
        break;
      case Entry::kLink:
        ASSERT_EQ(::symlink((folder + "/victim").c_str(), path.c_str()), 0);
        break;
      case Entry::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Entry::kFolder:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
    }
  }
  ChildHolder holder;
  const std::string lockedPath = folder + "/.jxexport." + dead + ".6.download";
  ASSERT_TRUE(holder.Start([&] {
    const int fd = ::open(lockedPath.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;  // the descriptor stays open
  }));

  const std::string given = folder + "/restart.csv";
  auto intoGiven = Client();
  ASSERT_OK(intoGiven->reInitializeForRestart(request, given, false, 0));
  ASSERT_OK(Fetch(*intoGiven, 10).error);
  auto own = Client();
  ASSERT_OK(Fetch(*own, 10).error);
  const std::string staging = own->getStagingFile();

  // What stays, and the caller's file and the new staging file.
  std::vector<std::string> inFolder = {"restart.csv"};
  std::vector<std::string> inTemp = {staging.substr(staging.rfind('/') + 1)};
  for (const Entry& e : entries) {
    if (!e.removed) (e.directory == folder ? inFolder : inTemp).push_back(e.name);
  }
  std::sort(inFolder.begin(), inFolder.end());
  std::sort(inTemp.begin(), inTemp.end());
  EXPECT_EQ(Names(folder), inFolder);
  EXPECT_EQ(Names(temp), inTemp);
  EXPECT_EQ(Get(folder + "/victim"), "c1,f\n");
}

// The download that replaces a caller's file keeps what the caller gave it:
// its permission bits, and (run as root) its owner and group.
TEST_F(SearchExportTest, ADownloadKeepsTheModeOwnerAndGroupOfTheCallersFile) {
  m_server->Answer(kExport, ExportCsv(4), 200);
  const bool root = ::geteuid() == 0;
  const std::string folder = PlatformTest::root() + "/caller";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string given = folder + "/restart.csv";
  Put(given, "old content\n");
  ASSERT_EQ(::chmod(given.c_str(), 0640), 0);
  const uid_t owner = root ? 4321 : ::geteuid();
  const gid_t group = root ? 4322 : ::getegid();
  if (root) {
    ASSERT_EQ(::chown(given.c_str(), owner, group), 0);
  }
  auto client = Client();
  ASSERT_OK(client->reInitializeForRestart(request, given, false, 0));
  Page page = Fetch(*client, 10);
  ASSERT_OK(page.error);
  EXPECT_EQ(page.ids.size(), 4u);
  EXPECT_EQ(Get(given), ExportCsv(4));
  struct stat st;
  ASSERT_EQ(::lstat(given.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"restart.csv"});
}

// Root writes any file whatever its mode: the calling (child) process drops
// the capabilities that allow it, and so meets mode bits as any other user
// does. Empty, or why not.
std::string MeetModeBitsAsAnyUser() {
  if (::geteuid() != 0) return "";
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return std::string("skip: capget: ") + std::strerror(errno);
  }
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const uint32_t bit = 1u << (capability % 32);
    data[capability / 32].effective &= ~bit;
    data[capability / 32].permitted &= ~bit;
    data[capability / 32].inheritable &= ~bit;
  }
  if (::syscall(SYS_capset, &header, data) != 0) {
    return std::string("skip: capset: ") + std::strerror(errno);
  }
  return "";
}

// A process whose umask takes the owner's write bit away gets downloads
// that its owner may not open for writing; an export into a caller's file
// still arrives, and the file keeps the mode the caller gave it (or, new,
// the mode the umask leaves). So it does on NFS, which refuses an exclusive
// lock through a read-only descriptor, and nothing stays beside the file.
TEST_F(SearchExportTest, AnExportIntoACallersFileArrivesWhateverTheUmask) {
  SetCleanup(0);
  m_server->Answer(kExport, ExportCsv(6), 200);
  struct Case {
    mode_t umask;
    bool fileThere;
    bool nfs;
  } cases[] = {{0222, true, false}, {0277, true, false}, {0222, false, false}, {0277, false, false},
               {0222, true, true},  {0277, true, true},  {0277, false, true}};
  int n = 0;
  for (const Case& c : cases) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(c.umask));
    SCOPED_TRACE(std::string("umask ") + mask + (c.fileThere ? ", a file there" : ", new") +
                 (c.nfs ? ", locks as NFS takes them" : ""));
    const std::string folder = PlatformTest::root() + "/umask" + std::to_string(++n);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string given = folder + "/restart.csv";
    if (c.fileThere) {
      Put(given, "old content\n");
      ASSERT_EQ(::chmod(given.c_str(), 0640), 0);
    }
    const std::string said = InChild([&]() -> std::string {
      const std::string why = MeetModeBitsAsAnyUser();
      if (!why.empty()) return why;
      ::umask(c.umask);
      ZoFileFaults::Scope faults;
      ZoFileFaults::FlockLikeNfs(c.nfs);
      auto client = Client();
      const CZoError restart = client->reInitializeForRestart(request, given, false, 0);
      if (restart.IsError()) return "restart: " + restart.AsString();
      const Page page = Fetch(*client, 10);
      if (page.error.IsError()) return "fetch: " + page.error.AsString();
      if (page.ids.size() != 6u) return "ids: " + std::to_string(page.ids.size());
      return "";
    });
    if (SaysSkip(said)) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(Get(given), ExportCsv(6));
    EXPECT_EQ(Names(folder), std::vector<std::string>{"restart.csv"});
    struct stat st;
    ASSERT_EQ(::lstat(given.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.fileThere ? 0640u : 0600u & ~c.umask);
  }
}

// Where the file system keeps no locks (every flock answers ENOLCK, as an
// NFS mount whose lock service does not answer), or takes them as NFS does
// (an exclusive lock only through a descriptor open for writing), an export
// arrives whole into the client's own staging file and into a file the
// caller gives; any other failure of the lock still fails it, and the
// caller's file stays.
TEST_F(SearchExportTest, AnExportArrivesWhereTheFileSystemKeepsNoLocks) {
  SetCleanup(0);
  m_server->Answer(kExport, ExportCsv(5), 200);
  struct Case {
    bool given;
    int error;  // 0: locks as NFS takes them
    bool succeeds;
  } cases[] = {{false, ENOLCK, true},
               {true, ENOLCK, true},
               {true, EIO, false},
               {false, 0, true},
               {true, 0, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given ? "a given file, " : "its own file, ") +
                 (c.error == 0 ? "NFS" : strerror(c.error)));
    const std::string folder = PlatformTest::root() + "/nolocks" + std::to_string(++n);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string given = folder + "/restart.csv";
    ZoFileFaults::Scope faults;
    if (c.error == 0) {
      ZoFileFaults::FlockLikeNfs(true);
    } else {
      (void)ZoFileFaults::FailCalls(ZoFileFaults::Op::kFlock, "*", c.error, 0);
    }
    auto client = Client();
    if (c.given) {
      Put(given, "old content\n");
      ASSERT_OK(client->reInitializeForRestart(request, given, false, 0));
    }
    Page page = Fetch(*client, 10);
    if (!c.succeeds) {
      EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos)
          << page.error.AsString();
      EXPECT_EQ(Get(given), "old content\n");
      EXPECT_EQ(Names(folder), std::vector<std::string>{"restart.csv"});
      continue;
    }
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 5u);
    EXPECT_EQ(page.total, 5u);
    EXPECT_EQ(Get(client->getStagingFile()), ExportCsv(5));
    if (c.given) {
      EXPECT_EQ(client->getStagingFile(), given);
      EXPECT_EQ(Names(folder), std::vector<std::string>{"restart.csv"});
    }
  }
}

// Between the creation of a work file (the staging file, the work file
// beside a caller's file) and its lock, and again between the download's
// arrival at the work file's name and the client's lock on it, a clean-up
// of another pid namespace may remove the file and a writer of a third
// namespace make the same name. The client never takes that writer's file
// for its own: it uses a name of its own, or fails; the caller's file never
// gets the other writer's bytes, and that writer's file stays as it was.
TEST_F(SearchExportTest, AnExportUsesOnlyTheWorkFilesItCreated) {
  SetCleanup(0);
  m_server->Answer(kExport, ExportCsv(5), 200);
  const std::string foreign = ExportCsv(9);
  struct Case {
    const char* name;
    bool given;
    const char* pattern;
    unsigned nth;
    bool succeeds;
  } cases[] = {
      {"its own staging file", false, "*_ExportResult.txt", 1, true},
      {"the work file beside a given file", true, "*/.jxexport.*.download", 1, true},
      {"the download at the work file's name", true, "*/.jxexport.*.download", 2, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = PlatformTest::root() + "/taken" + std::to_string(++n);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string given = folder + "/restart.csv";
    std::string taken;
    ZoFileFaults::Scope faults;
    const int seam =
        ZoFileFaults::RunBefore(ZoFileFaults::Op::kFlock, c.pattern, c.nth, [&](const char* path) {
          taken = path;
          ::unlink(path);
          Put(path, foreign);
        });
    auto client = Client();
    if (c.given) {
      Put(given, "old content\n");
      ASSERT_OK(client->reInitializeForRestart(request, given, false, 0));
    }
    Page page = Fetch(*client, 20);
    EXPECT_EQ(ZoFileFaults::Fired(seam), 1u);
    EXPECT_EQ(Get(taken), foreign);
    if (c.given) {
      EXPECT_EQ(Get(given), c.succeeds ? ExportCsv(5) : "old content\n");
    }
    if (!c.succeeds) {
      EXPECT_NE(page.error.AsString().find("Failed to download searchResults."), std::string::npos)
          << page.error.AsString();
      continue;
    }
    ASSERT_OK(page.error);
    EXPECT_EQ(page.ids.size(), 5u);
    EXPECT_NE(client->getStagingFile(), taken);
    EXPECT_EQ(Get(client->getStagingFile()), ExportCsv(5));
  }
}

// The client's own lines carry its function's name from debug level 2 on
// (none below), and its errors are made in its own functions, the ones the
// caller called, never in helpers.
TEST_F(SearchExportTest, LinesAndErrorsNameTheClientsOwnFunctions) {
  m_server->Answer(kExport, ExportCsv(2), 200);
  const auto names = [](const std::string& text, const char* function) {
    return text.find(std::string("IdxJxSearchReqClient::") + function + "(") != std::string::npos;
  };
  const auto madeIn = [&](const CZoError& error, const char* function) {
    return error.Details() != nullptr && !error.Details()->frames.empty() &&
           names(error.Details()->frames[0].location.m_function, function);
  };
  for (int level : {1, 2, 7}) {
    SCOPED_TRACE(level);
    EvDebug::setDebugLevel(level);
    m_log->Clear();
    auto client = Client();
    ASSERT_OK(Fetch(*client, 10).error);
    const auto records = m_log->Records();
    EvDebug::setDebugLevel(1);
    size_t written = 0;
    for (const EvLogRecord& r : records) {
      if (r.message.rfind("Search Re", 0) != 0) continue;
      ++written;
      const char* function =
          r.message.rfind("Search Request", 0) == 0 ? "downLoadResults" : "fetchDocumentsInternal";
      if (level >= 2) {
        EXPECT_TRUE(names(r.function, function)) << r.function << ": " << r.message;
      } else {
        EXPECT_EQ(r.function, "") << r.message;
      }
    }
    EXPECT_EQ(written, level >= 5 ? 2u : 1u);
  }

  EvDebug::setDebugLevel(2);
  m_log->Clear();
  m_server->Answer(kExport, "", 500);
  auto failing = Client();
  Page failed = Fetch(*failing, 10);
  EXPECT_TRUE(madeIn(failed.error, "downLoadResults")) << failed.error.AsString();
  auto stalled = Client();
  SetPlatform("httpDownloadLowSpeedTimeMs", "100");
  m_server->AnswerLate(kExport, 5000, ExportCsv(2));
  Page late = Fetch(*stalled, 10);
  EXPECT_TRUE(madeIn(late.error, "downLoadResults")) << late.error.AsString();
  auto noUrl = std::make_unique<IdxJxSearchReqClient>(request, 7);
  CZoError unset = noUrl->downLoadResults();
  EXPECT_TRUE(madeIn(unset, "downLoadResults")) << unset.AsString();
  IdxJxSearchReqClient restart;
  CZoError noFile = restart.reInitializeForRestart(request, "", false, 3);
  EXPECT_TRUE(madeIn(noFile, "reInitializeForRestart")) << noFile.AsString();
  bool more = false;
  uint64_t items = 0;
  uint64_t total = 0;
  CZoError noResponse = restart.fetchDocumentsInternal(10, nullptr, more, items, total);
  EXPECT_TRUE(madeIn(noResponse, "fetchDocumentsInternal")) << noResponse.AsString();
  const auto lines = m_log->Records();
  EvDebug::setDebugLevel(1);
  EXPECT_FALSE(lines.empty());
  for (const EvLogRecord& r : lines) {
    if (r.function.find("IdxJxSearchReqClient::") == std::string::npos &&
        r.message.find("searchResults") == std::string::npos &&
        r.message.find("restart") == std::string::npos &&
        r.message.find("NULL") == std::string::npos && r.message.find("URL") == std::string::npos) {
      continue;  // a line of another component
    }
    EXPECT_NE(r.function.find("IdxJxSearchReqClient::"), std::string::npos) << r.message;
  }
}

}  // namespace
}  // namespace idxtest
