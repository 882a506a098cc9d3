/*
 * Connects handlers to a web view that refuse what would lead it away from our scheme. Navigations
 * are judged by the scheme of their URI alone, and refused navigations and new windows are logged
 * as warnings.
 */
#include "lockdown.hpp"

#include <string>

namespace quire::shell {
namespace {

bool is_ours(const char* uri) {
  // GLib returns the scheme in lower case, so the comparison holds for any spelling, and null when
  // the text has no valid scheme.
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  const bool ours = scheme != nullptr && g_str_equal(scheme, "quire");
  return ours;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_ours(uri)) return FALSE;  // the default decision: go ahead
      core.write_log(LogLevel::Warn,
                     std::string("Refused navigation to ") + (uri != nullptr ? uri : "(none)"));
      webkit_policy_decision_ignore(decision);
      // TRUE ends the signal here, so WebKit's default handling does not run after the refusal.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      core.write_log(LogLevel::Warn, "Refused to open a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as those on responses, keep WebKit's default.
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void lock_down(ShellCore& core, WebKitWebView* view) {
  // The handler keeps a bare pointer, so `core` must outlive the view's signals.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace quire::shell
