// The page bridge on the GTK backend: each window's page script, the call scheme, through which pages
// send their calls as requests, and the fallback channel. What a page sends goes to the host with the
// label of the page's window. Page commits are reported here too: a page that gives way to a new
// document takes its unanswered calls along.
//
// WebKit gives a web view made for a page's new-window request the user content of its opener, so a
// window's page script (which carries its label) and its fallback channel cannot be user content:
// they would be the opener's. A web process extension of ours (web_extension/page_bridge.c), which
// knows each page by its id, runs every page's own script and sends its fallback messages to its own
// web view.
#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/gtk/gtk_runtime.hpp"
#include "backend/gtk/request_body.hpp"
#include "base/entry_guard.hpp"
#include "ipc/call_request.hpp"
#include "os/linux/private_module.hpp"
#include "uvanto/context.hpp"
#include "uvanto/local_origin.hpp"

namespace uvanto::gtk {

// The extension module's bytes (made by web_extension/embed.cmake).
extern const unsigned char kWebExtensionModule[];
extern const std::size_t kWebExtensionModuleSize;

namespace {

constexpr const char* kOpenCallsKey = "uvanto-open-calls";
// Messages between the host and the web process extension; the extension uses the same names.
constexpr const char* kPageScriptMessage = "uvanto-page-script";
constexpr const char* kPageMessageMessage = "uvanto-page-message";

// The call requests of one web view that have no answer yet. A request the host lets go without an
// answer is kept here, so that its page's promise stays pending, until the page goes: a new document
// commits in the view, or the view itself goes. The engine has stopped the requests by then; letting
// them go without an answer is all that is left.
class OpenCalls {
 public:
  OpenCalls() = default;
  OpenCalls(const OpenCalls&) = delete;
  OpenCalls& operator=(const OpenCalls&) = delete;
  ~OpenCalls() { clear(); }

  // The calls of `view`, made on first use; they live as long as the view.
  static std::shared_ptr<OpenCalls> of(WebKitWebView* view) {
    auto* held = static_cast<std::shared_ptr<OpenCalls>*>(g_object_get_data(G_OBJECT(view), kOpenCallsKey));
    if (held == nullptr) {
      held = new std::shared_ptr<OpenCalls>(std::make_shared<OpenCalls>());
      g_object_set_data_full(G_OBJECT(view), kOpenCallsKey, held,
                             [](gpointer data) { delete static_cast<std::shared_ptr<OpenCalls>*>(data); });
    }
    return *held;
  }

  // Keeps a reference to `request`; the number names it for take.
  std::uint64_t add(WebKitURISchemeRequest* request) {
    requests_[++last_] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    return last_;
  }

  // The request named `id` with its reference, or nullptr when it is gone.
  WebKitURISchemeRequest* take(std::uint64_t id) {
    auto found = requests_.find(id);
    if (found == requests_.end()) return nullptr;
    WebKitURISchemeRequest* request = found->second;
    requests_.erase(found);
    return request;
  }

  void clear() {
    std::map<std::uint64_t, WebKitURISchemeRequest*> gone;
    gone.swap(requests_);
    for (auto& [id, request] : gone) g_object_unref(request);
  }

 private:
  std::map<std::uint64_t, WebKitURISchemeRequest*> requests_;
  std::uint64_t last_ = 0;
};

void finish(WebKitURISchemeRequest* request, ipc::PageAnswer answer) {
  finish_scheme_request(request, answer.status, answer.headers, std::move(answer.body));
}

std::vector<std::pair<std::string, std::string>> request_headers(WebKitURISchemeRequest* request) {
  std::vector<std::pair<std::string, std::string>> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

}  // namespace

// ------------------------------------------------------------------------------- the call scheme

void GtkRuntime::register_call_scheme(WebKitWebContext* context) {
  std::string scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkRuntime::on_call, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkRuntime::on_call(WebKitURISchemeRequest* request, gpointer data) {
  detail::guarded([&] { as<GtkRuntime>(data)->take_call(request); });
}

std::string GtkRuntime::window_of(WebKitWebView* view) const {
  if (view == nullptr) return {};
  std::string label = label_of(GTK_WIDGET(view));
  const NativeWindow* native = find(label);
  return native != nullptr && native->view == GTK_WIDGET(view) ? label : std::string();
}

void GtkRuntime::take_call(WebKitURISchemeRequest* request) {
  std::optional<std::vector<std::uint8_t>> body = read_request_body(request, ipc::kMaxCallBytes);
  if (!body) {
    // The engine cannot hand the body over (see read_request_body): a request that cannot be read,
    // answered here.
    std::string text = "the request body cannot be read (a Blob or File body)";
    finish(request, ipc::PageAnswer{500,
                                    {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
                                    std::vector<std::uint8_t>(text.begin(), text.end())});
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ipc::PageRequest call;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  call.method = method != nullptr ? method : "";
  call.uri = uri != nullptr ? uri : "";
  call.headers = request_headers(request);
  call.body = std::move(*body);

  // Without a view the page is gone already: an answer the host leaves for later goes nowhere.
  std::shared_ptr<OpenCalls> calls = view != nullptr ? OpenCalls::of(view) : std::make_shared<OpenCalls>();
  std::uint64_t id = calls->add(request);
  host_->page_request(window_of(view), std::move(call),
                      [calls = std::weak_ptr<OpenCalls>(calls), id](ipc::PageAnswer answer) {
                        std::shared_ptr<OpenCalls> open = calls.lock();
                        if (!open) return;
                        WebKitURISchemeRequest* answered = open->take(id);
                        if (answered == nullptr) return;
                        finish(answered, std::move(answer));
                        g_object_unref(answered);
                      });
}

// ---------------------------------------------------------------------------- the page commits

void GtkRuntime::watch_page_commits(GtkWidget* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* changed, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     detail::guarded([&] {
                       auto* self = as<GtkRuntime>(data);
                       OpenCalls::of(changed)->clear();
                       self->host_->page_committed(self->window_of(changed));
                     });
                   }),
                   this);
}

// ------------------------------------------------------------------ page scripts and the fallback channel

std::optional<Error> GtkRuntime::load_web_extension(WebKitWebContext* context) {
  // The engine loads every module of the folder it is given into every web process, so the folder
  // holds the module this very program carries and nothing else: a package upgrade that replaces
  // the installed files while the program runs cannot hand its later web processes a module that
  // speaks another language to this host. The module's code runs in our web processes, so it goes
  // only where no other user can write: the user's runtime folder, private by definition, or the
  // cache folder.
  const std::string identifier = host_->context().config.identifier;
  const std::string owner = identifier.empty() ? "uvanto" : identifier;
  const std::string_view module(reinterpret_cast<const char*>(kWebExtensionModule), kWebExtensionModuleSize);
  std::string reasons;
  for (const char* base : {g_get_user_runtime_dir(), g_get_user_cache_dir()}) {
    Result<std::string> folder = os::place_web_extension(base, owner, module, "libuvanto-page-bridge.so");
    if (folder) {
      webkit_web_context_set_web_extensions_directory(context, folder->c_str());
      g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(&GtkRuntime::on_initialize_web_extensions),
                       this);
      return std::nullopt;
    }
    reasons += (reasons.empty() ? "" : "; ") + folder.error().message;
  }
  return Error{"no private folder for the web process extension: " + reasons};
}

// A web process that starts now may take over pages that already have their scripts (after a crash,
// or when the engine moves a page to a new process): it gets them all with its initialization data.
void GtkRuntime::on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  detail::guarded([&] {
    auto* self = as<GtkRuntime>(data);
    GVariantBuilder scripts;
    g_variant_builder_init(&scripts, G_VARIANT_TYPE("a{ts}"));
    for (const auto& [page, script] : self->page_scripts_) g_variant_builder_add(&scripts, "{ts}", page, script.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&scripts));
  });
}

void GtkRuntime::give_page_script(NativeWindow& native, const std::string& page_script) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(native.view);
  native.page_id = webkit_web_view_get_page_id(view);
  page_scripts_[native.page_id] = page_script;
  // Sent before the view loads anything (a view made for a page's request loads only once its window
  // is made): the engine queues it for a web process still to start, and delivers it ahead of the
  // navigation to a running one.
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kPageScriptMessage, g_variant_new_string(page_script.c_str())), nullptr, nullptr,
      nullptr);
}

void GtkRuntime::watch_page_messages(GtkWidget* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(&GtkRuntime::on_view_message), this);
}

gboolean GtkRuntime::on_view_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  return detail::guarded([&]() -> gboolean {
    if (g_strcmp0(webkit_user_message_get_name(message), kPageMessageMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return FALSE;
    auto* self = as<GtkRuntime>(data);
    const char* uri = webkit_web_view_get_uri(view);
    self->host_->page_message(self->window_of(view), uri != nullptr ? uri : "",
                              g_variant_get_string(parameters, nullptr));
    return TRUE;
  });
}

}  // namespace uvanto::gtk
