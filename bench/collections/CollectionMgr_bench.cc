// The collection manager's two costs that callers feel:
//   - a cached getCollectionName (64 cached groups, read in turn) from 1, 8
//     and 32 threads, beside the floor: a std::map of the same names under
//     a std::shared_mutex;
//   - the stall of a reader of a cached group while the web server delays
//     another group's creation by 2 s, for our manager (creations under a
//     creation lock, the reader/writer lock's write side only to store) and
//     for a reference cache that runs the whole creation under the write
//     lock.
//     The time reported is the reader's latency (manual time).
// A fake central server and a loopback web server (the tests' own) answer
// the look-ups; the platform root is a temporary directory removed at exit.
// Everything is small enough for a brief run; there are no extra sizes
// behind IDX_BENCH_FULL.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utils/RWLock.h"
#include "collections/IdxSolrCollectionMgr.h"
#include "comm/StoredProcIds.h"
#include "platform/base/PlatformRoot.h"
#include "platform/entity/EntityStore.h"
#include "platform/log/EvDebug.h"
#include "platform/records/CollectionRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "web/IdxJxWebSrvrClient.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
constexpr int kGroups = 64;
constexpr unsigned long kStallMs = 2000;

std::string Xml(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);
  return text;
}

std::string Group(int i) { return "group-" + std::to_string(i); }

class Environment {
 public:
  Environment() {
    char pattern[] = "/tmp/idx_collections_bench_XXXXXX";
    m_root = ::mkdtemp(pattern);
    PlatformRoot::SetForTesting(m_root + "/platform");
    EvDebug::setDebugLevel(0);
    Set("baseHomeDirectory", IDX_BENCH_MODULE_DIR);
    Set("loopbackHostName", "127.0.0.1");
    Set("physicalMachine", "ma1");
    Set("installedPackages", "12,7");
    (void)EntityStore::PutClient(77, "ma1", "");
    m_web = std::make_unique<idxtest::LoopbackHttpServer>(true);
    m_central = std::make_unique<idxtest::FakeCentralServer>();
    idxtest::FakeCentralServer::SetClientTimeouts(5000, 10000);
    Api::GetExchangeIdxRetentionInfoResp web;
    web.setServerUrl(m_web->BaseUrl());
    m_central->Answer(Id::kGetExchangeIdxRetentionInfoReq, Xml(web));
    EVGui::GetClientOwnersResp owners;
    owners.mutableOwners().appendNew().user().setUserId(33);
    m_central->Answer(Id::kGetClientOwners, Xml(owners));
    // Groups whose name starts with "group-" exist; any other is created.
    m_central->Handle(Id::kGetCloudServerReq, [](const idxtest::FakeCentralServer::Request& r) {
      Indexing::GetCloudServerReq request;
      (void)request.unserialize(r.xml);
      DM2ContentIndexing::GetCloudServerResp reply;
      DM2ContentIndexing::CIServer& node = reply.cloudServers().mutableServers().appendNew();
      node.setClientId(5);
      node.setServerType(1);
      node.setIndexServerClientId(12);
      if (request.backupsetGUID().rfind("group-", 0) == 0) {
        node.setUrl("http://h/solr/sharepointindex_" + request.backupsetGUID());
      }
      idxtest::FakeCentralServer::Reply answer;
      answer.xml = Xml(reply);
      return answer;
    });
    DM2ContentIndexing::CloudCollectionBulkResp created;
    m_web->AnswerLate("/indexing/uns/collection/batch", kStallMs, Xml(created));
  }
  ~Environment() {
    m_central.reset();
    m_web.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  idxtest::LoopbackHttpServer& web() { return *m_web; }

 private:
  static void Set(const char* name, const std::string& value) {
    JXPlatformInfo store;
    (void)store.setString("~Platform", name, value.c_str(), static_cast<int>(value.size()));
  }
  std::string m_root;
  std::unique_ptr<idxtest::LoopbackHttpServer> m_web;
  std::unique_ptr<idxtest::FakeCentralServer> m_central;
};

Environment& Env() {
  static Environment environment;
  return environment;
}

void PrimeOurs() {
  for (int i = 0; i < kGroups; ++i) {
    std::string name;
    (void)I2::IdxSolrCollectionMgr::Instance()->getCollectionName(Group(i), Group(i), 78, name,
                                                                  false, 0);
  }
}

void BM_CachedName_Ours(benchmark::State& state) {
  if (state.thread_index() == 0) {
    Env();
    PrimeOurs();
  }
  int i = state.thread_index();
  std::string name;
  for (auto _ : state) {
    const std::string group = Group(i++ % kGroups);
    benchmark::DoNotOptimize(
        I2::IdxSolrCollectionMgr::Instance()->getCollectionName(group, group, 78, name, false, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedName_Ours)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The floor: the same look-up and copies over a std::map under a std::shared_mutex.
struct Floor {
  std::shared_mutex lock;
  std::map<std::string, I2::CollectionInfo> map;
};
Floor& TheFloor() {
  static Floor* floor = [] {
    Floor* filled = new Floor;  // kept for the process's life
    for (int i = 0; i < kGroups; ++i) {
      I2::CollectionInfo info;
      info.collectionName = "sharepointindex_" + Group(i);
      filled->map[Group(i)] = info;
    }
    return filled;
  }();
  return *floor;
}

void BM_CachedName_Reference(benchmark::State& state) {
  Floor& floor = TheFloor();
  int i = state.thread_index();
  for (auto _ : state) {
    I2::CollectionInfo info;
    info.dbName = info.nameGuid = info.backupsetGuid = Group(i++ % kGroups);
    info.appType = 78;
    std::string name;
    {
      std::shared_lock<std::shared_mutex> read(floor.lock);
      const I2::CollectionInfo& cached = floor.map.find(info.backupsetGuid)->second;
      info.collectionName = cached.collectionName;
      info.dataSourceId = cached.dataSourceId;
      info.metaDataSourceId = cached.metaDataSourceId;
    }
    name = info.collectionName;
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedName_Reference)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The reference cache: every miss runs its whole creation under the write lock.
class ReferenceMgr {
 public:
  std::string Get(const std::string& group) {
    (void)m_lock.LockRead(0x1FFFFFFF);
    auto it = m_map.find(group);
    if (it != m_map.end()) {
      std::string name = it->second->collectionInfoRef().collectionName;
      m_lock.UnlockRead();
      return name;
    }
    m_lock.UnlockRead();
    (void)m_lock.LockWrite(0x1FFFFFFF);
    I2::CollectionInfo info;
    info.dbName = info.nameGuid = info.backupsetGuid = group;
    info.appType = 78;
    std::unique_ptr<I2::IdxSolrCollection> object(
        I2::IdxSolrCollectionMgr::GetSolrCollection(info));
    std::string name;
    if (!object->CreateCollectionIfNotExists().IsError()) {
      name = object->collectionInfoRef().collectionName;
      m_map[group] = std::move(object);
    }
    m_lock.UnlockWrite();
    return name;
  }

 private:
  I2::Utils::RWLock m_lock;
  std::map<std::string, std::unique_ptr<I2::IdxSolrCollection>> m_map;
};

// One creation of a new group that the web server holds for 2 s; the time is
// that of one read of a cached group started while the creation is held.
template <typename Create, typename Read>
void MeasureStall(benchmark::State& state, Create create, Read read) {
  Environment& env = Env();
  static int round = 0;  // every creation names a new group
  for (auto _ : state) {
    const std::string stalled = "new-" + std::to_string(round++);
    env.web().ClearRequests();
    std::thread creation([&] { create(stalled); });
    for (int waited = 0; env.web().RequestsFor("/indexing/uns/collection/batch").empty();
         ++waited) {
      if (waited == 10000) {  // the creation never reached the web server
        creation.join();
        state.SkipWithError("no creation request arrived");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    read();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    creation.join();
  }
}

void BM_ReaderStall_Ours(benchmark::State& state) {
  Env();
  PrimeOurs();
  MeasureStall(
      state,
      [](const std::string& group) {
        std::string name;
        (void)I2::IdxSolrCollectionMgr::Instance()->getCollectionName(group, group, 78, name, false,
                                                                      0);
      },
      [] {
        std::string name;
        (void)I2::IdxSolrCollectionMgr::Instance()->getCollectionName(Group(1), Group(1), 78, name,
                                                                      false, 0);
      });
}
BENCHMARK(BM_ReaderStall_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReaderStall_Reference(benchmark::State& state) {
  Env();
  static ReferenceMgr reference;
  (void)reference.Get(Group(1));
  MeasureStall(
      state, [](const std::string& group) { (void)reference.Get(group); },
      [] { (void)reference.Get(Group(1)); });
}
BENCHMARK(BM_ReaderStall_Reference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
