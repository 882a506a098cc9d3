#include "quire/shell/assets.hpp"

#include <array>

#include <brotli/decode.h>

namespace quire::shell {
namespace {

const Asset* find_exact(std::span<const Asset> assets, std::string_view path) {
  for (const Asset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  const std::string base(path);
  const std::array<std::string, 4> candidates{base, base + ".html", base + "/index.html",
                                              "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const Asset* asset = find_exact(assets, candidate)) return asset;
  }
  return nullptr;
}

Result<std::string> decode_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  // The decoder needs the whole output buffer up front, which is why the original size is
  // stored beside the bytes: a buffer one byte short fails.
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return make_error("cannot decompress " + std::string(asset.path));
  }
  if (out_size != asset.size) {
    return make_error("stored size of " + std::string(asset.path) + " does not match its content");
  }
  return out;
}

bool is_html(const Asset& asset) { return asset.mime.starts_with("text/html"); }

}  // namespace quire::shell
