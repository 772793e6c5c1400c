// The request operations of the web-server client against a loopback server:
// item batches, search, browse conversion, collect jobs, generic and index
// requests, collection deletion, preview retention, the operation-status
// wait, imports, erases and collection batches.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/web/WebTestSupport.h"

namespace {

using I2::JxWebSrvrClient;
using idxtest::LoopbackHttpServer;

class WebRequestTest : public idxtest::WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    m_client = std::make_unique<JxWebSrvrClient>(m_server->BaseUrl() + "/svc", 50);
  }
  void TearDown() override {
    m_client.reset();
    WebTest::TearDown();
  }
  App::JXCentralIndexItemReq BatchSent(const LoopbackHttpServer::Request& request) {
    App::JXCentralIndexItemReq batch;
    Parse(request.body, batch);
    return batch;
  }
  // Answers each request to `path` with the next of `bodies` (the last repeats).
  void AnswerInTurn(const std::string& path, std::vector<std::string> bodies) {
    auto next = std::make_shared<std::atomic<size_t>>(0);
    m_server->Handle(path, [bodies, next](const LoopbackHttpServer::Request&) {
      const size_t i = next->fetch_add(1);
      LoopbackHttpServer::Reply reply;
      reply.body = bodies[std::min(i, bodies.size() - 1)];
      return reply;
    });
  }
  static std::string CollectStatusXml(int status) {
    App::JXCentralIndexItemResp reply;
    reply.processingInfo().setStatus(status);
    return Xml(reply);
  }
  static std::string AsyncXml(int status) {
    App::GenericAsyncResp reply;
    reply.setStatus(status);
    return Xml(reply);
  }

  std::unique_ptr<JxWebSrvrClient> m_client;
};

// ---- Item batches.

TEST_F(WebRequestTest, TheFiftyFirstItemSendsOneBatchOfFiftyOne) {
  m_server->Answer("/svc/InsertNewItems", "");
  for (int i = 0; i < 50; ++i) {
    auto item = Item(i);
    ASSERT_OK(m_client->AddItem(i < 49 ? 3 : 4, item));
  }
  EXPECT_TRUE(m_server->Requests().empty());
  auto last = Item(50);
  ASSERT_OK(m_client->AddItem(uint64_t{0x100000004}, last));  // stored as a 32-bit value: 4
  const auto requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/svc/InsertNewItems");
  const auto batch = BatchSent(requests[0]);
  ASSERT_EQ(batch.itemList().size(), 51u);
  for (size_t i = 0; i < 51; ++i) EXPECT_EQ(ItemId(batch.itemList()[i]), static_cast<int64_t>(i));
  EXPECT_EQ(batch.operation(), 9);
  EXPECT_EQ(batch.requestFlag(), 1);
  ASSERT_NE(batch.findAppId(), nullptr);
  EXPECT_EQ(batch.findAppId()->subclientId(), 4);
  EXPECT_TRUE(m_client->PendingAdds().itemList().empty());
}

TEST_F(WebRequestTest, AFailedBatchKeepsItsItemsForTheNextSend) {
  JxWebSrvrClient client(m_server->BaseUrl() + "/svc", 0);
  m_server->Answer("/svc/InsertNewItems", "<busy/>", 503);
  auto first = Item(1);
  CZoError failed = client.AddItem(1, first);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed),
            "submitHttpReq error -503 url " + m_server->BaseUrl() + "/svc/InsertNewItems");
  EXPECT_EQ(client.PendingAdds().itemList().size(), 1u);

  m_server->Answer("/svc/InsertNewItems", "");
  auto second = Item(2);
  ASSERT_OK(client.AddItem(1, second));
  const auto requests = m_server->RequestsFor("/svc/InsertNewItems");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BatchSent(requests[1]).itemList().size(), 2u);
}

TEST_F(WebRequestTest, RefusalsAtTheBatchPathsAreErrors) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {{GenericReplyXml(5, "quota"), 200},
               {GenericReplyXml(-2, "bad"), 200},
               {LoopbackHttpServer::Garbage(), 200},
               {"", 500}};
  for (const Case& c : cases) {
    m_server->Answer("/svc/DeleteItems", c.body, c.status);
    App::JXCentralIndexItemReq batch;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitDeleteItemsReq(batch)), 1001) << c.body;
  }
  m_server->Answer("/svc/DeleteItems", GenericReplyXml(0, ""));
  App::JXCentralIndexItemReq batch;
  EXPECT_OK(m_client->SubmitDeleteItemsReq(batch));
}

TEST_F(WebRequestTest, DeletesCarryNoOperationAndFlushSendsAddsFirst) {
  m_server->Answer("/svc/InsertNewItems", "");
  m_server->Answer("/svc/DeleteItems", "");
  auto a = Item(1);
  auto d = Item(2);
  ASSERT_OK(m_client->DeleteItem(5, d));
  ASSERT_OK(m_client->Flush());
  auto requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/svc/DeleteItems");
  EXPECT_FALSE(BatchSent(requests[0]).hasOperation());
  EXPECT_EQ(BatchSent(requests[0]).requestFlag(), 1);

  m_server->ClearRequests();
  ASSERT_OK(m_client->AddItem(5, a));
  ASSERT_OK(m_client->DeleteItem(5, d));
  m_server->Answer("/svc/InsertNewItems", "", 500);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->Flush()), 1001);
  requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/svc/InsertNewItems");

  m_server->Answer("/svc/InsertNewItems", "");
  ASSERT_OK(m_client->Flush());
  requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/svc/InsertNewItems");
  EXPECT_EQ(requests[2].path, "/svc/DeleteItems");
  ASSERT_OK(m_client->Flush());  // nothing pending: nothing sent
  EXPECT_EQ(m_server->Requests().size(), 3u);
}

TEST_F(WebRequestTest, TheDestructorSendsWhatIsPendingAndSaysWhatItDrops) {
  m_server->Answer("/svc/InsertNewItems", "", 500);
  {
    JxWebSrvrClient client(m_server->BaseUrl() + "/svc", 50);
    auto item = Item(1);
    ASSERT_OK(client.AddItem(1, item));
  }
  EXPECT_EQ(m_server->RequestsFor("/svc/InsertNewItems").size(), 1u);
  EXPECT_TRUE(m_log->Contains("Dropping 1 pending items that could not be sent"));
}

// ---- Search and browse conversion.

TEST_F(WebRequestTest, SearchReplies) {
  DM2ContentIndexing::JXSearchResp withZeroError;
  withZeroError.mutableErrors().appendNew().setErrorString("odd");
  DM2ContentIndexing::JXSearchResp emptyList;
  emptyList.mutableErrors();
  emptyList.resultInfo().setTotalHits(3);
  struct Case {
    std::string body;
    int status;
    int code;
    std::string message;
  } cases[] = {
      {Xml(withZeroError), 200, 22, "Received error [odd] error code [0]"},
      {Xml(emptyList), 200, 0, ""},
      {Xml(DM2ContentIndexing::JXSearchResp()), 200, 0, ""},
      {LoopbackHttpServer::Garbage(), 200, 1001,
       "Error: Failed to unserialize jxSearchResp. ret [3]"},
      {"", 500, 1015,
       "Failed to submit HTTP request to URL [" + m_server->BaseUrl() +
           "/svc/doWebSearch]. Error code [-500]"},
  };
  for (const Case& c : cases) {
    m_server->Answer("/svc/doWebSearch", c.body, c.status);
    DM2ContentIndexing::JXSearchReq request;
    request.paging().setCount(10);
    DM2ContentIndexing::JXSearchResp reply;
    CZoError result = m_client->SendJxSearchReq(request, reply);
    EXPECT_EQ(FXErrorUtil::GetErrNo(result), c.code) << c.body;
    EXPECT_EQ(FXErrorUtil::GetMessage(result), c.message);
  }
  DM2ContentIndexing::JXSearchReq sent;
  Parse(m_server->Requests().back().body, sent);
  EXPECT_EQ(sent.paging().count(), 10);
}

// The client keeps its search request and reply texts between searches: a
// short text after a long one must go out and be read whole and alone.
TEST_F(WebRequestTest, SearchTextsOfChangingSizesAreSentAndReadWhole) {
  const size_t sizes[] = {2000, 1, 0, 700, 3};  // items per reply; query length / 10
  std::vector<std::string> replies;
  for (size_t n : sizes) {
    DM2ContentIndexing::JXSearchResp reply;
    reply.resultInfo().setTotalHits(static_cast<int64_t>(n));
    auto items = reply.resultSet().mutableItems();
    for (size_t i = 0; i < n; ++i) {
      items.appendNew().setint64(idxtest::kItemIdOrdinal, idxtest::kItemIdSlot,
                                 static_cast<int64_t>(n * 10 + i), idxtest::kItemIdHash);
    }
    replies.push_back(Xml(reply));
  }
  AnswerInTurn("/svc/doWebSearch", replies);
  DM2ContentIndexing::JXSearchResp reply;
  for (size_t turn = 0; turn < std::size(sizes); ++turn) {
    const size_t n = sizes[turn];
    DM2ContentIndexing::JXSearchReq request;
    request.paging().setOffset(static_cast<int64_t>(n));
    request.setstring(40, 40, std::string(n * 10, 'q'), 0x0b0b40);
    ASSERT_OK(m_client->SendJxSearchReq(request, reply));
    EXPECT_EQ(m_server->Requests().back().body, Xml(request)) << turn;
    ASSERT_EQ(reply.resultInfo().totalHits(), static_cast<int64_t>(n));
    const auto items = reply.resultSet().items();
    ASSERT_EQ(items.size(), n) << turn;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(ItemId(items[i]), static_cast<int64_t>(n * 10 + i));
    }
  }
}

TEST_F(WebRequestTest, ConvertsABrowseRequest) {
  DM2ContentIndexing::JXSearchReq converted;
  converted.paging().setOffset(30);
  m_server->Answer("/svc/ConvertBrowseRequest", Xml(converted));
  databrowse::BrowseRequest browse;
  DM2ContentIndexing::JXSearchReq out;
  ASSERT_OK(m_client->ConvertBrowseRequest(browse, out));
  EXPECT_EQ(out.paging().offset(), 30);
  m_server->AnswerGarbage("/svc/ConvertBrowseRequest");
  CZoError bad = m_client->ConvertBrowseRequest(browse, out);
  EXPECT_EQ(FXErrorUtil::GetMessage(bad), "Error: Failed to unserialize jxSearchReq. ret [3]");
}

// ---- Collect jobs.

TEST_F(WebRequestTest, ProcessCollectJudgesItsReply) {
  App::JXCentralIndexItemReq request;
  App::JXCentralIndexItemResp reply;
  m_server->Answer("/svc/ProcessCollect", CollectStatusXml(1));
  ASSERT_OK(m_client->SubmitProcessCollectReq(request, reply));
  EXPECT_EQ(reply.processingInfo().status(), 1);
  m_server->AnswerGarbage("/svc/ProcessCollect");
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitProcessCollectReq(request, reply)), 1001);
}

TEST_F(WebRequestTest, PollCollectStatusPostsUntilAFinalStatus) {
  AnswerInTurn("/svc/PollCollectStatus",
               {CollectStatusXml(1), CollectStatusXml(1), CollectStatusXml(4)});
  App::JXCentralIndexItemReq request;
  request.setTransactionId("tx-9");
  App::ProcessingStatus status = 0;
  ASSERT_OK(m_client->PollCollectStatus(request, status, nullptr));
  EXPECT_EQ(status, 4);
  const auto requests = m_server->RequestsFor("/svc/PollCollectStatus");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(SleepsOf(100), 27u);
  EXPECT_EQ(m_clock->Sleeps().size(), 27u);
}

TEST_F(WebRequestTest, PollCollectStatusCancelsAndFails) {
  App::JXCentralIndexItemReq request;
  App::ProcessingStatus status = 0;
  CZoError cancelled = m_client->PollCollectStatus(request, status, [] { return true; });
  EXPECT_EQ(FXErrorUtil::GetErrNo(cancelled), 995);
  EXPECT_TRUE(FXErrorUtil::IsWin32(cancelled));
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(m_server->Requests().empty());

  // Status 1 forever: the callback ends it during the wait after the 2nd poll.
  AnswerInTurn("/svc/PollCollectStatus", {CollectStatusXml(1)});
  int calls = 0;
  cancelled = m_client->PollCollectStatus(request, status, [&calls] { return ++calls == 15; });
  EXPECT_EQ(FXErrorUtil::GetErrNo(cancelled), 995);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(m_server->RequestsFor("/svc/PollCollectStatus").size(), 2u);

  m_server->AnswerGarbage("/svc/PollCollectStatus");
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->PollCollectStatus(request, status, nullptr)), 1001);
  m_server->Answer("/svc/PollCollectStatus", "", 502);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->PollCollectStatus(request, status, nullptr)), 1001);
}

TEST_F(WebRequestTest, RetentionRulesErrorCodeBecomesTheErrorsCode) {
  App::JXCentralIndexItemReq request;
  m_server->Answer("/svc/ProcessRetentionRules", GenericReplyXml(7, "no rules"));
  CZoError refused = m_client->SubmitProcessRetentionRules(request);
  EXPECT_EQ(FXErrorUtil::GetErrNo(refused), 7);
  EXPECT_EQ(FXErrorUtil::GetMessage(refused), "Webserver request failed with error[no rules]");
  m_server->Answer("/svc/ProcessRetentionRules", GenericReplyXml(0, ""));
  EXPECT_OK(m_client->SubmitProcessRetentionRules(request));
  m_server->Answer("/svc/DeleteCollectResponse", "");
  EXPECT_OK(m_client->SubmitDeleteCollectResponse(request));
}

TEST(StatusTest, FinalStatuses) {
  for (int status : {3, 4, 5}) EXPECT_TRUE(I2::IsStatusCompleteOrFailed(status));
  for (int status : {0, 1, 2, 6, -1}) EXPECT_FALSE(I2::IsStatusCompleteOrFailed(status));
}

// ---- Generic requests, index operations, collections, preview retention.

TEST_F(WebRequestTest, GenericAndCollectionRepliesByErrorCode) {
  struct Case {
    std::string body;
    int generic;  // expected code of SubmitWebServerRequest(request, path)
    int deletion;
    int preview;
  } cases[] = {
      {GenericReplyXml(-5, "neg"), 1001, 0, 0},
      {GenericReplyXml(6, "pos"), 1001, 1001, 1001},
      {GenericReplyXml(0, "", false), 0, 0, 0},
      {LoopbackHttpServer::Garbage(), 1001, 1001, 1001},
  };
  for (const Case& c : cases) {
    m_server->Answer("/svc/EraseByQuery", c.body);
    m_server->Answer("/svc/indexing/uns/deletecollection", c.body);
    // The preview reply is an asynchronous reply: same codes, its own slots.
    App::GenericResp generic;
    std::string preview = c.body;
    if (generic.unserialize(c.body) == 0) {
      App::GenericAsyncResp async;
      if (generic.hasErrorCode()) async.setErrorCode(generic.errorCode());
      async.setErrorMessage(generic.errorMessage());
      preview = Xml(async);
    }
    m_server->Answer("/svc/ContentIndexing/ProcessPreviewRetention", preview);
    DM2ContentIndexing::JXSearchReq erase;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitEraseReq(erase)), c.generic) << c.body;
    DM2ContentIndexing::DeleteCollectionRequest deletion;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->DeleteCollectionReq(-1, deletion)), c.deletion);
    App::JXCentralIndexItemReq request;
    App::GenericAsyncResp reply;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->ProcessCIPreviewRetention(request, reply)),
              c.preview);
  }
  const auto deletions = m_server->RequestsFor("/svc/indexing/uns/deletecollection");
  ASSERT_FALSE(deletions.empty());
  EXPECT_EQ(deletions[0].Header("UserId"), "-1");
  EXPECT_TRUE(m_log->Contains("Webserver request failed with error[pos]"));
}

TEST_F(WebRequestTest, ErasesAndDropsGoToTheirPaths) {
  m_server->Answer("/svc/EraseByQuery", GenericReplyXml(0, ""));
  m_server->Answer("/svc/DropSubclientItems", GenericReplyXml(0, ""));
  DM2ContentIndexing::JXSearchReq erase;
  ASSERT_OK(m_client->SubmitEraseReq(erase));
  App::GenericResp drop;
  ASSERT_OK(m_client->SubmitDropDeletedSubclientItemsRequest(drop));
  const auto requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/svc/EraseByQuery");
  EXPECT_EQ(requests[1].path, "/svc/DropSubclientItems");

  m_server->Answer("/svc/EraseByQuery", "", 500);
  CZoError failed = m_client->SubmitEraseReq(erase);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed),
            "submitHttpReq error -500 url " + m_server->BaseUrl() + "/svc/EraseByQuery");
  ASSERT_NE(failed.Details(), nullptr);
  EXPECT_GE(failed.Details()->frames.size(), 2u);  // the generic request's location pushed
}

TEST_F(WebRequestTest, GenericRequestFillsTheCallersReply) {
  App::GenericResp answer;
  answer.setErrorCode(3);  // not judged by this form
  m_server->Answer("/svc/Office365/PopulateIdxStats", Xml(answer));
  App::GenericResp request;
  App::GenericResp reply;
  ASSERT_OK(m_client->SubmitWebServerRequest("Office365/PopulateIdxStats", request, reply));
  EXPECT_EQ(reply.errorCode(), 3);
}

TEST_F(WebRequestTest, IndexOperationReportsTheFirstError) {
  DM2ContentIndexing::JXIndexOperationResp answer;
  auto& first = answer.mutableErrors().appendNew();
  first.setErrorCode(12);
  first.setErrorString("twelve");
  answer.mutableErrors().appendNew().setErrorCode(13);
  m_server->Answer("/svc/indexOp", Xml(answer));
  App::GenericResp request;
  DM2ContentIndexing::JXIndexOperationResp reply;
  CZoError refused = m_client->SubmitIndexOperationRequest(request, "indexOp", reply);
  EXPECT_EQ(FXErrorUtil::GetErrNo(refused), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(refused),
            "Webserver request failed with error[twelve], errorCode[12]");
  EXPECT_EQ(m_log->Count("Webserver request failed with error[twelve], errorCode[12]"), 1u);
  m_server->Answer("/svc/indexOp", Xml(DM2ContentIndexing::JXIndexOperationResp()));
  EXPECT_OK(m_client->SubmitIndexOperationRequest(request, "indexOp", reply));
}

// ---- The operation-status wait.

TEST_F(WebRequestTest, WaitPollsUntilFinalWithAnEncodedToken) {
  AnswerInTurn("/svc/indexing/OperationStatus", {AsyncXml(2), AsyncXml(2), AsyncXml(5)});
  App::GenericAsyncResp reply;
  ASSERT_OK(m_client->WaitForIndexOperationComplete("a b&c=d/é", reply, nullptr));
  EXPECT_EQ(reply.status(), 5);
  const auto requests = m_server->RequestsFor("/svc/indexing/OperationStatus");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.query, "token=a%20b%26c%3Dd%2F%C3%A9");
  }
  EXPECT_EQ(SleepsOf(1000), 2u * 59u);
}

TEST_F(WebRequestTest, WaitGivesUpAfter101PollsAndSaysSoInTheReply) {
  m_server->Answer("/svc/indexing/OperationStatus", AsyncXml(2));
  App::GenericAsyncResp reply;
  ASSERT_OK(m_client->WaitForIndexOperationComplete("tok", reply, nullptr));
  EXPECT_EQ(m_server->Requests().size(), 101u);
  EXPECT_EQ(SleepsOf(1000), 101u * 59u);
  EXPECT_EQ(reply.status(), 4);
  EXPECT_EQ(reply.errorCode(), 1001);
  EXPECT_EQ(reply.errorMessage(), "Webserver operation is not completed within expected time");
  EXPECT_EQ(m_log->Count("Webserver operation [tok] is not completed within expected time. "
                         "Consider the operation as failed."),
            1u);
}

TEST_F(WebRequestTest, WaitCancelsBetweenSleepsAndStopsAtAFailedPoll) {
  m_server->Answer("/svc/indexing/OperationStatus", AsyncXml(2));
  App::GenericAsyncResp reply;
  int calls = 0;
  CZoError cancelled =
      m_client->WaitForIndexOperationComplete("t", reply, [&calls] { return ++calls == 3; });
  EXPECT_EQ(FXErrorUtil::GetErrNo(cancelled), 995);
  EXPECT_EQ(m_server->Requests().size(), 1u);
  EXPECT_EQ(SleepsOf(1000), 1u);

  m_server->ClearRequests();
  auto polls = std::make_shared<std::atomic<int>>(0);
  m_server->Handle("/svc/indexing/OperationStatus", [polls](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Reply r;
    if (++*polls == 5) {
      r.status = 500;
    } else {
      r.body = AsyncXml(2);
    }
    return r;
  });
  CZoError failed = m_client->WaitForIndexOperationComplete("t", reply, nullptr);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed).rfind("submitHttpGetReq error -500 url ", 0), 0u);
  EXPECT_EQ(m_server->Requests().size(), 5u);

  App::GenericAsyncResp refusedReply;
  refusedReply.setStatus(2);
  refusedReply.setErrorCode(9);
  refusedReply.setErrorMessage("gone");
  m_server->Answer("/svc/indexing/OperationStatus", Xml(refusedReply));
  CZoError refused = m_client->WaitForIndexOperationComplete("t", reply, nullptr);
  EXPECT_EQ(FXErrorUtil::GetMessage(refused), "Webserver request failed with error[gone]");
}

// ---- Imports and collection batches.

TEST_F(WebRequestTest, ImportFailsOnAnyErrorObject) {
  DM2ContentIndexing::JXImportIndexResp withZero;
  withZero.error().setErrorCode(0);
  withZero.error().setErrorString("zero");
  m_server->Answer("/svc/indexing/uns/import", Xml(withZero));
  DM2ContentIndexing::JXImportIndexReq request;
  DM2ContentIndexing::JXImportIndexResp reply;
  CZoError refused = m_client->SubmitImportRequest(request, reply);
  EXPECT_EQ(FXErrorUtil::GetMessage(refused),
            "Webserver request failed with error[zero], errorCode[0]");
  m_server->Answer("/svc/indexing/uns/import", Xml(DM2ContentIndexing::JXImportIndexResp()));
  EXPECT_OK(m_client->SubmitImportRequest(request, reply));
}

TEST_F(WebRequestTest, CollectionBatchSendsTheUserIdAndChecksTheBatchError) {
  DM2ContentIndexing::CloudCollectionBulkResp zero;
  zero.error().setErrorCode(0);
  DM2ContentIndexing::CloudCollectionBulkResp noCode;
  noCode.error().setErrorString("no code");
  DM2ContentIndexing::CloudCollectionBulkResp refused;
  refused.error().setErrorCode(77);
  refused.error().setErrorString("denied");
  struct Case {
    std::string body;
    int code;
  } cases[] = {{Xml(zero), 0},
               {Xml(noCode), 0},
               {Xml(refused), 1001},
               {LoopbackHttpServer::Garbage(), 1001}};
  for (const Case& c : cases) {
    m_server->Answer("/svc/indexing/uns/collection/batch", c.body);
    DM2ContentIndexing::CloudCollectionBulkReq request;
    DM2ContentIndexing::CloudCollectionBulkResp reply;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitDynamicCollectionReq(42, request, reply)),
              c.code)
        << c.body;
  }
  const auto requests = m_server->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("UserId"), "42");
  EXPECT_TRUE(m_log->Contains("Webserver request failed with error[denied]"));
}

TEST_F(WebRequestTest, CollectionBatchResultTable) {
  struct Result {
    int errorCode;     // -1: no error
    int dataSourceId;  // -1: not set
  };
  struct Case {
    std::vector<Result> results;
    bool ok;
  } cases[] = {
      {{{12602, -1}, {-1, 17}}, true},
      {{{10631, -1}}, true},
      {{{-1, 0}}, false},
      {{{-1, 5}, {-1, -1}}, false},
      {{{500, 9}}, true},
      {{}, true},
      {{{500, -1}}, false},
  };
  for (const Case& c : cases) {
    DM2ContentIndexing::CloudCollectionBulkResp answer;
    auto list = answer.mutableCollectionResults();
    for (const Result& r : c.results) {
      auto& result = list.appendNew();
      if (r.errorCode >= 0) result.error().setErrorCode(r.errorCode);
      if (r.dataSourceId >= 0) result.setDataSourceId(r.dataSourceId);
    }
    const std::string xml = Xml(answer);
    m_server->Answer("/svc/indexing/uns/collection/batch", xml);
    DM2ContentIndexing::CloudCollectionBulkReq request;
    CZoError result = m_client->SubmitDynamicCollectionReq(42, request);
    EXPECT_EQ(result.IsError(), !c.ok) << xml;
    if (!c.ok) {
      EXPECT_EQ(FXErrorUtil::GetMessage(result),
                "Webserver request failed with error[" + xml + "]. DataSourceId not present.");
    }
  }
}

TEST_F(WebRequestTest, AFailedCollectionBatchSendIs1017) {
  m_server->Answer("/svc/indexing/uns/collection/batch", "", 503);
  DM2ContentIndexing::CloudCollectionBulkReq request;
  CZoError failed = m_client->SubmitDynamicCollectionReq(42, request);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1017);
  ASSERT_NE(failed.Details(), nullptr);
  EXPECT_EQ(failed.Details()->frames.size(), 2u);
  EXPECT_EQ(m_server->Requests().size(), 1u);
}

}  // namespace
