// Fuzzes the decoding of secured browse requests: the input, as hex text
// (first byte odd) or as the bytes of the binary form turned into hex (first
// byte even), is a request's signed attributes; the caller check and the
// conversion run on it with fuzzed clear options. Nothing may crash, and a
// text that does not decode must refuse both.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/base/Jxc.h"
#include "web/SecuredMsgHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  databrowse::SecuredBrowseRequest request;
  std::string text =
      (data[0] & 1) ? rest : Jxc::bin2hex(rest.data(), static_cast<int>(rest.size()));
  request.setSignedAttributes(text);
  auto& options = request.browseOptions();
  options.setTargetDbId(size > 2 && (data[1] & 1) ? "db1" : "");
  options.setFlag17(size > 2 ? data[1] & 2 : 0);
  options.setFlag26(size > 2 ? data[1] & 4 : 0);
  options.setViewName("v");
  I2::SecuredMessageHandler handler;
  const bool decodes = !handler.decodeSystemAttributes(text).IsError();
  const bool allowed = handler.verifyCallerIntegrity("ma1", &request);
  auto converted = handler.convertSecuredToRegularBrowse(&request);
  if (!decodes && (allowed || converted)) std::abort();
  if (converted) {
    std::string xml;
    if (converted->serialize(xml, false) != 0) std::abort();
  }
  return 0;
}
