/*
 * Checks SplitCommandLine against texts paired with their C runtime arguments. Blank input gives
 * no argument, shell characters stay literal, a backslash run before a quote is halved, a doubled
 * quote inside quotes gives one quote, and an unclosed quote runs to the end.
 */
#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace {

using qv::launcher::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsAsTheCRuntime) {
  const std::pair<const char*, Args> cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"-u alice -c \"room 5\"", {"-u", "alice", "-c", "room 5"}},
      {"; touch x", {";", "touch", "x"}},
      {"$(id)", {"$(id)"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"a\\b\\\\c", {"a\\b\\\\c"}},
      {"\"\"", {""}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"open", {"open"}},
      {"tab\tsep", {"tab", "sep"}},
      {"trailing\\", {"trailing\\"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expected, SplitCommandLine(text)) << text;
}

}  // namespace
