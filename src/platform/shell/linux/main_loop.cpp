// Linux has no event loop of the kind the program serves: the application's is the in-process one.
#include "platform/shell/model/main_loop.hpp"

namespace tevra::platform::shell {

std::unique_ptr<MainLoop> make_main_loop(AppCore& core, desktop::Desktop&) { return make_model_loop(core); }

}  // namespace tevra::platform::shell
