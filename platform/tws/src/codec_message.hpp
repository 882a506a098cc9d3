#pragma once
// What both directions of the codec share: how a reader hands back its record, and how a
// payload finds the reader of its message id.

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quire/result.hpp"
#include "wire_fields.hpp"

namespace quire::tws::wire {

// The record, or the reader's first fault (surplus fields included).
template <class Variant, class M>
Result<std::optional<Variant>> finish_read(const Reader& r, M&& message) {
  if (auto st = r.status(); !st) return std::move(st).take_error();
  return std::optional<Variant>{std::in_place, std::in_place_type<std::decay_t<M>>,
                                std::forward<M>(message)};
}

// One message a side reads: its id, its name in error texts, and the reader of the fields
// after the id.
template <class Variant>
struct MessageLayout {
  int id;
  const char* name;
  Result<std::optional<Variant>> (*read)(Reader& reader, int server_version);
};

// An unknown message id gives nullopt (skipped); a payload that is no run of fields, or whose
// id is no number, an error.
template <class Variant, std::size_t N>
Result<std::optional<Variant>> read_message(std::string_view payload, int server_version,
                                            const MessageLayout<Variant> (&layouts)[N]) {
  auto head = split_message_id(payload);
  if (!head) return std::move(head).take_error();
  for (const auto& layout : layouts) {
    if (layout.id != head->id) continue;
    Reader r(head->rest, layout.name, layout.id);
    return layout.read(r, server_version);
  }
  return std::optional<Variant>{};
}

}  // namespace quire::tws::wire
