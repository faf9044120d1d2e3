"""The DB-API exception hierarchy, raised with the library's error numbers.

Every exception the package raises for a failed library call carries the
library's fixed error number (``errno``, the values of kova_errno.h, which are
not the host's errno values), its name (``errname``, such as ``"EINVAL"``) and
the reason as the client gave it (``text``: the server's message or the
library's own, possibly empty). Errors found by the package itself (a closed
cursor, parameters given) carry ``errno`` None.

Which class a number raises follows what the number means to a caller:
a statement the server refused is a ProgrammingError, a server that cannot be
reached or answers badly an OperationalError, a value the wire cannot carry a
DataError, a type or operation the library does not offer a NotSupportedError.
"""

# number: (name, what it means to a person running statements)
ERRORS = {
    2: ("ENOENT", "file or database not found"),
    4: ("EINTR", "interrupted"),
    5: ("EIO", "sending or writing failed"),
    7: ("E2BIG", "output does not fit"),
    11: ("EAGAIN", "resource busy, try again"),
    12: ("ENOMEM", "out of memory"),
    13: ("EACCES", "not logged in or user not accepted"),
    14: ("EFAULT", "internal inconsistency"),
    17: ("EEXIST", "already exists or duplicate key"),
    20: ("ENOTDIR", "not a directory"),
    22: ("EINVAL", "invalid argument or statement"),
    28: ("ENOSPC", "disk full"),
    40: ("ENOSYS", "operation or type not supported"),
    112: ("EINPROGRESS", "connect in progress"),
    115: ("EMSGSIZE", "value or response too large"),
    117: ("ENETRESET", "request/response exchange with the server failed"),
    120: ("ENODATA", "no data"),
    134: ("EPROTO", "malformed or unexpected response"),
    137: ("ETIME", "time key does not increase"),
    138: ("ETIMEDOUT", "timed out"),
    140: ("EWOULDBLOCK", "would block"),
}


class Warning(Exception):  # noqa: A001 - the name PEP 249 requires
    """Important warnings; the package raises none today."""


class Error(Exception):
    """Base of every error the package raises.

    ``errno``: the library's error number or None; ``errname``: its name
    ("" when unknown); ``text``: the client's reason, possibly "".
    """

    def __init__(self, message, errno=None, text=""):
        super().__init__(message)
        self.errno = errno
        self.errname = error_name(errno) if errno is not None else ""
        self.text = text


class InterfaceError(Error):
    """The package or the library itself is misused or unavailable."""


class DatabaseError(Error):
    """An error reported for the database."""


class DataError(DatabaseError):
    """A value that cannot be carried, converted or decoded."""


class OperationalError(DatabaseError):
    """The server cannot be reached, refused the login, or answered badly."""


class IntegrityError(DatabaseError):
    """A duplicate key or another relational integrity failure."""


class InternalError(DatabaseError):
    """The library found itself inconsistent."""


class ProgrammingError(DatabaseError):
    """A statement or argument the server or the library refused."""


class NotSupportedError(DatabaseError):
    """An operation, type or argument the library does not offer."""


_CLASS_OF = {
    2: OperationalError,
    4: OperationalError,
    5: OperationalError,
    7: DataError,
    11: OperationalError,
    12: OperationalError,
    13: OperationalError,
    14: InternalError,
    17: IntegrityError,
    20: OperationalError,
    22: ProgrammingError,
    28: OperationalError,
    40: NotSupportedError,
    112: OperationalError,
    115: DataError,
    117: OperationalError,
    120: DatabaseError,
    134: OperationalError,
    137: DataError,
    138: OperationalError,
    140: OperationalError,
}


def error_name(errno):
    """The name of a library error number ("EINVAL"), or "" when unknown."""
    entry = ERRORS.get(errno)
    return entry[0] if entry else ""


def from_errno(errno, text="", what=""):
    """The exception for a library call that answered `errno`.

    The message is the client's reason `text` when there is one, else what
    the number means, prefixed by `what` (the operation) when given, and
    ends with the number and its name: "query failed: near "selec": syntax
    error (error 22 EINVAL)".
    """
    name, meaning = ERRORS.get(errno, ("", "error"))
    reason = text or meaning
    message = f"{what}: {reason}" if what else reason
    message += f" (error {errno} {name})" if name else f" (error {errno})"
    cls = _CLASS_OF.get(errno, DatabaseError)
    return cls(message, errno, text)
