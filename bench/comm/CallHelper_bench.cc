// The two paths of the call helper that run on every index-database access
// or work-loop step, beside the bare work they stand for:
//   - a fresh cloud-laptop-mode answer (GetIsCloudLaptopModeEnabled) among
//     N cached backup sets, beside a lookup in a std::map of the same keys
//     under a std::mutex;
//   - QuitFlagChecker_t::ShouldQuit between two polls, beside reading a
//     flag and time(2) and comparing.
// The cache is filled once through a loopback central server of this file
// (one TCP exchange per backup set); after that no benchmark iteration
// leaves the process. The platform root is a temporary directory, removed at
// exit. Every size is small enough for a smoke run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/JobMgrHelpers.h"
#include "comm/KorvaneCallHelper.h"
#include "platform/base/PlatformRoot.h"
#include "platform/jobmgr/JXJobCtrlClient.h"
#include "platform/net/App_ExecuteSP.h"
#include "platform/net/CentralServerFormat.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {

namespace fs = std::filesystem;

// Answers every call with "cloud laptop mode enabled".
class LoopbackCentralServer {
 public:
  LoopbackCentralServer() {
    m_root = fs::temp_directory_path() / ("idx_callhelper_bench_" + std::to_string(::getpid()));
    fs::create_directories(m_root);
    PlatformRoot::SetForTesting(m_root.string());

    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    (void)::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    (void)::listen(m_listen, 16);

    JXPlatformInfo store;
    (void)store.setString(App_ExecuteSP::kSection, App_ExecuteSP::kHostKey, "127.0.0.1", 9);
    (void)store.setNumber(App_ExecuteSP::kSection, App_ExecuteSP::kPortKey,
                          ntohs(address.sin_port));

    App::GetIsCloudLaptopEnabledModeResp answer;
    answer.setIsEnabled(1);
    (void)answer.serialize(m_answer, false);
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackCentralServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

 private:
  void Serve() {
    while (!m_stop) {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      unsigned char header[CentralServerFormat::kHeaderBytes];
      CentralServerFormat::FrameHeader decoded;
      const char* why = "";
      if (::recv(fd, header, sizeof(header), MSG_WAITALL) == sizeof(header) &&
          CentralServerFormat::DecodeHeader(header, &decoded, &why)) {
        std::string body(decoded.length, '\0');
        if (decoded.length == 0 || ::recv(fd, &body[0], body.size(), MSG_WAITALL) > 0) {
          const std::string frame = CentralServerFormat::EncodeFrame(
              CentralServerFormat::kKindAnswer, decoded.tag, 0, m_answer);
          (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
      }
      ::close(fd);
    }
  }

  fs::path m_root;
  int m_listen = -1;
  std::string m_answer;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

LoopbackCentralServer& Server() {
  static LoopbackCentralServer server;
  return server;
}

std::vector<std::string> Guids(int64_t count) {
  std::vector<std::string> guids;
  for (int64_t i = 0; i < count; ++i) {
    guids.push_back("3F2504E0-4F89-11D3-9A0C-" + std::to_string(1000000000000 + i));
  }
  return guids;
}

void BM_CloudModeCachedAnswer(benchmark::State& state) {
  Server();
  const std::vector<std::string> guids = Guids(state.range(0));
  I2::Utils::KorvaneCallHelper helper;
  bool enabled = false;
  for (const std::string& guid : guids) (void)helper.GetIsCloudLaptopModeEnabled(guid, enabled);
  size_t i = 0;
  for (auto _ : state) {
    (void)helper.GetIsCloudLaptopModeEnabled(guids[i], enabled);  // fresh: no procedure
    benchmark::DoNotOptimize(enabled);
    if (++i == guids.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CloudModeCachedAnswer)->Arg(10)->Arg(1000);

void BM_ReferenceMapUnderMutex(benchmark::State& state) {
  const std::vector<std::string> guids = Guids(state.range(0));
  std::map<std::string, std::pair<bool, int64_t>> map;
  std::mutex mutex;
  for (const std::string& guid : guids) map[guid] = {true, static_cast<int64_t>(::time(nullptr))};
  size_t i = 0;
  bool enabled = false;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = map.find(guids[i]);
      if (found != map.end() && ::time(nullptr) <= found->second.second + 3599) {
        enabled = found->second.first;
      }
    }
    benchmark::DoNotOptimize(enabled);
    if (++i == guids.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceMapUnderMutex)->Arg(10)->Arg(1000);

void BM_ShouldQuitBetweenPolls(benchmark::State& state) {
  bool stop = false;
  JXJobCtrlClient controller;  // never asked: the last check stays recent
  I2::Utils::QuitFlagChecker_t checker{&stop, &controller, ::time(nullptr)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(checker.ShouldQuit());
    checker.lastCheck = ::time(nullptr);  // keep it between polls whatever the run's length
  }
}
BENCHMARK(BM_ShouldQuitBetweenPolls);

void BM_ReferenceFlagAndClock(benchmark::State& state) {
  bool stop = false;
  time_t last = ::time(nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(stop);
    const bool poll = !stop && ::time(nullptr) - last > 60;
    benchmark::DoNotOptimize(poll);
    last = ::time(nullptr);
  }
}
BENCHMARK(BM_ReferenceFlagAndClock);

}  // namespace
