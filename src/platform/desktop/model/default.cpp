// On this machine the program's desktop is a model, with the system shell's own windows.
#include "platform/desktop/model/model.hpp"

namespace tevra::platform::desktop {
namespace {

model::DesktopModel& program_model() {
  static model::DesktopModel instance{ModelSettings{.shell_windows = true}};
  return instance;
}

}  // namespace

Desktop& default_desktop() { return program_model(); }

std::unique_ptr<DesktopControl> make_desktop_model(ModelSettings settings) {
  return std::make_unique<model::DesktopModel>(std::move(settings));
}

}  // namespace tevra::platform::desktop
