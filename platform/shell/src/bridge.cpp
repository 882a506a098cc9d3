#include "bridge.hpp"

#include <functional>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge_script.hpp"
#include "builtins.hpp"

namespace quire::shell {
namespace {

// Owned by the signal connection: install_bridge releases it into the closure, and free_binding
// deletes it when the closure is finalized.
struct Binding {
  std::shared_ptr<ShellCore> core;
  AppHandle app;
  std::string label;
};

void free_binding(gpointer data, GClosure*) {
  std::unique_ptr<Binding> owned(static_cast<Binding*>(data));
}

// A reply that outlives the signal handler. Only the GTK thread creates or destroys one.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // Takes its own references, since the signal handler's pointers are only borrowed for the length
  // of the call. The destructor drops them, which is why copying is deleted.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// The reply goes to the page as its JSON text (which JSON escapes keep free of NUL), parsed by
// the bridge script: one string crosses to the web process, where a value built here would be
// made object by object, copied across the same way and rebuilt there, which for a history of
// thousands of trades took longer than drawing it.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& result) {
  if (!result.ok()) {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    return;
  }
  const std::string text = reply_text(result.value());
  g_autoptr(JSCValue) value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
}

// Asked on each call, because the view may have navigated since the handler was installed. A
// window no longer listed, or a view without a URI, is refused.
bool from_our_page(ShellCore& core, const std::string& label) {
  const WindowEntry* entry = core.find(label);
  if (entry == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(entry->view);
  return uri != nullptr && g_str_has_prefix(uri, "quire:");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  Binding& binding = *static_cast<Binding*>(data);
  ShellCore& core = *binding.core;
  if (!from_our_page(core, binding.label)) {
    webkit_script_message_reply_return_error_message(
        reply, "calls are accepted from the application's pages only");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_json(message, 0);
  // With exceptions turned off, bad text yields a discarded value instead of a throw that would
  // unwind through GLib's C frames.
  nlohmann::json call = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("cmd") ||
      !call["cmd"].is_string() || !call.contains("args") || !call["args"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  const std::string name = call["cmd"].get<std::string>();
  // The arguments are JSON text inside the JSON call, so they need a second parse:
  // {"cmd":"x","args":"{\"on\":true}"} gives the object {"on":true}.
  nlohmann::json args = nlohmann::json::parse(call["args"].get<std::string>(), nullptr, false);
  if (args.is_discarded()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }

  // Built-ins come first, so a registered command with the same name is not reached. An empty
  // result means the name is not a built-in.
  if (auto result = run_builtin(core, binding.label, name, args)) {
    answer(reply, jsc_value_get_context(message), *result);
    return TRUE;
  }

  // The command runs on a worker; its reply hops back here. If a command never finishes, its
  // reply stays pending; the page's Promise then never settles, which is the command's fault.
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
  core.registry.dispatch(core.executor, name, std::move(args),
                         CallContext{binding.app, binding.label},
                         [raw = pending.release()](Reply result) {
                           on_gtk_thread([raw, result = std::move(result)] {
                             std::unique_ptr<PendingReply> owned(raw);
                             answer(owned->reply, owned->context, result);
                           });
                         });
  return TRUE;
}

void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  // A page that went away meanwhile loses the batch (its successor starts afresh); a failing
  // listener is reported by the page itself. Nothing to retry either way.
  (*done)();
}

}  // namespace

void install_bridge(const std::shared_ptr<ShellCore>& core, AppHandle app,
                    WebKitUserContentManager* manager, const std::string& label) {
  // Together with the top-frame setting this keeps the script out of other schemes and subframes;
  // injecting at document start defines window.__QUIRE__ before the page's own scripts run.
  const char* allow[] = {"quire://*/*", nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler,
                                                                         nullptr);
  auto binding = std::make_unique<Binding>(Binding{core, std::move(app), label});
  // The signal's detail must equal the registered handler name, here
  // "script-message-with-reply-received::quire", or on_message is not called.
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), binding.release(),
                        free_binding, GConnectFlags(0));
}

void deliver_batch(WebKitWebView* view, const std::string& batch, std::function<void()> done) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The key is the parameter name that kDeliverBody reads, so the two must change together.
  g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
  // The call does not sink the floating reference, so without owning it here every batch
  // would stay allocated.
  g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  auto owned = std::make_unique<std::function<void()>>(std::move(done));
  // The length -1 marks the body as null-terminated, and the null world name selects the page's
  // main script world, where kBridgeScript defined the deliver function.
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, arguments, nullptr,
                                                 nullptr, nullptr, on_delivered, owned.release());
}

}  // namespace quire::shell
