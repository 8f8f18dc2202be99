// The model's maker, for the tests and for a system without a desktop of its own.
#include "platform/desktop/model/model.hpp"

namespace tevra::platform::desktop {

std::unique_ptr<DesktopControl> make_desktop_model(ModelSettings settings) {
  return std::make_unique<model::DesktopModel>(std::move(settings));
}

}  // namespace tevra::platform::desktop
