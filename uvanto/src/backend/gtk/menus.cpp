// Menu bars of the GTK backend's windows: the menu's items as GTK menu items that report to the host.
#include <string>

#include "backend/gtk/native.hpp"
#include "base/entry_guard.hpp"

namespace uvanto::gtk {

namespace {

constexpr const char* kHostKey = "uvanto-host";

GtkWidget* menu_item(RuntimeHost& host, const MenuItem& item) {
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
  gtk_widget_set_sensitive(widget, item.enabled() ? TRUE : FALSE);
  switch (item.kind()) {
    case MenuItemKind::Submenu: {
      GtkWidget* submenu = gtk_menu_new();
      for (const auto& child : item.items()) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), menu_item(host, child));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      break;
    }
    case MenuItemKind::Quit:
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         detail::guarded([data] { as<RuntimeHost>(data)->quit_item_chosen(); });
                       }),
                       &host);
      break;
    case MenuItemKind::Normal: {
      auto* id = new std::string(item.id());
      g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                              auto* to = static_cast<RuntimeHost*>(g_object_get_data(G_OBJECT(chosen), kHostKey));
                              detail::guarded([&] { to->menu_item_chosen(*as<std::string>(data)); });
                            }),
                            id, [](gpointer data, GClosure*) { delete as<std::string>(data); }, G_CONNECT_DEFAULT);
      g_object_set_data(G_OBJECT(widget), kHostKey, &host);
      break;
    }
  }
  return widget;
}

}  // namespace

void attach_menu(RuntimeHost& host, NativeWindow& native, const Menu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu.items()) gtk_menu_shell_append(GTK_MENU_SHELL(bar), menu_item(host, item));
  gtk_box_pack_start(GTK_BOX(native.box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  // A frameless window gives its whole area to the page: the menu is attached but not drawn.
  gtk_widget_set_no_show_all(bar, TRUE);
  if (!native.decorated) gtk_widget_hide(bar);
  native.menubar = bar;
}

}  // namespace uvanto::gtk
