// What the web engine itself lacks and a user of a browser relies on: the dialog when the engine
// cannot run, the browser's keys (reload, zoom, back and forward) and a page that says why a
// top-level document could not be loaded.
//
// A page's own key handlers come first, as in a browser: a page that calls preventDefault on the
// keydown of F5, Ctrl+R, Ctrl+plus or Alt+Left keeps the key (a point of sale may well keep F5 from
// throwing away an order being typed). Browsers reserve only keys of their own frame (new tab,
// close tab), which have no counterpart here.
#include <string>

#include "backend/engine_keys.hpp"
#include "backend/gtk/gtk_runtime.hpp"
#include "base/entry_guard.hpp"
#include "os/linux/engine_runtime.hpp"
#include "os/missing_runtime.hpp"
#include "pages/error_page.hpp"

namespace uvanto::gtk {

namespace {

constexpr const char* kLanguageKey = "uvanto-error-page-language";

KeyModifiers modifiers_of(const GdkEventKey& event) {
  guint state = event.state;
  KeyModifiers m;
  m.control = (state & GDK_CONTROL_MASK) != 0;
  m.shift = (state & GDK_SHIFT_MASK) != 0;
  m.alt = (state & GDK_MOD1_MASK) != 0;
  m.super = (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0;
  return m;
}

void act(WebKitWebView* view, EngineAction action) {
  switch (action) {
    case EngineAction::Reload: webkit_web_view_reload(view); break;
    case EngineAction::ReloadBypassingCache: webkit_web_view_reload_bypass_cache(view); break;
    case EngineAction::ZoomIn:
    case EngineAction::ZoomOut:
    case EngineAction::ZoomReset:
      webkit_web_view_set_zoom_level(view, next_zoom_level(webkit_web_view_get_zoom_level(view), action));
      break;
  }
}

// Connected after the view's own handler. The view hands every key to the page first and answers
// that it took it; only when the page left it alone (no keydown handler called preventDefault, and
// no editing took it) does the engine send the key again, and then the view lets it through to here.
gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
  return detail::guarded([&]() -> gboolean {
    auto action = engine_shortcut(event->keyval, modifiers_of(*event));
    if (!action) return FALSE;
    act(WEBKIT_WEB_VIEW(view), *action);
    return TRUE;
  });
}

pages::PageLanguage language_of(WebKitWebView* view) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kLanguageKey)) == 0 ? pages::PageLanguage::English
                                                                                : pages::PageLanguage::Portuguese;
}

void show_error_page(WebKitWebView* view, pages::LoadFailure failure, const char* failing_uri) {
  std::string address = failing_uri != nullptr ? failing_uri : "";
  std::string page = pages::error_page_html(failure, address, language_of(view));
  // Shown under the failed address: the back-forward list keeps it, and the window's reload (F5) tries it
  // again.
  webkit_web_view_load_alternate_html(view, page.c_str(), address.c_str(), nullptr);
}

// Every top-level load that fails is decided here, so the engine's own (English) page never shows:
// a failure the user should know of gets our page, a load that was cancelled, replaced by another
// navigation or refused by a policy leaves the view as it is. Subresources and frames never come here.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) {
  detail::guarded([&] {
    if (error == nullptr) return;
    if (auto failure = pages::classify_load_failure(g_quark_to_string(error->domain), error->code)) {
      show_error_page(view, *failure, failing_uri);
    }
  });
  return TRUE;
}

// An untrusted certificate ends the load here instead (no exception is ever made for it).
gboolean on_tls_failed(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  detail::guarded([&] { show_error_page(view, pages::LoadFailure::SecureConnection, failing_uri); });
  return TRUE;
}

// Back and forward. The engine takes Alt+Left and Alt+Right as its own arrow keys (it scrolls with
// them) and never sends them back, so the decision is made in the page: once every handler of the
// page has had the keydown, the key goes through the history unless one of them prevented it. In a
// world of its own, out of the page's reach; in the top document, whose history is the window's.
constexpr const char* kHistoryWorld = "uvanto-history-keys";
constexpr const char* kHistoryScript = R"JS(addEventListener('keydown', function (event) {
  if (!event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
  var step = event.key === 'ArrowLeft' ? -1 : event.key === 'ArrowRight' ? 1 : 0;
  if (step === 0) return;
  setTimeout(function () { if (!event.defaultPrevented) history.go(step); }, 0);
}, true);)JS";

}  // namespace

void add_history_keys(WebKitUserContentManager* content) {
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kHistoryScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHistoryWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void watch_engine_defaults(GtkWidget* view, const std::optional<std::string>& language) {
  bool portuguese = pages::page_language(language) == pages::PageLanguage::Portuguese;
  g_object_set_data(G_OBJECT(view), kLanguageKey, GINT_TO_POINTER(portuguese ? 1 : 0));
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_failed), nullptr);
}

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
