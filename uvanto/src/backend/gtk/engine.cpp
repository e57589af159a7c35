// What the web engine itself lacks and a user of a browser relies on: the dialog when the engine
// cannot run, the browser's keys (reload, zoom, back and forward) and a page that says why a
// top-level document could not be loaded. And what an unattended screen needs on top: a window whose
// engine process went, or whose page stopped answering, loads its page again by itself (bounded), and
// a page that failed for want of a network tries again by itself.
//
// A page's own key handlers come first, as in a browser: a page that calls preventDefault on the
// keydown of F5, Ctrl+R, Ctrl+plus or Alt+Left keeps the key (a point of sale may well keep F5 from
// throwing away an order being typed). Browsers reserve only keys of their own frame (new tab,
// close tab), which have no counterpart here.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "backend/engine_keys.hpp"
#include "backend/gtk/gtk_runtime.hpp"
#include "backend/recovery.hpp"
#include "base/entry_guard.hpp"
#include "os/linux/engine_runtime.hpp"
#include "os/missing_runtime.hpp"
#include "pages/error_page.hpp"
#include "uvanto/log.hpp"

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

constexpr std::string_view kLogTarget = "uvanto::engine";

// ------------------------------------------------------------------------------------ recovery

// What one window's view knows to bring its page back by itself. It lives in the view's data, so
// it goes with the view; everything runs on the loop thread.
class Recovery {
 public:
  static void watch(GtkWidget* view) {
    auto* self = new Recovery(WEBKIT_WEB_VIEW(view));
    g_object_set_data_full(G_OBJECT(view), kKey, self, [](gpointer data) { delete static_cast<Recovery*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(&Recovery::on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Recovery::on_terminated), nullptr);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(&Recovery::on_responsive), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&Recovery::on_script_dialog), nullptr);
    // Disconnected by GLib when the view goes.
    g_signal_connect_object(g_network_monitor_get_default(), "network-changed",
                            G_CALLBACK(&Recovery::on_network_changed), view, GConnectFlags(0));
  }

  static Recovery* of(gpointer view) { return static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kKey)); }

  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;
  ~Recovery() {
    if (ticker_ != 0) g_source_remove(ticker_);
    if (deadline_ != 0) g_source_remove(deadline_);
  }

  // A top-level load failed with `failure`: the wait before the page tries again by itself, or none
  // when trying again would not help. The first failure after a page loaded is logged; the tries
  // that fail after it are the same event.
  std::optional<int> load_failed(pages::LoadFailure failure, const std::string& address, const GError* error) {
    if (!pages::retries_by_itself(failure)) {
      coming_ = Shown::ErrorPage;
      return std::nullopt;
    }
    if (!network_failing_) {
      network_failing_ = true;
      log(log::Level::Warn, "window " + quoted_label() + " could not load " + address + ": " +
                                (error != nullptr ? error->message : "unknown error") + "; trying again by itself");
    }
    coming_ = Shown::RetryingErrorPage;
    return static_cast<int>(backoff_.next().count());
  }

 private:
  static constexpr const char* kKey = "uvanto-recovery";
  // Asked as a message to the page, which the web process extension answers on the page's thread
  // (web_extension/page_bridge.c uses the same name): the page's scripts cannot see or answer it, and
  // no script world is made for it (one in every window would cost its web process some 350 kB).
  static constexpr const char* kLivenessMessage = "uvanto-liveness";
  static constexpr guint kAskEvery = 5;  // seconds
  static constexpr const char* kHungReason = "stopped answering for 30 s";

  // What the view shows: a page of the web application, or one of ours in its place.
  enum class Shown { Page, RetryingErrorPage, ErrorPage, StoppedPage };

  explicit Recovery(WebKitWebView* view) : view_(view) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    network_up_ = network_up(monitor);
    // The engine reports a page that stops answering only when it waits on it (a key, a click), and
    // nobody presses anything on an unattended screen: the page is asked now and then.
    ticker_ = g_timeout_add_seconds(kAskEvery, &Recovery::on_tick, view);
  }

  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

  static bool network_up(GNetworkMonitor* monitor) {
    return g_network_monitor_get_network_available(monitor) != FALSE &&
           g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL;
  }

  static void log(log::Level level, const std::string& message) { UVANTO_LOG_HERE(level, kLogTarget, message); }

  std::string quoted_label() const { return "\"" + label_of(GTK_WIDGET(view_)) + "\""; }

  // The view still stands in its window (not being destroyed with it).
  bool in_window() const {
    GtkWidget* widget = GTK_WIDGET(view_);
    if (gtk_widget_in_destruction(widget) || label_of(widget).empty()) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(top) && !gtk_widget_in_destruction(top);
  }

  std::string address() const {
    if (!last_committed_.empty()) return last_committed_;
    if (!first_page_.empty()) return first_page_;
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }

  void forget_questions() {
    ++generation_;
    asking_ = false;
    dialog_ = false;
    hang_.reset();
    arm();
  }

  // Looks again when the page would count as not answering (and not before), unless an answer
  // comes first.
  void arm() {
    if (deadline_ != 0) {
      g_source_remove(deadline_);
      deadline_ = 0;
    }
    auto at = hang_.hung_at();
    if (!at) return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now()).count();
    deadline_ = g_timeout_add(static_cast<guint>(std::max<decltype(wait)>(wait, 0)), &Recovery::on_deadline, view_);
  }

  static gboolean on_deadline(gpointer view) {
    detail::guarded([&] {
      Recovery* self = of(view);
      self->deadline_ = 0;
      self->look();
    });
    return G_SOURCE_REMOVE;
  }

  void look() {
    if (!hang_.hung(now())) {
      arm();
      return;
    }
    if (!ending_hung_ && !dialog_ && in_window()) {
      ending_hung_ = true;
      webkit_web_view_terminate_web_process(view_);
    }
  }

  // ---- the page's loads

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    detail::guarded([&] {
      Recovery* self = of(view);
      const char* uri = webkit_web_view_get_uri(view);
      if (event == WEBKIT_LOAD_STARTED && self->first_page_.empty() && uri != nullptr) self->first_page_ = uri;
      if (event != WEBKIT_LOAD_COMMITTED) return;
      // A new document: what was asked of the old one may go unanswered (it may live in another
      // process now), and that says nothing about this one.
      self->forget_questions();
      if (uri != nullptr) self->last_committed_ = uri;
      self->shown_ = self->coming_.value_or(Shown::Page);
      self->coming_.reset();
      if (self->shown_ == Shown::Page) {
        self->backoff_.reset();
        self->network_failing_ = false;
      }
    });
  }

  // ---- the engine process gone

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    detail::guarded([&] { of(view)->engine_gone(reason); });
  }

  void engine_gone(WebKitWebProcessTerminationReason reason) {
    bool hung = ending_hung_ || hang_.hung(now());
    ending_hung_ = false;
    forget_questions();
    if (!in_window()) return;
    std::string why;
    if (hung) {
      why = kHungReason;
    } else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
      why = "exceeded its memory limit";
    } else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      why = "ended by the program";
    } else {
      why = "crashed or was killed";
    }
    std::string record = "the page engine of window " + quoted_label() + " is gone (" + why + ")";
    std::string page = address();
    if (page.empty()) {
      log(log::Level::Error, record + "; it had no page to load again");
      return;
    }
    if (guard_.take(now())) {
      log(log::Level::Error, record + "; loading " + page + " again");
      coming_.reset();
      webkit_web_view_load_uri(view_, page.c_str());
      return;
    }
    if (coming_ == Shown::StoppedPage) {
      // Even our own page could not be shown: loading it again could go on for ever.
      log(log::Level::Error, record + "; the page that says the screen stopped could not be shown either");
      return;
    }
    log(log::Level::Error, record + "; " + std::to_string(recovery::ReloadGuard::kMaxReloads) +
                               " reloads within 5 minutes already, showing that the screen stopped");
    coming_ = Shown::StoppedPage;
    std::string html = pages::stopped_page_html(page, language_of(view_));
    webkit_web_view_load_alternate_html(view_, html.c_str(), page.c_str(), nullptr);
  }

  // ---- a page that stops answering

  static gboolean on_tick(gpointer view) {
    detail::guarded([&] { of(view)->tick(); });
    return G_SOURCE_CONTINUE;
  }

  void tick() {
    if (!in_window() || asking_) return;
    // A script dialog holds the page until the user answers it: the answer to this question tells
    // when that has happened, and the time until then does not count.
    if (!dialog_) {
      hang_.asked(now());
      arm();
    }
    ask();
  }

  void ask() {
    asking_ = true;
    webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kLivenessMessage, nullptr), nullptr,
                                         &Recovery::on_answer, GSIZE_TO_POINTER(generation_));
  }

  // Any answer, an error included, comes from a page that runs.
  static void on_answer(GObject* source, GAsyncResult* result, gpointer generation) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (reply != nullptr) g_object_unref(reply);
    if (error != nullptr) g_error_free(error);
    detail::guarded([&] {
      Recovery* self = of(source);
      if (self == nullptr || self->generation_ != GPOINTER_TO_SIZE(generation)) return;
      self->asking_ = false;
      self->dialog_ = false;
      self->hang_.answered();
      self->arm();
    });
  }

  static void on_responsive(GObject* view, GParamSpec*, gpointer) {
    detail::guarded([&] {
      Recovery* self = of(view);
      self->hang_.engine_reports(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE, now());
      self->arm();
    });
  }

  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog*, gpointer) {
    detail::guarded([&] {
      Recovery* self = of(view);
      self->dialog_ = true;
      self->hang_.reset();
      self->arm();
    });
    return FALSE;  // the view shows it
  }

  // ---- the network

  static void on_network_changed(GNetworkMonitor* monitor, gboolean, gpointer view) {
    detail::guarded([&] { of(view)->network_changed(network_up(monitor)); });
  }

  void network_changed(bool up) {
    bool back = up && !network_up_;
    network_up_ = up;
    if (!back || shown_ != Shown::RetryingErrorPage || coming_ || !in_window()) return;
    std::string page = address();
    if (!page.empty()) webkit_web_view_load_uri(view_, page.c_str());
  }

  WebKitWebView* view_;  // the view holds this
  guint ticker_ = 0;
  guint deadline_ = 0;
  std::string first_page_;
  std::string last_committed_;
  Shown shown_ = Shown::Page;
  std::optional<Shown> coming_;  // one of our pages on its way (taken at its commit)
  bool network_failing_ = false;
  bool network_up_ = false;
  recovery::ReloadGuard guard_;
  recovery::RetryBackoff backoff_;
  recovery::HangWatch hang_;
  std::size_t generation_ = 0;  // answers to questions asked before this one are not counted
  bool asking_ = false;
  bool dialog_ = false;
  bool ending_hung_ = false;
};

void show_error_page(WebKitWebView* view, pages::LoadFailure failure, const char* failing_uri,
                     const GError* error = nullptr) {
  std::string address = failing_uri != nullptr ? failing_uri : "";
  std::optional<int> retry_in;
  if (Recovery* recovery = Recovery::of(view)) {
    retry_in = recovery->load_failed(failure, address, error);
  }
  std::string page = pages::error_page_html(failure, address, language_of(view), retry_in);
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
      show_error_page(view, *failure, failing_uri, error);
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
  Recovery::watch(view);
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
