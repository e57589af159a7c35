// What the web engine itself lacks and a user of a browser relies on: the dialog when the engine
// cannot run.
#include <string>

#include "backend/gtk/gtk_runtime.hpp"
#include "os/linux/engine_runtime.hpp"
#include "os/missing_runtime.hpp"

namespace uvanto::gtk {

std::optional<Error> GtkRuntime::refuse_without_engine() {
  if (engine_present_) return std::nullopt;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  // The label opens its link itself, through the desktop's handler for the address.
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), os::missing_runtime_markup().c_str());
  // Message dialogs of GTK 3 show no icon of their own any more; the error icon is given.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(icon);
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "dialog-error");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));  // until the user closes it, however
  gtk_widget_destroy(dialog);
  return Error{std::string(os::kMissingRuntimeError)};
}

}  // namespace uvanto::gtk
