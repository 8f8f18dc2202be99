/*
 * Implements the model's service and its clients over one AutomationState held by shared pointer.
 * The setters replace descriptions in that state, and clients look them up under its mutex when
 * asked, so a new description reaches clients that already exist. Elements are built from a
 * description and are read without going back to the state, which is why the parent lookup works
 * from the element alone.
 */
#include "platform/uia/model/model.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tevra::platform::uia {

// What the tests described; clients share it, so a client may outlive the model.
struct model::AutomationState {
  // Guards all the fields below. It is not recursive, so code holding it must not call another
  // method that locks the same state.
  mutable std::mutex mutex;
  std::optional<ElementDescription> focused;
  std::map<std::uint64_t, ElementDescription> windows;
  bool creation_fails = false;
  std::optional<std::string> condition_error;
  int created = 0;
};

namespace {

constexpr std::string_view kModelImplementation = "modèle en mémoire";

class ModelClient final : public Automation {
 public:
  explicit ModelClient(std::shared_ptr<model::AutomationState> state) : state_(std::move(state)) {}
  std::expected<ElementRef, std::string> focused_element() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->focused) return std::unexpected<std::string>("no focused element");
    // Passed by value, so the element keeps its own description when the focus changes. The copy
    // still points to the same fate, so a test that sets gone or hung also reaches elements
    // already handed out.
    return make_model_element(*state_->focused);
  }
  std::expected<ElementRef, std::string> element_from_window(std::uint64_t window) override {
    std::lock_guard lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return std::unexpected<std::string>("no element for this window");
    return make_model_element(it->second);
  }
  std::expected<ElementRef, std::string> control_view_parent(const Element& element) override {
    const auto described = model::spec_of(element);
    if (!described) return std::unexpected<std::string>("not an element of this client");
    // Tested before the parent, so a root that is gone or hung fails instead of returning the null
    // element that means the top was reached. Both flags are atomic and the description belongs to
    // the element, so the state's mutex is not needed here.
    if (described->fate && (described->fate->gone || described->fate->hung))
      return std::unexpected<std::string>("UIA element not available");
    if (!described->parent) return ElementRef();
    // The parent is passed on as the shared pointer itself, so repeated calls can climb the chain
    // until a description has no parent.
    return model::make_element(described->parent);
  }
  std::expected<ConditionRef, std::string> create_property_condition(int property_id, std::int32_t value) override {
    std::lock_guard lock(state_->mutex);
    // Looked up at each attempt, so setting or clearing the error also affects clients made
    // earlier.
    if (state_->condition_error) return std::unexpected(*state_->condition_error);
    return std::make_unique<model::PropertyCondition>(property_id, value);
  }

 private:
  std::shared_ptr<model::AutomationState> state_;
};

}  // namespace

AutomationModel::AutomationModel() : state_(std::make_shared<model::AutomationState>()) {}
AutomationModel::~AutomationModel() = default;

std::expected<std::unique_ptr<Automation>, std::string> AutomationModel::create() {
  std::lock_guard lock(state_->mutex);
  if (state_->creation_fails) return std::unexpected<std::string>("UI Automation unavailable");
  // Only successful calls count, and implementation() adds nothing: a failed create() followed by
  // a good one gives 1.
  ++state_->created;
  return std::make_unique<ModelClient>(state_);
}

std::expected<std::string, std::string> AutomationModel::implementation() {
  std::lock_guard lock(state_->mutex);
  if (state_->creation_fails) return std::unexpected<std::string>("UI Automation unavailable");
  return std::string(kModelImplementation);
}

void AutomationModel::set_focused(std::optional<ElementDescription> element) {
  std::lock_guard lock(state_->mutex);
  state_->focused = std::move(element);
}

void AutomationModel::set_window_tree(std::uint64_t window, ElementDescription root) {
  std::lock_guard lock(state_->mutex);
  state_->windows[window] = std::move(root);
}

void AutomationModel::set_creation_fails(bool fails) {
  std::lock_guard lock(state_->mutex);
  // Stops new clients only; those already made go on answering, since their methods do not look at
  // this flag.
  state_->creation_fails = fails;
}

void AutomationModel::set_condition_error(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->condition_error = std::move(error);
}

int AutomationModel::clients_created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

}  // namespace tevra::platform::uia
