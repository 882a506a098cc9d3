#pragma once
// What a window's width lent to widenings, so that narrowing gives back only that: never more
// than was asked for, never below the width the window had before, and never wider than the
// window is. A desktop that capped the widening, or a user who resized the window meanwhile,
// leaves the window no narrower than it was. Plain arithmetic, for the GTK thread to apply.

#include <cstdint>

namespace quire::shell {

struct Widening {
  int32_t base = 0;  // the width before the first widening still lent
  int32_t lent = 0;  // the pixels asked for by the widenings still lent; 0: nothing lent
};

// The width to ask for to widen a window `width` pixels wide by `by` (> 0), lending it.
int32_t widen(Widening& widening, int32_t width, int32_t by);

// The width to ask for to give back up to `by` (> 0) pixels of what is lent from a window
// `width` pixels wide; what the window is not given back is no longer lent either.
int32_t give_back(Widening& widening, int32_t width, int32_t by);

}  // namespace quire::shell
