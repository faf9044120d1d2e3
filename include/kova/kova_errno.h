/* Error numbers returned by every kova function.
 *
 * The values are fixed and identical on every platform; they are NOT the
 * host's <errno.h> values (Linux, for instance, numbers ETIMEDOUT 110 where
 * kova answers 138). Compare results against these constants only.
 */
#ifndef KOVA_KOVA_ERRNO_H_
#define KOVA_KOVA_ERRNO_H_

#define KOVA_OK 0
#define KOVA_ENOENT 2        /* file or database not found */
#define KOVA_EINTR 4         /* interrupted, retried */
#define KOVA_EIO 5           /* sending or writing failed */
#define KOVA_E2BIG 7         /* output does not fit */
#define KOVA_EAGAIN 11       /* would block */
#define KOVA_ENOMEM 12       /* allocation failed, per-thread data unavailable */
#define KOVA_EACCES 13       /* login check failed */
#define KOVA_EFAULT 14       /* internal inconsistency, failed read-back, null argument */
#define KOVA_EEXIST 17       /* duplicate field name or unique key */
#define KOVA_ENOTDIR 20      /* a path that should be a directory is not */
#define KOVA_EINVAL 22       /* bad argument, invalid handle, type mismatch */
#define KOVA_ENOSPC 28       /* disk full */
#define KOVA_ENOSYS 40       /* operation not offered by a table kind or type */
#define KOVA_EINPROGRESS 112 /* connect in progress */
#define KOVA_EMSGSIZE 115    /* caller's buffer too small */
#define KOVA_ENETRESET 117   /* request/response exchange failed */
#define KOVA_ENODATA 120     /* no more rows or data; a block line or block is full */
#define KOVA_EPROTO 134      /* malformed or unexpected response, stream or block */
#define KOVA_ETIME 137       /* a time key that does not increase */
#define KOVA_ETIMEDOUT 138   /* time-out */
#define KOVA_EWOULDBLOCK 140 /* would block */

#endif /* KOVA_KOVA_ERRNO_H_ */
