// MD5 message digest (RFC 1321) of a block held in memory. Used for
// checksums and identifiers, not for security.
//
// Thread-safety: re-entrant.
#ifndef KOVA_GUX_MD5_H_
#define KOVA_GUX_MD5_H_

#include <cstddef>
#include <cstdint>

// The 16-byte digest of data[0, n) into out. A null data with n > 0 or a null
// out logs "invalid params"; out (when given) is then all zero.
void md5(const void* data, size_t n, uint8_t out[16]);

#endif  // KOVA_GUX_MD5_H_
