/*
 * Encodes, parses and writes recordings: a magic text, a header of three varints, then records of
 * time delta, tag, length and body. RecordingWriter queues records in `pending_` through add and
 * puts them in the file on flush, but holds them back until the header, which carries the server
 * version, can go in front. parse_recording walks the same layout with a Cursor and sums the
 * deltas into offsets. It keeps what precedes a cut-off last record, but rejects a file with a
 * malformed one.
 */
#include "recording.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "quire/tws/messages.hpp"

namespace quire::sim {
namespace {

// A body is a message payload or a handshake; both stay far below this.
constexpr uint64_t kMaxBody = tws::kMaxFrameSize + 64;
// Past this a time delta or offset is garbage, not a long recording (about 140 years).
constexpr uint64_t kMaxOffsetUs = uint64_t{1} << 62;
constexpr int kMaxPlausibleServerVersion = 1000;
// Records wait for the header in memory only this long when no upstream ever answers.
constexpr std::size_t kMaxPendingBeforeHeader = 64 * 1024;

// Wall-clock time, for the header's start time; record times come from the steady clock, which
// does not jump.
int64_t unix_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Cursor {
  std::string_view bytes;
  std::size_t at = 0;

  bool at_end() const { return at == bytes.size(); }
};

// kShort means the bytes ran out inside a number, kBad that no further bytes could make it valid.
// parse_recording forgives the first in a record but not the second.
enum class Read { kOk, kShort, kBad };

// Reads seven bits per byte, lowest group first, with the top bit set on all but the last byte.
// Bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
Read get_varint(Cursor& c, uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (c.at_end()) return Read::kShort;
    const auto byte = static_cast<uint8_t>(c.bytes[c.at++]);
    const uint64_t part = byte & 0x7F;
    // Nine bytes have filled 63 bits, so the tenth may add just one more; a larger part would be
    // shifted out unnoticed.
    if (shift == 63 && part > 1) return Read::kBad;
    out |= part << shift;
    if ((byte & 0x80) == 0) return Read::kOk;
  }
  return Read::kBad;
}

std::string at_byte(std::size_t offset) { return "at byte " + std::to_string(offset); }

// A header that is cut short is an error, unlike a record, since nothing after it can be read.
Result<uint64_t> header_varint(Cursor& c, const char* what) {
  uint64_t value = 0;
  switch (get_varint(c, value)) {
    case Read::kOk:
      return value;
    case Read::kShort:
      return make_error("not a recording: the header is cut short (" + std::string(what) + ")");
    case Read::kBad:
      break;
  }
  return make_error("not a recording: bad " + std::string(what) + " in the header");
}

// Checks what a record's body must look like for its kind; an error text or empty.
std::string check_body(RecordKind kind, std::string_view body) {
  switch (kind) {
    case RecordKind::kClientMessage:
    case RecordKind::kServerMessage:
      if (body.empty() || body.back() != '\0') return "a message that does not end in a NUL";
      return {};
    case RecordKind::kHandshake:
      if (body.substr(0, 4) != std::string_view("API\0", 4)) return "a handshake without API\\0";
      return {};
    case RecordKind::kOpened:
    case RecordKind::kClosed:
      return {};
  }
  return "an unknown kind";
}

}  // namespace

// The reverse of get_varint: 300 becomes AC 02, and 0 still takes one byte.
void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::string encode_header(int server_version, int64_t start_unix_us) {
  std::string out(kRecordingMagic);
  put_varint(out, kRecordingFormatVersion);
  put_varint(out, static_cast<uint64_t>(server_version));
  put_varint(out, static_cast<uint64_t>(start_unix_us));
  return out;
}

// Appends to `out`. The tag holds the kind in its low three bits and the connection above them, so
// connection 5 gives 40 plus the kind; a kind above 7 would spill into the number.
void encode_record(std::string& out, uint64_t delta_us, uint32_t connection, RecordKind kind,
                   std::string_view body) {
  put_varint(out, delta_us);
  put_varint(out, (uint64_t{connection} << 3) | static_cast<uint8_t>(kind));
  put_varint(out, body.size());
  out.append(body);
}

Result<Recording> parse_recording(std::string_view bytes) {
  if (bytes.size() < kRecordingMagic.size() ||
      bytes.substr(0, kRecordingMagic.size()) != kRecordingMagic) {
    return make_error(bytes.empty() ? "empty file, not a recording"
                                    : "not a recording (no QUIREREC header)");
  }
  Cursor c{bytes, kRecordingMagic.size()};
  Recording out;
  auto version = header_varint(c, "format version");
  if (!version) return std::move(version).take_error();
  if (*version != kRecordingFormatVersion) {
    return make_error("recording format version " + std::to_string(*version) +
                      " is not supported (this build reads version " +
                      std::to_string(kRecordingFormatVersion) + ")");
  }
  out.format_version = *version;
  auto server_version = header_varint(c, "server version");
  if (!server_version) return std::move(server_version).take_error();
  // 0 is accepted because the writer stores it when it had to write the header before learning the
  // version.
  if (*server_version != 0 && (*server_version < uint64_t(tws::kMinServerVersion) ||
                               *server_version > uint64_t(kMaxPlausibleServerVersion))) {
    return make_error("bad header: server version " + std::to_string(*server_version));
  }
  out.server_version = static_cast<int>(*server_version);
  auto start = header_varint(c, "start time");
  if (!start) return std::move(start).take_error();
  // Also ensures that the cast to a signed number below cannot turn it negative.
  if (*start >= kMaxOffsetUs) return make_error("bad header: start time out of range");
  out.start_unix_us = static_cast<int64_t>(*start);

  uint64_t offset = 0;
  while (!c.at_end()) {
    const std::size_t record_start = c.at;
    // What a writer stopped in mid-record leaves behind. The note tells the caller; the parse
    // still succeeds with the earlier records.
    const auto torn = [&] {
      out.note = "the last record (" + at_byte(record_start) + ", " +
                 std::to_string(bytes.size() - record_start) +
                 " bytes) is cut short and was left out";
    };
    const auto bad = [&](const std::string& what) {
      return make_error("bad record " + at_byte(record_start) + " (record " +
                        std::to_string(out.records.size() + 1) + "): " + what);
    };
    uint64_t delta = 0;
    uint64_t tag = 0;
    uint64_t length = 0;
    // Each step runs only if the one before it succeeded, so `r` keeps the first failure.
    Read r = get_varint(c, delta);
    if (r == Read::kOk) r = get_varint(c, tag);
    if (r == Read::kOk) r = get_varint(c, length);
    if (r == Read::kShort) {
      torn();
      break;
    }
    if (r == Read::kBad) return bad("malformed number");
    // `offset` stays below the limit, so the subtraction cannot wrap, while adding a huge delta to
    // it could.
    if (delta >= kMaxOffsetUs - offset) return bad("time offset out of range");
    const uint64_t kind = tag & 7;
    const uint64_t connection = tag >> 3;
    if (kind > kMaxRecordKind) return bad("unknown kind " + std::to_string(kind));
    if (connection == 0 || connection > UINT32_MAX) return bad("bad connection number");
    // Comes before the test for missing bytes, so that a garbage length is reported as damage and
    // not taken for a cut-off record.
    if (length > kMaxBody) return bad("length " + std::to_string(length) + " too large");
    if (length > bytes.size() - c.at) {
      torn();
      break;
    }
    Record record;
    offset += delta;
    record.offset_us = static_cast<int64_t>(offset);
    record.connection = static_cast<uint32_t>(connection);
    record.kind = static_cast<RecordKind>(kind);
    record.body.assign(bytes.substr(c.at, length));
    c.at += length;
    if (std::string problem = check_body(record.kind, record.body); !problem.empty()) {
      return bad(problem);
    }
    out.records.push_back(std::move(record));
  }
  return out;
}

// Loads the whole file into memory. An empty file is not a read error here; parse_recording
// reports it.
Result<Recording> read_recording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return make_error("cannot read " + path);
  auto parsed = parse_recording(text.str());
  if (!parsed) return make_error(path + ": " + parsed.error());
  return parsed;
}

// ---- writer --------------------------------------------------------------------------------

RecordingWriter::RecordingWriter(int fd, Clock::time_point start, int64_t start_unix_us)
    : fd_(fd), start_(start), start_unix_us_(start_unix_us) {}

// The source is left with descriptor -1, so its destructor neither writes nor closes the file that
// now belongs to this object.
RecordingWriter::RecordingWriter(RecordingWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      start_(other.start_),
      start_unix_us_(other.start_unix_us_),
      last_offset_us_(other.last_offset_us_),
      header_written_(other.header_written_),
      server_version_(other.server_version_),
      pending_(std::move(other.pending_)),
      written_(other.written_),
      failed_(other.failed_) {}

// An existing file at `path` is emptied. Both clocks are read together here, so offset 0 and the
// header's start time mean the same moment.
Result<RecordingWriter> RecordingWriter::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("cannot create " + path + ": " + std::strerror(errno));
  return RecordingWriter(fd, Clock::now(), unix_now_us());
}

// A recording whose version was not learned still gets its header here, otherwise flush would
// write nothing and the queued records would be lost. A write error at this point is dropped.
RecordingWriter::~RecordingWriter() {
  if (fd_ < 0) return;
  if (!header_written_ && !failed_) {
    pending_.insert(0, encode_header(server_version_, start_unix_us_));
    header_written_ = true;
  }
  (void)flush();
  ::close(fd_);
}

// The first call decides; later ones, such as from a second connection's hello, change nothing.
// The header is inserted at the front because records may already be queued.
void RecordingWriter::set_server_version(int server_version) {
  if (header_written_) return;
  server_version_ = server_version;
  pending_.insert(0, encode_header(server_version_, start_unix_us_));
  header_written_ = true;
}

// Queues the record; flush writes it. Deltas are unsigned, so a time earlier than the last
// record's is raised to it: after 1500 us, a record at 1200 us is stored with delta 0.
void RecordingWriter::add(Clock::time_point at, uint32_t connection, RecordKind kind,
                          std::string_view body) {
  if (failed_) return;
  const int64_t offset = std::max<int64_t>(
      last_offset_us_, std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count());
  encode_record(pending_, static_cast<uint64_t>(offset - last_offset_us_), connection, kind, body);
  last_offset_us_ = offset;
  // Gives up on learning the version and writes 0, so memory stays bounded; a version that arrives
  // later is ignored.
  if (!header_written_ && pending_.size() > kMaxPendingBeforeHeader) set_server_version(0);
}

// Without a header it reports success and keeps the queue. A failure is returned once; after it
// add drops records and flush succeeds without doing anything.
Status RecordingWriter::flush() {
  if (failed_ || !header_written_ || pending_.empty() || fd_ < 0) return {};
  std::size_t done = 0;
  while (done < pending_.size()) {
    // write may take fewer bytes than asked, so the loop goes on from `done`.
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything; try the same bytes again.
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      failed_ = true;
      pending_.clear();
      // Counts the bytes that reached the file before the failure.
      written_ += done;
      return make_error("recording write failed: " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += done;
  pending_.clear();
  return {};
}

}  // namespace quire::sim
