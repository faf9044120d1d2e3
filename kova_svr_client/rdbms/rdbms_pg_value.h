// Reading PostgreSQL's text form of a value into kova's typed values, and the
// mapping of PostgreSQL type OIDs to kova data types. The texts are what the
// server sends with DateStyle ISO and TimeZone UTC (set by the table when it
// connects). Numbers are read the same way whatever the process's locale.
// Each reader takes the text with its byte count, reads no byte at or past
// it, and returns false (writing nothing) for a text that is not a value of
// its type.
//
// Thread-safety: re-entrant.
#ifndef KOVA_RDBMS_PG_VALUE_H_
#define KOVA_RDBMS_PG_VALUE_H_

#include <cstdint>

// PostgreSQL type OIDs that tables map.
enum pg_oid_t : unsigned {
  kPgOidBool = 16,
  kPgOidInt8 = 20,
  kPgOidInt2 = 21,
  kPgOidInt4 = 23,
  kPgOidText = 25,
  kPgOidFloat4 = 700,
  kPgOidFloat8 = 701,
  kPgOidBpchar = 1042,
  kPgOidVarchar = 1043,
  kPgOidTimestamp = 1114,
  kPgOidTimestamptz = 1184,
  kPgOidNumeric = 1700,
};

// The kova data type of a column of type `oid`; 0 for a type kova cannot
// hold exactly (numeric) or does not know.
int32_t pg_oid_datatype(unsigned oid);

// The declared length of a string column from its type modifier (-1 when
// unlimited): modifier - 4, within 1 to 254; 254 when unlimited.
uint8_t pg_string_length(int type_modifier);

// "t" or "f" (exactly one byte).
bool pg_read_bool(const char* text, int len, uint8_t* out);
// Decimal integers: leading blanks and a sign allowed, at least one digit,
// reading stops at the first other byte; false when the value does not fit.
bool pg_read_int(const char* text, int len, int32_t* out);
bool pg_read_int64(const char* text, int len, int64_t* out);
// Decimal or exponent form, "Infinity", "-Infinity", "NaN". A float4 column
// is read as a float directly (not through a double), so its value is exact.
bool pg_read_float(const char* text, int len, float* out);
bool pg_read_double(const char* text, int len, double* out);
// The last date a timestamp reader saw and its day count, so that a column
// of times from few days skips the calendar work. Zeroed, it matches no date.
struct pg_day_memo_t {
  char date[10];  // "YYYY-MM-DD"
  int64_t days;   // since 1970-01-01
};

// "YYYY-MM-DD hh:mm:ss[.fraction]" with an optional zone "+hh[:mm[:ss]]" or
// "-hh..." within 15:59:59 (years 1 to 9999 AD, a day that its month has). A
// text with a zone is that instant; one without is a local time of the
// process's zone. The fraction counts by its digits (".5" is 500 ms); digits
// past the millisecond are dropped. "infinity", "-infinity" and "BC" dates are
// refused. `memo` (optional) remembers the date across calls.
bool pg_read_timestamp(const char* text, int len, int64_t* ms, pg_day_memo_t* memo = nullptr);

#endif  // KOVA_RDBMS_PG_VALUE_H_
