#include "simulation/commands.hpp"

#include "app/states.hpp"

namespace tevra::simulation {

InsertionContext insertion_context_of(const platform::shell::AppHandle& app) {
  return InsertionContext{app.desktop(),     app::uia_of(app),     app::clock_of(app), app.state<PasteState>(),
                          app::word_of(app), app::threads_of(app)};
}

}  // namespace tevra::simulation
