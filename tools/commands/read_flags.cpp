// The options by which a reading command treats damage and unlisted
// subcases, the same on every command that has them.
#include <CLI/CLI.hpp>

#include "commands/commands.h"

namespace kts_tool {

void addReadFlags(CLI::App* command, ReadFlags& flags, bool unlistedFlag) {
  command->add_flag("--strict", flags.strict,
                    "Refuse a damaged file (status 1) instead of skipping what is damaged");
  if (unlistedFlag) {
    command->add_flag("--unlisted", flags.unlisted,
                      "Also take the subcases written after the listed ones");
  }
}

}  // namespace kts_tool
