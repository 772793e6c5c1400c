/*
 * Tests the process-wide IdxDbInfoCache, which maps a database of a backup set to the index-server
 * nodes named by a fake central server. The cache outlives each test, so every test names its
 * backup sets after its own test name, and the tests advance a manual clock to age what the cache
 * holds. SetIdxSrvrForDb answers come from Reply, and bulk GetIdxDbInfoForBSet answers come from
 * GetIdxDbInfoForBSetResp records. Handlers that block on a promise keep a fetch or bulk load in
 * flight, so the tests can check look-ups and clears against it. Request counts on the fake server
 * show when the cache asked again and when it served what it held.
 */
#include "comm/IdxDbInfoCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/HostNames.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/NetworkRecords.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::Utils::IdxDbInfoCache;
using I2::Utils::IdxSrvrInfoList_t;
using idxtest::FakeCentralServer;

// The EXPECT fails the test when serialize returns nonzero, but the text is still returned, so the
// caller goes on with it.
std::string Xml(const CNMessageBase& record) {
  std::string text;
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

// One node row of a SetIdxSrvrForDbResp, fed field by field to the setters in Reply; isClientId
// becomes the node's index-server client id.
struct Entry {
  std::string host;
  std::string client;
  int64_t engineType;
  std::string cloudName;
  int64_t cloudId;
  int64_t isClientId;
  int64_t clientId;
};

// Every node gets mangle numbers 1 and 0, which is why the tests expect the name
// MangleHostName("h1", "ma1", 1, 0) for host h1, client ma1. An empty cloud name, a zero error
// code and an empty error text are left unset rather than written as empty values.
std::string Reply(const std::vector<Entry>& entries, int64_t errorCode = 0,
                  const std::string& errorText = "") {
  App::SetIdxSrvrForDbResp reply;
  for (const Entry& e : entries) {
    App::IdxSrvrClientInfo& node = reply.mutableNodes().appendNew();
    node.setHostName(e.host);
    node.setClientName(e.client);
    node.setMangleNumberA(1);
    node.setMangleNumberB(0);
    node.setEngineType(e.engineType);
    if (!e.cloudName.empty()) node.setCloudName(e.cloudName);
    node.setCloudId(e.cloudId);
    node.setIndexServerClientId(e.isClientId);
    node.setClientId(e.clientId);
  }
  if (errorCode != 0) reply.setErrorCode(errorCode);
  if (!errorText.empty()) reply.setErrorText(errorText);
  return Xml(reply);
}

class IdxDbInfoCacheTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_clock = std::make_unique<idxtest::ManualClock>();
    m_server = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    // The cache is process-wide: every test asks about its own backup sets.
    m_guid = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The default answer is one node, h1/ma1, for engine 2 with client id 5. Tests that need
    // another answer replace it with Answer or Handle.
    m_server->Answer(Id::kSetIdxSrvrForDbReq, Reply({{"h1", "ma1", 2, "", 0, 0, 5}}));
  }
  void TearDown() override {
    m_server.reset();
    m_clock.reset();
    PlatformTest::TearDown();
  }
  // Counts only SetIdxSrvrForDb requests. ClearRequests resets this count, so tests call it to
  // count again from zero.
  size_t Asked() const { return m_server->RequestsFor(Id::kSetIdxSrvrForDbReq).size(); }
  // The guid serves as both the database name (first argument) and the backup set (second), with
  // engine 2.
  CZoError Fetch(const std::string& guid, IdxSrvrInfoList_t& nodes, bool refresh = false) {
    return IdxDbInfoCache::Instance()->FetchOrSetIdxSrvrForDb(guid, guid, 2, "", nodes, refresh);
  }
  // A laptop mode that is on stretches the life of a held answer from 1800 s to 86400 s, as
  // LifetimesOfAHeldAnswer checks.
  void LaptopMode(bool on) {
    App::GetIsCloudLaptopEnabledModeResp reply;
    reply.setIsEnabled(on ? 1 : 0);
    m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, Xml(reply));
  }

  // A fetch in flight: in a backup set of its own in every run
  // (--gtest_repeat) whose db1 is cached, a thread fetches db2, which the
  // central server holds until `letGo` (the tests' event bound at most,
  // should a caller wait for it) and then answers with one node (h2, ma2).
  struct HeldFetch {
    std::promise<void> letGo;
    std::atomic<int> waiting{0};
    std::atomic<bool> fetched{false};
    std::thread thread;
  };
  // The static counter gives each repeat a fresh backup set, because the cache keeps sets from
  // earlier runs. db1 is fetched while the default answer still stands, so db1 resolves to h1/ma1.
  // Only then is the blocking handler installed for db2.
  void StartHeldFetch(HeldFetch& held) {
    static std::atomic<int> runs{0};
    m_guid += "-" + std::to_string(++runs);
    IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
    IdxSrvrInfoList_t nodes;
    ASSERT_OK(cache->FetchOrSetIdxSrvrForDb("db1", m_guid, 2, "", nodes));  // before any thread
    const std::string answer = Reply({{"h2", "ma2", 2, "", 0, 0, 6}});
    // The handler holds its own copy of the shared future, and its wait is bounded by kEventBound.
    // A test that never sets letGo therefore still ends.
    std::shared_future<void> released = held.letGo.get_future().share();
    m_server->Handle(Id::kSetIdxSrvrForDbReq,
                     [&held, released, answer](const FakeCentralServer::Request&) {
                       ++held.waiting;
                       released.wait_for(idxtest::kEventBound);
                       FakeCentralServer::Reply reply;
                       reply.xml = answer;
                       return reply;
                     });
    held.thread = std::thread([this, cache, &held] {
      IdxSrvrInfoList_t fetched;
      EXPECT_OK(cache->FetchOrSetIdxSrvrForDb("db2", m_guid, 2, "", fetched));
      EXPECT_EQ(fetched.size(), 1u);
      held.fetched = true;
    });
    // db1's request went out before Handle was installed, so a count of exactly 1 shows that the
    // thread's db2 fetch is the single request held.
    EXPECT_TRUE(idxtest::WaitFor([&] { return held.waiting.load() != 0; }));
    EXPECT_EQ(held.waiting.load(), 1);
  }

  std::unique_ptr<idxtest::ManualClock> m_clock;
  std::unique_ptr<FakeCentralServer> m_server;
  std::string m_guid;
};

// The table gives, for each case, the oldest age at which the held answer is still served. For
// example, in the plain case a fetch at 1800 s sends no request, and one more second (1801 s)
// sends exactly one. With refresh set, the answer lasts only 10 s.
TEST_F(IdxDbInfoCacheTest, LifetimesOfAHeldAnswer) {
  struct Case {
    const char* name;
    bool refresh;
    bool laptop;
    uint64_t freshSec;  // still served at this age; asked again one second later
  };
  const Case cases[] = {{"plain", false, false, 1800},
                        {"refresh", true, false, 10},
                        {"laptop mode", false, true, 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a guid of its own, because the clock is never reset and an earlier case's
    // held answer would otherwise be served.
    const std::string guid = m_guid + c.name;
    LaptopMode(c.laptop);
    IdxSrvrInfoList_t nodes;
    ASSERT_OK(Fetch(guid, nodes));
    const size_t first = Asked();
    m_clock->AdvanceMs(c.freshSec * 1000);
    ASSERT_OK(Fetch(guid, nodes, c.refresh));
    EXPECT_EQ(Asked(), first);
    ASSERT_EQ(nodes.size(), 1u);
    m_clock->AdvanceMs(1000);
    ASSERT_OK(Fetch(guid, nodes, c.refresh));
    EXPECT_EQ(Asked(), first + 1);
    // This parses the latest SetIdxSrvrForDb request sent, to check that it carried the refresh
    // flag, the backup set and engine 2.
    const App::SetIdxSrvrForDbReq sent = [&] {
      App::SetIdxSrvrForDbReq request;
      EXPECT_EQ(request.unserialize(m_server->RequestsFor(Id::kSetIdxSrvrForDbReq).back().xml), 0);
      return request;
    }();
    EXPECT_EQ(sent.refresh(), c.refresh ? 1 : 0);
    ASSERT_NE(sent.findDbProperties(), nullptr);
    EXPECT_EQ(sent.findDbProperties()->backupsetGuid(), guid);
    EXPECT_EQ(sent.findDbProperties()->engineType(), 2);
  }
}

// Four entries for two nodes merge into two nodes. Engine types are collected in order, so h1 gets
// 1 then 2. For h1, the later entry's cloudName, cloudId (even 0) and indexServerClientId win,
// while clientId stays the first entry's 100.
TEST_F(IdxDbInfoCacheTest, MergesEntriesOfOneNode) {
  m_server->Answer(Id::kSetIdxSrvrForDbReq, Reply({{"h1", "ma1", 1, "", 7, 8, 100},
                                                   {"h1", "ma1", 2, "cloudA", 0, 9, 200},
                                                   {"h2", "ma2", 2, "cloudB", 11, 12, 300},
                                                   {"h2", "ma2", 1, "", 13, 14, 400}}));
  IdxSrvrInfoList_t nodes;
  ASSERT_OK(Fetch(m_guid, nodes));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].name, MangleHostName("h1", "ma1", 1, 0));
  EXPECT_EQ(nodes[0].engineTypes,
            (std::vector<App::IdxDbEngineType>{static_cast<App::IdxDbEngineType>(1),
                                               static_cast<App::IdxDbEngineType>(2)}));
  EXPECT_EQ(nodes[0].cloudName, "cloudA");
  EXPECT_EQ(nodes[0].cloudId, 0u);  // replaced also by 0
  EXPECT_EQ(nodes[0].indexServerClientId, 9u);
  EXPECT_EQ(nodes[0].clientId, 100u);  // the first entry's
  EXPECT_EQ(nodes[1].cloudName, "cloudB");
  // The values match the merged h2 node. cloudB stays because the later h2 entry sets no cloud
  // name, while cloudId 13 and isClientId 14 come from that later entry.
  std::string cloudName = "before";
  uint64_t cloudId = 0, isClientId = 0;
  ASSERT_OK(IdxDbInfoCache::Instance()->GetCloudDetails(m_guid, m_guid, 2, cloudName, cloudId,
                                                        isClientId));
  EXPECT_EQ(cloudName, "cloudB");
  EXPECT_EQ(cloudId, 13u);
  EXPECT_EQ(isClientId, 14u);
}

// After 1801 s the held answer is stale. With the server failing (status 1), the cache tries twice
// at once and then serves the stale answer as a success.
TEST_F(IdxDbInfoCacheTest, CentralServerDownServesTheStaleAnswer) {
  IdxSrvrInfoList_t nodes;
  ASSERT_OK(Fetch(m_guid, nodes));
  m_clock->AdvanceMs(1801 * 1000);
  m_server->AnswerStatus(Id::kSetIdxSrvrForDbReq, 1);
  m_server->ClearRequests();
  ASSERT_OK(Fetch(m_guid, nodes));
  EXPECT_EQ(Asked(), 2u);  // two immediate attempts
  ASSERT_EQ(nodes.size(), 1u);
  // Serving the stale answer restarted its age, so 1800 s later it is still fresh and no request
  // goes out.
  m_clock->AdvanceMs(1800 * 1000);
  ASSERT_OK(Fetch(m_guid, nodes));  // the stale answer counts as fresh again
  EXPECT_EQ(Asked(), 2u);

  // A backup set with nothing held has no stale answer to fall back on. The fetch fails after its
  // two attempts (4 requests in all), and nothing is stored, so the look-up reports the database
  // as not found.
  const std::string other = m_guid + "-new";
  const CZoError error = Fetch(other, nodes);
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(Asked(), 4u);
  std::string name;
  const CZoError lookup = IdxDbInfoCache::Instance()->GetIdxSrvrForDb(other, other, name);
  EXPECT_NE(
      lookup.AsString().find("Database [" + other + "] not found under BackupSet [" + other + "]"),
      std::string::npos)
      << lookup.AsString();
}

// An answer carrying an error code fails the fetch with errno 22 and its text, and empties nodes,
// even though a stale answer is held. A server that is down, by contrast, gets the stale answer
// served.
TEST_F(IdxDbInfoCacheTest, RefusalsEmptyAnswersAndBadArguments) {
  IdxSrvrInfoList_t nodes;
  ASSERT_OK(Fetch(m_guid, nodes));
  m_clock->AdvanceMs(1801 * 1000);
  m_server->Answer(Id::kSetIdxSrvrForDbReq, Reply({}, 5, "no index server"));
  CZoError error = Fetch(m_guid, nodes);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_NE(error.AsString().find("Error while fetch/set db information for backupset [" + m_guid +
                                  "], database [" + m_guid + "] Error [no index server]"),
            std::string::npos);
  EXPECT_TRUE(nodes.empty());  // the stale answer is not served

  // An empty answer fails with errno 2.
  m_server->AnswerEmpty(Id::kSetIdxSrvrForDbReq);
  error = Fetch(m_guid, nodes);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_NE(error.AsString().find("Obtained empty list of db information for backupset"),
            std::string::npos);

  // nodes is filled to 3 entries first, so the empty() check shows that the argument check clears
  // the output before it refuses. No request reaches the server.
  nodes.resize(3);
  m_server->ClearRequests();
  error = IdxDbInfoCache::Instance()->FetchOrSetIdxSrvrForDb("", m_guid, 2, "", nodes);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_NE(error.AsString().find("Error: Either Backupset [" + m_guid +
                                  "] (or) database Name [] is null"),
            std::string::npos);
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(Asked(), 0u);
}

// PopulateIdxSrvFromKR asks the central server only about backup sets not already cached. With
// only the known set it sends no bulk request; with both sets it sends just the fresh one.
TEST_F(IdxDbInfoCacheTest, PopulateGetAndClear) {
  const std::string known = m_guid + "-known";
  const std::string fresh = m_guid + "-fresh";
  IdxSrvrInfoList_t nodes;
  ASSERT_OK(Fetch(known, nodes));
  std::vector<std::string> guids{known};
  ASSERT_OK(IdxDbInfoCache::Instance()->PopulateIdxSrvFromKR(guids));
  EXPECT_TRUE(m_server->RequestsFor(Id::kGetIdxDbInfoForBSetReq).empty());

  App::GetIdxDbInfoForBSetResp reply;
  for (const char* client : {"A", "B"}) {
    App::IdxDBProperties& db = reply.mutableDatabases().appendNew();
    db.setBackupsetGuid(fresh);
    db.setDatabaseName("db1");
    db.clientInfo().setClientName(client);
  }
  m_server->Answer(Id::kGetIdxDbInfoForBSetReq, Xml(reply));
  guids = {known, fresh};
  ASSERT_OK(IdxDbInfoCache::Instance()->PopulateIdxSrvFromKR(guids));
  App::GetIdxDbInfoForBSetReq sent;
  ASSERT_EQ(sent.unserialize(m_server->RequestsFor(Id::kGetIdxDbInfoForBSetReq).at(0).xml), 0);
  EXPECT_EQ(sent.backupsetGuids(), std::vector<std::string>{fresh});

  m_server->ClearRequests();
  // The bulk answer listed clients A and B for db1, yet the fetch returns one node, A, with no
  // engine types. It is served from what the bulk load stored, with no request.
  ASSERT_OK(IdxDbInfoCache::Instance()->FetchOrSetIdxSrvrForDb("db1", fresh, 2, "", nodes));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "A");
  EXPECT_TRUE(nodes[0].engineTypes.empty());
  EXPECT_EQ(Asked(), 0u);

  std::string name;
  // GetIdxSrvrForDb reads what is stored whatever its age, so it still answers A after 100000 s.
  m_clock->AdvanceMs(100000 * 1000);  // age does not matter here
  ASSERT_OK(IdxDbInfoCache::Instance()->GetIdxSrvrForDb(fresh, "db1", name));
  EXPECT_EQ(name, "A");
  EXPECT_NE(IdxDbInfoCache::Instance()
                ->GetIdxSrvrForDb(m_guid + "-none", "db1", name)
                .AsString()
                .find("Backupset [" + m_guid + "-none] not found"),
            std::string::npos);

  // Clearing a backup set that was never cached succeeds. After the fresh set is cleared, look-ups
  // report the database missing under it, and the next fetch asks the server again (1 request
  // since ClearRequests).
  ASSERT_OK(IdxDbInfoCache::Instance()->ClearCache(m_guid + "-none"));
  EXPECT_TRUE(IdxDbInfoCache::Instance()->GetIdxSrvrForDb(m_guid + "-none", "db1", name).IsError());
  ASSERT_OK(IdxDbInfoCache::Instance()->ClearCache(fresh));
  EXPECT_NE(IdxDbInfoCache::Instance()
                ->GetIdxSrvrForDb(fresh, "db1", name)
                .AsString()
                .find("not found under BackupSet"),
            std::string::npos);
  ASSERT_OK(IdxDbInfoCache::Instance()->FetchOrSetIdxSrvrForDb("db1", fresh, 2, "", nodes));
  EXPECT_EQ(Asked(), 1u);
}

// Look-ups read what is stored: they answer at once while a fetch of the
// same backup set waits for the central server.
TEST_F(IdxDbInfoCacheTest, LookupsNeverWaitForAFetchInFlight) {
  // The bulk request for the uncached "-other" set gets an empty answer. The populate below asks
  // only for that set, since m_guid is cached.
  IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
  m_server->AnswerEmpty(Id::kGetIdxDbInfoForBSetReq);
  HeldFetch held;
  StartHeldFetch(held);
  if (HasFatalFailure()) return;  // no thread started

  std::string name;
  EXPECT_OK(cache->GetIdxSrvrForDb(m_guid, "db1", name));
  EXPECT_EQ(name, MangleHostName("h1", "ma1", 1, 0));
  std::vector<std::string> guids{m_guid, m_guid + "-other"};
  EXPECT_OK(cache->PopulateIdxSrvFromKR(guids));
  EXPECT_OK(cache->ClearCache(m_guid + "-other"));
  // Every call above returned while the db2 fetch was still held by the handler.
  EXPECT_FALSE(held.fetched.load());
  held.letGo.set_value();
  held.thread.join();
  ASSERT_OK(cache->GetIdxSrvrForDb(m_guid, "db2", name));
  EXPECT_EQ(name, MangleHostName("h2", "ma2", 1, 0));
}

// A clear during a fetch that waits for the central server stays cleared:
// the fetch's caller gets its answer, but no look-up sees it afterwards and
// the next fetch asks again.
TEST_F(IdxDbInfoCacheTest, ClearDuringAFetchStaysCleared) {
  // The clear runs while the db2 fetch is held. The fetch still delivers its node to its caller,
  // but neither db1 nor db2 is found afterwards.
  IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
  HeldFetch held;
  StartHeldFetch(held);
  if (HasFatalFailure()) return;  // no thread started
  const size_t asked = Asked();
  EXPECT_OK(cache->ClearCache(m_guid));
  held.letGo.set_value();
  held.thread.join();
  EXPECT_TRUE(held.fetched.load());

  std::string name;
  for (const char* db : {"db1", "db2"}) {
    const CZoError gone = cache->GetIdxSrvrForDb(m_guid, db, name);
    EXPECT_NE(gone.AsString().find("not found under BackupSet"), std::string::npos)
        << db << ": " << gone.AsString();
  }
  IdxSrvrInfoList_t nodes;
  // One more request than before the clear shows that the held fetch's answer was not stored.
  ASSERT_OK(cache->FetchOrSetIdxSrvrForDb("db2", m_guid, 2, "", nodes));
  EXPECT_EQ(Asked(), asked + 1);
}

// A clear during a bulk load that waits for the central server stays
// cleared, whether or not the backup set was cached when it was cleared:
// no look-up gives the location asked for before the clear. A clear of
// another backup set changes nothing for this one.
TEST_F(IdxDbInfoCacheTest, ClearDuringABulkLoadStaysCleared) {
  // Each case holds a bulk load of db1 on node-old and clears a backup set meanwhile. Only a clear
  // of another set lets node-old stand. When a fetch recreates the set after the clear, db2 from
  // that fetch stays, but db1 from the older load does not.
  IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
  struct Case {
    const char* name;
    bool clearsThisSet;
    bool fetchMakesTheSet;  // a fetch after the clear makes the set while the load waits
    bool loaded;            // the load's location stands afterwards
  };
  const Case cases[] = {
      {"clear of the uncached set", true, false, false},
      {"clear, then a fetch makes the set", true, true, false},
      {"clear of another set", false, false, true},
  };
  static std::atomic<int> runs{0};  // backup sets of their own in every run (--gtest_repeat)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guid = m_guid + "-bulk-" + std::to_string(++runs);
    App::GetIdxDbInfoForBSetResp bulk;
    App::IdxDBProperties& db = bulk.mutableDatabases().appendNew();
    db.setBackupsetGuid(guid);
    db.setDatabaseName("db1");
    db.clientInfo().setClientName("node-old");
    const std::string answer = Xml(bulk);
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    std::atomic<int> waiting{0};
    m_server->Handle(Id::kGetIdxDbInfoForBSetReq,
                     [&waiting, released, answer](const FakeCentralServer::Request&) {
                       ++waiting;
                       released.wait_for(idxtest::kEventBound);
                       FakeCentralServer::Reply reply;
                       reply.xml = answer;
                       return reply;
                     });
    // The load runs on its own thread, so the clear and the optional fetch happen while its
    // request waits in the handler.
    std::thread load([cache, guid] {
      std::vector<std::string> guids{guid};
      EXPECT_OK(cache->PopulateIdxSrvFromKR(guids));
    });
    EXPECT_TRUE(idxtest::WaitFor([&] { return waiting.load() != 0; }));
    EXPECT_EQ(waiting.load(), 1);
    EXPECT_OK(cache->ClearCache(c.clearsThisSet ? guid : guid + "-other"));
    IdxSrvrInfoList_t nodes;
    if (c.fetchMakesTheSet) EXPECT_OK(cache->FetchOrSetIdxSrvrForDb("db2", guid, 2, "", nodes));
    letGo.set_value();
    load.join();

    std::string name;
    const CZoError looked = cache->GetIdxSrvrForDb(guid, "db1", name);
    if (c.loaded) {
      EXPECT_OK(looked);
      EXPECT_EQ(name, "node-old");
    } else {
      EXPECT_TRUE(looked.IsError()) << name;
    }
    if (c.fetchMakesTheSet) {
      ASSERT_OK(cache->GetIdxSrvrForDb(guid, "db2", name));
      EXPECT_EQ(name, MangleHostName("h1", "ma1", 1, 0));
    }
  }
}

// Bulk loads that keep overlapping: a clear of a backup set not cached yet
// holds against the load that asked before it, and its stamp is given up
// once no load in flight asked before it (or once the backup set holds it),
// so the kept stamps do not grow while some load is always in flight.
TEST_F(IdxDbInfoCacheTest, ClearStampsAreKeptOnlyWhileALoadAskedBeforeThem) {
  // Trace: the first load asks for -a, then -a and -b are cleared while both are uncached, so 2
  // stamps are kept. The second load asks after both clears. When the first load is let go it
  // stores nothing, and both stamps are dropped because the only load still in flight asked after
  // them. The second load then stores node-second.
  IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
  static std::atomic<int> runs{0};  // backup sets of their own in every run (--gtest_repeat)
  const std::string base = m_guid + "-" + std::to_string(++runs);
  auto answerFor = [](const std::string& guid, const std::string& node) {
    App::GetIdxDbInfoForBSetResp bulk;
    App::IdxDBProperties& db = bulk.mutableDatabases().appendNew();
    db.setBackupsetGuid(guid);
    db.setDatabaseName("db1");
    db.clientInfo().setClientName(node);
    return Xml(bulk);
  };
  // Each load waits until the test lets it go; its answer names its own node.
  std::promise<void> go[2];
  std::shared_future<void> released[2] = {go[0].get_future().share(), go[1].get_future().share()};
  std::atomic<int> calls{0};
  const std::string answers[2] = {answerFor(base + "-a", "node-first"),
                                  answerFor(base + "-a", "node-second")};
  m_server->Handle(Id::kGetIdxDbInfoForBSetReq,
                   [&calls, released, answers](const FakeCentralServer::Request&) {
                     // Each request takes a call number. The first two wait on their own promise
                     // and answer with their own node, while any later request gets an empty reply
                     // at once.
                     const int call = calls++;
                     FakeCentralServer::Reply reply;
                     if (call < 2) {
                       released[call].wait_for(idxtest::kEventBound);
                       reply.xml = answers[call];
                     }
                     return reply;
                   });
  auto waitCalls = [&calls](int count) {
    return idxtest::WaitFor([&] { return calls.load() >= count; });
  };
  std::thread first([cache, base] {
    std::vector<std::string> guids{base + "-a"};
    EXPECT_OK(cache->PopulateIdxSrvFromKR(guids));
  });
  ASSERT_TRUE(waitCalls(1));
  EXPECT_OK(cache->ClearCache(base + "-a"));
  EXPECT_OK(cache->ClearCache(base + "-b"));
  EXPECT_EQ(cache->KeptClearStamps(), 2u);
  std::thread second([cache, base] {
    std::vector<std::string> guids{base + "-a"};
    EXPECT_OK(cache->PopulateIdxSrvFromKR(guids));
  });
  ASSERT_TRUE(waitCalls(2));
  go[0].set_value();
  first.join();
  // The first load did not store what it asked before the clear, and the
  // second, still in flight, asked after both clears: nothing is kept.
  std::string name;
  EXPECT_TRUE(cache->GetIdxSrvrForDb(base + "-a", "db1", name).IsError()) << name;
  EXPECT_EQ(cache->KeptClearStamps(), 0u);
  go[1].set_value();
  second.join();
  ASSERT_OK(cache->GetIdxSrvrForDb(base + "-a", "db1", name));
  EXPECT_EQ(name, "node-second");
}

// Bulk loads and clears of backup sets not cached yet, with fetches that
// make them, from many threads: no deadlock, no race (ThreadSanitizer).
TEST_F(IdxDbInfoCacheTest, StressClearsOfUncachedSetsDuringBulkLoads) {
  // Each round has three backup sets. Threads with t%4 of 0 and 1 bulk-load two sets, 2 clears
  // then looks up, and 3 fetches one set and clears another. Results are ignored: the test asks
  // only that all threads finish, and ThreadSanitizer reports any race.
  IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
  static std::atomic<int> runs{0};  // backup sets of their own in every run (--gtest_repeat)
  m_guid += "-run" + std::to_string(++runs);
  constexpr int kRounds = 40;
  App::GetIdxDbInfoForBSetResp bulk;
  for (int r = 0; r < kRounds; ++r) {
    for (int b = 0; b < 3; ++b) {
      App::IdxDBProperties& db = bulk.mutableDatabases().appendNew();
      db.setBackupsetGuid(m_guid + "-" + std::to_string(r) + "-" + std::to_string(b));
      db.setDatabaseName("bulk");
      db.clientInfo().setClientName("C");
    }
  }
  m_server->Answer(Id::kGetIdxDbInfoForBSetReq, Xml(bulk));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string guid = m_guid + "-" + std::to_string(r) + "-" + std::to_string(t % 3);
        std::vector<std::string> guids{
            guid, m_guid + "-" + std::to_string(r) + "-" + std::to_string((t + 1) % 3)};
        IdxSrvrInfoList_t nodes;
        std::string name;
        switch (t % 4) {
          case 0:
          case 1:
            (void)cache->PopulateIdxSrvFromKR(guids);
            break;
          case 2:
            (void)cache->ClearCache(guid);
            (void)cache->GetIdxSrvrForDb(guid, "bulk", name);
            break;
          case 3:
            (void)cache->FetchOrSetIdxSrvrForDb("db", guid, 2, "", nodes);
            (void)cache->ClearCache(guids[1]);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every load ended: the next clear of an uncached set keeps no stamp and
  // the next load stores its answer.
  const std::string last = m_guid + "-after";
  // The set is uncached here, and no load is in flight to keep its stamp. The load below must
  // therefore store D.
  EXPECT_OK(cache->ClearCache(last));
  App::GetIdxDbInfoForBSetResp after;
  App::IdxDBProperties& db = after.mutableDatabases().appendNew();
  db.setBackupsetGuid(last);
  db.setDatabaseName("bulk");
  db.clientInfo().setClientName("D");
  m_server->Answer(Id::kGetIdxDbInfoForBSetReq, Xml(after));
  std::vector<std::string> guids{last};
  ASSERT_OK(cache->PopulateIdxSrvFromKR(guids));
  std::string name;
  ASSERT_OK(cache->GetIdxSrvrForDb(last, "bulk", name));
  EXPECT_EQ(name, "D");
}

// All five operations from 16 threads over a few backup sets.
TEST_F(IdxDbInfoCacheTest, StressAllOperations) {
  // Sixteen threads spread all five operations over four backup sets. Only FetchOrSetIdxSrvrForDb
  // and GetCloudDetails count failures, because the central server answers every fetch. Both are
  // expected to succeed even while other threads clear the same set.
  App::GetIdxDbInfoForBSetResp bulk;
  for (int b = 0; b < 4; ++b) {
    App::IdxDBProperties& db = bulk.mutableDatabases().appendNew();
    db.setBackupsetGuid(m_guid + std::to_string(b));
    db.setDatabaseName("bulk");
    db.clientInfo().setClientName("C");
  }
  m_server->Answer(Id::kGetIdxDbInfoForBSetReq, Xml(bulk));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      IdxDbInfoCache* cache = IdxDbInfoCache::Instance();
      for (int i = 0; i < 20; ++i) {
        const std::string guid = m_guid + std::to_string((t + i) % 4);
        IdxSrvrInfoList_t nodes;
        std::string name, cloud;
        uint64_t a = 0, b = 0;
        std::vector<std::string> guids{guid, m_guid + std::to_string((t + i + 1) % 4)};
        switch ((t + i) % 5) {
          case 0:
            // Alternating refresh mixes the 10 s refresh lifetime into the races.
            if (cache->FetchOrSetIdxSrvrForDb(guid, guid, 2, "", nodes, i % 2 == 0).IsError()) {
              ++failures;
            }
            break;
          case 1:
            if (cache->GetCloudDetails(guid, guid, 2, cloud, a, b).IsError()) ++failures;
            break;
          case 2:
            (void)cache->PopulateIdxSrvFromKR(guids);
            break;
          case 3:
            (void)cache->GetIdxSrvrForDb(guid, "bulk", name);  // may be cleared meanwhile
            break;
          case 4:
            (void)cache->ClearCache(guid);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
