#include "comm/IdxStoredProcs.h"

#include <string>

#include "Utils/DbgLogger.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/net/App_ExecuteSP.h"

namespace I2 {
namespace Utils {

namespace {
// Full XML of requests and answers is for deep debugging only.
constexpr int kXmlLogAboveLevel = 4;
}  // namespace

CZoError ExecuteAppMgrSP(uint64_t tag, CNMessageBase& request, CNMessageBase& reply) {
  DbgLogger logger;
  App_ExecuteSP adapter;
  std::string requestText;
  if (request.serialize(requestText, false) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to serialize xml message.");
  }
  if (EvDebug::getDebugLevel() > kXmlLogAboveLevel) {
    logger.Debug("ExecuteAppMgrSP", "Input of SP [%s]", requestText.c_str());
  }

  // The transport logs why a call failed; the caller only needs to know
  // that it did.
  std::string answerText;
  if (adapter.executeStoredProcedure(tag, requestText, answerText, nullptr) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to execute stored procedure.");
  }
  if (EvDebug::getDebugLevel() > kXmlLogAboveLevel) {
    logger.Debug("ExecuteAppMgrSP", "Result of SP [%s]", answerText.c_str());
  }

  // An empty answer is how a procedure says it has nothing to return.
  if (!answerText.empty() && reply.unserialize(answerText) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to unserialize xml message.");
  }
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
