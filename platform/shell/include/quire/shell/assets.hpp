#pragma once
// Finding and decoding the page files stored in the executable. No GTK here.

#include <span>
#include <string>
#include <string_view>

#include "quire/result.hpp"
#include "quire/shell/application.hpp"

namespace quire::shell {

// The stored file answering `path`: the path itself, then path + ".html", then
// path + "/index.html", then "/index.html". nullptr when none of them is stored.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The file's original bytes, inflated from its Brotli form.
Result<std::string> decode_asset(const Asset& asset);

bool is_html(const Asset& asset);

}  // namespace quire::shell
