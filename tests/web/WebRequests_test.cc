// The request operations of the web-server client against a loopback server:
// item batches, search, browse conversion, collect jobs, generic and index
// requests, collection deletion, preview retention, the operation-status
// wait, imports, erases and collection batches.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/web/WebTestSupport.h"

namespace {

using I2::JxWebSrvrClient;
using idxtest::LoopbackHttpServer;

// Fixture for every client case here: m_server, m_log and m_clock come from WebTest, and this
// class adds one client aimed at the loopback server's "/svc" root. The second constructor
// argument sets when queued item adds go out: with 50 the 51st add sends a batch, and with 0 the
// first add does.
class WebRequestTest : public idxtest::WebTest {
 protected:
  // The base SetUp runs first because the client is built from m_server's BaseUrl, so m_server
  // must be ready before it is read.
  void SetUp() override {
    WebTest::SetUp();
    m_client = std::make_unique<JxWebSrvrClient>(m_server->BaseUrl() + "/svc", 50);
  }
  // The client is destroyed before the base teardown because its destructor can still send pending
  // adds (see the destructor case), and that needs the server WebTest tears down.
  void TearDown() override {
    m_client.reset();
    WebTest::TearDown();
  }
  // Parses a captured request body back into an item batch, so a case can check what the client
  // actually posted.
  App::JXCentralIndexItemReq BatchSent(const LoopbackHttpServer::Request& request) {
    App::JXCentralIndexItemReq batch;
    Parse(request.body, batch);
    return batch;
  }
  // Answers each request to `path` with the next of `bodies` (the last repeats).
  void AnswerInTurn(const std::string& path, std::vector<std::string> bodies) {
    // The counter lives in a shared_ptr so the handler, which the server keeps after this call
    // returns, still owns it. fetch_add gives each request its own index. With bodies {A, B, C},
    // requests 0, 1 and 2 get A, B and C, and request 3 gets bodies[min(3, 2)], which is C.
    // Callers pass at least one body.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    m_server->Handle(path, [bodies, next](const LoopbackHttpServer::Request&) {
      const size_t i = next->fetch_add(1);
      LoopbackHttpServer::Reply reply;
      reply.body = bodies[std::min(i, bodies.size() - 1)];
      return reply;
    });
  }
  // A collect reply carrying only a processing status; the poll cases use 1 to keep polling and 4
  // to end it.
  static std::string CollectStatusXml(int status) {
    App::JXCentralIndexItemResp reply;
    reply.processingInfo().setStatus(status);
    return Xml(reply);
  }
  // An asynchronous reply carrying only a status; the operation-status wait keeps polling on 2 and
  // stops on 5, and preview retention takes 3.
  static std::string AsyncXml(int status) {
    App::GenericAsyncResp reply;
    reply.setStatus(status);
    return Xml(reply);
  }

  // Created in SetUp and reset in TearDown; cases that need another limit or URL build their own
  // client.
  std::unique_ptr<JxWebSrvrClient> m_client;
};

// ---- Item batches.

TEST_F(WebRequestTest, TheFiftyFirstItemSendsOneBatchOfFiftyOne) {
  // An empty 200 body is enough for an add batch to count as sent.
  m_server->Answer("/svc/InsertNewItems", "");
  // Fifty adds fill the queue to its limit of 50 without sending anything; the first 49 use
  // subclient 3 and the 50th uses 4.
  for (int i = 0; i < 50; ++i) {
    auto item = Item(i);
    ASSERT_OK(m_client->AddItem(i < 49 ? 3 : 4, item));
  }
  EXPECT_TRUE(m_server->Requests().empty());
  auto last = Item(50);
  ASSERT_OK(m_client->AddItem(uint64_t{0x100000004}, last));  // stored as a 32-bit value: 4
  const auto requests = m_server->Requests();
  // The 51st add goes one past the limit, so exactly one POST carries all 51 items, in the order
  // they were added (ids 0 to 50).
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/svc/InsertNewItems");
  const auto batch = BatchSent(requests[0]);
  ASSERT_EQ(batch.itemList().size(), 51u);
  for (size_t i = 0; i < 51; ++i) EXPECT_EQ(ItemId(batch.itemList()[i]), static_cast<int64_t>(i));
  // Add batches carry operation 9 and request flag 1; delete batches carry the flag but no
  // operation (see the delete case).
  EXPECT_EQ(batch.operation(), 9);
  EXPECT_EQ(batch.requestFlag(), 1);
  // The batch's subclient is 4, the value of the last adds, and not the 3 of the first 49.
  ASSERT_NE(batch.findAppId(), nullptr);
  EXPECT_EQ(batch.findAppId()->subclientId(), 4);
  // A batch that was sent leaves nothing pending.
  EXPECT_TRUE(m_client->PendingAdds().itemList().empty());
}

TEST_F(WebRequestTest, AFailedBatchKeepsItsItemsForTheNextSend) {
  // With limit 0 the first add sends at once, so the failure surfaces from AddItem itself.
  JxWebSrvrClient client(m_server->BaseUrl() + "/svc", 0);
  // A 503 fails even with a body: the status decides.
  m_server->Answer("/svc/InsertNewItems", "<busy/>", 503);
  auto first = Item(1);
  // Level 7 makes the batch's request line visible. The log is cleared after the level is raised
  // so only this send's lines count, and the level goes back to 1 before any assertion can return
  // early.
  EvDebug::setDebugLevel(7);
  m_log->Clear();
  CZoError failed = client.AddItem(1, first);
  EvDebug::setDebugLevel(1);
  // The HTTP status appears negated in the message: 503 gives "-503".
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed),
            "submitHttpReq error -503 url " + m_server->BaseUrl() + "/svc/InsertNewItems");
  // The failed item stays queued so the next send retries it.
  EXPECT_EQ(client.PendingAdds().itemList().size(), 1u);
  // The batch's request line and the error name the batch send, and the
  // error then the item that made it go.
  const auto lines = m_log->Records();
  // Exactly one line, the request line, and it is written from inside SubmitAddItemsReq rather
  // than from AddItem.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].function.find("JxWebSrvrClient::SubmitAddItemsReq("), std::string::npos)
      << lines[0].function;
  ASSERT_NE(failed.Details(), nullptr);
  const auto& frames = failed.Details()->frames;
  // Frame 0 is where the error was made (the batch send) and frame 1 is the caller that pushed its
  // location (AddItem).
  ASSERT_EQ(frames.size(), 2u) << failed.AsString();
  EXPECT_NE(std::string(frames[0].location.m_function).find("JxWebSrvrClient::SubmitAddItemsReq("),
            std::string::npos);
  EXPECT_NE(std::string(frames[1].location.m_function).find("JxWebSrvrClient::AddItem("),
            std::string::npos);

  // Now that the server accepts, the second add sends both the kept item and the new one, so the
  // second POST holds two items.
  m_server->Answer("/svc/InsertNewItems", "");
  auto second = Item(2);
  ASSERT_OK(client.AddItem(1, second));
  const auto requests = m_server->RequestsFor("/svc/InsertNewItems");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BatchSent(requests[1]).itemList().size(), 2u);
}

// Every refusal the delete batch can meet maps to 1001: a positive or negative error code in the
// reply, a 200 body that does not parse, and an HTTP error. Only code 0 passes. Unlike the generic
// request, this path treats an unparsable 200 as a failure.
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
    // An empty batch is enough, because only the reply is judged.
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitDeleteItemsReq(batch)), 1001) << c.body;
  }
  m_server->Answer("/svc/DeleteItems", GenericReplyXml(0, ""));
  App::JXCentralIndexItemReq batch;
  EXPECT_OK(m_client->SubmitDeleteItemsReq(batch));
}

TEST_F(WebRequestTest, DeletesCarryNoOperationAndFlushSendsAddsFirst) {
  // Both batch paths accept an empty 200.
  m_server->Answer("/svc/InsertNewItems", "");
  m_server->Answer("/svc/DeleteItems", "");
  auto a = Item(1);
  auto d = Item(2);
  // Only a delete is pending, so Flush sends one DeleteItems POST and nothing to InsertNewItems.
  ASSERT_OK(m_client->DeleteItem(5, d));
  ASSERT_OK(m_client->Flush());
  auto requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/svc/DeleteItems");
  EXPECT_FALSE(BatchSent(requests[0]).hasOperation());
  EXPECT_EQ(BatchSent(requests[0]).requestFlag(), 1);

  m_server->ClearRequests();
  // One add and one delete are pending, and then the adds path fails. Flush stops there: only the
  // add batch was tried, and the delete stays queued.
  ASSERT_OK(m_client->AddItem(5, a));
  ASSERT_OK(m_client->DeleteItem(5, d));
  m_server->Answer("/svc/InsertNewItems", "", 500);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->Flush()), 1001);
  requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/svc/InsertNewItems");

  // Once adds succeed, Flush sends the kept add batch and then the delete batch, in that order, as
  // requests 1 and 2 after the failed request 0.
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
  // Every send to this path fails with 500, so the destructor's attempt cannot succeed.
  m_server->Answer("/svc/InsertNewItems", "", 500);
  {
    // The client is scoped so that its destructor runs at the closing brace.
    JxWebSrvrClient client(m_server->BaseUrl() + "/svc", 50);
    auto item = Item(1);
    ASSERT_OK(client.AddItem(1, item));
  }
  // The destructor made one attempt and, when it failed, logged how many items it drops.
  EXPECT_EQ(m_server->RequestsFor("/svc/InsertNewItems").size(), 1u);
  EXPECT_TRUE(m_log->Contains("Dropping 1 pending items that could not be sent"));
}

// ---- Search and browse conversion.

TEST_F(WebRequestTest, SearchReplies) {
  // An error entry with a message but no code fails the search with 22, and the code the message
  // shows is 0.
  DM2ContentIndexing::JXSearchResp withZeroError;
  withZeroError.mutableErrors().appendNew().setErrorString("odd");
  DM2ContentIndexing::JXSearchResp emptyList;
  // mutableErrors creates an empty error list. An empty list, like no list at all, is success.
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
  // A failed send is 1015 for search, not the 1001 most other requests give, and its message names
  // the URL and the negated status.
  for (const Case& c : cases) {
    m_server->Answer("/svc/doWebSearch", c.body, c.status);
    DM2ContentIndexing::JXSearchReq request;
    request.paging().setCount(10);
    DM2ContentIndexing::JXSearchResp reply;
    CZoError result = m_client->SendJxSearchReq(request, reply);
    EXPECT_EQ(FXErrorUtil::GetErrNo(result), c.code) << c.body;
    EXPECT_EQ(FXErrorUtil::GetMessage(result), c.message);
  }
  // The last request sent was the 500 case, and its body still carries the page count of 10.
  DM2ContentIndexing::JXSearchReq sent;
  Parse(m_server->Requests().back().body, sent);
  EXPECT_EQ(sent.paging().count(), 10);
}

// The client keeps its search request and reply texts between searches: a
// short text after a long one must go out and be read whole and alone.
TEST_F(WebRequestTest, SearchTextsOfChangingSizesAreSentAndReadWhole) {
  // The sizes go up and down (2000, then 1, then 0) so that each shorter text follows a longer
  // one.
  const size_t sizes[] = {2000, 1, 0, 700, 3};  // items per reply; query length / 10
  std::vector<std::string> replies;
  for (size_t n : sizes) {
    DM2ContentIndexing::JXSearchResp reply;
    reply.resultInfo().setTotalHits(static_cast<int64_t>(n));
    auto items = reply.resultSet().mutableItems();
    for (size_t i = 0; i < n; ++i) {
      // Ids are n*10+i, so each turn's ids differ from every earlier turn's: n=700 gives 7000 to
      // 7699, and n=3 gives 30 to 32.
      items.appendNew().setint64(idxtest::kItemIdOrdinal, idxtest::kItemIdSlot,
                                 static_cast<int64_t>(n * 10 + i), idxtest::kItemIdHash);
    }
    replies.push_back(Xml(reply));
  }
  AnswerInTurn("/svc/doWebSearch", replies);
  // One reply object is reused across turns, so an item count of exactly n shows that no entries
  // of an earlier, longer reply remain.
  DM2ContentIndexing::JXSearchResp reply;
  for (size_t turn = 0; turn < std::size(sizes); ++turn) {
    const size_t n = sizes[turn];
    DM2ContentIndexing::JXSearchReq request;
    request.paging().setOffset(static_cast<int64_t>(n));
    // The query text is n*10 characters long: 20000, 10, 0, 7000 and 30.
    request.setstring(40, 40, std::string(n * 10, 'q'), 0x0b0b40);
    ASSERT_OK(m_client->SendJxSearchReq(request, reply));
    // The posted body must equal the request's XML exactly; a tail left over from a longer earlier
    // text would show here.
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
  // The server answers with a search request, which the client reads into out.
  m_server->Answer("/svc/ConvertBrowseRequest", Xml(converted));
  databrowse::BrowseRequest browse;
  DM2ContentIndexing::JXSearchReq out;
  ASSERT_OK(m_client->ConvertBrowseRequest(browse, out));
  EXPECT_EQ(out.paging().offset(), 30);
  // An unparsable answer fails with a message naming jxSearchReq.
  m_server->AnswerGarbage("/svc/ConvertBrowseRequest");
  CZoError bad = m_client->ConvertBrowseRequest(browse, out);
  EXPECT_EQ(FXErrorUtil::GetMessage(bad), "Error: Failed to unserialize jxSearchReq. ret [3]");
}

// ---- Collect jobs.

TEST_F(WebRequestTest, ProcessCollectJudgesItsReply) {
  App::JXCentralIndexItemReq request;
  App::JXCentralIndexItemResp reply;
  // A collect reply's status is copied to the caller, and a 200 body that does not parse is 1001.
  m_server->Answer("/svc/ProcessCollect", CollectStatusXml(1));
  ASSERT_OK(m_client->SubmitProcessCollectReq(request, reply));
  EXPECT_EQ(reply.processingInfo().status(), 1);
  m_server->AnswerGarbage("/svc/ProcessCollect");
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitProcessCollectReq(request, reply)), 1001);
}

TEST_F(WebRequestTest, PollCollectStatusPostsUntilAFinalStatus) {
  // Two non-final replies (1), then a final one (4); the third answer repeats if it is asked for
  // again.
  AnswerInTurn("/svc/PollCollectStatus",
               {CollectStatusXml(1), CollectStatusXml(1), CollectStatusXml(4)});
  App::JXCentralIndexItemReq request;
  request.setTransactionId("tx-9");
  App::ProcessingStatus status = 0;
  // A null callback means no cancel check.
  ASSERT_OK(m_client->PollCollectStatus(request, status, nullptr));
  EXPECT_EQ(status, 4);
  const auto requests = m_server->RequestsFor("/svc/PollCollectStatus");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.method, "POST");
  // Every sleep was 100 test-clock units long. There were 27 of them over the three polls, and no
  // sleep of another length came in.
  EXPECT_EQ(SleepsOf(100), 27u);
  EXPECT_EQ(m_clock->Sleeps().size(), 27u);
}

TEST_F(WebRequestTest, PollCollectStatusCancelsAndFails) {
  App::JXCentralIndexItemReq request;
  App::ProcessingStatus status = 0;
  // A callback that is true at once cancels before any request is sent. The result is 995 as a
  // Win32 error, and status is set to 2.
  CZoError cancelled = m_client->PollCollectStatus(request, status, [] { return true; });
  EXPECT_EQ(FXErrorUtil::GetErrNo(cancelled), 995);
  EXPECT_TRUE(FXErrorUtil::IsWin32(cancelled));
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(m_server->Requests().empty());

  // Status 1 forever: the callback ends it during the wait after the 2nd poll.
  AnswerInTurn("/svc/PollCollectStatus", {CollectStatusXml(1)});
  int calls = 0;
  // The callback is asked repeatedly during the waits. When it is true on its 15th call, the wait
  // ends with 995, and status keeps the 1 it last received.
  cancelled = m_client->PollCollectStatus(request, status, [&calls] { return ++calls == 15; });
  EXPECT_EQ(FXErrorUtil::GetErrNo(cancelled), 995);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(m_server->RequestsFor("/svc/PollCollectStatus").size(), 2u);

  // An unreadable 200 body and an HTTP error both end the poll with 1001.
  m_server->AnswerGarbage("/svc/PollCollectStatus");
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->PollCollectStatus(request, status, nullptr)), 1001);
  m_server->Answer("/svc/PollCollectStatus", "", 502);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->PollCollectStatus(request, status, nullptr)), 1001);
}

// Here a positive error code in the reply becomes the error's own number (7) instead of 1001,
// together with the reply's message.
TEST_F(WebRequestTest, RetentionRulesErrorCodeBecomesTheErrorsCode) {
  App::JXCentralIndexItemReq request;
  m_server->Answer("/svc/ProcessRetentionRules", GenericReplyXml(7, "no rules"));
  CZoError refused = m_client->SubmitProcessRetentionRules(request);
  EXPECT_EQ(FXErrorUtil::GetErrNo(refused), 7);
  EXPECT_EQ(FXErrorUtil::GetMessage(refused), "Webserver request failed with error[no rules]");
  m_server->Answer("/svc/ProcessRetentionRules", GenericReplyXml(0, ""));
  EXPECT_OK(m_client->SubmitProcessRetentionRules(request));
  // Deleting a collect response accepts an empty 200 body.
  m_server->Answer("/svc/DeleteCollectResponse", "");
  EXPECT_OK(m_client->SubmitDeleteCollectResponse(request));
}

TEST(StatusTest, FinalStatuses) {
  // 3, 4 and 5 are final. 0, 1, 2, 6 and -1 are not, so a poll that receives any of them goes on.
  for (int status : {3, 4, 5}) EXPECT_TRUE(I2::IsStatusCompleteOrFailed(status));
  for (int status : {0, 1, 2, 6, -1}) EXPECT_FALSE(I2::IsStatusCompleteOrFailed(status));
}

// ---- Generic requests, index operations, collections, preview retention.

TEST_F(WebRequestTest, GenericAndCollectionRepliesByErrorCode) {
  // Each row is one reply body and the codes that three operations return for it. A negative code
  // fails only the erase, and a positive code fails all three. A body without an error code,
  // garbage and an empty body pass all three.
  struct Case {
    std::string body;
    int generic;  // expected code of SubmitWebServerRequest(request, path)
    int deletion;
    int preview;
  } cases[] = {
      {GenericReplyXml(-5, "neg"), 1001, 0, 0},
      {GenericReplyXml(6, "pos"), 1001, 1001, 1001},
      {GenericReplyXml(0, "", false), 0, 0, 0},
      // A 200 reply that does not parse, or is empty, carries no error code.
      {LoopbackHttpServer::Garbage(), 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    m_server->Answer("/svc/EraseByQuery", c.body);
    m_server->Answer("/svc/indexing/uns/deletecollection", c.body);
    // The preview reply is an asynchronous reply: same codes, its own slots.
    App::GenericResp generic;
    std::string preview = c.body;
    // Only a body that parses as a generic reply is rebuilt as an asynchronous reply with the same
    // code and message; garbage and the empty body go to the preview path unchanged.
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
    // The first argument goes out as the UserId header, so -1 here becomes "-1".
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->DeleteCollectionReq(-1, deletion)), c.deletion);
    App::JXCentralIndexItemReq request;
    App::GenericAsyncResp reply;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->ProcessCIPreviewRetention(request, reply)),
              c.preview);
  }
  const auto deletions = m_server->RequestsFor("/svc/indexing/uns/deletecollection");
  ASSERT_FALSE(deletions.empty());
  EXPECT_EQ(deletions[0].Header("UserId"), "-1");
  // A positive code's message is logged as well as returned.
  EXPECT_TRUE(m_log->Contains("Webserver request failed with error[pos]"));
}

TEST_F(WebRequestTest, ErasesAndDropsGoToTheirPaths) {
  // Both paths accept a generic reply with code 0, and each request goes to its own path in call
  // order.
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

  // On a 500 the erase fails with the generic request's send error.
  m_server->Answer("/svc/EraseByQuery", "", 500);
  CZoError failed = m_client->SubmitEraseReq(erase);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed),
            "submitHttpReq error -500 url " + m_server->BaseUrl() + "/svc/EraseByQuery");
  ASSERT_NE(failed.Details(), nullptr);
  EXPECT_GE(failed.Details()->frames.size(), 2u);  // the generic request's location pushed
}

// Only a final 2xx answer is success: a 304, or a 302 without a Location,
// brought no reply and is a failed send (erase, item batches); a redirect
// with a Location is followed and its target's answer counts.
TEST_F(WebRequestTest, OnlyAFinal2xxAnswerIsSuccess) {
  // The absolute root that the redirects point to.
  const std::string base = m_server->BaseUrl() + "/svc";
  m_server->Answer("/svc/moved/EraseByQuery", GenericReplyXml(0, ""));
  m_server->Answer("/svc/moved/InsertNewItems", "");
  struct Case {
    const char* name;
    int status;  // 302 with `followed` set: a Location to the moved path
    bool followed;
  } cases[] = {{"304", 304, false},
               {"302 without a Location", 302, false},
               {"302 to the moved path", 302, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/EraseByQuery", "/InsertNewItems"}) {
      // Redirect answers the old path with a Location to the moved copy, and the server answers
      // that copy with a reply that passes.
      if (c.followed) {
        m_server->Redirect(std::string("/svc") + path, base + "/moved" + path);
      } else {
        m_server->Answer(std::string("/svc") + path, "", c.status);
      }
    }
    // The requests are cleared for each case so the counts below include only this case's
    // requests.
    m_server->ClearRequests();
    DM2ContentIndexing::JXSearchReq erase;
    CZoError erased = m_client->SubmitEraseReq(erase);
    App::JXCentralIndexItemReq batch;
    // A one-item batch, sent directly rather than through the add queue.
    batch.mutableItemList().append(Item(1));
    CZoError added = m_client->SubmitAddItemsReq(batch);
    if (c.followed) {
      EXPECT_OK(erased);
      EXPECT_OK(added);
      EXPECT_EQ(m_server->RequestsFor("/svc/moved/EraseByQuery").size(), 1u);
      EXPECT_EQ(m_server->RequestsFor("/svc/moved/InsertNewItems").size(), 1u);
      continue;
    }
    // The status is negated in the message: 304 gives "submitHttpReq error -304 url " followed by
    // the URL.
    const std::string result = "submitHttpReq error -" + std::to_string(c.status) + " url ";
    EXPECT_EQ(FXErrorUtil::GetErrNo(erased), 1001);
    EXPECT_EQ(FXErrorUtil::GetMessage(erased), result + base + "/EraseByQuery");
    EXPECT_EQ(FXErrorUtil::GetErrNo(added), 1001);
    EXPECT_EQ(FXErrorUtil::GetMessage(added), result + base + "/InsertNewItems");
  }
}

// The generic request does not read its reply: an empty or unparsable 200
// reply is no failure, whether the caller judges the reply (the maintenance
// requests) or the client does (erase, item drop); a reply that parses with
// an error code, and an HTTP error, still fail.
TEST_F(WebRequestTest, RepliesTheGenericRequestDoesNotReadAreNoFailure) {
  // Each row sets one answer on three paths. judged is what the erase and the item drop return,
  // callerJudges is what the form that fills the caller's reply returns, and replyCode is that
  // reply's errorCode afterwards.
  struct Case {
    std::string body;
    int status;
    int judged;         // expected code of the erase and the item drop
    int callerJudges;   // expected code of the form that fills the caller's reply
    int64_t replyCode;  // the caller's reply's errorCode afterwards
  } cases[] = {
      {"", 200, 0, 0, 0},
      {LoopbackHttpServer::Garbage(), 200, 0, 0, 0},
      {"<App::GenericResp", 200, 0, 0, 0},
      {GenericReplyXml(0, "fine"), 200, 0, 0, 0},
      {GenericReplyXml(5, "refused"), 200, 1001, 0, 5},
      {GenericReplyXml(-1, "refused"), 200, 1001, 0, -1},
      {"", 500, 1001, 1001, 77},
      {GenericReplyXml(0, "fine"), 404, 1001, 1001, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    // The same answer goes to all three paths, so one row tests each form against identical input.
    for (const char* path : {"/svc/EraseByQuery", "/svc/DropSubclientItems",
                             "/svc/Office365/ProcessIdxRetentionRules"}) {
      m_server->Answer(path, c.body, c.status);
    }
    DM2ContentIndexing::JXSearchReq erase;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitEraseReq(erase)), c.judged);
    App::GenericResp drop;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_client->SubmitDropDeletedSubclientItemsRequest(drop)),
              c.judged);
    App::GenericResp request;
    App::GenericResp reply;
    reply.setErrorCode(77);  // what the caller's record held before: never kept
    CZoError sent =
        m_client->SubmitWebServerRequest("Office365/ProcessIdxRetentionRules", request, reply);
    // The caller-judging form passes a 200 with error code 5 or -1 and hands that code back in the
    // reply. Garbage, a cut-off tag or an empty body leave errorCode 0. After a 500, or a 404 even
    // with a good body, the call fails and the reply still holds 77.
    EXPECT_EQ(FXErrorUtil::GetErrNo(sent), c.callerJudges);
    EXPECT_EQ(reply.errorCode(), c.replyCode);
  }
}

TEST_F(WebRequestTest, GenericRequestFillsTheCallersReply) {
  App::GenericResp answer;
  answer.setErrorCode(3);  // not judged by this form
  m_server->Answer("/svc/Office365/PopulateIdxStats", Xml(answer));
  App::GenericResp request;
  App::GenericResp reply;
  // The call succeeds, and the server's code 3 reaches the caller's reply unchanged.
  ASSERT_OK(m_client->SubmitWebServerRequest("Office365/PopulateIdxStats", request, reply));
  EXPECT_EQ(reply.errorCode(), 3);
}

TEST_F(WebRequestTest, IndexOperationReportsTheFirstError) {
  DM2ContentIndexing::JXIndexOperationResp answer;
  // There are two listed errors; only the first (12, "twelve") is reported and logged.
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
  // It is logged once, not once for each listed error.
  EXPECT_EQ(m_log->Count("Webserver request failed with error[twelve], errorCode[12]"), 1u);
  // An empty error list passes.
  m_server->Answer("/svc/indexOp", Xml(DM2ContentIndexing::JXIndexOperationResp()));
  EXPECT_OK(m_client->SubmitIndexOperationRequest(request, "indexOp", reply));
  // A 200 reply that does not parse, or is empty, lists no error: success,
  // as for every other generic operation.
  for (const std::string& body : {std::string(LoopbackHttpServer::Garbage()), std::string()}) {
    m_server->Answer("/svc/indexOp", body);
    DM2ContentIndexing::JXIndexOperationResp fresh;
    CZoError sent = m_client->SubmitIndexOperationRequest(request, "indexOp", fresh);
    EXPECT_FALSE(sent.IsError()) << body;
  }
}

// ---- The operation-status wait.

TEST_F(WebRequestTest, WaitPollsUntilFinalWithAnEncodedToken) {
  // Two in-progress answers (2), then a final one (5).
  AnswerInTurn("/svc/indexing/OperationStatus", {AsyncXml(2), AsyncXml(2), AsyncXml(5)});
  App::GenericAsyncResp reply;
  // The token holds a space, &, =, / and a non-ASCII letter, all of which must be escaped in the
  // query.
  ASSERT_OK(m_client->WaitForIndexOperationComplete("a b&c=d/é", reply, nullptr));
  EXPECT_EQ(reply.status(), 5);
  const auto requests = m_server->RequestsFor("/svc/indexing/OperationStatus");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    // Each of these characters is percent-encoded, and é is sent as its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(r.query, "token=a%20b%26c%3Dd%2F%C3%A9");
  }
  // Fifty-nine sleeps of 1000 follow each of the two non-final polls, and none follows the final
  // one.
  EXPECT_EQ(SleepsOf(1000), 2u * 59u);
}

TEST_F(WebRequestTest, WaitGivesUpAfter101PollsAndSaysSoInTheReply) {
  m_server->Answer("/svc/indexing/OperationStatus", AsyncXml(2));
  App::GenericAsyncResp reply;
  // Giving up is not an error of the call: it returns OK and reports the failure only in the
  // reply.
  ASSERT_OK(m_client->WaitForIndexOperationComplete("tok", reply, nullptr));
  // There are 101 polls, and each is followed by 59 sleeps of 1000, the last one included.
  EXPECT_EQ(m_server->Requests().size(), 101u);
  EXPECT_EQ(SleepsOf(1000), 101u * 59u);
  // The reply is marked with status 4, code 1001 and a message, and the token appears in a single
  // log line.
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
  // The counter is shared with the handler, and the fifth poll gets a 500 with no body.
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
  // A failed GET send has its own prefix; rfind from 0 checks that the message starts with it.
  EXPECT_EQ(FXErrorUtil::GetMessage(failed).rfind("submitHttpGetReq error -500 url ", 0), 0u);
  // Four in-progress polls and the failing fifth: the wait stops at the first failed poll.
  EXPECT_EQ(m_server->Requests().size(), 5u);

  // A reply still in progress (2) but with error code 9 ends the wait as a refusal carrying its
  // message.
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
  // An import reply with an error object fails even when its code is 0, and the message includes
  // the string and the code.
  DM2ContentIndexing::JXImportIndexResp withZero;
  withZero.error().setErrorCode(0);
  withZero.error().setErrorString("zero");
  m_server->Answer("/svc/indexing/uns/import", Xml(withZero));
  DM2ContentIndexing::JXImportIndexReq request;
  DM2ContentIndexing::JXImportIndexResp reply;
  CZoError refused = m_client->SubmitImportRequest(request, reply);
  EXPECT_EQ(FXErrorUtil::GetMessage(refused),
            "Webserver request failed with error[zero], errorCode[0]");
  // A reply without an error object passes.
  m_server->Answer("/svc/indexing/uns/import", Xml(DM2ContentIndexing::JXImportIndexResp()));
  EXPECT_OK(m_client->SubmitImportRequest(request, reply));
}

TEST_F(WebRequestTest, CollectionBatchSendsTheUserIdAndChecksTheBatchError) {
  // Unlike the import, the batch reply passes an error object with code 0 or with no code at all;
  // code 77 and an unparsable body fail with 1001.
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
    // UserId 42 becomes the header "42" on each batch request.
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
  // Each row lists the per-collection results and whether the form without a caller's reply
  // passes.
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
  // A result passes if it has a data source id or error code 12602 or 10631. A result with another
  // error code (500) or none, and no id, fails the batch, and so does a result whose id is 0. An
  // empty list passes, and one failing result fails the whole batch: {5, none} fails on its second
  // entry.
  for (const Case& c : cases) {
    DM2ContentIndexing::CloudCollectionBulkResp answer;
    auto list = answer.mutableCollectionResults();
    for (const Result& r : c.results) {
      auto& result = list.appendNew();
      // Negative fields stay unset, so the XML has no error object or no id for them.
      if (r.errorCode >= 0) result.error().setErrorCode(r.errorCode);
      if (r.dataSourceId >= 0) result.setDataSourceId(r.dataSourceId);
    }
    const std::string xml = Xml(answer);
    m_server->Answer("/svc/indexing/uns/collection/batch", xml);
    DM2ContentIndexing::CloudCollectionBulkReq request;
    CZoError result = m_client->SubmitDynamicCollectionReq(42, request);
    EXPECT_EQ(result.IsError(), !c.ok) << xml;
    if (!c.ok) {
      // The message embeds the whole reply XML, followed by the data-source note.
      EXPECT_EQ(FXErrorUtil::GetMessage(result),
                "Webserver request failed with error[" + xml + "]. DataSourceId not present.");
    }
  }
}

TEST_F(WebRequestTest, AFailedCollectionBatchSendIs1017) {
  // A failed batch send is 1017, not 1001. Only one request is made, and the error carries two
  // frames.
  m_server->Answer("/svc/indexing/uns/collection/batch", "", 503);
  DM2ContentIndexing::CloudCollectionBulkReq request;
  CZoError failed = m_client->SubmitDynamicCollectionReq(42, request);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1017);
  ASSERT_NE(failed.Details(), nullptr);
  EXPECT_EQ(failed.Details()->frames.size(), 2u);
  EXPECT_EQ(m_server->Requests().size(), 1u);
}

// A request moved by 301 or 302 reaches the new place as the same POST with
// its body (and its UserId header), and the new place's reply decides; a
// bodiless GET never stands in for it. A 303 fails the request.
TEST_F(WebRequestTest, AMovedRequestReachesTheNewPlaceWithItsBody) {
  // Each row is one POST operation: its path below /svc, how to send it, and a reply it refuses.
  struct Moved {
    const char* name;
    std::string path;
    std::function<CZoError(JxWebSrvrClient&)> send;
    std::string refusal;  // a reply the request refuses
  };
  // Every refusal carries code 9, each in the reply type its operation reads.
  const std::string generic = GenericReplyXml(9, "seen");
  App::GenericAsyncResp asyncRefusal;
  asyncRefusal.setErrorCode(9);
  const std::string async = Xml(asyncRefusal);
  DM2ContentIndexing::JXIndexOperationResp indexRefusal;
  indexRefusal.mutableErrors().appendNew().setErrorCode(9);
  const std::string index = Xml(indexRefusal);
  DM2ContentIndexing::JXSearchReq erase;
  erase.paging().setCount(3);
  DM2ContentIndexing::DeleteCollectionRequest deletion;
  App::JXCentralIndexItemReq preview;
  preview.setTransactionId("moved");
  App::JXCentralIndexItemReq operation;
  operation.setTransactionId("op");
  const std::vector<Moved> moves = {
      {"erase", "/EraseByQuery", [&](JxWebSrvrClient& c) { return c.SubmitEraseReq(erase); },
       generic},
      {"collection deletion", "/indexing/uns/deletecollection",
       [&](JxWebSrvrClient& c) { return c.DeleteCollectionReq(5, deletion); }, generic},
      {"preview retention", "/ContentIndexing/ProcessPreviewRetention",
       [&](JxWebSrvrClient& c) {
         App::GenericAsyncResp reply;
         return c.ProcessCIPreviewRetention(preview, reply);
       },
       async},
      {"index operation", "/indexOp",
       [&](JxWebSrvrClient& c) {
         DM2ContentIndexing::JXIndexOperationResp reply;
         return c.SubmitIndexOperationRequest(operation, "indexOp", reply);
       },
       index},
  };
  // A 301 or 302 must be followed with the same method and body, and a 303 must not be followed at
  // all.
  for (int status : {301, 302, 303}) {
    for (const Moved& m : moves) {
      SCOPED_TRACE(std::to_string(status) + " " + m.name);
      m_server->ClearRequests();
      // The old path answers only with the status and an absolute Location under /new. status is
      // captured by value, and m by reference because moves outlives the loop.
      m_server->Handle("/svc" + m.path, [&, status](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Reply reply;
        reply.status = status;
        reply.location = m_server->BaseUrl() + "/new" + m.path;
        return reply;
      });
      // The new place refuses a POST and answers anything else with an
      // empty page, which would pass for a reply.
      m_server->Handle("/new" + m.path, [&m](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Reply reply;
        if (request.method == "POST") reply.body = m.refusal;
        return reply;
      });
      CZoError sent = m.send(*m_client);
      const auto first = m_server->RequestsFor("/svc" + m.path);
      const auto moved = m_server->RequestsFor("/new" + m.path);
      ASSERT_EQ(first.size(), 1u);
      if (status == 303) {
        // Pointed elsewhere for an answer: nothing proves the request was
        // taken, so it fails and nothing goes to the new place.
        EXPECT_TRUE(moved.empty());
        EXPECT_TRUE(sent.IsError());
        continue;
      }
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(moved[0].method, "POST");
      // The first body is not empty, so the equality below shows that the body was carried over.
      EXPECT_FALSE(first[0].body.empty());
      EXPECT_EQ(moved[0].body, first[0].body);
      // Collection deletion sends UserId 5 and the others send none; both places must see the same
      // value.
      EXPECT_EQ(moved[0].Header("UserId"), first[0].Header("UserId"));
      EXPECT_TRUE(sent.IsError()) << "the refusal the new place sent decides";
    }
  }
}

// ---- Every request of the client, walked with one table: where it goes,
// what it writes to the log (text and level) for a reply it takes, and the
// error of a failed send and of a reply it refuses; without a base URL,
// nothing is sent. At debug level 2 and above every line names the request
// operation the caller called, and every error is made there.

struct LogLine {
  // One expected log record: its level as recorded and its message text.
  int level;
  std::string text;
};

// Where a request must go: the path, the HTTP method, and the UserId header value.
struct Where {
  std::string path;  // below the base URL
  std::string method;
  std::string userId;  // the UserId header; "" when none is sent
};

// An error number and message; 0 and "" stand for success.
struct Outcome {
  int code;
  std::string text;
};

// A reply whose error list holds one entry.
template <class Reply>
Reply WithListedError(int code, const char* text) {
  // Reply must offer mutableErrors() whose appendNew() returns a reference, as the search and
  // index-operation replies do.
  Reply reply;
  auto& error = reply.mutableErrors().appendNew();
  error.setErrorCode(code);
  error.setErrorString(text);
  return reply;
}

// One row per client operation, used three times: with a reply it takes, with a 500, and with a
// reply it refuses.
struct Walk {
  std::string name;
  std::string function;  // the operation its lines and errors name
  std::function<CZoError(JxWebSrvrClient&)> send;
  Where where;
  std::string okReply;         // a reply it takes
  std::vector<LogLine> lines;  // every line it writes then, at debug level 9
  Outcome sendFailure;         // when the server answers 500
  std::string refusedReply;    // a reply (status 200) it refuses
  Outcome refusal;
  bool refusalLogged;  // the refusal's text is also written at level -1
};

TEST_F(WebRequestTest, EveryRequestGoesToItsPathAndKeepsItsTextsLevelsAndCodes) {
  // The client's root; every URL expected in a message starts with it.
  const std::string base = m_server->BaseUrl() + "/svc";
  // The message most POST operations give for a 500.
  const auto sendError = [&](const std::string& path) {
    return "submitHttpReq error -500 url " + base + path;
  };
  // The message for a 200 body that the collect and poll paths cannot parse.
  const auto unreadable = [&](const std::string& path) {
    return "Failed to unserialize the reply of [" + base + path + "]. ret [3]";
  };
  const std::string garbage = LoopbackHttpServer::Garbage();
  // True when a recorded function signature contains the qualified operation name followed by "(",
  // so a name cannot match a longer name that starts the same way.
  const auto names = [](const char* text, const std::string& function) {
    return std::string(text).find("I2::JxWebSrvrClient::" + function + "(") != std::string::npos;
  };
  // The error's innermost frame (index 0) must name the operation; an error without details or
  // without frames fails the check.
  const auto madeIn = [&](const CZoError& error, const std::string& function) {
    return error.Details() != nullptr && !error.Details()->frames.empty() &&
           names(error.Details()->frames[0].location.m_function, function);
  };

  DM2ContentIndexing::JXSearchReq search;
  search.paging().setCount(7);
  const std::string searchXml = Xml(search);
  DM2ContentIndexing::JXSearchResp searchOk;
  searchOk.resultInfo().setTotalHits(2);
  const auto searchRefused = WithListedError<DM2ContentIndexing::JXSearchResp>(5, "busy");

  databrowse::BrowseRequest browse;
  const std::string browseXml = Xml(browse);
  DM2ContentIndexing::JXSearchReq converted;
  converted.paging().setOffset(30);

  App::JXCentralIndexItemReq job;
  job.setTransactionId("walk");
  job.mutableItemList().append(Item(4));
  const std::string jobXml = Xml(job);

  App::GenericResp generic;
  generic.setErrorMessage("fine");
  const std::string genericXml = Xml(generic);

  const std::string indexOkXml = Xml(DM2ContentIndexing::JXIndexOperationResp());
  const auto indexRefused = WithListedError<DM2ContentIndexing::JXIndexOperationResp>(12, "twelve");

  DM2ContentIndexing::DeleteCollectionRequest deletion;
  const std::string deletionXml = Xml(deletion);

  App::GenericAsyncResp asyncRefused;
  asyncRefused.setStatus(2);
  asyncRefused.setErrorCode(9);
  asyncRefused.setErrorMessage("gone");

  DM2ContentIndexing::JXImportIndexReq import;
  const std::string importXml = Xml(import);
  const std::string importOkXml = Xml(DM2ContentIndexing::JXImportIndexResp());
  DM2ContentIndexing::JXImportIndexResp importRefused;
  importRefused.error().setErrorCode(0);
  importRefused.error().setErrorString("zero");

  DM2ContentIndexing::CloudCollectionBulkReq bulk;
  // One named collection, so the batch body is not empty.
  bulk.mutableCollections().appendNew().setCollectionName("c1");
  const std::string bulkXml = Xml(bulk);
  DM2ContentIndexing::CloudCollectionBulkResp bulkOk;
  // One result with a data source id, which the checked form passes.
  bulkOk.mutableCollectionResults().appendNew().setDataSourceId(17);
  DM2ContentIndexing::CloudCollectionBulkResp bulkRefused;
  bulkRefused.error().setErrorCode(77);
  bulkRefused.error().setErrorString("denied");
  DM2ContentIndexing::CloudCollectionBulkResp noDataSource;
  // A result with a name but no data source id, which the checked form refuses.
  noDataSource.mutableCollectionResults().appendNew().setCollectionName("c1");

  // The wait's GET URL, in which the token "t/1" is escaped to t%2F1.
  const std::string tokenUrl = base + "/indexing/OperationStatus?token=t%2F1";
  // The request line most operations log: the URL, then the request XML.
  const auto urlLine = [&](const std::string& path, const std::string& xml) {
    return " Url : " + base + path + " Request : " + xml;
  };
  const auto reply = [](const std::string& text) { return "Response from webserver: " + text; };
  const auto refusal = [](const std::string& text) {
    return "Webserver request failed with error[" + text + "]";
  };

  using Send = std::function<CZoError(JxWebSrvrClient&)>;
  // Each Send captures the shared requests by reference, and all of them live until the case ends;
  // replies are local to each call.
  const Send sendSearch = [&](JxWebSrvrClient& c) {
    DM2ContentIndexing::JXSearchResp out;
    return c.SendJxSearchReq(search, out);
  };
  const Send convert = [&](JxWebSrvrClient& c) {
    DM2ContentIndexing::JXSearchReq out;
    return c.ConvertBrowseRequest(browse, out);
  };
  const Send add = [&](JxWebSrvrClient& c) { return c.SubmitAddItemsReq(job); };
  const Send remove = [&](JxWebSrvrClient& c) { return c.SubmitDeleteItemsReq(job); };
  const Send collect = [&](JxWebSrvrClient& c) {
    App::JXCentralIndexItemResp out;
    return c.SubmitProcessCollectReq(job, out);
  };
  const Send poll = [&](JxWebSrvrClient& c) {
    App::ProcessingStatus status = 0;
    return c.PollCollectStatus(job, status, nullptr);
  };
  const Send dropResponse = [&](JxWebSrvrClient& c) { return c.SubmitDeleteCollectResponse(job); };
  const Send rules = [&](JxWebSrvrClient& c) { return c.SubmitProcessRetentionRules(job); };
  const Send anyPath = [&](JxWebSrvrClient& c) {
    App::GenericResp out;
    return c.SubmitWebServerRequest("Office365/PopulateIdxStats", job, out);
  };
  const Send erase = [&](JxWebSrvrClient& c) { return c.SubmitEraseReq(search); };
  const Send drop = [&](JxWebSrvrClient& c) {
    return c.SubmitDropDeletedSubclientItemsRequest(job);
  };
  const Send indexOp = [&](JxWebSrvrClient& c) {
    DM2ContentIndexing::JXIndexOperationResp out;
    return c.SubmitIndexOperationRequest(job, "indexOp", out);
  };
  const Send deleteCollection = [&](JxWebSrvrClient& c) {
    return c.DeleteCollectionReq(-3, deletion);
  };
  const Send preview = [&](JxWebSrvrClient& c) {
    App::GenericAsyncResp out;
    return c.ProcessCIPreviewRetention(job, out);
  };
  const Send wait = [&](JxWebSrvrClient& c) {
    App::GenericAsyncResp out;
    return c.WaitForIndexOperationComplete("t/1", out, nullptr);
  };
  const Send importIndex = [&](JxWebSrvrClient& c) {
    DM2ContentIndexing::JXImportIndexResp out;
    return c.SubmitImportRequest(import, out);
  };
  const Send batch = [&](JxWebSrvrClient& c) {
    DM2ContentIndexing::CloudCollectionBulkResp out;
    return c.SubmitDynamicCollectionReq(42, bulk, out);
  };
  // The same batch without a caller's reply; this form checks every collection result for a data
  // source id.
  const Send batchChecked = [&](JxWebSrvrClient& c) {
    return c.SubmitDynamicCollectionReq(42, bulk);
  };
  const std::string batchPath = "/indexing/uns/collection/batch";
  const std::string previewPath = "/ContentIndexing/ProcessPreviewRetention";

  // clang-format off
  const Walk walks[] = {
      {"search", "SendJxSearchReq", sendSearch, {"/doWebSearch", "POST", ""}, Xml(searchOk),
       {{7, "Request : " + searchXml}, {7, "Response : " + Xml(searchOk)}},
       {1015, "Failed to submit HTTP request to URL [" + base + "/doWebSearch]. Error code [-500]"},
       Xml(searchRefused), {22, "Received error [busy] error code [5]"}, false},
      {"browse conversion", "ConvertBrowseRequest", convert, {"/ConvertBrowseRequest", "POST", ""}, Xml(converted),
       {{7, "Request : " + browseXml}},
       {1001, sendError("/ConvertBrowseRequest")},
       garbage, {1001, "Error: Failed to unserialize jxSearchReq. ret [3]"}, false},
      {"added items", "SubmitAddItemsReq", add, {"/InsertNewItems", "POST", ""}, "",
       {{7, "Request : " + jobXml}},
       {1001, sendError("/InsertNewItems")},
       GenericReplyXml(5, "quota"), {1001, refusal("quota")}, true},
      {"deleted items", "SubmitDeleteItemsReq", remove, {"/DeleteItems", "POST", ""}, "",
       {{7, "Request : " + jobXml}},
       {1001, sendError("/DeleteItems")},
       GenericReplyXml(-2, "bad"), {1001, refusal("bad")}, true},
      {"collect", "SubmitProcessCollectReq", collect, {"/ProcessCollect", "POST", ""}, CollectStatusXml(1),
       {{7, urlLine("/ProcessCollect", jobXml)}},
       {1001, sendError("/ProcessCollect")},
       garbage, {1001, unreadable("/ProcessCollect")}, true},
      {"collect poll", "PollCollectStatus", poll, {"/PollCollectStatus", "POST", ""}, CollectStatusXml(4),
       {{7, urlLine("/PollCollectStatus", jobXml)},
        {7, "Received processing status : 4 for transaction Id walk"}},
       {1001, sendError("/PollCollectStatus")},
       garbage, {1001, unreadable("/PollCollectStatus")}, true},
      {"collect response deletion", "SubmitDeleteCollectResponse", dropResponse, {"/DeleteCollectResponse", "POST", ""}, "",
       {{7, urlLine("/DeleteCollectResponse", jobXml)}},
       {1001, sendError("/DeleteCollectResponse")},
       GenericReplyXml(3, "kept"), {1001, refusal("kept")}, true},
      {"retention rules", "SubmitProcessRetentionRules", rules, {"/ProcessRetentionRules", "POST", ""}, genericXml,
       {{0, urlLine("/ProcessRetentionRules", jobXml)}, {0, reply(genericXml)}},
       {1001, sendError("/ProcessRetentionRules")},
       GenericReplyXml(7, "no rules"), {7, refusal("no rules")}, true},
      {"generic request, the caller's reply", "SubmitWebServerRequest", anyPath,
       {"/Office365/PopulateIdxStats", "POST", ""}, genericXml,
       {{0, urlLine("/Office365/PopulateIdxStats", jobXml)}, {0, reply(genericXml)}},
       {1001, sendError("/Office365/PopulateIdxStats")},
       garbage, {0, ""}, false},
      {"erase", "SubmitEraseReq", erase, {"/EraseByQuery", "POST", ""}, genericXml,
       {{0, urlLine("/EraseByQuery", searchXml)}, {0, reply(genericXml)}},
       {1001, sendError("/EraseByQuery")},
       GenericReplyXml(-5, "neg"), {1001, refusal("neg")}, true},
      {"item drop", "SubmitDropDeletedSubclientItemsRequest", drop, {"/DropSubclientItems", "POST", ""}, genericXml,
       {{0, urlLine("/DropSubclientItems", jobXml)}, {0, reply(genericXml)}},
       {1001, sendError("/DropSubclientItems")},
       GenericReplyXml(4, "four"), {1001, refusal("four")}, true},
      {"index operation", "SubmitIndexOperationRequest", indexOp, {"/indexOp", "POST", ""}, indexOkXml,
       {{0, urlLine("/indexOp", jobXml)}, {0, reply(indexOkXml)}},
       {1001, sendError("/indexOp")},
       Xml(indexRefused), {1001, "Webserver request failed with error[twelve], errorCode[12]"},
       true},
      {"collection deletion", "DeleteCollectionReq", deleteCollection, {"/indexing/uns/deletecollection", "POST", "-3"},
       genericXml,
       {{0, urlLine("/indexing/uns/deletecollection", deletionXml)}, {0, reply(genericXml)}},
       {1001, sendError("/indexing/uns/deletecollection")},
       GenericReplyXml(6, "pos"), {1001, refusal("pos")}, true},
      {"preview retention", "ProcessCIPreviewRetention", preview, {previewPath, "POST", ""}, AsyncXml(3),
       {{2, urlLine(previewPath, jobXml)}, {2, reply(AsyncXml(3))}},
       {1001, sendError(previewPath)},
       Xml(asyncRefused), {1001, refusal("gone")}, true},
      {"operation status", "WaitForIndexOperationComplete", wait, {"/indexing/OperationStatus", "GET", ""}, AsyncXml(5),
       {{2, " Url : " + tokenUrl + " Request : t/1"}, {3, reply(AsyncXml(5))}},
       {1001, "submitHttpGetReq error -500 url " + tokenUrl},
       Xml(asyncRefused), {1001, refusal("gone")}, true},
      {"import", "SubmitImportRequest", importIndex, {"/indexing/uns/import", "POST", ""}, importOkXml,
       {{0, urlLine("/indexing/uns/import", importXml)}, {0, reply(importOkXml)}},
       {1001, sendError("/indexing/uns/import")},
       Xml(importRefused), {1001, "Webserver request failed with error[zero], errorCode[0]"},
       true},
      {"collection batch, the caller's reply", "SubmitDynamicCollectionReq", batch, {batchPath, "POST", "42"}, Xml(bulkOk),
       {{0, urlLine(batchPath, bulkXml)}, {0, reply(Xml(bulkOk))}},
       {1017, sendError(batchPath)},
       Xml(bulkRefused), {1001, refusal("denied")}, true},
      {"collection batch, every result checked", "SubmitDynamicCollectionReq", batchChecked, {batchPath, "POST", "42"},
       Xml(bulkOk),
       {{0, urlLine(batchPath, bulkXml)}, {0, reply(Xml(bulkOk))}},
       {1017, sendError(batchPath)},
       Xml(noDataSource), {1001, refusal(Xml(noDataSource)) + ". DataSourceId not present."},
       true},
  };
  // clang-format on
  JxWebSrvrClient noUrl("", 50);
  // Each row runs four checks: no URL, a reply it takes, a 500, and a reply it refuses.
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    m_server->ClearRequests();
    // A client with an empty base URL fails inside the operation itself with 1001 and sends
    // nothing.
    CZoError unsent = w.send(noUrl);
    EXPECT_TRUE(madeIn(unsent, w.function)) << unsent.AsString();
    EXPECT_EQ(FXErrorUtil::GetErrNo(unsent), 1001);
    EXPECT_EQ(FXErrorUtil::GetMessage(unsent).rfind("No web server URL is known; request [", 0),
              0u);
    EXPECT_TRUE(m_server->Requests().empty());
    const std::string path = "/svc" + w.where.path;
    m_server->Answer(path, w.okReply);
    // Level 7 lets through every line the table lists (levels 0, 2, 3 and 7). The log is cleared
    // after the level is raised, and the level is restored before checking.
    EvDebug::setDebugLevel(7);
    m_log->Clear();
    EXPECT_OK(w.send(*m_client));
    const auto records = m_log->Records();
    EvDebug::setDebugLevel(1);
    // The line count must match exactly, so no extra line is allowed at level 7.
    ASSERT_EQ(records.size(), w.lines.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, w.lines[i].level) << records[i].message;
      EXPECT_EQ(records[i].message, w.lines[i].text);
      EXPECT_TRUE(names(records[i].function.c_str(), w.function)) << records[i].function;
    }
    const auto requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, w.where.method);
    EXPECT_EQ(requests[0].path, path);
    // Rows without a UserId expect "", which asserts that no such header was sent.
    EXPECT_EQ(requests[0].Header("UserId"), w.where.userId);

    // A 500 checks each operation's send-failure code: 1015 for search, 1017 for the batches, and
    // 1001 for the rest.
    m_server->Answer(path, "", 500);
    CZoError failed = w.send(*m_client);
    EXPECT_EQ(FXErrorUtil::GetErrNo(failed), w.sendFailure.code);
    EXPECT_EQ(FXErrorUtil::GetMessage(failed), w.sendFailure.text);
    EXPECT_TRUE(madeIn(failed, w.function)) << failed.AsString();

    // Refused replies come with status 200.
    m_server->Answer(path, w.refusedReply);
    EvDebug::setDebugLevel(7);
    m_log->Clear();
    CZoError refused = w.send(*m_client);
    const auto refusalLines = m_log->Records();
    EvDebug::setDebugLevel(1);
    EXPECT_EQ(FXErrorUtil::GetErrNo(refused), w.refusal.code);
    EXPECT_EQ(FXErrorUtil::GetMessage(refused), w.refusal.text);
    // The generic request with the caller's reply passes garbage, so the origin is checked only
    // for a real error.
    if (refused.IsError()) {
      EXPECT_TRUE(madeIn(refused, w.function)) << refused.AsString();
    }
    size_t logged = 0;
    for (const EvLogRecord& r : refusalLines) {
      EXPECT_TRUE(names(r.function.c_str(), w.function)) << r.function << ": " << r.message;
      // Counts the lines at level -1 whose text equals the refusal message; rows with
      // refusalLogged want exactly one, and the others want none.
      logged += r.level == -1 && r.message == w.refusal.text ? 1 : 0;
    }
    EXPECT_EQ(logged, w.refusalLogged ? 1u : 0u);
  }
}

}  // namespace
