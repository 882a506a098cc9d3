// What a window repaints: every rectangle the X server reports damaged on it (XDamage, raw
// rectangles) over a spell, grouped into renderings, with the area each rendering covered and
// its bounding box. A rendering is the damage of one copy of the web view's bitmap to the
// window: rectangles that arrive within a few milliseconds of each other.
//
//   bench_x_damage WINDOW_ID SECONDS [--list]
//
// Prints one summary line; --list adds one line per rendering (its time in ms from the start,
// its rectangles' area, its bounding box).
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Rectangles of one rendering reach us in one burst; renderings are at least a display frame
// apart. A gap longer than this starts a new rendering.
constexpr auto kSameRendering = std::chrono::milliseconds(4);

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  long area() const { return static_cast<long>(x1 - x0) * (y1 - y0); }
};

struct Rendering {
  double at_ms = 0;
  long rect_area = 0;  // sum over its rectangles (overlaps counted twice)
  int rects = 0;
  Box bounds;
};

long median(std::vector<long> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_x_damage WINDOW_ID SECONDS [--list]\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const double seconds = std::strtod(argv[2], nullptr);
  const bool list = argc > 3 && std::string_view(argv[3]) == "--list";
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench_x_damage: cannot open the display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "bench_x_damage: no DAMAGE extension\n");
    return 1;
  }
  const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
  XFlush(display);

  std::vector<Rendering> renderings;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point last_rect{};
  const int fd = ConnectionNumber(display);
  while (Clock::now() < end) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != event_base + XDamageNotify) continue;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      const Clock::time_point now = Clock::now();
      if (renderings.empty() || now - last_rect > kSameRendering) {
        Rendering next;
        next.at_ms = std::chrono::duration<double, std::milli>(now - start).count();
        next.bounds = {notify.area.x, notify.area.y, notify.area.x, notify.area.y};
        renderings.push_back(next);
      }
      last_rect = now;
      Rendering& r = renderings.back();
      const Box box{notify.area.x, notify.area.y, notify.area.x + notify.area.width,
                    notify.area.y + notify.area.height};
      r.rect_area += box.area();
      r.rects++;
      r.bounds = r.rects == 1 ? box
                              : Box{std::min(r.bounds.x0, box.x0), std::min(r.bounds.y0, box.y0),
                                    std::max(r.bounds.x1, box.x1), std::max(r.bounds.y1, box.y1)};
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 20'000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);

  std::vector<long> areas;
  std::vector<long> bounds;
  long total = 0;
  for (const Rendering& r : renderings) {
    areas.push_back(r.rect_area);
    bounds.push_back(r.bounds.area());
    total += r.rect_area;
    if (list) {
      std::printf("%9.1f ms  %2d rects  %7ld px  box %dx%d+%d+%d\n", r.at_ms, r.rects, r.rect_area,
                  r.bounds.x1 - r.bounds.x0, r.bounds.y1 - r.bounds.y0, r.bounds.x0, r.bounds.y0);
    }
  }
  std::printf("renderings/s %.1f  px/s %.0f  px per rendering median %ld  box median %ld\n",
              renderings.size() / seconds, total / seconds, median(areas), median(bounds));
  return 0;
}
