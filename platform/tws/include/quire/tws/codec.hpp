#pragma once
// Wire codec of the TWS API text protocol, both directions: framing (4-byte big-endian length,
// NUL-terminated fields), the handshake, and the messages of messages.hpp with their
// server-version gates. Symmetric so that the gateway simulator reuses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quire/result.hpp"
#include "quire/tws/messages.hpp"

namespace quire::tws {

// ---- handshake ---------------------------------------------------------------------------
// Client: "API\0" + big-endian length + "v100..176" (+ " " + options).
std::string encode_handshake(int min_version = kMinServerVersion,
                             int max_version = kMaxServerVersion, std::string_view options = {});
struct HandshakeRequest {
  int min_version = 0;
  int max_version = 0;
  std::string options;
};
// Server side. Returns nullopt while more bytes are needed; `consumed` is set on success.
Result<std::optional<HandshakeRequest>> decode_handshake(std::string_view bytes,
                                                         std::size_t& consumed);

// ---- framing -----------------------------------------------------------------------------
// A framed message from a payload (fields already NUL-terminated).
std::string frame(std::string_view payload);

// Splits a byte stream into frame payloads. A length over kMaxFrameSize is an error that
// poisons the reader (the stream cannot be resynchronised).
class FrameReader {
 public:
  void append(std::string_view bytes);
  // Next complete payload, nullopt when more bytes are needed, or an error.
  Result<std::optional<std::string>> next();
  // The same without a copy: the view stays valid until the next append().
  Result<std::optional<std::string_view>> next_view();
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool poisoned_ = false;
  std::string poison_;
};

// ---- messages ----------------------------------------------------------------------------
// Encoders return one whole frame (length prefix included).
std::string encode(const ClientMessage& message, int server_version);
// A request as the client sends it: refused when its payload is longer than kMaxFrameSize,
// which a gateway takes for a stream it cannot resynchronise and ends the connection for.
Result<std::string> encode_request(const ClientMessage& message, int server_version);
std::string encode(const ServerMessage& message, int server_version);
std::string encode(const ServerHello& hello);

// Decoders take one frame payload (without the length prefix).
// Server side: an unknown message id gives nullopt (skipped), a malformed one an error.
Result<std::optional<ClientMessage>> decode_client_message(std::string_view payload,
                                                           int server_version);
// Client side: the first reply after the handshake.
Result<ServerHello> decode_server_hello(std::string_view payload);
// Client side: an unknown message id gives nullopt (skipped), a malformed one an error.
// Message 99 with a tick type other than 1 (Last) or 2 (AllLast) is an error too: we never ask
// for the others, so such a tick is reported rather than silently dropped.
Result<std::optional<ServerMessage>> decode_server_message(std::string_view payload,
                                                           int server_version);

// The request id a server payload is addressed to (messages 4, 10, 52, 12, 13, 99), read
// without decoding the rest, so that a payload that fails to decode can still be reported to
// its subscription. nullopt for other messages or when the id itself is unreadable.
std::optional<int32_t> peek_request_id(std::string_view payload, int server_version);

}  // namespace quire::tws
