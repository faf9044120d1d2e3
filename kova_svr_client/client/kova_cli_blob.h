// The TPCx-IoT blob codec. A TPCx-IoT record is colon-separated text in which
// one sensor reading is repeated in groups that differ only in their last
// field:
//
//   title:title_value:VALUE:timestamp:TIME:N1:title_value:VALUE:timestamp:TIME:N2...
//
// tpcxiot_blob_compress stores the title, the value (as a float), the time
// and each group's number N once, in the compact value stream (byte mode),
// and appends whatever does not fit the pattern as a tail; the tail is
// Snappy-compressed when that is shorter. tpcxiot_blob_uncompress rebuilds
// the text byte for byte.
//
// Blob:  body length (u16 LE) | low 16 bits of zlib's CRC-32 of the body (u16
//        LE) | body
// Body:  title (uint32v length + bytes, at most 63) | value (float, 4 bytes)
//        | time (int64, 8 bytes, above 0) | count (1 byte, 1..254)
//        | count x number (int32, 4 bytes)
//        | [tail flag (1 byte: 1 Snappy, 0 plain) | tail (uint32v length +
//        bytes; the text from the first group not stored, starting with its
//        ':'; at most 1024 bytes once restored when compressed)]
//
// Compression is lossless or refuses. A field is stored in compact form only
// when formatting it back gives its exact bytes: the value as "%.4f" (C
// locale) of the stored float, the time and the numbers as plain decimals
// (no sign for the time, no '+', no leading zeros, no blanks). A group that
// does not meet this moves, with every group after it, into the tail; a
// title, value or time that does not meet it refuses the record (22). A
// record whose groups break the TPCx-IoT shape (wrong group name, missing
// "timestamp", a value without exactly 4 characters after its '.' or more
// than 1e-06 away from the record's value) is refused (22), as is one where
// no group can be stored, a time of 0 or below, or a body above 65535 bytes.
//
// Both calls return 0 or an error number (22 bad input or blob, 12 no
// memory, 14 a compressed tail that does not decompress, 120 a blob cut
// inside a value) and leave `out` empty on failure; each failure is logged
// once under the operation's name.
//
// Thread-safety: re-entrant; the calls touch only their arguments.
#ifndef KOVA_KOVA_CLI_BLOB_H_
#define KOVA_KOVA_CLI_BLOB_H_

#include <cstdint>
#include <string>

// Compresses the record `text` (len bytes, not terminated) into a blob in
// *out.
int32_t tpcxiot_blob_compress(const char* text, int32_t len, std::string* out);

// Restores the record text of the blob (len bytes) into *out.
int32_t tpcxiot_blob_uncompress(const uint8_t* blob, int32_t len, std::string* out);

#endif  // KOVA_KOVA_CLI_BLOB_H_
