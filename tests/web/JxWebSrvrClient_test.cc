// Construction of the web-server client: the four ways of finding the base
// URL, the central-server look-ups and the process-wide answers.
#include <gtest/gtest.h>

#include <string>

#include "Utils/ConfigLoader.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStore.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/web/WebTestSupport.h"

namespace {

using I2::JxWebSrvrClient;
using idxtest::FakeCentralServer;

// The stored-procedure id under which the fake central server records and answers web-server
// look-ups; AnswerLookup and OnlyLookupRequest both key on it.
constexpr uint64_t kLookupTag = I2::Utils::StoredProcId::kGetExchangeIdxRetentionInfoReq;
// The index server client id that SetUp registers for machine "ma1"; look-ups must carry it, and
// the gateway settings tests store their values under "~Clients\\12".
constexpr unsigned long kMachineId = 12;

class WebClientConstructionTest : public idxtest::WebTest {
 protected:
  // The platform names the physical machine "ma1" and the entity store then maps id 12 to that
  // name, so the client id can be found; LookUpErrors renames the machine to make this step fail.
  void SetUp() override {
    WebTest::SetUp();
    m_central = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    SetPlatform("physicalMachine", "ma1");
    ASSERT_OK(EntityStore::PutClient(kMachineId, "ma1", ""));
  }
  void TearDown() override {
    m_central.reset();
    WebTest::TearDown();
  }

  // An empty argument leaves that field unset in the reply, so AnswerLookup("", "") gives a reply
  // with no URL, which the client takes as a failed look-up.
  void AnswerLookup(const std::string& url, const std::string& host) {
    Api::GetExchangeIdxRetentionInfoResp reply;
    if (!url.empty()) reply.setServerUrl(url);
    if (!host.empty()) reply.setMangledHostName(host);
    m_central->Answer(kLookupTag, Xml(reply));
  }
  // Exactly one look-up must have been sent; with none it records a failure and returns a default
  // request, whose missing clients then fail the callers' ASSERT_NE checks.
  Api::GetExchangeIdxRetentionInfoReq OnlyLookupRequest() {
    Api::GetExchangeIdxRetentionInfoReq request;
    const auto requests = m_central->RequestsFor(kLookupTag);
    EXPECT_EQ(requests.size(), 1u);
    if (!requests.empty()) Parse(requests[0].xml, request);
    return request;
  }
  // "installed" puts package 1156 into the list "12, 1156,7"; a null property leaves the gateway
  // setting unstored, while "0" or "2" is stored through atoi as that integer.
  static void SetGateway(bool installed, const char* property) {
    SetPlatform("installedPackages", installed ? "12, 1156,7" : "12,7");
    if (property != nullptr) {
      I2::Utils::ConfigLoader loader;
      ASSERT_OK(loader.SetProperty(CONFIGID_INDEXSERVER_LUCENE_USE_LOCAL_INDEX_GATEWAY, "",
                                   std::atoi(property)));
    }
  }

  std::unique_ptr<FakeCentralServer> m_central;
};

TEST_F(WebClientConstructionTest, FromTheCentralServerWithoutATargetClient) {
  AnswerLookup("http://ws.example:81/SearchSvc/JXWebService.svc", "ws*ws*0*0");
  JxWebSrvrClient client(I2::InitFromKorvane, 50);
  EXPECT_EQ(client.getWebServerURL(), "http://ws.example:81/SearchSvc/JXWebService.svc");
  EXPECT_EQ(client.getWebServerMangledHostName(), "ws*ws*0*0");
  EXPECT_EQ(client.getWebSearchUrl(),
            "http://ws.example:81/SearchSvc/JXWebService.svc/doWebSearch");
  // A look-up without a target client has request type 4 and names only the index server client,
  // id 12.
  const auto request = OnlyLookupRequest();
  EXPECT_EQ(request.requestType(), 4);
  ASSERT_NE(request.findIndexServerClient(), nullptr);
  EXPECT_EQ(request.findIndexServerClient()->clientId(), 12);
  EXPECT_FALSE(request.hasTargetClient());
}

TEST_F(WebClientConstructionTest, FromTheCentralServerForATargetClient) {
  AnswerLookup("http://ws2/svc", "");
  // The uint64_t argument chooses the constructor that names target client 7 in the look-up.
  JxWebSrvrClient client(I2::InitFromKorvane, uint64_t{7}, 50);
  EXPECT_EQ(client.getWebServerURL(), "http://ws2/svc");
  EXPECT_EQ(client.getWebServerMangledHostName(), "");
  const auto request = OnlyLookupRequest();
  ASSERT_NE(request.findTargetClient(), nullptr);
  EXPECT_EQ(request.findTargetClient()->clientId(), 7);
}

TEST_F(WebClientConstructionTest, AFailedLookUpLeavesTheUrlEmptyAndRequestsSendNothing) {
  AnswerLookup("", "");
  JxWebSrvrClient client(I2::InitFromKorvane, 50);
  EXPECT_EQ(client.getWebServerURL(), "");
  // The search URL is the base URL with "/doWebSearch" appended, even when the base is empty.
  EXPECT_EQ(client.getWebSearchUrl(), "/doWebSearch");
  EXPECT_EQ(m_log->Count("failed to get the WebServer URL."), 1u);

  App::JXCentralIndexItemReq batch;
  CZoError sent = client.SubmitAddItemsReq(batch);
  // With no URL, each request call returns errno 1001, and the check below shows that none of them
  // reaches the web server.
  EXPECT_EQ(FXErrorUtil::GetErrNo(sent), 1001);
  DM2ContentIndexing::JXSearchReq search;
  DM2ContentIndexing::JXSearchResp reply;
  EXPECT_EQ(FXErrorUtil::GetErrNo(client.SendJxSearchReq(search, reply)), 1001);
  App::GenericAsyncResp status;
  EXPECT_EQ(FXErrorUtil::GetErrNo(client.WaitForIndexOperationComplete("t", status, nullptr)),
            1001);
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(WebClientConstructionTest, LookUpErrors) {
  std::string url = "kept";
  std::string host = "kept";
  AnswerLookup("", "");
  // The internal variant fills both url and host; with no URL in the reply it fails with 1001 and
  // the logged message.
  CZoError noUrl = JxWebSrvrClient::GetWebServerInfoFromKRInternal(url, host, 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(noUrl), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(noUrl), "failed to get the WebServer URL.");

  m_central->AnswerStatus(kLookupTag, 1);
  CZoError failed = JxWebSrvrClient::GetWebServerInfoFromKR(url, 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 22);  // the gateway's own error

  // An unknown machine name gives no client id, so the look-up fails before anything is asked and
  // url and host keep "kept".
  SetPlatform("physicalMachine", "unknown-machine");
  CZoError noId = I2::Utils::IdxWebServerClient::getWebServerInfoFromKR(url);
  EXPECT_EQ(FXErrorUtil::GetErrNo(noId), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(noId), "failed to get the indexserver client Id");
  EXPECT_EQ(m_log->Count("failed to get the indexserver client Id"), 1u);
  EXPECT_EQ(url, "kept");
  EXPECT_EQ(host, "kept");
}

TEST_F(WebClientConstructionTest, TheTwinLookUpNamesNoTargetClient) {
  AnswerLookup("http://twin/svc", "host");
  std::string url;
  ASSERT_OK(I2::Utils::IdxWebServerClient::getWebServerInfoFromKR(url));
  EXPECT_EQ(url, "http://twin/svc");
  EXPECT_FALSE(OnlyLookupRequest().hasTargetClient());
}

TEST_F(WebClientConstructionTest, LocalModesAndUnknownModes) {
  JxWebSrvrClient web(I2::InitLocalWebService, 50);
  EXPECT_EQ(web.getWebServerURL(), "http://127.0.0.1:81/SearchSvc/JXWebService.svc");
  // 4 is not one of the named modes; such a client gets an empty URL, and like the local and
  // given-URL modes it sends no look-up.
  JxWebSrvrClient none(static_cast<I2::JxWebSrvrClientInitMode>(4), 50);
  EXPECT_EQ(none.getWebServerURL(), "");
  JxWebSrvrClient given(std::string("http://given/svc"), 50);
  EXPECT_EQ(given.getWebServerURL(), "http://given/svc");
  EXPECT_EQ(given.getWebServerMangledHostName(), "");
  EXPECT_TRUE(m_central->Requests().empty());
}

// With no client settings the gateway URL uses port 81 and alias "IndexGateway". It is built once
// per process: a port stored later does not change the second client's URL, and the URL is logged
// only once.
TEST_F(WebClientConstructionTest, GatewayUrlFromDefaultsIsBuiltOnce) {
  JxWebSrvrClient first(I2::InitLocalIndexGateway, 50);
  EXPECT_EQ(first.getWebServerURL(), "http://127.0.0.1:81/IndexGateway/api/JXWebService.svc");
  EXPECT_EQ(
      m_log->Count("IndexGateway Url [http://127.0.0.1:81/IndexGateway/api/JXWebService.svc]"), 1u);
  JXPlatformInfo store;
  ASSERT_NE(store.setRegInt("~Clients\\12", "indexGatewayWebSitePort", 8080), 0);
  JxWebSrvrClient second(I2::InitLocalIndexGateway, 50);
  EXPECT_EQ(second.getWebServerURL(), first.getWebServerURL());
}

TEST_F(WebClientConstructionTest, GatewayUrlFromTheClientsSettings) {
  JXPlatformInfo store;
  ASSERT_NE(store.setRegInt("~Clients\\12", "indexGatewayWebSitePort", 8080), 0);
  ASSERT_NE(store.setString("~Clients\\12", "indexGatewaySearchWebAlias", "Search", 6), 0);
  JxWebSrvrClient client(I2::InitLocalIndexGateway, 50);
  // Port 8080 and alias "Search" replace both defaults in the URL.
  EXPECT_EQ(client.getWebServerURL(), "http://127.0.0.1:8080/Search/api/JXWebService.svc");
}

TEST_F(WebClientConstructionTest, GatewayIfEnabled) {
  struct Case {
    bool installed;
    const char* property;  // null: not stored (default 1)
    bool gateway;
  } cases[] = {{true, nullptr, true}, {true, "0", false}, {true, "2", true}, {false, "1", false}};
  for (const Case& c : cases) {
    // Resetting the process-wide state makes each case read the package list again; clearing the
    // requests lets the count below cover only this case.
    JxWebSrvrClient::ResetProcessStateForTesting();
    m_central->ClearRequests();
    AnswerLookup("http://central/svc", "");
    SetGateway(c.installed, c.property);
    JxWebSrvrClient client(I2::InitIndexGatewayIfEnabled, 50);
    EXPECT_EQ(
        client.getWebServerURL(),
        c.gateway ? "http://127.0.0.1:81/IndexGateway/api/JXWebService.svc" : "http://central/svc")
        << c.installed << " " << (c.property ? c.property : "unset");
    // The gateway path never asks the central server, and the fallback path asks it once.
    EXPECT_EQ(m_central->Requests().size(), c.gateway ? 0u : 1u);
  }
}

// No package list is set here, so reading it fails, is logged and falls back to the central
// server; that failure is not kept, so the next client reads the list again.
TEST_F(WebClientConstructionTest, AnUnreadablePackageListIsAskedAgain) {
  AnswerLookup("http://central/svc", "");
  JxWebSrvrClient first(I2::InitIndexGatewayIfEnabled, 50);
  EXPECT_EQ(first.getWebServerURL(), "http://central/svc");
  EXPECT_EQ(m_log->Count("Failed to get installed packages list"), 1u);

  SetGateway(true, nullptr);
  JxWebSrvrClient second(I2::InitIndexGatewayIfEnabled, 50);
  EXPECT_EQ(second.getWebServerURL(), "http://127.0.0.1:81/IndexGateway/api/JXWebService.svc");
  EXPECT_EQ(m_log->Count("IndexGateway is installed"), 1u);

  // Read once: a changed list is not seen, the property still is.
  SetGateway(false, "0");
  JxWebSrvrClient third(I2::InitIndexGatewayIfEnabled, 50);
  EXPECT_EQ(third.getWebServerURL(), "http://central/svc");
  // The package list is read only once it has been read successfully, so neither line about
  // installation is logged again.
  EXPECT_EQ(m_log->Count("IndexGateway is installed"), 1u);
  EXPECT_EQ(m_log->Count("IndexGateway is not installed"), 0u);
}

}  // namespace
