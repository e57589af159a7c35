// Web views of the GTK backend: the view of a new window, the views WebKit asks for when a page
// requests a new window (related to the opener's), the window.open features script that tells the
// size and position such a request asked for, the first-paint gate and scripts run in a page.
#include <nlohmann/json.hpp>

#include <vector>

#include "backend/gtk/gtk_runtime.hpp"
#include "base/entry_guard.hpp"
#include "base/json_read.hpp"
#include "uvanto/local_origin.hpp"

namespace uvanto::gtk {

namespace {

constexpr const char* kPendingKey = "uvanto-pending";

// The engine tells which size and position a new-window request carries only after filling in what
// the page left out, so every page hands its window.open features text over as it calls it. The
// message arrives before the request is answered (same connection, sent earlier).
constexpr const char* kFeaturesHandler = "uvanto-window-features";
constexpr const char* kFeaturesScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["uvanto-window-features"];
  if (!channel) return;
  var original = window.open;
  window.open = function open(url, target, features) {
    try {
      var given = url === undefined || url === null || String(url) === "" ? "about:blank" : String(url);
      var href = given === "about:blank" ? given : new URL(given, document.baseURI).href;
      channel.postMessage(JSON.stringify([href, features === undefined ? null : String(features)]));
    } catch (e) {}
    return original.apply(this, arguments);
  };
})();)JS";
constexpr std::size_t kFeaturesKept = 32;

// WebKit stops painting a page as soon as the next page it navigates to starts loading, and paints
// again only once that page shows. A local page that forwards at once, as the start pages do, races
// its own first paint: on a busy machine the forward often starts first, and the window stays blank
// for as long as the web application takes to answer (for ever when it is unreachable). So the
// navigations a local page starts wait until it has been painted: once it has loaded and two
// animation frames have passed, the first of them has painted it and the view has the picture. A page
// that cannot be painted (its window hidden or minimized) must not keep the web application away:
// its navigations go at once, or after kMaxWait.
class FirstPaint {
 public:
  // Any other handler that decides navigations must be connected before this one: a held navigation
  // goes ahead when it is let go.
  static void watch(GtkWidget* view) {
    g_object_set_data_full(G_OBJECT(view), kKey, new FirstPaint, [](gpointer data) { delete as<FirstPaint>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(&FirstPaint::on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&FirstPaint::on_decide_policy), nullptr);
  }

  FirstPaint() = default;
  FirstPaint(const FirstPaint&) = delete;
  FirstPaint& operator=(const FirstPaint&) = delete;
  ~FirstPaint() {
    if (timer_ != 0) g_source_remove(timer_);
    for (WebKitPolicyDecision* decision : held_) g_object_unref(decision);  // the view is gone
  }

 private:
  static constexpr const char* kKey = "uvanto-first-paint";
  static constexpr guint kMaxWait = 5000;  // milliseconds
  // Runs in a world of its own, out of the page's reach.
  static constexpr const char* kPainted =
      "await new Promise(done => {"
      "  const frames = () => requestAnimationFrame(() => requestAnimationFrame(done));"
      "  if (document.readyState === 'complete') frames(); else addEventListener('load', frames, {once: true});"
      "});";

  static FirstPaint* of(gpointer view) { return static_cast<FirstPaint*>(g_object_get_data(G_OBJECT(view), kKey)); }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    FirstPaint* self = of(view);
    self->release();
    ++self->page_;
    const char* uri = webkit_web_view_get_uri(view);
    self->waiting_ = uri != nullptr && is_local_origin(uri);
    self->asked_ = false;
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    FirstPaint* self = of(view);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->waiting_) return FALSE;
    if (!gtk_widget_is_drawable(GTK_WIDGET(view))) return FALSE;
    self->held_.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    if (!self->asked_) {
      self->asked_ = true;
      webkit_web_view_call_async_javascript_function(view, kPainted, -1, nullptr, "uvanto-first-paint", nullptr,
                                                     nullptr, &FirstPaint::on_painted, GUINT_TO_POINTER(self->page_));
    }
    if (self->timer_ == 0) {
      self->timer_ = g_timeout_add(kMaxWait, [](gpointer data) -> gboolean {
        FirstPaint* gate = of(data);
        gate->timer_ = 0;
        gate->waiting_ = false;
        gate->release();
        return G_SOURCE_REMOVE;
      }, view);
    }
    return TRUE;
  }

  // Also when the script failed: nothing better will come, and the navigation must not stay held.
  static void on_painted(GObject* source, GAsyncResult* result, gpointer page) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    FirstPaint* self = of(source);
    if (self == nullptr || self->page_ != GPOINTER_TO_UINT(page)) return;
    self->waiting_ = false;
    self->release();
  }

  void release() {
    if (timer_ != 0) {
      g_source_remove(timer_);
      timer_ = 0;
    }
    std::vector<WebKitPolicyDecision*> decisions;
    decisions.swap(held_);
    for (WebKitPolicyDecision* decision : decisions) {
      webkit_policy_decision_use(decision);
      g_object_unref(decision);
    }
  }

  guint page_ = 0;        // counts the pages committed in the view
  bool waiting_ = false;  // the committed page is local and not known to be painted yet
  bool asked_ = false;    // the page has been asked to report its paint
  std::vector<WebKitPolicyDecision*> held_;
  guint timer_ = 0;
};

}  // namespace

void watch_first_paint(GtkWidget* view) { FirstPaint::watch(view); }

// WebKit gives each web view a text widget of its own, an internal child that turns key presses into
// editing commands, and never takes it out of the view again: it outlives the view, held by its dead
// parent, with its buffer, layout, input-method context and style data, some 20 kB for every window
// opened and closed. Taken out while the view still stands, it goes when WebKit lets go of it.
void release_engine_widgets(GtkWidget* view) {
  std::vector<GtkWidget*> text_views;
  gtk_container_forall(GTK_CONTAINER(view), [](GtkWidget* child, gpointer found) {
    if (GTK_IS_TEXT_VIEW(child)) static_cast<std::vector<GtkWidget*>*>(found)->push_back(child);
  }, &text_views);
  for (GtkWidget* child : text_views) gtk_widget_unparent(child);
}

// ------------------------------------------------------------------------------------ the views

void GtkRuntime::watch_window_features(WebKitUserContentManager* content) {
  WebKitUserScript* features = webkit_user_script_new(kFeaturesScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, features);
  webkit_user_script_unref(features);
  g_signal_connect(content, (std::string("script-message-received::") + kFeaturesHandler).c_str(),
                   G_CALLBACK(&GtkRuntime::on_features_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kFeaturesHandler);
}

GtkWidget* GtkRuntime::take_or_make_view(const Environment& environment, bool& from_request) {
  // A page's request already has its view, made related to the opener's when WebKit asked.
  if (pending_ != nullptr && pending_->view != nullptr) {
    GtkWidget* view = pending_->view;
    pending_->view = nullptr;
    from_request = true;
    return view;
  }
  from_request = false;
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.context,
                                            "user-content-manager", environment.content, "settings",
                                            environment.settings, nullptr));
  g_object_ref_sink(view);
  return view;
}

void GtkRuntime::connect_view(NativeWindow* native) {
  watch_first_paint(native->view);
  watch_presses(*native);
  watch_resize_border(native->view);
  watch_engine_defaults(native->view, language_);
  g_object_set_data_full(G_OBJECT(native->view), kLabelKey, new std::string(native->label),
                         [](gpointer data) { delete as<std::string>(data); });
  g_signal_connect(native->view, "create", G_CALLBACK(&GtkRuntime::on_create), this);
  watch_page_commits(native->view);
  watch_page_messages(native->view);
  // A page's own window.close() is a close request like the user's.
  g_signal_connect(native->view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer data) {
                     auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kLabelKey));
                     if (label != nullptr) {
                       detail::guarded([&] { as<GtkRuntime>(data)->host_->window_close_requested(*label); });
                     }
                   }),
                   this);
}

std::optional<Error> GtkRuntime::eval_script(const std::string& label, const std::string& script) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"no window with the label `" + label + "`"};
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(native->view), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
  return std::nullopt;
}

// ------------------------------------------------------------------------- new-window requests

// A page asks for a new window. WebKit wants the view at once, but the requested size and position
// are known only when the new view is ready to show; the request goes to the host then.
GtkWidget* GtkRuntime::on_create(WebKitWebView* opener_view, WebKitNavigationAction* action, gpointer data) {
  return detail::guarded([&] { return as<GtkRuntime>(data)->create_view(opener_view, action); });
}

GtkWidget* GtkRuntime::create_view(WebKitWebView* opener_view, WebKitNavigationAction* action) {
  auto* opener = static_cast<std::string*>(g_object_get_data(G_OBJECT(opener_view), kLabelKey));
  if (opener == nullptr || !host_->accepts_new_windows(*opener)) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;

  GtkWidget* view = webkit_web_view_new_with_related_view(opener_view);
  g_object_ref_sink(view);
  auto* pending = new PendingView{*opener, uri != nullptr ? uri : "", view};
  g_object_set_data_full(G_OBJECT(view), kPendingKey, pending, [](gpointer p) { delete as<PendingView>(p); });
  g_signal_connect(view, "ready-to-show", G_CALLBACK(&GtkRuntime::on_ready_to_show), this);
  return view;
}

void GtkRuntime::on_features_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  detail::guarded([&] {
    auto* self = as<GtkRuntime>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    auto read = json_read::read(text);
    g_free(text);
    if (!read) return;
    const nlohmann::json& message = read.value();
    if (!message.is_array() || message.size() != 2 || !message[0].is_string()) return;
    std::optional<std::string> features;
    if (message[1].is_string()) features = message[1].get<std::string>();
    self->features_.push_back({message[0].get<std::string>(), features});
    while (self->features_.size() > kFeaturesKept) self->features_.pop_front();
  });
}

// The features text of the page's call that asked for `uri`, taken out (with anything older).
std::optional<detail::FeatureNames> GtkRuntime::take_features(const std::string& uri) {
  for (auto it = features_.begin(); it != features_.end(); ++it) {
    if (it->uri != uri) continue;
    std::optional<detail::FeatureNames> names;
    if (it->features) names = detail::feature_names(*it->features);
    else names = detail::FeatureNames{};
    features_.erase(features_.begin(), it + 1);
    return names;
  }
  return std::nullopt;
}

void GtkRuntime::on_ready_to_show(WebKitWebView* view, gpointer data) {
  detail::guarded([&] { as<GtkRuntime>(data)->answer_new_window(view); });
}

void GtkRuntime::answer_new_window(WebKitWebView* view) {
  auto* pending = static_cast<PendingView*>(g_object_get_data(G_OBJECT(view), kPendingKey));
  if (pending == nullptr || pending->view == nullptr) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&GtkRuntime::on_ready_to_show), this);

  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  std::optional<detail::FeatureNames> names = take_features(pending->uri);
  NewWindowFeatures features = detail::requested_features(
      detail::RequestGeometry{geometry.x, geometry.y, geometry.width, geometry.height}, names ? &*names : nullptr);

  PendingView* previous = pending_;
  pending_ = pending;
  NewWindowResponse answer = host_->new_window_requested(pending->opener, pending->uri, std::move(features));
  pending_ = previous;

  if (pending->view != nullptr) {
    // Not taken by a new window (deny, allow, or a handler that built nothing): nothing opens.
    GtkWidget* unused = pending->view;
    pending->view = nullptr;
    g_object_set_data(G_OBJECT(unused), kPendingKey, nullptr);
    release_engine_widgets(unused);
    gtk_widget_destroy(unused);
    g_object_unref(unused);
    return;
  }
  g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
  (void)answer;
}

}  // namespace uvanto::gtk
