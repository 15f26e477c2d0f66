"""Puts CPython's standard library, compiled, into python311.zip.

    biblioteca.py <source's Lib folder> <python311.zip>

Run by the build machine's Python 3.11, whose bytecode is the target's. Each
module goes in as a .pyc alone, in the source's place (as in python.org's
embeddable distribution). Left out: the tests, the Tk GUI and IDLE, pip's
installer and venv (nothing to install into), lib2to3, curses and dbm (no C
modules of theirs here), and what is for POSIX alone.
"""

import importlib.util
import io
import os
import py_compile
import sys
import tempfile
import zipfile

FORA_PASTAS = {"test", "tests", "idle_test", "idlelib", "tkinter", "turtledemo", "ensurepip", "venv",
               "lib2to3", "pydoc_data", "site-packages", "dist-packages", "__pycache__", "curses", "dbm"}
FORA_ARQUIVOS = {"turtle.py", "antigravity.py", "this.py", "pty.py", "tty.py", "crypt.py",
                 "_osx_support.py", "_aix_support.py", "_bootsubprocess.py"}

lib, destino = sys.argv[1:]
assert sys.version_info[:2] == (3, 11), "o Python da compilação deve ser o 3.11"
with tempfile.TemporaryDirectory() as temp, zipfile.ZipFile(destino + ".novo", "w", zipfile.ZIP_DEFLATED) as z:
    for pasta, subpastas, arquivos in os.walk(lib):
        subpastas[:] = sorted(s for s in subpastas if s not in FORA_PASTAS and not s.startswith("plat-"))
        for nome in sorted(arquivos):
            if not nome.endswith(".py") or nome in FORA_ARQUIVOS:
                continue
            origem = os.path.join(pasta, nome)
            relativo = os.path.relpath(origem, lib).replace(os.sep, "/")
            pyc = os.path.join(temp, "m.pyc")
            py_compile.compile(origem, pyc, dfile=relativo, doraise=True,
                               invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)
            info = zipfile.ZipInfo(relativo + "c", date_time=(2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(pyc, "rb") as f:
                z.writestr(info, f.read())
os.replace(destino + ".novo", destino)
