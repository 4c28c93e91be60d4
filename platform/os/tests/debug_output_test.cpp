/*
 * Checks that debug output reaches an installed hook and nothing else, and that listening is
 * reported only while a hook is installed.
 */
#include "platform/os/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(DebugOutput, ReachesAnInstalledHookAndListensOnlyWhileOneIs) {
  // With QV_DEBUG_OUTPUT set to 1, output counts as listening even without a hook, so the first
  // expectation could not hold.
  if (const char* v = std::getenv("QV_DEBUG_OUTPUT"); v && std::string(v) == "1") GTEST_SKIP() << "stderr listens";
  EXPECT_FALSE(qv::os::DebugOutputListening());
  qv::os::DebugOutput("nobody");  // goes nowhere
  std::vector<std::string> got;
  auto old = qv::os::SetDebugOutputHook([&](const std::string& t) { got.push_back(t); });
  EXPECT_TRUE(qv::os::DebugOutputListening());
  qv::os::DebugOutput("one");
  qv::os::DebugOutput(nullptr);
  qv::os::SetDebugOutputHook(std::move(old));
  EXPECT_FALSE(qv::os::DebugOutputListening());
  qv::os::DebugOutput("two");
  // Only "one" arrives: the null text adds nothing, and the texts sent before and after the hook
  // are dropped.
  EXPECT_EQ(got, std::vector<std::string>{"one"});
}

}  // namespace
