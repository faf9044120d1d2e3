// The text of one value as the kova-sql shell shows it, the same in the
// aligned table, CSV and JSON:
//   - integers in full, as wide as their digits;
//   - doubles and floats in the shortest text that reads back to the same
//     bits (a float as a float: 0.1f is "0.1"), "Infinity", "-Infinity",
//     "NaN";
//   - booleans "t" and "f";
//   - timestamps in ISO 8601 local time with the zone's offset:
//     "2026-12-13 10:20:30+01", with the fraction of the second when it is
//     not zero and without its trailing zeros (".123", ".5"), and minutes in
//     the offset when the zone has them ("+05:30");
//   - strings as their bytes (the output mode escapes them).
// A null value (local tables only: the wire carries none) has no text.
//
// Thread-safety: the functions keep no state; a table handle is read by one
// thread at a time. Timestamps follow the process's time zone (gux_zone.h).
#ifndef KOVA_TOOLS_KOVA_SQL_VALUE_H_
#define KOVA_TOOLS_KOVA_SQL_VALUE_H_

#include <cstdint>
#include <string>

#include "kova/kova_table.h"

// What a value's text stands for, which decides how JSON writes it.
enum class value_kind_t {
  none,     // null: no text
  number,   // a finite number: a JSON number
  boolean,  // "t" or "f": JSON true or false
  text,     // a string, a timestamp or a number JSON cannot hold: a JSON string
};

// True for the types whose values are right-aligned in a table.
bool value_type_is_number(int32_t type);

// Appends the text of field `index` (of data type `type`) in the table's
// current row to *out and returns its kind. A binary field, which has no
// getter, gives an empty text.
value_kind_t value_text(kova_v3_reader* table, int32_t index, int32_t type, std::string* out);

// Appends the shortest text that reads back to v.
void double_text(double v, std::string* out);
void float_text(float v, std::string* out);

// Appends the local time of `ms` (milliseconds since 1970 UTC) with its
// offset. Every count has a text; the instant 0 is 1970-01-01 like any other.
void timestamp_text(int64_t ms, std::string* out);

#endif  // KOVA_TOOLS_KOVA_SQL_VALUE_H_
