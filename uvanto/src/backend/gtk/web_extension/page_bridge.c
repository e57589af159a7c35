/* The web process side of the GTK backend's page bridge, loaded by WebKit into every web process.
 *
 * Each window runs its own page script (it carries the window's label) in every top-level document,
 * and the pages' fallback messages must reach the host as their own window's. WebKit gives a web view
 * made for a page's new-window request the user content of its opener, so neither can be done with
 * user content: scripts and script message handlers would be the opener's. Here, in the web process,
 * each page is known by itself: the host gives every page its script (a message to the page, or the
 * initialization data for pages that a new process takes over), and each top-level document gets,
 * before any script of its own,
 *   - the fallback channel window.webkit.messageHandlers.ipc.postMessage(message), which sends the
 *     message to the page's own web view (a text as it is, anything else in its JSON form), and
 *   - the page's script.
 * It also answers the host's question whether a page's thread still runs (engine.cpp).
 * The names of the messages are shared with bridge.cpp and engine.cpp. */
#include <webkit2/webkit-web-extension.h>

#define PAGE_SCRIPT_MESSAGE "uvanto-page-script"
#define PAGE_MESSAGE_MESSAGE "uvanto-page-message"
#define PAGE_SCRIPT_KEY "uvanto-page-script"
/* The host's question whether the page's thread still runs: answered at once, with nothing. */
#define LIVENESS_MESSAGE "uvanto-liveness"

static WebKitWebExtension* extension;
/* Page id -> page script, as the host knew them when this process started. */
static GHashTable* initial_scripts;

static void set_page_script(WebKitWebPage* page, const char* script) {
  g_object_set_data_full(G_OBJECT(page), PAGE_SCRIPT_KEY, g_strdup(script), g_free);
}

static void post_message(JSCValue* message, gpointer data) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension, *(const guint64*)data);
  if (page == NULL) return;
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
  /* A value without a JSON form (undefined, a function) goes as empty text, which the host refuses. */
  GVariant* parameters = g_variant_new_string(text != NULL ? text : "");
  g_free(text);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(PAGE_MESSAGE_MESSAGE, parameters), NULL, NULL,
                                       NULL);
}

static void report_exception(JSCContext* context, const char* what) {
  JSCException* exception = jsc_context_get_exception(context);
  if (exception == NULL) return;
  char* report = jsc_exception_report(exception);
  g_warning("%s: %s", what, report);
  g_free(report);
  jsc_context_clear_exception(context);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer unused) {
  (void)unused;
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);

  guint64* id = g_new(guint64, 1);
  *id = webkit_web_page_get_id(page);
  JSCValue* post = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), id, g_free, G_TYPE_NONE, 1,
                                          JSC_TYPE_VALUE);
  /* Put on the prototype of WebKit's handler namespace, not on the namespace object: the engine
   * drops that object's wrapper when it is collected and makes a new one, without our member.
   * Replaceable, since a window keeps its global object from its first empty document to the first
   * document it navigates to, and each gets the channel. */
  JSCValue* define = jsc_context_evaluate(
      context,
      "(function (post) {"
      "  const channel = Object.freeze({postMessage: post});"
      "  Object.defineProperty(Object.getPrototypeOf(window.webkit.messageHandlers), 'ipc',"
      "                        {get: () => channel, configurable: true});"
      "})",
      -1);
  JSCValue* defined = jsc_value_function_call(define, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  report_exception(context, "the fallback channel could not be set up");
  g_object_unref(defined);
  g_object_unref(define);
  g_object_unref(post);

  const char* script = g_object_get_data(G_OBJECT(page), PAGE_SCRIPT_KEY);
  if (script != NULL && script[0] != '\0') {
    JSCValue* result = jsc_context_evaluate_with_source_uri(context, script, -1, "uvanto:page-script", 1);
    report_exception(context, "the page script failed");
    g_object_unref(result);
  }
  g_object_unref(context);
}

static gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer unused) {
  (void)unused;
  if (g_strcmp0(webkit_user_message_get_name(message), LIVENESS_MESSAGE) == 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(LIVENESS_MESSAGE, NULL));
    return TRUE;
  }
  if (g_strcmp0(webkit_user_message_get_name(message), PAGE_SCRIPT_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == NULL || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return FALSE;
  set_page_script(page, g_variant_get_string(parameters, NULL));
  return TRUE;
}

static void on_page_created(WebKitWebExtension* unused, WebKitWebPage* page, gpointer data) {
  (void)unused;
  (void)data;
  guint64 id = webkit_web_page_get_id(page);
  const char* script = g_hash_table_lookup(initial_scripts, &id);
  if (script != NULL) set_page_script(page, script);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* web_extension,
                                                                     const GVariant* user_data) {
  extension = web_extension;
  initial_scripts = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
  if (user_data != NULL && g_variant_is_of_type((GVariant*)user_data, G_VARIANT_TYPE("a{ts}"))) {
    GVariantIter iter;
    guint64 id = 0;
    const char* script = NULL;
    g_variant_iter_init(&iter, (GVariant*)user_data);
    while (g_variant_iter_next(&iter, "{t&s}", &id, &script)) {
      guint64* key = g_new(guint64, 1);
      *key = id;
      g_hash_table_insert(initial_scripts, key, g_strdup(script));
    }
  }
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
