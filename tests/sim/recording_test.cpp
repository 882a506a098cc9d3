// Recording files: the writer's output reads back record for record, a file cut anywhere reads
// up to its last whole record, and malformed files are refused with a reason.

#include "recording.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace quire::sim {
namespace {

using namespace std::chrono_literals;

// The process id in the name keeps test programs that run at the same time apart; within one
// process the tests must pass different names.
std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("quire-rec-" + std::to_string(getpid()) + "-" + name))
      .string();
}

// Gives an empty string for a file that can't be opened as well as for an empty one, so a
// comparison with "" doesn't prove that the file exists.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each field ends in a NUL, the last one too, and an empty field is a lone NUL: {"71", "2", "7",
// ""} becomes 3 + 2 + 2 + 1 = 8 bytes.
std::string fields(std::initializer_list<std::string_view> list) {
  std::string out;
  for (std::string_view f : list) {
    out.append(f);
    out.push_back('\0');
  }
  return out;
}

// The explicit length 8 is needed because the literal holds NULs, at which a plain conversion to a
// string would stop. The last four of those bytes are the big-endian length 9, the size of
// "v100..176".
const std::string kHandshake = std::string("API\0\0\0\0\x09", 8) + "v100..176";
const std::string kHello = fields({"176", "20261216 10:00:00 EST"});
const std::string kStartApi = fields({"71", "2", "7", ""});
const std::string kRow = fields({"13", "1", "5", "0", "NSDQ", "0", "1", "189.5", "300", "1"});

struct Step {
  std::chrono::microseconds at;
  uint32_t connection;
  RecordKind kind;
  std::string body;
};

// Times must not go down, because encoded_session stores unsigned differences. The two records at
// 1200us give a difference of zero, the jumps to 3s and 200s give large ones, and connection 300
// gives a large tag. Connection 300 is closed without having been opened, which the reader has to
// accept.
const std::vector<Step> kSession = {
    {0us, 1, RecordKind::kOpened, "127.0.0.1:5000"},
    {10us, 1, RecordKind::kHandshake, kHandshake},
    {900us, 1, RecordKind::kServerMessage, kHello},
    {1000us, 2, RecordKind::kOpened, "127.0.0.1:5001"},
    {1200us, 1, RecordKind::kClientMessage, kStartApi},
    {1200us, 1, RecordKind::kServerMessage, kRow},
    {3s, 1, RecordKind::kServerMessage, kRow},
    {3s + 5us, 2, RecordKind::kClosed, "peer closed"},
    {200s, 300, RecordKind::kClosed, "read: connection reset"},
};

// The session as a file, and the byte offset where each of its records ends.
std::string encoded_session(std::vector<std::size_t>* ends = nullptr) {
  // EveryCutReadsUpToTheLastWholeRecord measures the header by encoding it again with these two
  // values, so they must change together.
  std::string out = encode_header(176, 1'765'000'000'000'000);
  std::chrono::microseconds last{0};
  for (const Step& s : kSession) {
    // A record stores the time since the one before it, not since the start: the hello at 900us
    // follows the handshake at 10us and is written as 890.
    encode_record(out, uint64_t((s.at - last).count()), s.connection, s.kind, s.body);
    last = s.at;
    if (ends != nullptr) ends->push_back(out.size());
  }
  return out;
}

TEST(Recording, WriterOutputReadsBackRecordForRecord) {
  const std::string path = temp_path("roundtrip");
  {
    // The inner block destroys the writer before the file is read back.
    auto writer = RecordingWriter::create(path);
    ASSERT_TRUE(writer.ok()) << writer.error();
    const auto start = std::chrono::steady_clock::now();
    for (const Step& s : kSession) {
      // The writer takes the time from its caller, so the session's 200 seconds pass without any
      // waiting.
      writer->add(start + s.at, s.connection, s.kind, s.body);
      // The first two records are added and flushed while the version is still unknown, and must
      // still come out in front of the later ones.
      if (s.kind == RecordKind::kServerMessage) writer->set_server_version(176);
      ASSERT_TRUE(writer->flush().ok());
    }
    EXPECT_EQ(writer->bytes_written(), file_bytes(path).size());
  }
  auto read = read_recording(path);
  // Removed before the first assertion on the result, so a failing test leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->server_version, 176);
  EXPECT_EQ(read->note, "");
  const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The start is wall-clock time in microseconds; 60e6 allows a minute between creating the writer
  // and this check.
  EXPECT_NEAR(double(read->start_unix_us), double(now_us), 60e6);
  ASSERT_EQ(read->records.size(), kSession.size());
  for (std::size_t i = 0; i < kSession.size(); ++i) {
    const Record& r = read->records[i];
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(r.connection, kSession[i].connection);
    EXPECT_EQ(r.kind, kSession[i].kind);
    EXPECT_EQ(r.body, kSession[i].body);
    // The writer's clock starts a moment before `start`, so offsets run a little late.
    EXPECT_GE(r.offset_us, kSession[i].at.count());
    EXPECT_LT(r.offset_us, kSession[i].at.count() + 5'000'000);
    if (i > 0) {
      // The late start shifts all offsets alike, and the steps are whole microseconds, so the gaps
      // must match exactly even though the offsets themselves have five seconds of slack.
      EXPECT_EQ(r.offset_us - read->records[i - 1].offset_us,
                (kSession[i].at - kSession[i - 1].at).count());
    }
  }
}

TEST(Recording, HeaderWaitsForTheServerVersionUnlessClosedFirst) {
  const std::string path = temp_path("lazy");
  {
    auto writer = RecordingWriter::create(path);
    ASSERT_TRUE(writer.ok()) << writer.error();
    writer->add(std::chrono::steady_clock::now(), 1, RecordKind::kOpened, "127.0.0.1:1");
    ASSERT_TRUE(writer->flush().ok());
    // The flush before this reports success although it wrote nothing. The record reaches the file
    // only when the block ends and the writer is destroyed, with 0 standing for the unknown
    // version.
    EXPECT_EQ(file_bytes(path), "") << "nothing before the version is known";
  }
  auto read = read_recording(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->server_version, 0);
  ASSERT_EQ(read->records.size(), 1u);
  EXPECT_EQ(read->records[0].body, "127.0.0.1:1");
}

// A full disk: the first failed write stops the writer, and records added afterwards are
// dropped instead of piling up in memory.
TEST(Recording, WriterStopsAtTheFirstFailedWrite) {
  // This Linux device opens normally and fails each write with "no space left", so creating the
  // writer succeeds and the error appears at the flush.
  auto writer = RecordingWriter::create("/dev/full");
  ASSERT_TRUE(writer.ok()) << writer.error();
  // Without a version the flush would hold the data back and report success, and the failure would
  // never be reached.
  writer->set_server_version(176);
  const auto now = std::chrono::steady_clock::now();
  writer->add(now, 1, RecordKind::kServerMessage, kRow);
  const Status first = writer->flush();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().find("recording write failed"), std::string::npos) << first.error();
  EXPECT_TRUE(writer->failed());
  for (int i = 0; i < 1000; ++i) {
    writer->add(now, 1, RecordKind::kServerMessage, kRow);
    EXPECT_TRUE(writer->flush().ok()) << "a stopped writer reports its failure once";
  }
  // Neither the record of the failed write nor the thousand added after it may stay in memory.
  EXPECT_EQ(writer->pending_bytes(), 0u);
  EXPECT_EQ(writer->bytes_written(), 0u);
}

// A file cut at any byte after its header reads as the records wholly before the cut; a cut
// inside a record says so.
TEST(Recording, EveryCutReadsUpToTheLastWholeRecord) {
  std::vector<std::size_t> ends;
  const std::string whole = encoded_session(&ends);
  // Cuts start at the end of the header because a shorter file is refused outright, as the "magic
  // only" case shows, and not read as zero records.
  const std::size_t header = encode_header(176, 1'765'000'000'000'000).size();
  ASSERT_EQ(ends.size(), kSession.size());
  for (std::size_t cut = header; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto read = parse_recording(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(read.ok()) << read.error();
    // upper_bound counts the records that end at or before the cut. With records ending at bytes
    // 40 and 60, a cut at 59 gives 1 and a cut at 60 gives 2.
    const std::size_t whole_records =
        std::size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
    ASSERT_EQ(read->records.size(), whole_records);
    for (std::size_t i = 0; i < whole_records; ++i) {
      EXPECT_EQ(read->records[i].body, kSession[i].body);
      EXPECT_EQ(read->records[i].offset_us, kSession[i].at.count());
    }
    // The end of the header is a clean boundary too, but it isn't in `ends`, which holds only the
    // ends of records.
    const bool on_boundary =
        cut == header || std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(read->note.empty(), on_boundary) << read->note;
    if (!on_boundary) {
      EXPECT_NE(read->note.find("cut short"), std::string::npos);
    }
  }
}

struct BadCase {
  const char* name;
  std::string bytes;
  const char* error;  // a piece of the expected error text
};

// GoogleTest finds this by overload lookup; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// The length is passed separately from the body so that the two can disagree. The tag holds the
// connection above its low three bits and the kind in them: (1 << 3) | 5 is connection 1, kind 5.
std::string with_record(uint64_t delta, uint64_t tag, uint64_t length, std::string_view body) {
  std::string out = encode_header(176, 1);
  put_varint(out, delta);
  put_varint(out, tag);
  put_varint(out, length);
  out.append(body);
  return out;
}

std::string header_with(uint64_t version, uint64_t server_version) {
  std::string out(kRecordingMagic);
  put_varint(out, version);
  put_varint(out, server_version);
  put_varint(out, 1);
  return out;
}

class BadRecording : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadRecording, IsRefusedWithAReason) {
  auto read = parse_recording(GetParam().bytes);
  ASSERT_FALSE(read.ok()) << "accepted " << read->records.size() << " records";
  EXPECT_NE(read.error().find(GetParam().error), std::string::npos) << read.error();
}

// Each case is meant to break one rule. The overlong number is eleven bytes that all announce
// another, while a 64-bit varint needs ten at most. Tag 1 is connection 0 with kind 1, and its
// body is well formed so that only the connection is wrong; its literal is split because "\01"
// would be read as one octal escape. The length 2^40 has no body behind it, yet must be refused as
// too large, not reported as cut short. The time 2^63 is one more than a signed 64-bit number
// holds.
INSTANTIATE_TEST_SUITE_P(
    Files, BadRecording,
    ::testing::Values(
        BadCase{"empty", "", "empty file"},
        BadCase{"other file", "GIF89a and so on", "not a recording"},
        BadCase{"magic only", std::string(kRecordingMagic), "cut short"},
        BadCase{"future version", header_with(2, 176), "format version 2 is not supported"},
        BadCase{"implausible server version", header_with(1, 42), "server version 42"},
        BadCase{"overlong number", std::string(kRecordingMagic) + std::string(11, '\xFF'),
                "bad format version"},
        BadCase{"unknown kind", with_record(0, (1 << 3) | 5, 1, "x"), "unknown kind 5"},
        BadCase{"connection zero",
                with_record(0, 1, 4,
                            std::string("9\0"
                                        "1\0",
                                        4)),
                "connection"},
        BadCase{"huge length", with_record(0, (1 << 3) | 1, uint64_t{1} << 40, ""), "too large"},
        BadCase{"message without NUL", with_record(0, (1 << 3) | 1, 2, "99"), "NUL"},
        BadCase{"empty message", with_record(0, (1 << 3) | 0, 0, ""), "NUL"},
        BadCase{"handshake without prefix", with_record(0, (1 << 3) | 2, 3, "v10"), "API"},
        BadCase{"time out of range", with_record(uint64_t{1} << 63, (1 << 3) | 3, 0, ""),
                "time offset"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "magic only"
      // becomes magic_only. The cast matters because isalnum is undefined for negative char
      // values.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(Recording, MissingFileNamesThePath) {
  auto read = read_recording("/nonexistent/quire.rec");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("/nonexistent/quire.rec"), std::string::npos) << read.error();
}

}  // namespace
}  // namespace quire::sim
