"""libkova.so through ctypes: finding it, its plain exports, its records.

The library is looked for, in this order:
  1. the path in the environment variable KOVA_LIBRARY;
  2. next to this package: a libkova.so* file in the package's folder, or the
     library folder that `cmake --install` recorded in _install_location.py
     (relative to the package, so that an installed tree may be moved);
  3. the loader's search path (LD_LIBRARY_PATH, ld.so.cache): libkova.so.0,
     then libkova.so.
It is loaded once per process, on first use, under a lock.

Only the plain exported functions are called, and only the published record
layouts are read (the multi-language handle's inner client at word 2, the
result set, its row nodes and the field records); each layout is checked
against its published size when this module loads.
"""

import ctypes
import glob
import os
import threading

from .exceptions import InterfaceError

# Stamp of the multi-language handle, in its word 0.
ML_VERSION = 202120031650
# Word 2 of the handle: its inner client handle (kova_v3_t*).
ML_INNER_OFFSET = 16

_c_ptr = ctypes.c_void_p


class MlField(ctypes.Structure):
    """kova_ml_field_t: one column of a result, 24 bytes."""

    _fields_ = [
        ("name", ctypes.c_void_p),  # 0: borrowed, NUL-terminated
        ("index", ctypes.c_uint16),  # 8
        ("data_type", ctypes.c_uint8),  # 10: catalogue id
        ("reserved_bit4", ctypes.c_uint8),  # 11
        ("reserved_bit5", ctypes.c_uint8),  # 12
        ("_unset13", ctypes.c_uint8),  # 13
        ("nullable", ctypes.c_uint8),  # 14: 0/1
        ("length", ctypes.c_uint8),  # 15: string: declared length; others: bytes
        ("aux_byte", ctypes.c_uint8),  # 16
        ("show_length", ctypes.c_uint8),  # 17: the field's own display width
        ("_unset18", ctypes.c_uint8 * 6),  # 18
    ]


class RowNode(ctypes.Structure):
    """kova_rows_t: one row of a result set, 24 bytes."""

    _fields_ = [
        ("next", ctypes.c_void_p),  # 0: the next node, null at the end
        ("row", ctypes.c_void_p),  # 8: field_count value pointers
        ("length", ctypes.c_uint64),  # 16: the row's value bytes
    ]


class ResultSet(ctypes.Structure):
    """MELO_RES_SET: a whole result, 32 bytes."""

    _fields_ = [
        ("row_count", ctypes.c_int64),  # 0: number of row nodes
        ("field_count", ctypes.c_uint32),  # 8
        ("_pad", ctypes.c_uint32),  # 12
        ("fields", ctypes.c_void_p),  # 16: kova_v3_field_t**
        ("rows", ctypes.c_void_p),  # 24: the first node, or null
    ]


for _record, _size in ((MlField, 24), (RowNode, 24), (ResultSet, 32)):
    if ctypes.sizeof(_record) != _size:
        raise ImportError(f"kova: {_record.__name__} is not {_size} bytes on this platform")

# name: (result type, argument types)
_PROTOTYPES = {
    "kova_version": (ctypes.c_char_p, []),
    "kova_new": (_c_ptr, []),
    "kova_kill_me": (None, [_c_ptr]),
    "kova_connect": (ctypes.c_int32, [ctypes.c_char_p]),
    "kova_charset_get": (ctypes.c_char_p, []),
    "kova_db_current": (ctypes.c_char_p, [_c_ptr]),
    "kova_query": (
        ctypes.c_int32,
        [_c_ptr, ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p],
    ),
    "kova_affected_rows": (ctypes.c_int64, [_c_ptr]),
    "kova_store_result": (_c_ptr, [_c_ptr]),
    "kova_store_result_v2": (ctypes.POINTER(ResultSet), [_c_ptr]),
    "kova_free_result": (ctypes.c_int32, [_c_ptr, ctypes.POINTER(ResultSet)]),
    "kova_fetch_ml_fields": (
        ctypes.POINTER(ctypes.POINTER(MlField)),
        [_c_ptr, ctypes.POINTER(ctypes.c_uint32)],
    ),
    "kova_free_ml_fields": (None, [ctypes.POINTER(ctypes.POINTER(MlField))]),
    "kova_v3_error_text": (ctypes.c_char_p, [_c_ptr]),
}

_lock = threading.Lock()
_lib = None


def _candidates():
    """Where to look, as (path or soname, how it was found)."""
    found = []
    env = os.environ.get("KOVA_LIBRARY")
    if env:
        found.append((env, "KOVA_LIBRARY"))
        return found
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "libkova.so*"))):
        found.append((path, "next to the package"))
    try:
        from ._install_location import LIBRARY_DIR  # written by `cmake --install`

        lib_dir = os.path.normpath(os.path.join(here, LIBRARY_DIR))
        found.append((os.path.join(lib_dir, "libkova.so.0"), "the installed tree"))
    except ImportError:
        pass
    found.append(("libkova.so.0", "the loader path"))
    found.append(("libkova.so", "the loader path"))
    return found


def _bind(lib):
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            raise InterfaceError(
                f"{lib._name} lacks {name}: it is older than this package"
            ) from None
        fn.restype = restype
        fn.argtypes = argtypes


def library():
    """The loaded library with its exports typed; InterfaceError when no
    candidate loads (the message lists every place tried)."""
    global _lib
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            tried = []
            for path, how in _candidates():
                try:
                    lib = ctypes.CDLL(path)
                except OSError as e:
                    tried.append(f"{path} ({how}): {e}")
                    continue
                _bind(lib)
                _lib = lib
                break
            else:
                raise InterfaceError(
                    "libkova.so not found; set KOVA_LIBRARY to its path. Tried: "
                    + "; ".join(tried)
                )
    return _lib


def inner_client(ml):
    """The inner client handle (kova_v3_t*) of a multi-language handle."""
    return ctypes.c_void_p.from_address(ml + ML_INNER_OFFSET).value
