// Fuzzes CZoPath::CheckComponent and CheckPath: a component is accepted
// exactly when it is one plain name seen whole (not empty, ".", "..", no "/"
// and no NUL anywhere), every form of the check agrees, and an accepted one
// joins below its directory and nowhere else.
#include <cstdlib>
#include <string>

#include "platform/base/CZoString.h"
#include "platform/file/CZoPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string::npos && name.find('\0') == std::string::npos;

  const CZoError error = CZoPath::CheckComponent(name);
  if (error.IsError() == plain) std::abort();
  if (CZoPath::IsPlainComponent(name) != plain) std::abort();
  if (CZoPath::CheckComponent(CZoString(name)).IsError() == plain) std::abort();
  if (CZoPath::CheckPath(name).IsError() != (name.find('\0') != std::string::npos)) std::abort();

  CZoString joined("unchanged");
  const CZoError appended = CZoPath::AppendComponent("/base", name, joined);
  if (appended.IsError() == plain) std::abort();
  if (!plain) {
    if (joined.str() != "unchanged") std::abort();
    return 0;
  }
  // One level below "/base": the whole name, nothing cut, nothing above.
  if (joined.str() != "/base/" + name) std::abort();
  if (std::string(joined.c_str()) != joined.str()) std::abort();
  return 0;
}
