// IdxServerClient: talks in message records to the index server that serves
// the index of one subclient.
//
// On first use Submit finds the node hosting the subclient's index database
// (the location cache, IdxDbInfoCache), has the index server of engine type 2
// launched or found there and attaches the object's session to it; every
// Submit then sends one record (120 s time-out) and waits for one reply
// (120 s). SendReqToTriggerPlayback asks whether the backup set is indexed per
// subclient, then sends the index server on a given node a browse request
// with operation 27 and reads no answer.
//
// After any failed send or receive the session is reset and the object is
// no longer connected, so the next Submit finds the node and attaches again:
// a reply that comes late is never read as the answer to a later request,
// and a dead session does not fail for ever. On a session that stays
// connected, a second answer to an earlier request is dropped by the session
// (frames carry request numbers), never returned by Submit. The playback
// request goes out on a session of its own, so it never moves the object's
// session to another node.
//
// Thread contract: an object is used by one thread at a time; objects share
// only the location cache, which guards itself.
// Ownership: the object owns its session; replies go to the caller's shared
// pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/log/EvDebug.h"
#include "platform/net/CJxNetwork.h"

class CNMessageBase;

class IdxServerClient {
 public:
  static constexpr int kTimeoutSec = 120;
  static constexpr int64_t kPlaybackOperation = 27;

  explicit IdxServerClient(int subclientId);
  virtual ~IdxServerClient();
  IdxServerClient(const IdxServerClient&) = delete;
  IdxServerClient& operator=(const IdxServerClient&) = delete;

  [[nodiscard]] CZoError GetMA(std::string& backupsetGuid, std::string& nodeName);
  [[nodiscard]] CZoError EstablishSession(std::string database, std::string nodeName);
  [[nodiscard]] CZoError Submit(CNMessageBase& request, std::shared_ptr<CNMessageBase>& reply);
  [[nodiscard]] CZoError SendToMA(CNMessageBase& request, std::shared_ptr<CNMessageBase>& reply);
  [[nodiscard]] CZoError SendReqToTriggerPlayback(uint32_t subclientId, std::string backupsetGuid,
                                                  std::string perSubclientDbGuid,
                                                  std::string nodeName);

  bool IsConnected() const { return connected; }

 private:
  [[nodiscard]] CZoError Attach(CJxNetwork& session, const std::string& database,
                                const std::string& nodeName);

  CJxNetwork network;
  EvDebug log;
  bool connected = false;
  int32_t subclientId;
};
