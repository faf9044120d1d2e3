"""Connection: one multi-language client handle of the library.

The library keeps one login per process (the connection text: user, password,
server, time-outs), shared by every handle. So every connection open at the
same time in a process must use the same connection text; connecting with
another text while one is open raises InterfaceError instead of moving the
open connections to another server behind their backs. Once they are all
closed, any text may be used.

Each connection owns its handle (kova_new ... kova_kill_me). The library runs
one call on a handle at a time, so each connection has a lock around its
calls; ctypes releases the GIL during each call into the library.

Transactions: the server runs each statement as it arrives, so commit() has
nothing to do, and rollback() raises NotSupportedError.
"""

import threading

from . import _native
from .cursor import Cursor
from .exceptions import (
    DatabaseError,
    DataError,
    Error,
    IntegrityError,
    InterfaceError,
    InternalError,
    NotSupportedError,
    OperationalError,
    ProgrammingError,
    Warning,
    from_errno,
)
from .types import charset_codec

# The connection text of the open connections and how many use it.
_login_lock = threading.Lock()
_login_text = None
_login_users = 0


def _login(text):
    """Makes `text` the process's login, or counts one more user of it."""
    global _login_text, _login_users
    with _login_lock:
        if _login_users and text != _login_text:
            raise InterfaceError(
                "the library keeps one login per process and another connection text is in use "
                "by an open connection; close those connections first"
            )
        if not _login_users:
            lib = _native.library()
            rc = lib.kova_connect(text.encode("utf-8"))
            if rc != 0:
                raise from_errno(rc, "the library refused the connection text", "connect")
            _login_text = text
        _login_users += 1


def _logout():
    global _login_users
    with _login_lock:
        _login_users -= 1


class Connection:
    """A DB-API connection. Make it with kova.connect()."""

    # The exceptions as attributes of the connection (a DB-API extension).
    Warning = Warning
    Error = Error
    InterfaceError = InterfaceError
    DatabaseError = DatabaseError
    DataError = DataError
    OperationalError = OperationalError
    IntegrityError = IntegrityError
    InternalError = InternalError
    ProgrammingError = ProgrammingError
    NotSupportedError = NotSupportedError

    def __init__(self, connection_text, database=None, charset="utf-8"):
        if not isinstance(connection_text, str):
            raise ProgrammingError("the connection text must be a str")
        self._ml = None
        self.charset, self._codec = charset_codec(charset)
        self._database = database.encode(self._codec) if database else None
        self._lock = threading.Lock()
        lib = _native.library()
        _login(connection_text)
        ml = lib.kova_new()
        if not ml:
            _logout()
            raise OperationalError("the library could not make a client handle", 12)
        self._lib = lib
        self._ml = ml

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 - nothing may escape a finaliser
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def closed(self):
        return self._ml is None

    def close(self):
        """Releases the handle; later use of the connection or its cursors
        raises InterfaceError. Closing again does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            if self._ml is None:
                return
            ml, self._ml = self._ml, None
            self._lib.kova_kill_me(ml)
        _logout()

    def commit(self):
        """Does nothing: the server runs each statement as it arrives."""
        self._check_open()

    def rollback(self):
        raise NotSupportedError("the server runs each statement as it arrives: nothing to roll back")

    def cursor(self):
        self._check_open()
        return Cursor(self)

    @property
    def database(self):
        """The server's current database as its last answer named it; ""
        before the first query."""
        with self._lock:
            self._check_open()
            return self._lib.kova_db_current(self._ml).decode(self._codec, "replace")

    def _check_open(self):
        if self._ml is None:
            raise InterfaceError("the connection is closed")

    def _run(self, sql, read):
        """Runs `sql` on the handle and hands the handle to `read`, all under
        the connection's lock; raises the library's error when it fails."""
        try:
            text = sql.encode(self._codec)
        except UnicodeEncodeError as e:
            raise DataError(f"the statement is not {self.charset} text: {e.reason}") from None
        if len(text) >= 2**31 - 1:
            raise DataError("the statement is longer than the library takes", 22)
        with self._lock:
            self._check_open()
            rc = self._lib.kova_query(
                self._ml, text, len(text), self.charset.encode("ascii"), self._database
            )
            if rc != 0:
                raw = self._lib.kova_v3_error_text(_native.inner_client(self._ml)) or b""
                raise from_errno(rc, raw.decode("utf-8", "replace"), "query failed")
            return read(self._lib, self._ml)

    @property
    def codec(self):
        return self._codec
