#include "scheme.hpp"

#include <memory>
#include <string>

#include "quire/shell/assets.hpp"

namespace quire::shell {
namespace {

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path != nullptr ? raw_path : "";
  const Asset* asset = find_asset(core.context.assets, path);
  if (asset == nullptr) {
    fail(request, G_IO_ERROR_NOT_FOUND, "asset not found: " + path);
    return;
  }
  Result<std::string> body = decode_asset(*asset);
  if (!body) {
    core.write_log(LogLevel::Error, body.error());
    fail(request, G_IO_ERROR_FAILED, body.error());
    return;
  }

  const auto length = static_cast<gint64>(body->size());
  // The string moves to the heap because the stream may be read after serve returns. Its data
  // pointer and size are taken from the heap string, after the move, since moving a short string
  // can change where its bytes lie.
  auto text = std::make_unique<std::string>(std::move(*body));
  const char* bytes_data = text->data();
  const gsize bytes_size = text->size();
  // The free function receives the string object, not bytes_data, so the last reference to the
  // GBytes deletes the whole string.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      bytes_data, bytes_size,
      [](gpointer p) { std::unique_ptr<std::string> owned(static_cast<std::string*>(p)); },
      text.release());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  if (is_html(*asset)) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", core.policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_scheme(WebKitWebContext* context, ShellCore& core) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &core, nullptr);
}

}  // namespace quire::shell
