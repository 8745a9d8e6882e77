// The manual page qvf(1) in roff, written from the same command table that
// `qvf --help` and `qvf COMMAND --help` print: every command, its arguments,
// options and notes, and the exit statuses. The build runs `qvf --man` to
// make qvf.1, so the manual never tells another story than the tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

// One exit status of the manual's table: code and meaning.
using QxExitRow = std::pair<int, std::string>;

std::string QxManPage(const CLI::App& app, const std::vector<QxExitRow>& exitRows);

// Text as roff: backslashes and minus signs escaped, a leading '.' or '\''
// kept as text.
std::string QxRoffText(const std::string& text);
