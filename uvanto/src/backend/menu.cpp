// Menu elements: shared nodes that the installed menus keep alive, and the one way elements are put
// into one another, which keeps every menu a tree of bounded depth without cycles.
#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "uvanto/menu.hpp"

namespace uvanto {

namespace detail {

namespace {

// Every walk below is bounded by kMaxMenuDepth: the checks in attach keep each chain of elements
// within it, so neither the walk up nor the walk down recurses deeper. An element may sit in many
// menus at once; each walk visits an element once, so shared elements cost nothing extra.
using Memo = std::unordered_map<const MenuNode*, std::size_t>;

// Length of the longest chain of living parents over a node: 0 for a menu, 2 for an item in a
// submenu of that menu. Parents that are gone count for nothing. The memo is good for one attach
// only, as any new link can change the numbers.
std::size_t levels_above(const MenuNode& node, Memo& memo) {
  if (auto known = memo.find(&node); known != memo.end()) return known->second;
  std::size_t most = 0;
  for (const auto& weak : node.parents) {
    if (auto parent = weak.lock()) most = std::max(most, 1 + levels_above(*parent, memo));
  }
  memo[&node] = most;
  return most;
}

// Length of the longest chain of children under a node: 0 for a plain item or an empty submenu, 2
// for a submenu that holds a submenu with an item.
std::size_t levels_below(const MenuNode& node, Memo& memo) {
  if (auto known = memo.find(&node); known != memo.end()) return known->second;
  std::size_t most = 0;
  for (const auto& child : node.children) most = std::max(most, 1 + levels_below(*child, memo));
  memo[&node] = most;
  return most;
}

// Follows the parent links upwards and tells whether the candidate is met. The node itself is not
// compared, so attach checks for an element put into itself separately. The set stops a second
// visit to a parent reached by two ways.
bool is_above(const MenuNode& candidate, const MenuNode& node, std::unordered_set<const MenuNode*>& seen) {
  for (const auto& weak : node.parents) {
    auto parent = weak.lock();
    if (!parent || !seen.insert(parent.get()).second) continue;
    if (parent.get() == &candidate || is_above(candidate, *parent, seen)) return true;
  }
  return false;
}

// The single way to link two elements. All checks come before the first change, so a refusal
// leaves both as they were. The same item may be put into one parent twice; it then has two
// entries in the children and two in the parents.
std::optional<Error> attach(const std::shared_ptr<MenuNode>& parent, const std::shared_ptr<MenuNode>& child,
                            std::optional<std::size_t> position) {
  if (!child) return Error{"an empty menu item"};
  if (!parent->is_menu && parent->kind != MenuItemKind::Submenu) return Error{"only a submenu holds items"};
  if (child->is_menu) return Error{"a menu cannot be an item of another menu"};
  if (child == parent) return Error{"a submenu cannot hold itself"};
  std::unordered_set<const MenuNode*> seen;
  // With a cycle the walks for levels_above and levels_below would recurse without end.
  if (is_above(*child, *parent, seen)) return Error{"a submenu cannot hold a menu that holds it"};
  Memo above;
  Memo below;
  // The 1 is the new link itself. A parent with 1 level above it and a child with 2 below it make
  // 1 + 1 + 2 = 4. Taking the longest chain on both sides covers every chain that runs through the
  // link.
  if (levels_above(*parent, above) + 1 + levels_below(*child, below) > kMaxMenuDepth) {
    return Error{"menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep"};
  }
  // A position equal to the size is allowed and appends: with 3 items, 3 is accepted and 4 is
  // refused.
  if (position && *position > parent->children.size()) {
    return Error{"position " + std::to_string(*position) + " is past the end of a menu of " +
                 std::to_string(parent->children.size()) + " items"};
  }
  auto at = position ? parent->children.begin() + static_cast<std::ptrdiff_t>(*position) : parent->children.end();
  parent->children.insert(at, child);
  // The link upwards is weak: a parent owns its children, but a child does not keep its parent
  // alive. Both directions must be changed together, as the depth and cycle checks read them both.
  child->parents.push_back(parent);
  return std::nullopt;
}

// Takes away one link to the parent, not all of them, to match the one entry that the caller
// erased from the children. An item held twice therefore still knows its parent after one removal.
void forget_parent(MenuNode& child, const MenuNode& parent) {
  auto& parents = child.parents;
  // Parents that are gone are let go on the way.
  parents.erase(std::remove_if(parents.begin(), parents.end(), [](const auto& weak) { return weak.expired(); }),
                parents.end());
  auto found = std::find_if(parents.begin(), parents.end(),
                            [&](const std::weak_ptr<MenuNode>& weak) { return weak.lock().get() == &parent; });
  if (found != parents.end()) parents.erase(found);
}

std::optional<Error> detach(MenuNode& parent, const std::shared_ptr<MenuNode>& child) {
  // Compares the pointers, not the ids, and finds the first entry when the item is there more than
  // once.
  auto found = std::find(parent.children.begin(), parent.children.end(), child);
  if (found == parent.children.end()) return Error{"the item is not in this menu"};
  parent.children.erase(found);
  forget_parent(*child, parent);
  return std::nullopt;
}

std::optional<MenuItem> detach_at(MenuNode& parent, std::size_t position) {
  if (position >= parent.children.size()) return std::nullopt;
  // The copy keeps the child alive after the erase, as the parent may have held the last
  // reference. It is also what the returned item wraps.
  auto child = parent.children[position];
  parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(position));
  forget_parent(*child, parent);
  return MenuItem(child);
}

}  // namespace

// Searches downwards with its own stack instead of recursion. The root counts as containing
// itself, and a submenu shared by several parents is searched once.
bool menu_contains(const MenuNode& root, const MenuNode& node) {
  std::unordered_set<const MenuNode*> seen;
  std::vector<const MenuNode*> pending{&root};
  while (!pending.empty()) {
    const MenuNode* next = pending.back();
    pending.pop_back();
    if (next == &node) return true;
    for (const auto& child : next->children) {
      if (seen.insert(child.get()).second) pending.push_back(child.get());
    }
  }
  return false;
}

}  // namespace detail

// ------------------------------------------------------------------------------------ accelerators

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast is needed because tolower is undefined for negative char values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Name {
  const char* text;
  unsigned modifier;
};
// The spellings must be in lower case, since the token is lowered before the comparison. The
// combined "cmdorctrl" forms mean Control here, while "cmd" alone means Super.
constexpr std::array<Name, 11> kModifiers{{{"cmdorctrl", Accelerator::Control},
                                          {"commandorcontrol", Accelerator::Control},
                                          {"ctrl", Accelerator::Control},
                                          {"control", Accelerator::Control},
                                          {"cmd", Accelerator::Super},
                                          {"command", Accelerator::Super},
                                          {"super", Accelerator::Super},
                                          {"meta", Accelerator::Super},
                                          {"alt", Accelerator::Alt},
                                          {"option", Accelerator::Alt},
                                          {"shift", Accelerator::Shift}}};
// The spelling in this table is the one handed back, so "pageup" becomes "PageUp". A plus key
// needs its name because the sign itself separates the parts: "Ctrl++" fails on the empty part
// between the two signs.
constexpr std::array<const char*, 19> kNamedKeys{"Space", "Tab",  "Enter", "Escape", "Backspace", "Delete", "Insert",
                                                 "Home",  "End",  "PageUp", "PageDown", "Up",      "Down",   "Left",
                                                 "Right", "Plus", "Minus", "Comma",  "Period"};

// Turns a key in any letter case into its one spelling, or gives nothing for an unknown key. A
// single letter or digit comes back in upper case.
std::optional<std::string> key_name(std::string_view token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
  }
  const std::string low = lower(token);
  // At most two digits can follow the f, all checked, so stoi cannot throw. "f12" gives "F12";
  // "f25" is out of range, and "f05" is refused for its leading zero.
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
      std::all_of(low.begin() + 1, low.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int number = std::stoi(low.substr(1));
    if (number >= 1 && number <= 24 && low[1] != '0') return "F" + std::to_string(number);
    return std::nullopt;
  }
  if (low == "esc") return "Escape";
  if (low == "return") return "Enter";
  for (const char* name : kNamedKeys) {
    if (lower(name) == low) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

// Each part before a plus sign must be a modifier and the last part must be the key.
// "Ctrl+Shift+k" sets the Control and Shift bits and the key "K". "Ctrl+" and an empty text both
// end in an empty last part and are refused as naming no key.
Result<Accelerator> parse_accelerator(std::string_view text) {
  auto refuse = [&](const std::string& why) {
    return Error{"invalid accelerator `" + std::string(text) + "`: " + why};
  };
  Accelerator out;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (plus == std::string_view::npos) {
      if (token.empty()) return refuse("it names no key");
      auto key = key_name(token);
      if (!key) return refuse("unknown key `" + std::string(token) + "`");
      out.key = *key;
      return out;
    }
    const std::string low = lower(token);
    auto found = std::find_if(kModifiers.begin(), kModifiers.end(), [&](const Name& name) { return low == name.text; });
    if (found == kModifiers.end()) return refuse("unknown modifier `" + std::string(token) + "`");
    // Joined with a bitwise or, so a modifier given twice changes nothing.
    out.modifiers |= found->modifier;
    start = plus + 1;
  }
}

// --------------------------------------------------------------------------------------- elements

MenuItemKind MenuItem::kind() const { return node_->kind; }
const std::string& MenuItem::id() const { return node_->id; }
const std::string& MenuItem::text() const { return node_->text; }
bool MenuItem::enabled() const { return node_->enabled; }
const std::optional<std::string>& MenuItem::accelerator() const { return node_->accelerator; }

// An empty result means that the item is not a check item, which differs from an unchecked one.
std::optional<bool> MenuItem::checked() const {
  if (node_->kind != MenuItemKind::Check) return std::nullopt;
  return node_->checked;
}

const Image& MenuItem::icon() const {
  // Static, because the function returns a reference that must stay valid for items of other
  // kinds.
  static const Image kNone;
  return node_->kind == MenuItemKind::Icon ? node_->icon : kNone;
}

std::vector<MenuItem> MenuItem::items() const {
  std::vector<MenuItem> out;
  // The list is a snapshot, but its items wrap the same nodes: changing the text of one changes it
  // in the menu too.
  for (const auto& child : node_->children) out.emplace_back(child);
  return out;
}

std::optional<Error> MenuItem::append(const MenuItem& item) { return detail::attach(node_, item.node(), std::nullopt); }

std::optional<Error> MenuItem::insert(const MenuItem& item, std::size_t position) {
  return detail::attach(node_, item.node(), position);
}

std::optional<Error> MenuItem::remove(const MenuItem& item) {
  // Without this check a plain item would answer that the item is not in the menu, which hides the
  // real reason.
  if (node_->kind != MenuItemKind::Submenu) return Error{"only a submenu holds items"};
  return detail::detach(*node_, item.node());
}

// An item that is no submenu has no children, as attach refuses them, so every position gives an
// empty result.
std::optional<MenuItem> MenuItem::remove_at(std::size_t position) { return detail::detach_at(*node_, position); }

void MenuItem::set_text(std::string text) { node_->text = std::move(text); }
void MenuItem::set_enabled(bool enabled) { node_->enabled = enabled; }

std::optional<Error> MenuItem::set_accelerator(std::optional<std::string> accelerator) {
  if (accelerator) {
    // Parsed only to check it; the text is stored as the caller wrote it. A bad one leaves the old
    // accelerator in place, and an empty optional clears it.
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed.ok()) return parsed.error();
  }
  node_->accelerator = std::move(accelerator);
  return std::nullopt;
}

std::optional<Error> MenuItem::set_checked(bool checked) {
  if (node_->kind != MenuItemKind::Check) return Error{"menu item `" + node_->id + "` is not a check item"};
  node_->checked = checked;
  return std::nullopt;
}

std::optional<Error> MenuItem::set_icon(Image icon) {
  if (node_->kind != MenuItemKind::Icon) return Error{"menu item `" + node_->id + "` is not an icon item"};
  node_->icon = std::move(icon);
  return std::nullopt;
}

const std::string& Menu::id() const { return node_->id; }

std::vector<MenuItem> Menu::items() const {
  std::vector<MenuItem> out;
  for (const auto& child : node_->children) out.emplace_back(child);
  return out;
}

std::optional<Error> Menu::append(const MenuItem& item) { return detail::attach(node_, item.node(), std::nullopt); }

std::optional<Error> Menu::insert(const MenuItem& item, std::size_t position) {
  return detail::attach(node_, item.node(), position);
}

// Needs no check of the kind, unlike the same call on an item, since a menu can always hold items.
std::optional<Error> Menu::remove(const MenuItem& item) { return detail::detach(*node_, item.node()); }

std::optional<MenuItem> Menu::remove_at(std::size_t position) { return detail::detach_at(*node_, position); }

}  // namespace uvanto
