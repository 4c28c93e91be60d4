// Splitting a command-line text into arguments as the Windows C runtime does: blanks and tabs
// separate arguments outside double quotes; a double quote starts or ends a quoted part (inside
// one, "" is a literal quote); 2n backslashes before a quote give n backslashes and the quote
// keeps its meaning, 2n + 1 give n backslashes and a literal quote; other backslashes are
// literal. An empty or blank text gives no argument.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv::launcher {

std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace qv::launcher
