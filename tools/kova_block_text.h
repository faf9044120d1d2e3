// The text forms of kova-block's values, both ways: int, int64 and datetime
// as decimal integers; float and double in the shortest text that reads back
// to the same bits ("inf", "-inf", "nan"; every NaN prints as "nan"); bool
// as 0 or 1; strings and binary values as JSON string literals.
//
// String literals: '"', '\\' and control bytes are escaped (\b \f \n \r \t
// or \u00XX). A string's other bytes are written as they are, so UTF-8 text
// stays readable; reading turns \uXXXX (surrogate pairs too) into UTF-8. A
// binary value's bytes from 0x7f up are written as \u00XX as well, and
// reading takes \u0000 to \u00ff as one byte each, so any bytes round-trip.
//
// Thread-safety: pure functions.
#ifndef KOVA_TOOLS_KOVA_BLOCK_TEXT_H_
#define KOVA_TOOLS_KOVA_BLOCK_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

std::string block_text_float(float v);
std::string block_text_double(double v);
// A JSON string literal of len bytes at p; `binary` escapes bytes >= 0x7f.
std::string block_text_json(const uint8_t* p, size_t len, bool binary);

// Parsers of one whole token (no white space around it). Each returns false
// with *err saying what is wrong, and leaves *out alone then.
bool block_parse_int32(const std::string& text, int32_t* out, std::string* err);
bool block_parse_int64(const std::string& text, int64_t* out, std::string* err);
bool block_parse_float(const std::string& text, float* out, std::string* err);
bool block_parse_double(const std::string& text, double* out, std::string* err);
// "0" or "1".
bool block_parse_bool(const std::string& text, uint8_t* out, std::string* err);
// A JSON string literal (quotes included) into its bytes.
bool block_parse_json(const std::string& text, bool binary, std::string* out, std::string* err);

#endif  // KOVA_TOOLS_KOVA_BLOCK_TEXT_H_
