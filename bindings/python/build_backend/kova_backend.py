"""The package's build backend (PEP 517, PEP 660), standard library only.

pip builds a package in an isolated environment into which it installs the
backend's requirements, which needs a network for setuptools; this backend
has none, so `pip install ./bindings/python` works offline. It packs the
pure-Python package kova/ into a py3-none-any wheel, and an sdist of the
source folder. Name, version, summary and Python requirement are read from
pyproject.toml's [project] table.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "kova"
# Written by `cmake --install` into an installed tree; never packed.
_SKIP = {"_install_location.py"}


def _project():
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def key(name):
        m = re.search(rf'^{name}\s*=\s*"([^"]*)"', table, re.MULTILINE)
        if not m:
            raise ValueError(f"pyproject.toml: [project] has no {name}")
        return m.group(1)

    return {
        "name": key("name"),
        "version": key("version"),
        "summary": key("description"),
        "requires_python": key("requires-python"),
    }


def _metadata(p):
    with open(os.path.join(_ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {p['name']}\n"
        f"Version: {p['version']}\n"
        f"Summary: {p['summary']}\n"
        f"Requires-Python: {p['requires_python']}\n"
        "Description-Content-Type: text/markdown\n\n" + readme
    )


def _package_files():
    folder = os.path.join(_ROOT, _PACKAGE)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".py") and n not in _SKIP)
    return [(f"{_PACKAGE}/{n}", os.path.join(folder, n)) for n in names]


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, entries):
    """Writes a wheel of (archive name, bytes) entries plus its dist-info."""
    p = _project()
    dist_info = f"{p['name']}-{p['version']}.dist-info"
    entries = list(entries) + [
        (f"{dist_info}/METADATA", _metadata(p).encode("utf-8")),
        (
            f"{dist_info}/WHEEL",
            b"Wheel-Version: 1.0\nGenerator: kova_backend\nRoot-Is-Purelib: true\n"
            b"Tag: py3-none-any\n",
        ),
    ]
    record = [_record_line(name, data) for name, data in entries]
    record.append(f"{dist_info}/RECORD,,")
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    filename = f"{p['name']}-{p['version']}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return filename


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = []
    for arcname, path in _package_files():
        with open(path, "rb") as f:
            entries.append((arcname, f.read()))
    return _write_wheel(wheel_directory, entries)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel whose .pth file puts this source folder on sys.path."""
    return _write_wheel(wheel_directory, [(f"_{_PACKAGE}_editable.pth", (_ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = f"{p['name']}-{p['version']}"
    filename = f"{base}.tar.gz"
    files = [("pyproject.toml", os.path.join(_ROOT, "pyproject.toml")),
             ("README.md", os.path.join(_ROOT, "README.md")),
             ("build_backend/kova_backend.py", os.path.abspath(__file__))]
    files += _package_files()
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as tar:
        for arcname, path in files:
            tar.add(path, arcname=f"{base}/{arcname}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(p).encode("utf-8")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return filename
