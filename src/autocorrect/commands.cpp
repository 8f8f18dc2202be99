/*
 * Fetches the application's dictionary cell and runs the candidate search inside it, handing a
 * missing cell back as error text.
 */
#include "autocorrect/commands.hpp"

#include "autocorrect/candidates.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::autocorrect {

Result<std::vector<std::string>> suggest_corrections_command(const platform::shell::AppHandle& app,
                                                             const std::string& word) {
  auto cell = app.try_state<SonnexCell>();
  if (!cell) {
    return std::unexpected(std::string(
        "state not managed for field `state` on command `suggest_corrections`. You must call `.manage()` before "
        "using this command"));
  }
  // The search reads views into the dictionary's text, so it must finish inside this callback; the
  // words it returns are copies.
  return cell->with_state([&](const SonnexState& state) { return suggest_corrections(word, state); });
}

}  // namespace tevra::autocorrect
