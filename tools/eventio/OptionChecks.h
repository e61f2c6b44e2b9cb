// Command-line pieces shared by the tools: checks of option values, the
// form of repeatable options and the version text.
#ifndef VU_TOOLS_OPTIONCHECKS_H
#define VU_TOOLS_OPTIONCHECKS_H

#include "kVu.h"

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
