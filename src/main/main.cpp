#include <exception>

#include "core/panic.hpp"
#include "main/app_main.hpp"

int main() {
  try {
    return tevra::app_main();
  } catch (const tevra::core::PanicUnwind&) {
    // The hooks already reported it; a panic on the main thread ends the process.
    return 101;
  } catch (...) {
    tevra::core::report_escaped_exception(std::current_exception());
    return 101;
  }
}
