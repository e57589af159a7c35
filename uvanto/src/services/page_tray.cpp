// The page service "tray": tray icons that pages put into the notification area, with a picture, a
// tooltip and a menu of their own. Their menus' items raise the platform's menu event like every
// other menu's. An icon belongs to the document that made it: it lives in its window's resource
// table and leaves the notification area with its entry.
#include <utility>

#include "services/page_args.hpp"
#include "services/page_ui.hpp"
#include "uvanto/app.hpp"

namespace uvanto::services {

TrayResource::~TrayResource() { (void)remove(); }

Result<TrayIcon> TrayResource::icon() const {
  auto core = core_.lock();
  std::optional<TrayIcon> found = core ? AppHandle(core).tray_by_id(platform_id_) : std::nullopt;
  if (!found) return Error{"tray icon not found: " + id};
  return *found;
}

std::optional<Error> TrayResource::remove() {
  {
    std::lock_guard lock(mutex_);
    if (removed_) return std::nullopt;
    removed_ = true;
  }
  auto core = core_.lock();
  if (!core) return std::nullopt;
  // An icon the exit clean-up has already taken away is no error here.
  AppHandle app(core);
  if (!app.tray_by_id(platform_id_)) return std::nullopt;
  return app.remove_tray(platform_id_);
}

namespace {

Result<std::shared_ptr<ResourceTable>> table_of(AppHandle& app, const Args& args) {
  auto table = app.resources(args.call().window_label);
  if (!table) return Error{"window not found: " + args.call().window_label};
  return table;
}

// The calling window's icon that its pages know as `id`, with its resource id; nothing when none.
std::optional<std::pair<ResourceId, std::shared_ptr<TrayResource>>> named(const ResourceTable& table,
                                                                          const std::string& id) {
  auto rid = table.find([&](const Resource& resource) {
    const auto* tray = dynamic_cast<const TrayResource*>(&resource);
    return tray != nullptr && tray->id == id;
  });
  if (!rid) return std::nullopt;
  auto found = table.get<TrayResource>(*rid);
  if (!found.ok()) return std::nullopt;
  return std::make_pair(*rid, found.value());
}

Result<TrayIcon> icon_of(AppHandle& app, const Args& args) {
  UVANTO_TRY(table, table_of(app, args));
  UVANTO_TRY(rid, args.number("rid"));
  UVANTO_TRY(found, table->get<TrayResource>(rid));
  return found->icon();
}

// The picture under member `name` (an image id), or absent for a null or missing member.
Result<Image> picture(AppHandle& app, const Args& args, std::string_view name) {
  UVANTO_TRY(table, table_of(app, args));
  UVANTO_TRY(rid, args.optional_number(name));
  if (!rid) return Image();
  UVANTO_TRY(image, table->get<ImageResource>(*rid));
  return image->image;
}

Result<std::optional<Menu>> menu_of(AppHandle& app, const Args& args) {
  UVANTO_TRY(table, table_of(app, args));
  UVANTO_TRY(rid, args.optional_number("menu"));
  if (!rid) return std::optional<Menu>();
  UVANTO_TRY(found, table->get<MenuResource>(*rid));
  if (!found->node->is_menu) return Error{"menu element `" + found->node->id + "` is not a menu"};
  return std::optional<Menu>(Menu(found->node));
}

Result<nlohmann::json> done(std::optional<Error> error) {
  if (error) return *error;
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> make(AppHandle& app, const Args& args) {
  UVANTO_TRY(table, table_of(app, args));
  UVANTO_TRY(id, args.optional_text("id", kMaxShownTextBytes));
  UVANTO_TRY(icon, picture(app, args, "icon"));
  UVANTO_TRY(menu, menu_of(app, args));
  UVANTO_TRY(tooltip, args.optional_text("tooltip", kMaxShownTextBytes));
  UVANTO_TRY(title, args.optional_text("title", kMaxShownTextBytes));
  UVANTO_TRY(on_left, args.optional_flag("menuOnLeftClick"));
  UVANTO_TRY(visible, args.optional_flag("visible"));
  // Read for their types only: see set_icon_as_template and set_temp_dir_path.
  UVANTO_TRY(as_template, args.optional_flag("iconAsTemplate"));
  UVANTO_TRY(temp_dir, args.optional_text("tempDirPath"));
  (void)as_template;
  (void)temp_dir;
  if (id && id->empty()) return Error{"a tray icon's id must not be empty"};
  if (id && named(*table, *id)) return Error{"a tray icon with the id `" + *id + "` already exists"};

  // The platform names the icon itself; a page that gave no name knows it by that one, unless the
  // page has already named another of its icons so.
  for (;;) {
    TrayIconBuilder builder;
    builder.icon(icon).menu_on_left_click(on_left.value_or(true));
    if (tooltip) builder.tooltip(*tooltip);
    if (menu) builder.menu(*menu);
    UVANTO_TRY(tray, builder.build(app));
    const std::string page_id = id.value_or(tray.id());
    if (!id && named(*table, page_id)) {
      (void)app.remove_tray(tray.id());
      continue;
    }
    if (title) (void)tray.set_title(title);
    if (visible == false) (void)tray.set_visible(false);
    // Refused, the entry goes at once and takes the icon out of the notification area with it.
    UVANTO_TRY(rid, table->add(std::make_shared<TrayResource>(page_id, tray.id(), app.core())));
    return nlohmann::json{{"rid", rid}, {"id", page_id}};
  }
}

class TrayService final : public Service {
 public:
  std::string name() const override { return "tray"; }

  bool invoke(AppHandle& handle, Invocation& call) override {
    static const OperationTable kOperations{
        {"new", make},
        {"get_by_id",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(table, table_of(app, args));
           UVANTO_TRY(id, args.text("id"));
           auto found = named(*table, id);
           if (!found || !found->second->icon().ok()) return nlohmann::json(nullptr);
           return nlohmann::json{{"rid", found->first}, {"id", id}};
         }},
        {"remove_by_id",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(table, table_of(app, args));
           UVANTO_TRY(id, args.text("id"));
           auto found = named(*table, id);
           if (!found) return Error{"tray icon not found: " + id};
           std::optional<Error> error = found->second->remove();
           (void)table->close(found->first);
           return done(error);
         }},
        {"set_icon",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(icon, picture(app, args, "icon"));
           return done(tray.set_icon(icon));
         }},
        {"set_icon_with_as_template",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(icon, picture(app, args, "icon"));
           UVANTO_TRY(as_template, args.flag("asTemplate"));
           (void)as_template;  // template images are macOS's; the picture is shown as it is
           return done(tray.set_icon(icon));
         }},
        {"set_icon_as_template",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(as_template, args.flag("asTemplate"));
           (void)as_template;  // macOS only: nothing to do here
           return nlohmann::json(nullptr);
         }},
        {"set_menu",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(menu, menu_of(app, args));
           return done(tray.set_menu(menu));
         }},
        {"set_tooltip",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(tooltip, args.optional_text("tooltip", kMaxShownTextBytes));
           return done(tray.set_tooltip(tooltip));
         }},
        {"set_title",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(title, args.optional_text("title", kMaxShownTextBytes));
           return done(tray.set_title(title));
         }},
        {"set_visible",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(visible, args.flag("visible"));
           return done(tray.set_visible(visible));
         }},
        {"set_show_menu_on_left_click",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(on_left, args.flag("onLeft"));
           return done(tray.set_menu_on_left_click(on_left));
         }},
        {"set_temp_dir_path",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(tray, icon_of(app, args));
           UVANTO_TRY(path, args.optional_text("path"));
           (void)path;  // the pictures travel as pixels here; no file is written anywhere
           return nlohmann::json(nullptr);
         }},
    };
    return answer_from(kOperations, handle, call);
  }
};

}  // namespace

std::unique_ptr<Service> make_tray_service() { return std::make_unique<TrayService>(); }

}  // namespace uvanto::services
