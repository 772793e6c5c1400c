// The search export, ours beside a reference in one binary:
//   - Download: an export of R rows x 30 columns streamed by a loopback HTTP
//     server (cpp-httplib, generated on the fly, so the server holds one
//     block) into a staging file by the export client, beside `curl -s -o`
//     of the same URL run as a child process. Counters: MB/s (bytes/s) and
//     the peak resident memory of the download (ours: the growth of this
//     process's peak during the download; curl: the child's peak).
//   - Convert: the same export read back page by page (1000 lines) and
//     turned into result items by the export client (rows/s). ConvertOurs
//     keeps one response for all pages and has the client refill its items,
//     as a paging caller that keeps its reply between pages does;
//     ConvertOursFreshPage, for information, hands a new response to each
//     page. Beside them a
//     split-only variant (the line scanner and field splitting without items,
//     as the client does them: lines and fields as views into the read buffer),
//     and Python's csv module reading the same file in a child process
//     (`python3 -c 'csv.reader ...'`), skipped with a message when python3
//     is not installed.
// Default sizes finish quickly (R = 20,000, about 20 MB); IDX_BENCH_FULL=1
// adds R = 1,000,000 (about 1 GB).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/web/WebBenchRoot.h"
#include "platform/base/PlatformRoot.h"
#include "platform/log/EvDebug.h"
#include "platform/settings/JXPlatformInfo.h"
#include "web/ExportCsvFormat.h"
#include "web/FileReader.h"
#include "web/IdxJxSearchReqClient.h"

namespace {

constexpr int kColumns = 30;
constexpr int kPageLines = 1000;

std::string Header() {
  std::string header =
      "CONTENTID,FOLDER,AFILEID,AFILEOFFSET,BACKUPTIME,SIZEINKB,EMAIL_SUBJECT,OWNER";
  for (int c = 8; c < kColumns; ++c) header += ",CUSTOM_" + std::to_string(c);
  return header + "\n";
}

// One row of about 1 KB: numbers, paths and quoted texts with commas.
std::string Row(int64_t i) {
  std::string row = "cid" + std::to_string(i) + ",\"/mail/inbox/folder " + std::to_string(i % 97) +
                    "\"," + std::to_string(i) + "," + std::to_string(i * 4096) + ",1700000000," +
                    std::to_string(i % 5000) + ",\"Re: quarterly report, part " +
                    std::to_string(i % 11) + "\",owner" + std::to_string(i % 13);
  for (int c = 8; c < kColumns; ++c) {
    row += ",value-" + std::to_string(c) + "-" + std::string(22, static_cast<char>('a' + c % 26));
  }
  return row + "\n";
}

// The export as the server sends it: a header, then `rows` rows repeating a
// block of 1024 rows.
class ExportSource {
 public:
  explicit ExportSource(int64_t rows) : m_rows(rows) {
    for (int i = 0; i < 1024; ++i) m_block += Row(i);
    m_size = Header().size() + static_cast<uint64_t>(rows / 1024) * m_block.size();
    for (int64_t i = 0; i < rows % 1024; ++i) m_size += Row(i).size();
  }
  uint64_t size() const { return m_size; }
  // Writes the whole export through `write`.
  template <typename Write>
  bool Stream(Write write) const {
    if (!write(Header())) return false;
    for (int64_t b = 0; b < m_rows / 1024; ++b) {
      if (!write(m_block)) return false;
    }
    for (int64_t i = 0; i < m_rows % 1024; ++i) {
      if (!write(Row(i))) return false;
    }
    return true;
  }

 private:
  int64_t m_rows;
  std::string m_block;
  uint64_t m_size = 0;
};

class Environment {
 public:
  Environment() {
    m_root = MakeWebBenchRoot("idx_export_bench");
    JXPlatformInfo store;
    store.setString("~Platform", "httpTransferTimeoutMs", "3600000", 7);
    m_server.Post(R"(/stream/(\d+)/ExportSearchResults)", [this](const httplib::Request& request,
                                                                 httplib::Response& response) {
      const int64_t rows = std::stoll(request.matches[1]);
      auto source = std::make_shared<ExportSource>(rows);
      response.set_content_provider(
          source->size(), "text/csv", [source](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset != 0) return true;
            return source->Stream(
                [&](const std::string& part) { return sink.write(part.data(), part.size()); });
          });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~Environment() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  std::string Url(int64_t rows) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/stream/" + std::to_string(rows) +
           "/ExportSearchResults?writer=1";
  }
  const std::string& root() const { return m_root; }
  // A staging file of `rows` rows, written once.
  std::string File(int64_t rows) {
    const std::string path = m_root + "/export-" + std::to_string(rows) + ".csv";
    if (!std::filesystem::exists(path)) {
      std::ofstream out(path, std::ios::binary);
      ExportSource(rows).Stream([&](const std::string& part) {
        out.write(part.data(), static_cast<std::streamsize>(part.size()));
        return true;
      });
    }
    return path;
  }

 private:
  std::string m_root;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

Environment& Env() {
  static Environment environment;
  return environment;
}

bool OnPath(const char* program) {
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program and waits; its exit status, with its peak memory in KiB.
int Run(const std::vector<std::string>& args, long* peakKiB) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) < 0) return -1;
  if (peakKiB) *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DownloadOurs(benchmark::State& state) {
  Environment& env = Env();
  const int64_t rows = state.range(0);
  DM2ContentIndexing::JXSearchReq request;
  long peak = 0;
  for (auto _ : state) {
    IdxJxSearchReqClient client(request, 1);
    client.setWebServerURL(env.Url(rows));
    ResetPeak();
    const long before = PeakKiB();
    if (client.downLoadResults().IsError()) state.SkipWithError("download failed");
    peak = std::max(peak, PeakKiB() - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ExportSource(rows).size()));
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
}

void BM_DownloadCurl(benchmark::State& state) {
  if (!OnPath("curl")) {
    state.SkipWithError("curl is not installed: reference skipped");
    return;
  }
  Environment& env = Env();
  const int64_t rows = state.range(0);
  const std::string out = env.root() + "/curl-out.csv";
  long peak = 0;
  for (auto _ : state) {
    long childPeak = 0;
    if (Run({"curl", "-s", "-o", out, "-X", "POST", "--data-binary", "<x/>", env.Url(rows)},
            &childPeak) != 0) {
      state.SkipWithError("curl failed");
    }
    peak = std::max(peak, childPeak);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ExportSource(rows).size()));
  state.counters["peak_rss_KiB"] = static_cast<double>(peak);
}

// Pages of `kPageLines` lines through the export client. `reuse`: one
// response kept for all pages, with the client refilling its items (as a
// paging caller that keeps its reply does); otherwise a new response per page.
void ConvertPages(benchmark::State& state, bool reuse) {
  const int64_t rows = state.range(0);
  const std::string file = Env().File(rows);
  DM2ContentIndexing::JXSearchReq request;
  DM2ContentIndexing::JXSearchResp kept;
  for (auto _ : state) {
    IdxJxSearchReqClient client;
    client.setReuseResponseItems(reuse);
    if (client.reInitializeForRestart(request, file, false, 1).IsError()) {
      state.SkipWithError("restart failed");
      break;
    }
    bool more = true;
    int64_t converted = 0;
    while (more) {
      DM2ContentIndexing::JXSearchResp fresh;
      uint64_t count = 0, total = 0;
      if (client
              .fetchCaseManagerClassicDocuments(kPageLines, reuse ? &kept : &fresh, more, count,
                                                total)
              .IsError()) {
        state.SkipWithError("fetch failed");
        break;
      }
      converted += static_cast<int64_t>(count);
    }
    if (converted != rows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ConvertOurs(benchmark::State& state) { ConvertPages(state, true); }
void BM_ConvertOursFreshPage(benchmark::State& state) { ConvertPages(state, false); }

void BM_SplitOnly(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const std::string file = Env().File(rows);
  for (auto _ : state) {
    FileReader reader;
    reader.SetDeleteStagingFileAfterUseFlag(false);
    reader.setFileName(file);
    std::vector<std::string_view> fields;
    std::string quotedText;
    size_t total = 0;
    if (reader.openForPage().IsError()) {
      state.SkipWithError("open failed");
      break;
    }
    std::string_view line;
    CZoError failed;
    while (reader.nextLine(line, failed)) {
      ExportCsv::SplitFieldViews(line.data(), line.size(), fields, quotedText);
      total += fields.size();
    }
    if (failed.IsError()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ConvertPythonCsv(benchmark::State& state) {
  if (!OnPath("python3")) {
    state.SkipWithError("python3 is not installed: reference skipped");
    return;
  }
  const int64_t rows = state.range(0);
  const std::string file = Env().File(rows);
  const std::string script =
      "import csv,sys\n"
      "n=0\n"
      "with open(sys.argv[1], newline='') as f:\n"
      "    for row in csv.reader(f):\n"
      "        n+=1\n"
      "sys.exit(0 if n==int(sys.argv[2])+1 else 1)\n";
  for (auto _ : state) {
    if (Run({"python3", "-c", script, file, std::to_string(rows)}, nullptr) != 0) {
      state.SkipWithError("python3 csv failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(20000);
  const char* full = ::getenv("IDX_BENCH_FULL");
  if (full != nullptr && std::string(full) == "1") b->Arg(1000000);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DownloadOurs)->Apply(Sizes);
BENCHMARK(BM_DownloadCurl)->Apply(Sizes);
BENCHMARK(BM_ConvertOurs)->Apply(Sizes);
BENCHMARK(BM_ConvertOursFreshPage)->Apply(Sizes);
BENCHMARK(BM_SplitOnly)->Apply(Sizes);
BENCHMARK(BM_ConvertPythonCsv)->Apply(Sizes);

}  // namespace
