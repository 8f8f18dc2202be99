/*
 * Models an element tree as nodes in one shared FakeUiaTree, with parents and focus given as node
 * indexes. An element is only an index plus a share of the tree, so each property read takes the
 * tree's mutex and sees the node as it is now, not as it was when the element was handed out. The
 * factory, its clients and their elements all share ownership of the tree.
 */
#include "platform/uia/automation.hpp"

namespace tevra::platform::uia {
namespace {

std::unexpected<std::string> failure(const char* what) { return std::unexpected<std::string>(what); }

class FakeNodeElement final : public Element {
 public:
  FakeNodeElement(std::shared_ptr<FakeUiaTree> tree, std::size_t index) : tree_(std::move(tree)), index_(index) {}
  std::size_t index() const { return index_; }

  std::expected<Variant, std::string> current_property_value(int property_id) const override {
    std::lock_guard lock(tree_->mutex);
    // Nodes can be removed after an element was handed out, so the index is checked on each read.
    // With 3 nodes left, an element of index 3 reads as gone.
    if (index_ >= tree_->nodes.size()) return failure("UIA element gone");
    const auto& props = tree_->nodes[index_].properties;
    auto found = props.find(property_id);
    if (found == props.end()) return failure("UIA read failed");
    return found->second;
  }
  std::expected<std::string, std::string> current_name() const override {
    // Called without holding the mutex, since current_property_value locks it itself.
    auto value = current_property_value(property::kName);
    if (!value) return std::unexpected(value.error());
    // A name stored as something other than a string counts as a failed read.
    if (const auto* text = std::get_if<std::string>(&value->value)) return *text;
    return failure("UIA read failed");
  }
  std::expected<std::string, std::string> current_automation_id() const override { return failure("UIA read failed"); }
  std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int) const override {
    return std::unique_ptr<ValuePattern>();
  }
  std::expected<Rect, std::string> current_bounding_rectangle() const override {
    std::lock_guard lock(tree_->mutex);
    if (index_ >= tree_->nodes.size() || !tree_->nodes[index_].rect) return failure("UIA read failed");
    return *tree_->nodes[index_].rect;
  }

 private:
  std::shared_ptr<FakeUiaTree> tree_;
  std::size_t index_;
};

class FakeTreeAutomation final : public Automation {
 public:
  explicit FakeTreeAutomation(std::shared_ptr<FakeUiaTree> tree) : tree_(std::move(tree)) {}
  std::expected<ElementRef, std::string> focused_element() override {
    std::lock_guard lock(tree_->mutex);
    // A focus index past the last node is treated like no focus at all.
    if (!tree_->focused || *tree_->focused >= tree_->nodes.size()) return failure("no focused element");
    return std::make_unique<FakeNodeElement>(tree_, *tree_->focused);
  }
  std::expected<ElementRef, std::string> element_from_window(std::uint64_t) override {
    return failure("no window element in this tree");
  }
  std::expected<ElementRef, std::string> control_view_parent(const Element& element) override {
    const auto* node = dynamic_cast<const FakeNodeElement*>(&element);
    // Tested before index() is used: an element of another class has no node in the tree.
    if (!node) return failure("not an element of this client");
    std::lock_guard lock(tree_->mutex);
    if (node->index() >= tree_->nodes.size()) return failure("UIA element gone");
    const auto parent = tree_->nodes[node->index()].parent;
    // A node without a parent is the root, reported as a successful null element. A parent index
    // is not checked here; one past the end shows up when the returned element is read.
    if (!parent) return ElementRef();
    return std::make_unique<FakeNodeElement>(tree_, *parent);
  }

 private:
  std::shared_ptr<FakeUiaTree> tree_;
};

}  // namespace

AutomationFactory fake_automation(std::shared_ptr<FakeUiaTree> tree) {
  return [tree]() -> std::expected<std::unique_ptr<Automation>, std::string> {
    std::lock_guard lock(tree->mutex);
    // Counted before the failure test, so failed attempts are included: one failure and one
    // success give 2.
    ++tree->clients_made;
    if (tree->client_fails) return failure("CoCreateInstance failed");
    return std::make_unique<FakeTreeAutomation>(tree);
  };
}

}  // namespace tevra::platform::uia
