// The page service "menu": menus, submenus and items that pages build and show as a window's menu,
// the application menu, a tray icon's menu or a menu that pops up over the page. A chosen item
// raises the platform's menu event with its id, which every application-wide menu handler gets.
#include <atomic>

#include "services/page_args.hpp"
#include "services/page_ui.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"

namespace uvanto::services {

namespace {

using Node = std::shared_ptr<detail::MenuNode>;

// `is_menu` is tested before `kind`, which tells only the entries apart. The names are those that
// make() accepts, so a quit item reads as `predefined`.
std::string kind_name(const detail::MenuNode& node) {
  if (node.is_menu) return "menu";
  switch (node.kind) {
    case MenuItemKind::Normal: return "item";
    case MenuItemKind::Quit: return "predefined";
    case MenuItemKind::Submenu: return "submenu";
    case MenuItemKind::Check: return "check";
    case MenuItemKind::Icon: return "icon";
  }
  return "item";
}

// The table is that of the calling page's window, even in operations whose `label` member names
// another window to act on.
Result<std::shared_ptr<ResourceTable>> table_of(AppHandle& app, const Args& args) {
  auto table = app.resources(args.call().window_label);
  if (!table) return Error{"window not found: " + args.call().window_label};
  return table;
}

// The element under `rid` in the caller's table, or nothing for a null member when `optional`.
Result<Node> element(AppHandle& app, const Args& args, std::string_view member = "rid") {
  UVANTO_TRY(table, table_of(app, args));
  // The member must be there. Naming it lets an operation read a second element, as `remove` does
  // with `item` beside `rid`.
  UVANTO_TRY(rid, args.number(member));
  UVANTO_TRY(found, table->get<MenuResource>(rid));
  return found->node;
}

// The caller's id for `node`: the one it already has, else a new entry (the table may refuse one).
Result<ResourceId> rid_of(ResourceTable& table, const Node& node) {
  // Nodes are compared by identity, not by id text, so two items with the same id keep separate
  // numbers and one item listed twice keeps its first. The cast passes over other resources in the
  // table, such as images.
  auto known = table.find([&](const Resource& resource) {
    const auto* menu = dynamic_cast<const MenuResource*>(&resource);
    return menu != nullptr && menu->node == node;
  });
  if (known) return *known;
  return table.add(std::make_shared<MenuResource>(node));
}

// Describing an element also registers it: a node the page has not seen yet gets its number here.
// That is why this can fail on a full table and why callers must pass the error on.
Result<nlohmann::json> describe(ResourceTable& table, const Node& node) {
  UVANTO_TRY(rid, rid_of(table, node));
  return nlohmann::json{{"rid", rid}, {"id", node->id}, {"kind", kind_name(*node)}};
}

// Used for the menu that an operation has replaced; null tells the page that there was none.
Result<nlohmann::json> describe_or_null(AppHandle& app, const Args& args, const std::optional<Menu>& menu) {
  if (!menu) return nlohmann::json(nullptr);
  UVANTO_TRY(table, table_of(app, args));
  return describe(*table, menu->node());
}

// Guards the operations that look into or change a list of children. A top-level menu passes by
// `is_menu`, whatever its `kind` holds.
Result<Node> container(AppHandle& app, const Args& args) {
  UVANTO_TRY(node, element(app, args));
  if (!node->is_menu && node->kind != MenuItemKind::Submenu) {
    return Error{"menu element `" + node->id + "` is not a menu or a submenu"};
  }
  return node;
}

Result<Node> menu_only(AppHandle& app, const Args& args, std::string_view member = "rid") {
  UVANTO_TRY(node, element(app, args, member));
  if (!node->is_menu) return Error{"menu element `" + node->id + "` is not a menu"};
  return node;
}

// Submenus pass as well as plain items, since a submenu has a text and an enabled state.
Result<Node> entry(AppHandle& app, const Args& args) {
  UVANTO_TRY(node, element(app, args));
  if (node->is_menu) return Error{"a menu has no text, state or accelerator of its own; its items have"};
  return node;
}

// Looks up all numbers before any item is placed, so an unknown one fails the call while the menus
// are still untouched. The order given is kept.
Result<std::vector<Node>> items_of(AppHandle& app, const Args& args, bool required) {
  UVANTO_TRY(table, table_of(app, args));
  UVANTO_TRY(rids, args.numbers("items", required));
  std::vector<Node> out;
  for (auto rid : rids) {
    UVANTO_TRY(found, table->get<MenuResource>(rid));
    out.push_back(found->node);
  }
  return out;
}

// Puts `items` into `parent` from `position` on (the end when none); all or nothing.
std::optional<Error> put_items(const Node& parent, const std::vector<Node>& items, std::optional<std::size_t> position) {
  // Counts the items already in, which gives both the next place and the number to undo. With
  // position 2 and three items the places are 2, 3 and 4; if the third fails, `placed` is 2 and
  // the undo removes at 3, then at 2.
  std::size_t placed = 0;
  for (const auto& item : items) {
    std::optional<Error> error;
    const MenuItem child(item);
    // Menu and MenuItem are handles on the same kind of node; `is_menu` decides which of them may
    // change the children.
    if (parent->is_menu) {
      Menu menu(parent);
      error = position ? menu.insert(child, *position + placed) : menu.append(child);
    } else {
      MenuItem submenu(parent);
      error = position ? submenu.insert(child, *position + placed) : submenu.append(child);
    }
    if (error) {
      // The ones already placed by this call go out again, last first.
      for (std::size_t undo = placed; undo > 0; --undo) {
        // Appended items are the last children, so the current end is taken each time. Going
        // backwards keeps the places of the items still to be removed unchanged.
        const std::size_t at = position ? *position + undo - 1 : parent->children.size() - 1;
        if (parent->is_menu) {
          (void)Menu(parent).remove_at(at);
        } else {
          (void)MenuItem(parent).remove_at(at);
        }
      }
      return error;
    }
    ++placed;
  }
  return std::nullopt;
}

// Empty when nothing was removed.
std::optional<MenuItem> take_at(const Node& parent, std::size_t position) {
  return parent->is_menu ? Menu(parent).remove_at(position) : MenuItem(parent).remove_at(position);
}

// Depth first through the menu's submenus (bounded: menus nest at most kMaxMenuDepth levels).
Node find_by_id(const Node& parent, const std::string& id) {
  // A child's whole subtree is searched before its next sibling. If the first child is a submenu
  // holding `x` and the second child is itself `x`, the nested one is returned. The parent's own
  // id is not compared.
  for (const auto& child : parent->children) {
    if (child->id == id) return child;
    if (auto found = find_by_id(child, id)) return found;
  }
  return nullptr;
}

// The last step of operations that changed a node: refresh_menus() gets the changed node, and the
// page gets null unless another answer is passed. Operations call it only after the change has
// succeeded.
Result<nlohmann::json> changed(AppHandle& app, const Node& node, nlohmann::json answer = nullptr) {
  app.refresh_menus(*node);
  return answer;
}

// Pages hold numbers, the window's resource table maps them to shared nodes, and the operations
// act on those nodes through Menu and MenuItem handles. A node may be built first and placed
// later, by its number.
class MenuService final : public Service {
 public:
  std::string name() const override { return "menu"; }

  bool invoke(AppHandle& app, Invocation& call) override { return answer_from(operations(), app, call); }

 private:
  // Ids for items that a page makes without one.
  std::string next_id() { return "page-menu-" + std::to_string(ids_++); }

  // Reads the members common to all kinds, builds the node for the given kind, places its children
  // and registers it last. A failure on the way therefore leaves no new entry in the table.
  Result<nlohmann::json> make(AppHandle& app, const Args& args) {
    UVANTO_TRY(table, table_of(app, args));
    UVANTO_TRY(kind, args.text("kind"));
    UVANTO_TRY(id, args.optional_text("id", kMaxShownTextBytes));
    UVANTO_TRY(text, args.optional_text("text", kMaxShownTextBytes));
    UVANTO_TRY(enabled, args.optional_flag("enabled"));
    UVANTO_TRY(accelerator, args.optional_text("accelerator", kMaxShownTextBytes));
    UVANTO_TRY(items, items_of(app, args, false));
    // Only items, check items and icon items take this id at creation. Menus and submenus keep the
    // one they were made with unless the page gave its own. The counter moves on for them too, so
    // generated ids may have gaps.
    const std::string given = id ? *id : next_id();
    Node made;
    if (kind == "menu") {
      UVANTO_TRY(menu, app.make_menu({}));
      made = menu.node();
      if (id) made->id = *id;
    } else if (kind == "submenu") {
      // `text` is read as optional above because menus and the quit item can do without it; the
      // kinds that need it insist on it in their own branch.
      if (!text) return args.invalid("text", "a string");
      UVANTO_TRY(submenu, app.make_submenu(*text, enabled.value_or(true)));
      made = submenu.node();
      if (id) made->id = *id;
    } else if (kind == "item") {
      if (!text) return args.invalid("text", "a string");
      UVANTO_TRY(item, app.make_menu_item(given, *text, enabled.value_or(true), accelerator));
      made = item.node();
    } else if (kind == "check") {
      if (!text) return args.invalid("text", "a string");
      UVANTO_TRY(checked, args.optional_flag("checked"));
      UVANTO_TRY(item, app.make_check_item(given, *text, enabled.value_or(true), checked.value_or(false), accelerator));
      made = item.node();
    } else if (kind == "icon") {
      if (!text) return args.invalid("text", "a string");
      UVANTO_TRY(icon_rid, args.optional_number("icon"));
      // Stays a default Image when the page names no icon, and is passed on as such.
      Image icon;
      if (icon_rid) {
        UVANTO_TRY(image, table->get<ImageResource>(*icon_rid));
        icon = image->image;
      }
      UVANTO_TRY(item, app.make_icon_item(given, *text, enabled.value_or(true), icon, accelerator));
      made = item.node();
    } else if (kind == "predefined") {
      // `item` says which predefined entry is wanted. Its text may be missing and is handed on
      // that way.
      UVANTO_TRY(which, args.text("item"));
      if (which != "quit") {
        return Error{"predefined item `" + which + "` is not available on this platform; only `quit` is"};
      }
      UVANTO_TRY(item, app.make_quit_item(text));
      made = item.node();
    } else {
      return args.invalid("kind", "one of menu, submenu, item, check, icon, predefined");
    }
    if (!items.empty()) {
      // The same rule that container() applies, needed here because the new node has no number yet
      // to look it up by.
      if (!made->is_menu && made->kind != MenuItemKind::Submenu) {
        return Error{"only a menu or a submenu holds items"};
      }
      // No position means each item goes to the end, so the children keep the order of the page's
      // list.
      if (auto error = put_items(made, items, std::nullopt)) return *error;
    }
    return describe(*table, made);
  }

  // The table belongs to the service object and is not a static one, because `new` captures `this`
  // to reach the id counter. It is filled on the first call and returned as it is afterwards.
  const OperationTable& operations() {
    if (!operations_.empty()) return operations_;
    operations_ = OperationTable{
        {"new", [this](AppHandle& app, const Args& args) { return make(app, args); }},
        {"append",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(items, items_of(app, args, true));
           if (auto error = put_items(parent, items, std::nullopt)) return *error;
           return changed(app, parent);
         }},
        {"prepend",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(items, items_of(app, args, true));
           // Position 0 counts up with each item, so prepending A and B to C gives A, B, C and not
           // B, A, C.
           if (auto error = put_items(parent, items, std::size_t{0})) return *error;
           return changed(app, parent);
         }},
        {"insert",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(items, items_of(app, args, true));
           UVANTO_TRY(position, args.number("position"));
           if (auto error = put_items(parent, items, std::size_t{position})) return *error;
           return changed(app, parent);
         }},
        {"remove",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(item, element(app, args, "item"));
           // `rid` is the parent and `item` the element to take out; the kind of the parent picks
           // the handle that removes it.
           auto error = parent->is_menu ? Menu(parent).remove(MenuItem(item)) : MenuItem(parent).remove(MenuItem(item));
           if (error) return *error;
           return changed(app, parent);
         }},
        {"remove_at",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(position, args.number("position"));
           UVANTO_TRY(table, table_of(app, args));
           // A position past the end is answered with null, not with an error. The test also keeps
           // the index below in range.
           if (position >= parent->children.size()) return nlohmann::json(nullptr);
           // Described first: an item the table has no room for stays where it was.
           UVANTO_TRY(described, describe(*table, parent->children[position]));
           auto taken = take_at(parent, position);
           if (!taken) return nlohmann::json(nullptr);
           app.refresh_menus(*parent);
           return described;
         }},
        {"items",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(table, table_of(app, args));
           nlohmann::json out = nlohmann::json::array();
           // Children come in menu order. Those without a number get one on the way, so a table
           // that refuses an entry fails the whole call.
           for (const auto& child : parent->children) {
             UVANTO_TRY(described, describe(*table, child));
             out.push_back(std::move(described));
           }
           return out;
         }},
        {"get",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(id, args.text("id"));
           UVANTO_TRY(table, table_of(app, args));
           Node found = find_by_id(parent, id);
           // An unknown id is no error: the page gets null.
           if (!found) return nlohmann::json(nullptr);
           return describe(*table, found);
         }},
        {"popup",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parent, container(app, args));
           UVANTO_TRY(label, args.window());
           std::optional<LogicalPosition> at;
           // Args exists only for a call whose arguments are a JSON object, so the variant holds
           // JSON here and std::get doesn't throw.
           const auto& object = std::get<nlohmann::json>(args.call().args);
           // An absent or null `at` leaves the position empty, and popup_menu() is told so.
           // Otherwise both coordinates must be numbers; unlike the members read through number(),
           // they may be fractions or negative.
           if (auto found = object.find("at"); found != object.end() && !found->is_null()) {
             if (!found->is_object() || !found->contains("x") || !found->contains("y") ||
                 !found->at("x").is_number() || !found->at("y").is_number()) {
               return args.invalid("at", "{x, y} in logical pixels, or null");
             }
             at = LogicalPosition{found->at("x").get<double>(), found->at("y").get<double>()};
           }
           if (auto error = app.popup_menu(label, Menu(parent), at)) return *error;
           return nlohmann::json(nullptr);
         }},
        {"create_default",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(table, table_of(app, args));
           UVANTO_TRY(quit, app.make_quit_item());
           UVANTO_TRY(submenu, app.make_submenu(app.context().config.product_name.value_or("App")));
           // Builds from the inside out: the quit item goes into a submenu named after the
           // product, and that into the menu. Only the menu gets a number here; the page can reach
           // the rest with `items` or `get`.
           if (auto error = submenu.append(quit)) return *error;
           UVANTO_TRY(menu, app.make_menu({submenu}));
           return describe(*table, menu.node());
         }},
        {"set_as_app_menu",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(menu, menu_only(app, args));
           // The menu that was replaced goes back to the page, which can use its number to install
           // it again.
           UVANTO_TRY(previous, app.install_app_menu(Menu(menu)));
           return describe_or_null(app, args, previous);
         }},
        {"set_as_window_menu",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(menu, menu_only(app, args));
           UVANTO_TRY(label, args.window());
           auto window = app.find_window(label);
           if (!window) return Error{"window not found: " + label};
           // Has to be read before set_menu(), which replaces it.
           UVANTO_TRY(previous, app.window_menu(label));
           if (auto error = window->set_menu(Menu(menu))) return *error;
           return describe_or_null(app, args, previous);
         }},
        // macOS's application-level Help and Window menus: this system has none, so after the
        // element is checked nothing happens.
        {"set_as_help_menu_for_nsapp",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           // The lookup is made only for its error: a number that names no menu or submenu still
           // fails the call.
           UVANTO_TRY(submenu, container(app, args));
           return nlohmann::json(nullptr);
         }},
        {"set_as_windows_menu_for_nsapp",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(submenu, container(app, args));
           return nlohmann::json(nullptr);
         }},
        {"text",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           return nlohmann::json(node->text);
         }},
        {"set_text",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           UVANTO_TRY(text, args.text("text", kMaxShownTextBytes));
           MenuItem(node).set_text(text);
           return changed(app, node);
         }},
        {"is_enabled",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           return nlohmann::json(node->enabled);
         }},
        {"set_enabled",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           UVANTO_TRY(enabled, args.flag("enabled"));
           MenuItem(node).set_enabled(enabled);
           return changed(app, node);
         }},
        {"set_accelerator",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           UVANTO_TRY(accelerator, args.optional_text("accelerator", kMaxShownTextBytes));
           if (auto error = MenuItem(node).set_accelerator(accelerator)) return *error;
           return changed(app, node);
         }},
        {"is_checked",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           // checked() is empty for anything but a check item, which is told to the page as an
           // error and not as false.
           auto checked = MenuItem(node).checked();
           if (!checked) return Error{"menu item `" + node->id + "` is not a check item"};
           return nlohmann::json(*checked);
         }},
        {"set_checked",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           UVANTO_TRY(checked, args.flag("checked"));
           if (auto error = MenuItem(node).set_checked(checked)) return *error;
           return changed(app, node);
         }},
        {"set_icon",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(node, entry(app, args));
           UVANTO_TRY(table, table_of(app, args));
           UVANTO_TRY(icon_rid, args.optional_number("icon"));
           // Without an `icon` member the default Image is what set_icon() receives.
           Image icon;
           if (icon_rid) {
             UVANTO_TRY(image, table->get<ImageResource>(*icon_rid));
             icon = image->image;
           }
           if (auto error = MenuItem(node).set_icon(icon)) return *error;
           return changed(app, node);
         }},
    };
    return operations_;
  }

  // The `new` entry holds a plain pointer to this object. The atomic member below makes the
  // service impossible to copy, so no copy can carry a table that points to another object.
  OperationTable operations_;
  // The increment returns the old value, so the first generated id is `page-menu-0`.
  std::atomic<std::uint64_t> ids_{0};
};

}  // namespace

std::unique_ptr<Service> make_menu_service() { return std::make_unique<MenuService>(); }

}  // namespace uvanto::services
