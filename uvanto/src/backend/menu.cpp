// Menu elements: shared nodes that the installed menus keep alive.
#include "uvanto/menu.hpp"

namespace uvanto {

MenuItemKind MenuItem::kind() const { return node_->kind; }
const std::string& MenuItem::id() const { return node_->id; }
const std::string& MenuItem::text() const { return node_->text; }
bool MenuItem::enabled() const { return node_->enabled; }
const std::optional<std::string>& MenuItem::accelerator() const { return node_->accelerator; }

std::vector<MenuItem> MenuItem::items() const {
  std::vector<MenuItem> out;
  for (const auto& child : node_->children) out.emplace_back(child);
  return out;
}

std::optional<Error> MenuItem::append(const MenuItem& item) {
  if (node_->kind != MenuItemKind::Submenu) return Error{"only a submenu holds items"};
  if (item.node_ == node_) return Error{"a submenu cannot hold itself"};
  node_->children.push_back(item.node_);
  return std::nullopt;
}

const std::string& Menu::id() const { return node_->id; }

std::vector<MenuItem> Menu::items() const {
  std::vector<MenuItem> out;
  for (const auto& child : node_->children) out.emplace_back(child);
  return out;
}

std::optional<Error> Menu::append(const MenuItem& item) {
  if (!item.node()) return Error{"an empty menu item"};
  node_->children.push_back(item.node());
  return std::nullopt;
}

}  // namespace uvanto
