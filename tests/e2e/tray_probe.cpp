// A program on the real GTK backend with one tray icon and no window, for the end-to-end tests to
// see every event the backend reports for the icon, which the client itself ignores but for clicks.
// One line on standard output per event:
//   READY id=<icon id>
//   TRAY <kind> [<button> [<state>]] at=<x>,<y> rect=<x>,<y>,<width>x<height>
//   MENU <item id>
// Its menu: "probe-show" ("Show"), "probe-quit" ("Quit": ends the probe with exit code 0).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/gtk.hpp"
#include "uvanto/tray.hpp"

namespace {

std::shared_ptr<uvanto::AppContext> probe_context() {
  uvanto::AppConfig config;
  config.product_name = "Tray Probe";
  config.version = "0.0.1";
  config.identifier = "pt.tavolix.trayprobe";
  uvanto::PackageDetails package{"Tray Probe", uvanto::SemVer{0, 0, 1, {}, {}}, "", "", ""};
  return std::make_shared<uvanto::AppContext>(uvanto::AppContext{
      std::move(config), nullptr, uvanto::Image(), std::nullopt, uvanto::Image(), std::move(package),
      uvanto::PermissionAuthority(uvanto::ManifestTable{}, uvanto::PermissionGrant{}), std::nullopt});
}

// An opaque 32 x 32 square, so the icon shows in the tray.
uvanto::Image square() {
  std::vector<std::uint8_t> rgba;
  for (int pixel = 0; pixel < 32 * 32; ++pixel) rgba.insert(rgba.end(), {0x10, 0x80, 0xF0, 0xFF});
  return uvanto::Image::owned(std::move(rgba), 32, 32);
}

const char* kind_name(uvanto::TrayIconEventKind kind) {
  switch (kind) {
    case uvanto::TrayIconEventKind::Click: return "Click";
    case uvanto::TrayIconEventKind::DoubleClick: return "DoubleClick";
    case uvanto::TrayIconEventKind::Enter: return "Enter";
    case uvanto::TrayIconEventKind::Move: return "Move";
    case uvanto::TrayIconEventKind::Leave: return "Leave";
  }
  return "?";
}

const char* button_name(uvanto::MouseButton button) {
  switch (button) {
    case uvanto::MouseButton::Left: return "Left";
    case uvanto::MouseButton::Right: return "Right";
    case uvanto::MouseButton::Middle: return "Middle";
  }
  return "?";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void report(const uvanto::TrayIcon&, const uvanto::TrayIconEvent& event) {
  std::string line = std::string("TRAY ") + kind_name(event.kind());
  if (event.button()) line += std::string(" ") + button_name(*event.button());
  if (event.button_state()) line += event.button_state() == uvanto::MouseButtonState::Down ? " Down" : " Up";
  const auto& rect = event.icon_rect();
  line += " at=" + std::to_string(event.position().x) + "," + std::to_string(event.position().y) +
          " rect=" + std::to_string(rect.position.x) + "," + std::to_string(rect.position.y) + "," +
          std::to_string(rect.size.width) + "x" + std::to_string(rect.size.height);
  say(line);
}

}  // namespace

int main() {
  uvanto::Builder builder;
  builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    auto show = app.make_menu_item("probe-show", "Show");
    auto quit = app.make_menu_item("probe-quit", "Quit");
    if (!show || !quit) return uvanto::Error{"menu items"};
    auto menu = app.make_menu({show.value(), quit.value()});
    if (!menu) return menu.error();
    auto tray = uvanto::TrayIconBuilder()
                    .icon(square())
                    .tooltip("Probe")
                    .menu(menu.value())
                    .menu_on_left_click(false)
                    .on_menu_event([](uvanto::AppHandle& handle, const uvanto::MenuEvent& event) {
                      say("MENU " + event.id);
                      if (event.id == "probe-quit") handle.exit_app(0);
                    })
                    .on_tray_icon_event(report)
                    .build(app);
    if (!tray) return tray.error();
    say("READY id=" + tray->id());
    return std::nullopt;
  });
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), probe_context(), uvanto::gtk::make_runtime());
  std::fprintf(stderr, "start_event_loop returned: %s\n", error.message.c_str());
  return 2;
}
