// Command-line pieces shared by the tools: checks of option values, the
// form of repeatable options and the version text.
#ifndef VU_TOOLS_OPTIONCHECKS_H
#define VU_TOOLS_OPTIONCHECKS_H

#include "kVu.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <string>

namespace vutools {

// Unsigned options: the parser would wrap a negative value around.
inline CLI::Validator NotNegative() {
  return CLI::Validator(
      [](std::string& text) {
        const std::size_t first = text.find_first_not_of(" \t");
        return first != std::string::npos && text[first] == '-' ? std::string("expected 0 or more, not ") + text
                                                                 : std::string();
      },
      "", "not negative");
}

// Counts: decimal digits only, 0 to 2^64 - 1.  The parser alone would take
// a hexadecimal value or a sign, and would take a value beyond 2^64 - 1 as
// the largest one.
inline CLI::Validator WholeNumber() {
  return CLI::Validator(
      [](std::string& text) {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [last, code] = std::from_chars(text.data(), end, value);
        return !text.empty() && code == std::errc() && last == end
                   ? std::string()
                   : "expected a whole number 0.." + std::to_string(UINT64_MAX) + ", not \"" + text + "\"";
      },
      "", "whole number");
}

// A repeatable option takes exactly one value per occurrence
// (`--opt 5 --opt 7`, `--opt=5`), so that it never swallows the file names
// that follow it.
inline CLI::Option* Repeatable(CLI::Option* option) { return option->allow_extra_args(false); }

// "TOOL (vu VERSION), library version N" for --version.
inline std::string VersionText(const std::string& tool) {
  return tool + " (vu " VU_PROJECT_VERSION "), library version " + VuVersion();
}

}  // namespace vutools

#endif
