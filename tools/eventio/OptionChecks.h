// Checks of command-line option values shared by the tools.
#ifndef VU_TOOLS_OPTIONCHECKS_H
#define VU_TOOLS_OPTIONCHECKS_H

#include <CLI/CLI.hpp>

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

}  // namespace vutools

#endif
