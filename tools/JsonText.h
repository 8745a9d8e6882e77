// JSON as every qvf command prints it (ls, audit, info, check --json):
// indented by two, names that are no valid UTF-8 with U+FFFD in their place,
// a final newline.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

inline std::string QxJsonText(const nlohmann::json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
