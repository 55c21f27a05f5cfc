// The web-process side of the bridge. In every frame it installs the page's
// entry points window.webkit.messageHandlers.nativeBridge / .nativeLog. Each
// entry point belongs to its own frame: when called it reads that frame's facts
// (main frame or not, its current URL, the security origin of its document)
// from WebKit and sends them with the message body to the UI process. Page
// script never supplies the facts: the origin is read in an isolated script
// world that page script cannot reach, and user messages to the view cannot be
// sent from script at all.
//
// Sub-frames never navigate by link or form: the shell page only ever fills
// them itself, and the UI process cannot tell from a navigation which frame
// it came from. A link activated or a form submitted inside a sub-frame is
// cancelled here, silently, before it becomes a navigation. The listeners live
// in the isolated world, installed before any page script of the document
// runs, so the page can neither remove them nor run ahead of them.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>

namespace {

constexpr const char* kMessageName = "omra.bridge.message";

WebKitWebExtension* gExtension = nullptr;
WebKitScriptWorld* gFactsWorld = nullptr;

struct EntryPoint {
  GWeakRef frame;
  guint64 pageID;
  const char* handlerName;
};

void freeEntryPoint(gpointer data) {
  auto* entry = static_cast<EntryPoint*>(data);
  g_weak_ref_clear(&entry->frame);
  delete entry;
}

// The serialized origin of the frame's document, read where page script
// cannot redefine anything.
gchar* frameOrigin(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, gFactsWorld);
  if (!context) return g_strdup("null");
  JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
  gchar* origin = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("null");
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return origin;
}

void postMessage(JSCValue* body, gpointer data) {
  auto* entry = static_cast<EntryPoint*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&entry->frame));
  if (!frame) return;
  WebKitWebPage* page = webkit_web_extension_get_page(gExtension, entry->pageID);
  if (!page) {
    g_object_unref(frame);
    return;
  }
  // A body JSON cannot carry (a cycle, a BigInt, nesting beyond the script
  // engine's stack) is not sent as null: its call id goes instead, so the
  // native side answers the call with a rejection.
  gchar* json = body ? jsc_value_to_json(body, 0) : nullptr;
  gchar* unserializableId = nullptr;
  if (!json && body) {
    JSCContext* context = jsc_value_get_context(body);
    jsc_context_clear_exception(context);
    if (jsc_value_is_object(body)) {
      JSCValue* id = jsc_value_object_get_property(body, "id");
      if (id && jsc_value_is_string(id)) unserializableId = jsc_value_to_string(id);
      if (id) g_object_unref(id);
      jsc_context_clear_exception(context);
    }
  }
  const gboolean mainFrame = webkit_frame_is_main_frame(frame);
  const gchar* uri = webkit_frame_get_uri(frame);
  gchar* origin = frameOrigin(frame);
  GVariant* parameters = g_variant_new("(ssbmssms)", entry->handlerName, json ? json : "null", mainFrame, uri,
                                       origin, unserializableId);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kMessageName, parameters), nullptr,
                                       nullptr, nullptr);
  g_free(origin);
  g_free(json);
  g_free(unserializableId);
  g_object_unref(frame);
}

JSCValue* entryPoint(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame, const char* handlerName) {
  auto* entry = new EntryPoint{};
  g_weak_ref_init(&entry->frame, frame);
  entry->pageID = webkit_web_page_get_id(page);
  entry->handlerName = handlerName;
  return jsc_value_new_function(context, "postMessage", G_CALLBACK(postMessage), entry, freeEntryPoint,
                                G_TYPE_NONE, 1, JSC_TYPE_VALUE);
}

constexpr const char* kInstaller = R"JS(
(function (bridge, log) {
  const handler = (post) => Object.freeze({ postMessage: (body) => { post(body); } });
  const messageHandlers = Object.freeze({ nativeBridge: handler(bridge), nativeLog: handler(log) });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers }), writable: false, enumerable: false, configurable: false });
})
)JS";

constexpr const char* kSubFrameGuard = R"JS(
(function () {
  const isLink = (node) => node.nodeType === 1 && (node.localName === "a" || node.localName === "area") &&
    node.hasAttribute("href");
  const cancelLinks = (event) => {
    if (event.composedPath().some(isLink)) event.preventDefault();
  };
  window.addEventListener("click", cancelLinks, true);
  window.addEventListener("auxclick", cancelLinks, true);
  window.addEventListener("submit", (event) => event.preventDefault(), true);
})();
)JS";

void guardSubFrame(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, gFactsWorld);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, kSubFrameGuard, -1);
  if (result) g_object_unref(result);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "omra-web-extension: cannot guard a sub-frame: %s\n", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_object_unref(context);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) guardSubFrame(frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* installer = jsc_context_evaluate(context, kInstaller, -1);
  JSCValue* bridge = entryPoint(context, page, frame, "nativeBridge");
  JSCValue* log = entryPoint(context, page, frame, "nativeLog");
  if (installer && jsc_value_is_function(installer)) {
    JSCValue* result =
        jsc_value_function_call(installer, JSC_TYPE_VALUE, bridge, JSC_TYPE_VALUE, log, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "omra-web-extension: cannot install the bridge: %s\n",
                 jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_object_unref(log);
  g_object_unref(bridge);
  if (installer) g_object_unref(installer);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  gExtension = extension;
  gFactsWorld = webkit_script_world_new_with_name("omra-frame-facts");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
}
