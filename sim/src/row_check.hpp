#pragma once
// Which way a gateway numbers its depth rows, told from a recording. Each recorded depth stream
// is replayed through both readings of a row's position:
//
//   key    the position is a plain key: an insert or a delete leaves the other rows alone;
//   shift  each side is a list: an insert at p moves the rows at p and below down, a delete at
//          p moves them up, an update replaces the row at p.
//
// The reading that matches the gateway holds a consistent book; the other one soon shows what
// no market can: one venue at two positions of a side at one price, a best bid above the best
// ask, updates and deletes of rows it does not hold. The book is looked at after each read
// from the socket (the rows that share one receive time), as a client could draw it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quire/result.hpp"
#include "recording.hpp"

namespace quire::sim {

enum class RowReading : uint8_t { kKey, kShift };
enum class Verdict : uint8_t { kKey, kShift, kBoth, kNeither };

struct ReadingFaults {
  uint64_t crossed_frames = 0;
  uint64_t twice_frames = 0;     // frames in which a side holds one (venue, price) twice
  uint64_t missing_updates = 0;  // updates of a row not held: past the end of a list
  uint64_t missing_deletes = 0;
  std::string first_twice;  // "MEMX 189.5 bid at positions 2 and 5, frame 812"; empty if none

  uint64_t total() const {
    return crossed_frames + twice_frames + missing_updates + missing_deletes;
  }
};

struct StreamCheck {
  uint32_t connection = 0;
  int32_t request_id = 0;
  std::string symbol;
  uint64_t rows = 0;
  uint64_t frames = 0;
  uint64_t resets = 0;                  // error 317: both readings start again from an empty book
  uint64_t disagreeing_frames = 0;      // frames after which the two readings hold different books
  std::array<ReadingFaults, 2> faults;  // by RowReading
};

struct RowCheck {
  std::vector<StreamCheck> streams;
  Verdict verdict = Verdict::kNeither;
};

// A reading fits when at most 1 frame in 100 shows a fault: a real market is crossed now and
// then, a wrong reading is wrong at most frames.
inline constexpr uint64_t kFaultsPerFrameFit = 100;

// An error when the recording holds no depth row.
Result<RowCheck> check_rows(const Recording& recording);

// The report: per stream and reading the counts, then one last line "verdict: key|shift|both|
// neither".
std::string format_row_check(const RowCheck& check);

const char* verdict_name(Verdict verdict);

}  // namespace quire::sim
