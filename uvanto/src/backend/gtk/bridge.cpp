// The page bridge on the GTK backend: the call scheme, through which pages send their calls as
// requests, which go to the host with the label of the page's window. Page commits are reported here
// too: a page that gives way to a new document takes its unanswered calls along.
#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/gtk/gtk_runtime.hpp"
#include "backend/gtk/request_body.hpp"
#include "base/entry_guard.hpp"
#include "uvanto/local_origin.hpp"

namespace uvanto::gtk {

namespace {

constexpr const char* kOpenCallsKey = "uvanto-open-calls";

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
  // The answer's body goes to the engine without a copy (a call's answer may be many megabytes).
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // The engine takes the response's type from its own field, not from the headers.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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
  std::optional<std::vector<std::uint8_t>> body = read_request_body(request);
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

}  // namespace uvanto::gtk
