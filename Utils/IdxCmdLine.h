// Command lines of the index processes: what the library puts into launch
// requests, and the parsers the index server, the log manager and the
// index-analytics process run over their own arguments.
//
// Options (one whole argument each, compared without regard to ASCII case;
// a value is the argument that follows):
//   "-dbEngineType" <n>  index server: the engine type (decimal, atoi rules)
//   "-cn" <text>         index server: a client name
//   "-rp" <text>         index-analytics process: a path
//   "-test"              all three: test mode
// Every argument is compared, the program name included, and a value is
// compared too: "-cn -test" takes "-test" as the name and sets test mode.
// An option that needs a value and stands last is ignored.
//
// Thread contract: stateless free functions, safe for concurrent access.
// Ownership: the argument vector is borrowed for the call.
#pragma once

#include <string>

#include "platform/base/IdxDbEngineType.h"

namespace I2 {
namespace Utils {

// "-dbEngineType <n>", then "\t-test" (a TAB, not a blank) in test mode:
// engine type 2 in test mode gives "-dbEngineType 2\t-test".
std::string FormIdxSrvrCommandLineArgs(App::IdxDbEngineType engineType, bool test);
std::string FormIdxSrvrCommandLineArgs(App::IdxDbEngineType engineType);

// "-test" in test mode, else "".
std::string FormJXODSCommandLineArgs(bool test);

// Reads "-dbEngineType", "-cn" and "-test". `test` starts false, the engine
// type is written once at the end (0 when absent), `clientName` only when
// "-cn" matched. A later occurrence overrides an earlier one. Null entries
// of the vector are passed over.
void ParseIdxSrvrCommandLineArgs(int argc, const char* const* argv,
                                 App::IdxDbEngineType& engineType, std::string& clientName,
                                 bool& test);

// Reads "-test"; `test` is false when it is absent.
void ParseLogMgrCommandLineArgs(int argc, const char* const* argv, bool& test);

// Reads "-rp" and "-test"; `path` is written only when "-rp" matched.
void ParseIdxAnalyticsCommandLineArgs(int argc, const char* const* argv, std::string& path,
                                      bool& test);

}  // namespace Utils
}  // namespace I2
