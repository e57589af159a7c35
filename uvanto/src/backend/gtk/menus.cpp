// Menus of the GTK backend: a menu's elements as GTK menu items that report to the host, for the
// windows' menu bars, the tray icons' menus and the menus that pop up over a page.
#include <memory>
#include <string>

#include "backend/gtk/native.hpp"
#include "backend/gtk/tray.hpp"
#include "base/entry_guard.hpp"

namespace uvanto::gtk {

namespace {

constexpr const char* kHostKey = "uvanto-host";

RuntimeHost* host_of(GtkMenuItem* item) {
  return static_cast<RuntimeHost*>(g_object_get_data(G_OBJECT(item), kHostKey));
}

// The GDK form of an accelerator's key (a keyval) and modifiers; 0 for a key GDK does not know.
guint keyval_of(const Accelerator& accelerator) {
  const std::string& key = accelerator.key;
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
  static const std::pair<const char*, const char*> kNames[] = {
      {"Space", "space"},   {"Enter", "Return"},       {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"}, {"Plus", "plus"},     {"Minus", "minus"},         {"Comma", "comma"},
      {"Period", "period"}};
  for (const auto& [ours, gdk] : kNames) {
    if (key == ours) return gdk_keyval_from_name(gdk);
  }
  guint keyval = gdk_keyval_from_name(key.c_str());
  return keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
}

GdkModifierType modifiers_of(const Accelerator& accelerator) {
  unsigned mask = 0;
  if (accelerator.modifiers & Accelerator::Shift) mask |= GDK_SHIFT_MASK;
  if (accelerator.modifiers & Accelerator::Control) mask |= GDK_CONTROL_MASK;
  if (accelerator.modifiers & Accelerator::Alt) mask |= GDK_MOD1_MASK;
  if (accelerator.modifiers & Accelerator::Super) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

// The item's text as an accelerator label: it shows the key combination at the item's end.
GtkWidget* item_label(const MenuItem& item) {
  GtkWidget* label = gtk_accel_label_new(item.text().c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  return label;
}

// Chosen: a check item has turned its mark over already; the element follows the widget, then the
// host hears of the choice.
void on_chosen(GtkMenuItem* chosen, gpointer data) {
  detail::guarded([&] {
    const auto& node = *static_cast<std::shared_ptr<detail::MenuNode>*>(data);
    if (node->kind == MenuItemKind::Check) {
      node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(chosen)) != FALSE;
    }
    if (RuntimeHost* host = host_of(chosen)) host->menu_item_chosen(node->id);
  });
}

}  // namespace

GtkWidget* menu_item_widget(RuntimeHost& host, const MenuItem& item, GtkAccelGroup* accelerators) {
  GtkWidget* widget = nullptr;
  GtkWidget* label = item_label(item);
  switch (item.kind()) {
    case MenuItemKind::Check:
      widget = gtk_check_menu_item_new();
      // Before any handler is connected: setting the mark emits the item's activation.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked().value_or(false) ? TRUE : FALSE);
      gtk_container_add(GTK_CONTAINER(widget), label);
      break;
    case MenuItemKind::Icon: {
      widget = gtk_menu_item_new();
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      if (GdkPixbuf* pixbuf = tray_pixbuf(item.icon())) {
        // Menus show pictures at the size of a small icon.
        GdkPixbuf* small = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
        gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(small != nullptr ? small : pixbuf), FALSE, FALSE, 0);
        if (small != nullptr) g_object_unref(small);
        g_object_unref(pixbuf);
      }
      gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(widget), row);
      break;
    }
    default:
      widget = gtk_menu_item_new();
      gtk_container_add(GTK_CONTAINER(widget), label);
      break;
  }
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
  gtk_widget_set_sensitive(widget, item.enabled() ? TRUE : FALSE);
  g_object_set_data(G_OBJECT(widget), kHostKey, &host);

  if (item.accelerator()) {
    if (auto parsed = parse_accelerator(*item.accelerator()); parsed.ok()) {
      const guint keyval = keyval_of(parsed.value());
      const GdkModifierType mods = modifiers_of(parsed.value());
      if (keyval != 0 && accelerators != nullptr) {
        // Bound to the window: the keys choose the item while the window has the focus.
        gtk_widget_add_accelerator(widget, "activate", accelerators, keyval, mods, GTK_ACCEL_VISIBLE);
      } else if (keyval != 0) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, mods);
      }
    }
  }

  switch (item.kind()) {
    case MenuItemKind::Submenu: {
      GtkWidget* submenu = gtk_menu_new();
      if (accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
      for (const auto& child : item.items()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), menu_item_widget(host, child, accelerators));
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      break;
    }
    case MenuItemKind::Quit:
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer) {
                         detail::guarded([chosen] {
                           if (RuntimeHost* to = host_of(chosen)) to->quit_item_chosen();
                         });
                       }),
                       nullptr);
      break;
    case MenuItemKind::Normal:
    case MenuItemKind::Check:
    case MenuItemKind::Icon:
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_chosen),
                            new std::shared_ptr<detail::MenuNode>(item.node()),
                            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<detail::MenuNode>*>(data); },
                            G_CONNECT_DEFAULT);
      break;
  }
  return widget;
}

void attach_menu(RuntimeHost& host, NativeWindow& native, const Menu& menu) {
  native.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(native.window), native.accelerators);
  // The window holds the group from here on, and lets it go with itself or with detach_menu.
  g_object_unref(native.accelerators);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu.items()) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), menu_item_widget(host, item, native.accelerators));
  }
  gtk_box_pack_start(GTK_BOX(native.box), bar, FALSE, FALSE, 0);
  // Above the web view, also when the bar replaces an earlier one.
  gtk_box_reorder_child(GTK_BOX(native.box), bar, 0);
  gtk_widget_show_all(bar);
  // A frameless window gives its whole area to the page: the menu is attached but not drawn.
  gtk_widget_set_no_show_all(bar, TRUE);
  if (!native.decorated) gtk_widget_hide(bar);
  native.menubar = bar;
}

void detach_menu(NativeWindow& native) {
  if (native.menubar != nullptr) {
    gtk_widget_destroy(native.menubar);
    native.menubar = nullptr;
  }
  if (native.accelerators != nullptr) {
    gtk_window_remove_accel_group(GTK_WINDOW(native.window), native.accelerators);
    native.accelerators = nullptr;
  }
}

}  // namespace uvanto::gtk
