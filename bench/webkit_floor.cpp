// What WebKitGTK itself costs for a ladder's worth of work: a bare page in a web view with
// quire's settings (software rendering) and window size, whose script rewrites every cell of a
// 7-column, 22-row table ten times a second. bench/window_cost.sh measures it beside the
// window (its "floor" feeds) and the window's figures are read as multiples of it.
//
//   bench_webkit_floor [WIDTH HEIGHT]     (default 1100 600)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

// The ladder's table in the page's own colours and font; each tick writes a new number into
// every cell, as a busy book's frame does to the ladder.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><style>
body { margin: 0; background: #0e0e0e; color: #ececec; font: 13px 'Consolas', 'Courier New', monospace; }
table { width: 100%; border-collapse: collapse; }
td { padding: 1px 6px; line-height: 18px; white-space: nowrap; text-align: right; }
td:nth-child(-n+3) { color: #00c850; } td:nth-child(n+5) { color: #dc3232; text-align: left; }
</style></head><body><table id="t"></table><script>
'use strict';
const rows = 22, cols = 7;
const t = document.getElementById('t');
const cells = [];
for (let r = 0; r < rows; r++) {
  const tr = t.insertRow();
  for (let c = 0; c < cols; c++) {
    const td = tr.insertCell();
    td.appendChild(document.createTextNode(''));
    cells.push(td.firstChild);
  }
}
let n = 0;
setInterval(() => {
  n++;
  for (let i = 0; i < cells.length; i++) cells[i].data = String((n * 7919 + i * 104729) % 100000);
}, 100);
</script></body></html>)HTML";

int parse(std::string_view text, int fallback) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value <= 0) return fallback;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = 1100;
  int height = 600;
  if (argc == 3) {
    width = parse(argv[1], -1);
    height = parse(argv[2], -1);
    if (width < 0 || height < 0) {
      std::fprintf(stderr, "usage: bench_webkit_floor [WIDTH HEIGHT]\n");
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_webkit_floor [WIDTH HEIGHT]\n");
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "WebKit floor");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The same policy as quire's window (platform/shell/src/window.cpp).
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
