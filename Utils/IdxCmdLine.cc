/*
 * Builds the argument strings the index processes are launched with and parses them back. Each
 * parser makes one Scan call with its own Wanted flags and output pointers. Scan walks every
 * argument, matches whole arguments case-blind through IsOption, and reads the following argument
 * as a value. "-test" is matched whatever the flags say.
 */
#include "Utils/IdxCmdLine.h"

#include <cstdlib>

namespace I2 {
namespace Utils {

namespace {

const char* const kEngineTypeOption = "-dbEngineType";
const char* const kClientNameOption = "-cn";
const char* const kPathOption = "-rp";
const char* const kTestOption = "-test";

// Only A to Z are shifted, so the locale never affects matching.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-argument comparison without regard to ASCII case.
bool IsOption(const char* arg, const char* option) {
  for (; *arg != '\0' && *option != '\0'; ++arg, ++option) {
    if (AsciiLower(*arg) != AsciiLower(*option)) return false;
  }
  // Both texts must end together: "-cnx" against "-cn" stops with 'x' left and fails.
  return *arg == '\0' && *option == '\0';
}

// Which options a parser knows.
struct Wanted {
  bool engineType;
  bool clientName;
  bool path;
};

struct Parsed {
  int engineType = 0;
  bool test = false;
};

// One pass over every argument. A value is not skipped: it is compared with
// the options in its turn.
Parsed Scan(int argc, const char* const* argv, const Wanted& wanted, std::string* clientName,
            std::string* path) {
  Parsed parsed;
  if (argv == nullptr) return parsed;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    // The last argument has no value, so an option that needs one is ignored there.
    const char* value = i < argc - 1 ? argv[i + 1] : nullptr;
    // The flags also make null outputs safe: a pointer is dereferenced only when its flag is true.
    // An unwanted option is tested against the later options in turn and then ignored.
    if (wanted.engineType && IsOption(arg, kEngineTypeOption)) {
      // atoi rules: "abc" gives 0, and "7x" gives 7.
      if (value != nullptr) parsed.engineType = std::atoi(value);
    } else if (wanted.clientName && IsOption(arg, kClientNameOption)) {
      if (value != nullptr) *clientName = value;
    } else if (wanted.path && IsOption(arg, kPathOption)) {
      if (value != nullptr) *path = value;
    } else if (IsOption(arg, kTestOption)) {
      parsed.test = true;
    }
  }
  return parsed;
}

}  // namespace

std::string FormIdxSrvrCommandLineArgs(App::IdxDbEngineType engineType, bool test) {
  std::string args = "-dbEngineType ";
  args += std::to_string(static_cast<int>(engineType));
  if (test) args += "\t-test";
  return args;
}

std::string FormIdxSrvrCommandLineArgs(App::IdxDbEngineType engineType) {
  return FormIdxSrvrCommandLineArgs(engineType, false);
}

// kTestOption becomes a std::string here, so both branches have one type.
std::string FormJXODSCommandLineArgs(bool test) { return test ? kTestOption : std::string(); }

void ParseIdxSrvrCommandLineArgs(int argc, const char* const* argv,
                                 App::IdxDbEngineType& engineType, std::string& clientName,
                                 bool& test) {
  test = false;
  const Parsed parsed = Scan(argc, argv, Wanted{true, true, false}, &clientName, /*path=*/nullptr);
  test = parsed.test;
  engineType = static_cast<App::IdxDbEngineType>(parsed.engineType);
}

void ParseLogMgrCommandLineArgs(int argc, const char* const* argv, bool& test) {
  test = false;
  // With every flag false, only "-test" can match, and the null outputs are never touched.
  test = Scan(argc, argv, Wanted{false, false, false}, nullptr, nullptr).test;
}

void ParseIdxAnalyticsCommandLineArgs(int argc, const char* const* argv, std::string& path,
                                      bool& test) {
  test = false;
  test = Scan(argc, argv, Wanted{false, false, true}, /*clientName=*/nullptr, &path).test;
}

}  // namespace Utils
}  // namespace I2
