"""Fixtures: kova-server as a child process on a free loopback port.

The tests use the package from this source tree and the library named by
KOVA_LIBRARY (required, so that a test run never picks up another
libkova.so by accident). kova-server is KOVA_SERVER, else the one of the
same build tree as the library (<build>/server/kova-server), else the one
on PATH. The library's and the servers' logs go into a temporary folder.
"""

import ctypes
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))

if not os.environ.get("KOVA_LIBRARY"):
    pytest.exit("set KOVA_LIBRARY to the libkova.so under test", 2)

_LOG_DIR = tempfile.mkdtemp(prefix="kova-pytest-")
os.environ.setdefault("KOVA_LOG_DIR", os.path.join(_LOG_DIR, "client"))

import kova  # noqa: E402 - after the path and the log folder are set

_PR_SET_PDEATHSIG = 1
_START_TIMEOUT_S = 10


def _server_path():
    path = os.environ.get("KOVA_SERVER")
    if path:
        return path
    lib = os.environ.get("KOVA_LIBRARY", "")
    beside = os.path.join(os.path.dirname(os.path.abspath(lib)), "server", "kova-server")
    if lib and os.access(beside, os.X_OK):
        return beside
    found = shutil.which("kova-server")
    if not found:
        pytest.exit("kova-server not found: set KOVA_SERVER (and KOVA_LIBRARY)", 2)
    return found


def _die_with_parent():
    # The server must not outlive a test run that is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Server:
    """A kova-server child; `address` is "127.0.0.1:PORT" once started."""

    def __init__(self, *args):
        log_dir = tempfile.mkdtemp(dir=_LOG_DIR, prefix="server-")
        argv = [_server_path(), "--listen", "127.0.0.1:0", "--log-dir", log_dir, *args]
        self.proc = subprocess.Popen(
            argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent
        )
        self.address = self._read_listen_line()

    def _read_listen_line(self):
        # kova-server prints "listening on HOST:PORT" once it accepts; wait
        # for that line rather than for a time.
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + _START_TIMEOUT_S
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                self.stop()
                raise RuntimeError("kova-server printed no 'listening on' line in time")
            chunk = os.read(self.proc.stdout.fileno(), 256)
            if not chunk:
                self.stop()
                raise RuntimeError(f"kova-server exited before listening: {self.proc.returncode}")
            line += chunk
        sel.close()
        text = line.decode().strip()
        prefix = "listening on "
        if not text.startswith(prefix):
            self.stop()
            raise RuntimeError(f"unexpected output of kova-server: {text!r}")
        return text[len(prefix):]

    def conn_text(self, user="tester", extra=""):
        return f"user={user};passwd=secret;server={self.address}{extra}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


@pytest.fixture(scope="session")
def server():
    s = Server()
    yield s
    s.stop()


@pytest.fixture
def start_server():
    """Starts servers with extra options; stops them after the test."""
    started = []

    def start(*args):
        s = Server(*args)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def conn(server):
    c = kova.connect(server.conn_text())
    yield c
    c.close()


@pytest.fixture
def cur(conn):
    return conn.cursor()
