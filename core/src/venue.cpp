#include "quire/ibkr.hpp"

namespace quire::ibkr {

bool cut_venue(std::string& text) {
  if (text.size() <= kMaxVenueBytes) return false;
  std::size_t keep = kMaxVenueBytes;
  // Back to the first byte of the character that would be split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  return true;
}

}  // namespace quire::ibkr
