#pragma once
// Recording files: what passed through the recording proxy, message by message, with receive
// times. The layout is documented in docs/recording.md; in short:
//
//   "QUIREREC" | varint format version | varint server version | varint start (Unix us)
//   then records: varint delta (us since the previous record) | varint connection*8+kind
//                 | varint length | body
//
// Records are appended and each one carries its own length, so a file cut anywhere reads up to
// its last whole record and a file still being written can be read at any moment.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quire/result.hpp"

namespace quire::sim {

inline constexpr std::string_view kRecordingMagic = "QUIREREC";
inline constexpr uint64_t kRecordingFormatVersion = 1;

enum class RecordKind : uint8_t {
  kClientMessage = 0,  // one framed client message, payload only (no length prefix)
  kServerMessage = 1,  // one framed server message, payload only; a connection's first is the hello
  kHandshake = 2,      // the client's raw opening bytes: "API\0", length, version string
  kOpened = 3,         // a client connected; body: its address
  kClosed = 4,         // the connection ended; body: why
};
inline constexpr uint8_t kMaxRecordKind = 4;

struct Record {
  int64_t offset_us = 0;  // since the recording's start
  uint32_t connection = 0;
  RecordKind kind = RecordKind::kClientMessage;
  std::string body;
  bool operator==(const Record&) const = default;
};

struct Recording {
  uint64_t format_version = kRecordingFormatVersion;
  int server_version = 0;  // of the first connection; 0 when none finished its handshake
  int64_t start_unix_us = 0;
  std::vector<Record> records;
  std::string note;  // set when a torn last record was left out
};

// ---- encoding (shared by the writer and the tests) ------------------------------------------
void put_varint(std::string& out, uint64_t value);
std::string encode_header(int server_version, int64_t start_unix_us);
void encode_record(std::string& out, uint64_t delta_us, uint32_t connection, RecordKind kind,
                   std::string_view body);

// ---- reading -------------------------------------------------------------------------------
// A whole recording from memory. A bad header or a malformed record is an error naming the
// byte offset; a record cut short at the end is left out and described in `note`.
Result<Recording> parse_recording(std::string_view bytes);
Result<Recording> read_recording(const std::string& path);

// ---- writing -------------------------------------------------------------------------------
// Appends records to a file. Records are collected in memory and go to the file in one write()
// per flush(); the proxy flushes after each chunk it reads, before relaying that chunk, so a
// killed process loses nothing a client has seen. The header is written once the server version
// is known (the first connection's hello) or on close, whichever comes first.
class RecordingWriter {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<RecordingWriter> create(const std::string& path);
  RecordingWriter(RecordingWriter&& other) noexcept;
  RecordingWriter& operator=(RecordingWriter&&) = delete;
  RecordingWriter(const RecordingWriter&) = delete;
  ~RecordingWriter();

  void set_server_version(int server_version);
  void add(Clock::time_point at, uint32_t connection, RecordKind kind, std::string_view body);
  // After a failed write the writer stops for good: the file ends in at most one torn record,
  // which readers leave out, and nothing piles up in memory.
  Status flush();
  bool failed() const { return failed_; }
  uint64_t bytes_written() const { return written_; }
  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  RecordingWriter(int fd, Clock::time_point start, int64_t start_unix_us);

  int fd_ = -1;
  Clock::time_point start_;
  int64_t start_unix_us_ = 0;
  int64_t last_offset_us_ = 0;
  bool header_written_ = false;
  int server_version_ = 0;
  std::string pending_;
  uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace quire::sim
