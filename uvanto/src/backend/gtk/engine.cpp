// What the web engine itself lacks and a user of a browser relies on: the dialog when the engine
// cannot run, the browser's keys (reload, zoom, back and forward) and a page that says why a
// top-level document could not be loaded. And what an unattended screen needs on top: a window whose
// engine process went, or whose page stopped answering, loads its page again by itself (bounded, then
// on a long schedule), and a page that failed for want of a network, or that the server's gateway
// answered for a web application that is not there for now, tries again by itself.
//
// A page's own key handlers come first, as in a browser: a page that calls preventDefault on the
// keydown of F5, Ctrl+R, Ctrl+plus or Alt+Left keeps the key (a point of sale may well keep F5 from
// throwing away an order being typed). Browsers reserve only keys of their own frame (new tab,
// close tab), which have no counterpart here.
#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// The tests' own stopped schedule (seconds, "2,4,6"): they cannot wait minutes for a stopped screen
// to come back. Read once; any other text leaves the schedule as it is.
constexpr const char* kStoppedScheduleVariable = "UVANTO_TEST_STOPPED_SCHEDULE";

recovery::StoppedSchedule stopped_schedule() {
  static const std::optional<std::vector<std::chrono::seconds>> given = [] {
    const char* text = std::getenv(kStoppedScheduleVariable);
    return text != nullptr ? recovery::parse_schedule(text) : std::nullopt;
  }();
  return given ? recovery::StoppedSchedule(*given) : recovery::StoppedSchedule();
}

// "5 min", "90 s": a wait as the log tells it.
std::string said(std::chrono::seconds wait) {
  auto seconds = std::max<std::chrono::seconds::rep>(wait.count(), 0);
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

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
    if (try_timer_ != 0) g_source_remove(try_timer_);
    if (gateway_timer_ != 0) g_source_remove(gateway_timer_);
  }

  // The page the window was made for: what it loads again when its engine goes before any page of
  // its own has committed (a station window's engine can go while the opener's request still loads).
  void asked(const std::string& address) {
    if (!address.empty()) first_page_ = address;
  }

  // A top-level load failed with `failure`: the wait before the page tries again by itself, or none
  // when trying again would not help. The first failure after a page loaded is logged; the tries
  // that fail after it are the same event.
  std::optional<int> load_failed(pages::LoadFailure failure, const std::string& address, const GError* error) {
    if (!pages::retries_by_itself(failure)) {
      coming_ = Shown::ErrorPage;
      return std::nullopt;
    }
    if (!failing_) {
      failing_ = true;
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

  explicit Recovery(WebKitWebView* view) : view_(view), healing_(stopped_schedule()) {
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
      if (event == WEBKIT_LOAD_STARTED) self->load_started(uri);
      if (event != WEBKIT_LOAD_COMMITTED) return;
      // A new document: what was asked of the old one may go unanswered (it may live in another
      // process now), and that says nothing about this one.
      self->forget_questions();
      if (uri != nullptr) self->last_committed_ = uri;
      self->shown_ = self->coming_.value_or(Shown::Page);
      self->coming_.reset();
      if (self->shown_ != Shown::Page) return;
      if (auto status = self->gateway_status(); status && uri != nullptr) {
        self->gateway_failed(uri, *status);
        return;
      }
      self->backoff_.reset();
      self->failing_ = false;
    });
  }

  void load_started(const char* uri) {
    if (first_page_.empty() && uri != nullptr) first_page_ = uri;
    // Whatever loads now replaces the gateway's answer that was to be tried again.
    cancel(gateway_timer_);
    // A load that is not one of our pages, while the stopped screen shows: its button was pressed
    // (or the window's own try has begun). The schedule waits for what that brings.
    if (shown_ == Shown::StoppedPage && !coming_) {
      healing_.tried(now());
      cancel(try_timer_);
    }
  }

  static void cancel(guint& source) {
    if (source != 0) g_source_remove(source);
    source = 0;
  }

  // ---- the gateway's answers

  // The status of the committed document's answer when it is the gateway's for a web application
  // that is not there for now; none for any other (and for what did not come over HTTP).
  std::optional<int> gateway_status() const {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
    WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    if (response == nullptr) return std::nullopt;
    const char* uri = webkit_uri_response_get_uri(response);
    if (uri == nullptr || !(g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
      return std::nullopt;
    }
    int status = static_cast<int>(webkit_uri_response_get_status_code(response));
    if (!recovery::gateway_failure(status)) return std::nullopt;
    return status;
  }

  std::optional<std::chrono::seconds> server_asks() const {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
    WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, "Retry-After") : nullptr;
    if (value == nullptr) return std::nullopt;
    return recovery::retry_after(value, std::chrono::system_clock::now());
  }

  // The server's page stays while the address is tried again on the backoff of failed loads; an
  // outage is logged once, whether the network or the gateway failed.
  void gateway_failed(const std::string& address, int status) {
    std::chrono::seconds wait = backoff_.next(server_asks());
    if (!failing_) {
      failing_ = true;
      log(log::Level::Warn, "window " + quoted_label() + " could not load " + address + ": the server answered " +
                                std::to_string(status) + "; trying again by itself");
    }
    cancel(gateway_timer_);
    gateway_timer_ = g_timeout_add_seconds(static_cast<guint>(wait.count()), &Recovery::on_gateway_timer, view_);
  }

  static gboolean on_gateway_timer(gpointer view) {
    detail::guarded([&] {
      Recovery* self = of(view);
      self->gateway_timer_ = 0;
      std::string page = self->address();
      if (!self->in_window() || page.empty()) return;
      webkit_web_view_load_uri(self->view_, page.c_str());
    });
    return G_SOURCE_REMOVE;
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
    // A reload, or the stopped screen, takes the place of a gateway's answer waiting for its try.
    cancel(gateway_timer_);
    recovery::Healing::Decision decision = healing_.engine_lost(now());
    switch (decision.action) {
      case recovery::Healing::Action::Reload:
        log(log::Level::Error, record + "; loading " + page + " again");
        coming_.reset();
        webkit_web_view_load_uri(view_, page.c_str());
        return;
      case recovery::Healing::Action::Stop:
        log(log::Level::Error, record + "; " +
                                   (decision.after_try ? std::string("again soon after its try")
                                                       : std::to_string(recovery::ReloadGuard::kMaxReloads) +
                                                             " reloads within 5 minutes already") +
                                   ", showing that the screen stopped; trying again in " + said(decision.wait));
        cancel(try_timer_);
        try_timer_ = g_timeout_add_seconds(static_cast<guint>(decision.wait.count()), &Recovery::on_try_timer, view_);
        break;
      case recovery::Healing::Action::StayStopped:
        if (coming_ == Shown::StoppedPage) {
          // Even our own page could not be shown: showing it again could go on for ever. The try
          // comes all the same.
          log(log::Level::Error, record + "; the page that says the screen stopped could not be shown either; "
                                          "trying again at the time set");
          return;
        }
        log(log::Level::Error, record + "; the screen stays stopped until its next try, in " +
                                   said(std::chrono::ceil<std::chrono::seconds>(decision.next_try - now())));
        break;
    }
    show_stopped(page, decision.next_try);
  }

  void show_stopped(const std::string& page, recovery::TimePoint next_try) {
    coming_ = Shown::StoppedPage;
    auto left = std::chrono::ceil<std::chrono::seconds>(next_try - now());
    int seconds = static_cast<int>(std::max<std::chrono::seconds::rep>(left.count(), 0));
    std::string html = pages::stopped_page_html(page, language_of(view_), seconds);
    webkit_web_view_load_alternate_html(view_, html.c_str(), page.c_str(), nullptr);
  }

  static gboolean on_try_timer(gpointer view) {
    detail::guarded([&] { of(view)->try_again(); });
    return G_SOURCE_REMOVE;
  }

  // One record for each try the window makes by itself; what the try brings is logged as it comes.
  void try_again() {
    try_timer_ = 0;
    std::string page = address();
    if (!in_window() || page.empty()) return;
    healing_.tried(now());
    log(log::Level::Warn, "window " + quoted_label() + " stopped; trying " + page + " again");
    coming_.reset();
    webkit_web_view_load_uri(view_, page.c_str());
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
  guint try_timer_ = 0;      // the stopped screen's next try
  guint gateway_timer_ = 0;  // the next try of an address the gateway answered for
  std::string first_page_;
  std::string last_committed_;
  Shown shown_ = Shown::Page;
  std::optional<Shown> coming_;  // one of our pages on its way (taken at its commit)
  bool failing_ = false;  // an outage (network or gateway) is on, and logged
  bool network_up_ = false;
  recovery::Healing healing_;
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

void remember_asked_page(GtkWidget* view, const std::string& address) {
  if (Recovery* recovery = Recovery::of(view)) recovery->asked(address);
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
