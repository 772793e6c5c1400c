#include "Utils/IdxCmdLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace I2::Utils;

TEST(IdxCmdLine, FormedLines) {
  EXPECT_EQ(FormIdxSrvrCommandLineArgs(static_cast<App::IdxDbEngineType>(2), true),
            "-dbEngineType 2\t-test");
  EXPECT_EQ(FormIdxSrvrCommandLineArgs(static_cast<App::IdxDbEngineType>(2), false),
            "-dbEngineType 2");
  EXPECT_EQ(FormIdxSrvrCommandLineArgs(static_cast<App::IdxDbEngineType>(2)), "-dbEngineType 2");
  EXPECT_EQ(FormIdxSrvrCommandLineArgs(static_cast<App::IdxDbEngineType>(-1), false),
            "-dbEngineType -1");
  EXPECT_EQ(FormJXODSCommandLineArgs(true), "-test");
  EXPECT_EQ(FormJXODSCommandLineArgs(false), "");
}

// What the index server parses from each command line. Outputs start as
// engine 7, client "keep", test true, so a value left alone shows.
TEST(IdxCmdLine, IndexServerTable) {
  const struct {
    std::vector<const char*> args;
    int engineType;
    const char* clientName;
    bool test;
  } cases[] = {
      {{"prog"}, 0, "keep", false},
      {{"prog", "-dbEngineType", "2"}, 2, "keep", false},
      {{"prog", "-DBENGINETYPE", "2"}, 2, "keep", false},  // case does not matter
      {{"prog", "-dbEngineType", "x2"}, 0, "keep", false},
      {{"prog", "-dbEngineType", "12abc"}, 12, "keep", false},
      {{"prog", "-dbEngineType"}, 0, "keep", false},  // last: no value
      {{"prog", "-cn"}, 0, "keep", false},
      {{"prog", "-cn", "client1", "-dbEngineType", "1", "-test"}, 1, "client1", true},
      {{"prog", "-cn", "-test"}, 0, "-test", true},  // the value is compared too
      {{"prog", "-Test"}, 0, "keep", true},
      {{"-test"}, 0, "keep", true},                       // the program name is compared as well
      {{"prog", "-cn", "a", "-cn", "b"}, 0, "b", false},  // the later one wins
      {{"prog", "-dbEngineType", "2", "-dbEngineType", "1"}, 1, "keep", false},
      {{"prog", "-testing", "-dbEngine", "2", "cn"}, 0, "keep", false},  // whole arguments
      {{"prog", "-rp", "/x"}, 0, "keep", false},  // not an index-server option
      {{"prog", nullptr, "-test"}, 0, "keep", true},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a ? a : "(null)") + " ";
    SCOPED_TRACE(line);
    auto engine = static_cast<App::IdxDbEngineType>(7);
    std::string client = "keep";
    bool test = true;
    ParseIdxSrvrCommandLineArgs(static_cast<int>(c.args.size()), c.args.data(), engine, client,
                                test);
    EXPECT_EQ(static_cast<int>(engine), c.engineType);
    EXPECT_EQ(client, c.clientName);
    EXPECT_EQ(test, c.test);
  }
}

TEST(IdxCmdLine, LogManagerAndAnalytics) {
  bool test = true;
  std::vector<const char*> args = {"prog", "-cn", "x"};
  ParseLogMgrCommandLineArgs(static_cast<int>(args.size()), args.data(), test);
  EXPECT_FALSE(test);  // reset even when the caller's flag was true
  args = {"prog", "-Test"};
  ParseLogMgrCommandLineArgs(static_cast<int>(args.size()), args.data(), test);
  EXPECT_TRUE(test);
  ParseLogMgrCommandLineArgs(0, nullptr, test);
  EXPECT_FALSE(test);

  std::string path = "keep";
  args = {"prog", "-rp", "/reports", "-TEST"};
  ParseIdxAnalyticsCommandLineArgs(static_cast<int>(args.size()), args.data(), path, test);
  EXPECT_EQ(path, "/reports");
  EXPECT_TRUE(test);
  path = "keep";
  args = {"prog", "-cn", "c", "-rp"};
  ParseIdxAnalyticsCommandLineArgs(static_cast<int>(args.size()), args.data(), path, test);
  EXPECT_EQ(path, "keep");
  EXPECT_FALSE(test);
}

// Launch and parse meet: what the library forms for a launch is split by
// the launcher at blanks and TABs into the arguments the server parses.
TEST(IdxCmdLine, FormedLineParsesBack) {
  const std::string line = FormIdxSrvrCommandLineArgs(static_cast<App::IdxDbEngineType>(2), true);
  std::vector<std::string> words;
  std::string word;
  for (char ch : line + " ") {
    if (ch == ' ' || ch == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  std::vector<const char*> args = {"IndexServer"};
  for (const auto& w : words) args.push_back(w.c_str());
  auto engine = static_cast<App::IdxDbEngineType>(0);
  std::string client;
  bool test = false;
  ParseIdxSrvrCommandLineArgs(static_cast<int>(args.size()), args.data(), engine, client, test);
  EXPECT_EQ(static_cast<int>(engine), 2);
  EXPECT_TRUE(test);
}

}  // namespace
