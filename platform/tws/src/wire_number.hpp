#pragma once
// Numbers as the TWS API writes them: decimal text, checked on the way in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quire::tws::wire {

// Shortest text that reads back to the same double. Integral values in the plain range are
// written without a fraction ("0", "235"), others plainly ("189.5") between 1e-3 and 1e7 and in
// Java's computerised notation outside it ("1.0E-4", "1.7976931348623157E308"), so both the
// gateway and Java-derived peers read them. Non-finite values: "Infinity", "-Infinity", "NaN".
void append_double(std::string& out, double value);
std::string format_double(double value);

// Whole-field parses: nullopt when the text is not entirely a number of that type or does not
// fit. The empty text is the caller's business (it means 0 or unset depending on the field).
std::optional<int32_t> parse_int32(std::string_view text);
std::optional<int64_t> parse_int64(std::string_view text);
// Accepts plain and scientific notation, "Infinity"/"-Infinity" and "NaN".
std::optional<double> parse_double(std::string_view text);

// A Decimal size text the gateway uses to mean "no value" (besides the empty text).
bool is_unset_decimal_text(std::string_view text);

}  // namespace quire::tws::wire
