// The window's program started as a script starts it: nothing may wait for a person.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/run.h"

namespace k58 {
namespace {

using namespace std::chrono_literals;
using testing::Run;
using testing::RunResult;

RunResult Confk58(const std::vector<std::string>& args) { return Run(CONFK58_PATH, args, 30s); }

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("confk58_test_" + std::to_string(::getpid()) + "_" + name);
}

// An error box would wait for OK forever; in a screenshot run the error goes to stderr and the
// picture is still written.
TEST(Confk58Screenshot, FileThatFailsToOpenStillGivesThePictureAndAnErrorCode) {
  const auto picture = TempPath("missing.png");
  const auto missing = TempPath("missing.trq");
  const RunResult r = Confk58({"--simulate", "--screenshot", picture.string(), missing.string()});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Cannot open file \"" + missing.string() + "\". No such file"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::exists(picture));
  EXPECT_GT(std::filesystem::file_size(picture), 1000u);
  std::filesystem::remove(picture);
}

TEST(Confk58Screenshot, GoodFileExitsZero) {
  const auto picture = TempPath("good.png");
  const RunResult r = Confk58({"--simulate", "--screenshot", picture.string(),
                               std::string(K58_EXAMPLES_DIR) + "/station.trq"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(picture));
  std::filesystem::remove(picture);
}

TEST(Confk58, BadArgumentsAreRefusedBeforeAnyWindow) {
  const std::string example = std::string(K58_EXAMPLES_DIR) + "/station.trq";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--simulate", example, example}, "too many arguments"},
      {{"--port", "", example}, "--port needs a serial port path"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = Confk58(args);
    ASSERT_FALSE(r.timed_out) << message;
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// --help and --version need no window system at all: with no platform plugin that can start,
// they still print and succeed.
TEST(Confk58, HelpAndVersionNeedNoWindowSystem) {
  const char* const saved = std::getenv("QT_QPA_PLATFORM");
  const std::string before = saved ? saved : "";
  ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
  const std::pair<std::string, std::string> cases[] = {{"--help", "--simulate"},
                                                       {"-h", "Settings file to open"},
                                                       {"--version", "confK58 " K58_VERSION},
                                                       {"-v", K58_VERSION}};
  for (const auto& [option, printed] : cases) {
    const RunResult r = Confk58({option});
    ASSERT_FALSE(r.timed_out) << option;
    EXPECT_EQ(r.exit_code, 0) << option << ": " << r.err;
    EXPECT_NE(r.out.find(printed), std::string::npos) << option << ": " << r.out;
  }
  if (saved) {
    ::setenv("QT_QPA_PLATFORM", before.c_str(), 1);
  } else {
    ::unsetenv("QT_QPA_PLATFORM");
  }
}

}  // namespace
}  // namespace k58
