// A small reader for the flat JSON objects twr52flash writes (one per line):
// strings, numbers, true, false and null as values, no nesting. Enough to show
// that a line controller can parse them; anything else is refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

using TTestJsonValue = std::variant<std::nullptr_t, bool, double, std::string>;
using TTestJsonObject = std::map<std::string, TTestJsonValue>;

// nullopt when Text is not one such object (with nothing after it but spaces).
std::optional<TTestJsonObject> ParseFlatJsonObject(const std::string& Text);
