"""Writes the build.ninja that compiles CPython 3.11 for Windows with mingw-w64.

CPython's configure does not cross-build for Windows; its Windows build is
PCbuild's MSBuild projects. This reads their source lists (the core's
pythoncore.vcxproj, each extension module's <name>.vcxproj, the frozen
modules of _freeze_module.vcxproj) and writes the same build for gcc:
python311.dll from the core's sources against PC/pyconfig.h with PC/config.c
as the table of built-in modules, and one .pyd per extension module.

    ninja.py <source> <libffi prefix> <specs file> <out folder> <module>...

and writes <out folder>/build.ninja.
"""

import os
import shlex
import sys
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.microsoft.com/developer/msbuild/2003"}
TRIPLO = "x86_64-w64-mingw32"

fonte, libffi, specs, saida, *modulos = sys.argv[1:]
fonte = os.path.abspath(fonte)
pcbuild = os.path.join(fonte, "PCbuild")


def caminho(incluido):
    """A project's item path (relative to PCbuild, backslashes) as a path."""
    return os.path.normpath(os.path.join(pcbuild, incluido.replace("\\", "/")))


def itens(projeto, tipo):
    arvore = ET.parse(os.path.join(pcbuild, projeto))
    for grupo in arvore.getroot().findall("m:ItemGroup", NS):
        for item in grupo.findall(f"m:{tipo}", NS):
            # Not the zlib sources CPython bundles on Windows: Debian's
            # libz-mingw-w64 is linked instead.
            if not item.get("Include", "").startswith("$(zlibDir)"):
                yield item


def fontes_c(projeto):
    return [caminho(i.get("Include")) for i in itens(projeto, "ClCompile")]


# The defines every file compiled against PC/pyconfig.h needs from the
# compiler's command line (pyproject.props): MS_WIN64 is derived there for
# MSVC alone, and without it the sizes are those of a 32-bit build.
# _UCRT and __MSVCRT_VERSION__ select mingw-w64's headers for the universal C
# runtime that python.org's build uses.
COMUNS = ["-DWIN32", "-D_WIN64", "-DMS_WIN64", "-DNDEBUG", '-DPY3_DLLNAME=L\\"python3\\"',
          "-D_UCRT", "-D__MSVCRT_VERSION__=0xE00", "-D_WIN32_WINNT=0x0602", "-DWINVER=0x0602"]
INCLUIR = [f"-I{fonte}/Include", f"-I{fonte}/Include/internal", f"-I{fonte}/PC"]
CFLAGS = ["-O2", "-fwrapv", "-fno-strict-aliasing", "-w", f"-specs={specs}"]
NUCLEO = ["-D_USRDLL", "-DPy_BUILD_CORE", "-DPy_BUILD_CORE_BUILTIN", "-DPy_ENABLE_SHARED",
          '-DMS_DLL_ID=\\"3.11\\"', "-D_Py_HAVE_ZLIB", f"-I{fonte}/Python"]
# Per file, as pythoncore.vcxproj gives them.
POR_ARQUIVO = {
    "Modules/getpath.c": ["-DPREFIX=NULL", "-DEXEC_PREFIX=NULL", "-DVERSION=NULL",
                          '-DVPATH=\\"..\\\\\\\\..\\"', '-DPYDEBUGEXT=\\"\\"', '-DPLATLIBDIR=\\"DLLs\\"'],
    "Python/sysmodule.c": ['-DVPATH=\\"..\\\\\\\\..\\"'],
    "Modules/binascii.c": ["-DUSE_ZLIB_CRC32"],
}
# Libraries per module, as their projects' AdditionalDependencies name them.
BIBLIOTECAS_NUCLEO = ["-l:libz.a", "-lversion", "-lws2_32", "-lpathcch", "-lbcrypt", "-ladvapi32",
                      "-lshell32", "-lole32", "-loleaut32"]
MODULOS = {
    "_socket": (["-lws2_32", "-liphlpapi"], []),
    "select": (["-lws2_32"], []),
    "_overlapped": (["-lws2_32"], []),
    "_asyncio": ([], []),
    "_queue": ([], []),
    "unicodedata": ([], []),
    "_ctypes": ([f"-L{libffi}/lib", "-lffi", "-lole32", "-loleaut32", "-luuid"],
                ["-DUSING_MALLOC_CLOSURE_DOT_C=1", "-DFFI_BUILDING", f"-I{libffi}/include"]),
    "_multiprocessing": (["-lws2_32"], []),
}

# The frozen modules and their deep-frozen code objects, made by the build
# machine's Python 3.11 (the same bytecode as the target's).
congelados = []
for item in itens("_freeze_module.vcxproj", "None"):
    nome = item.find("m:ModName", NS).text
    congelados.append((nome, caminho(item.get("Include"))))
getpath = [(i.find("m:ModName", NS).text, caminho(i.get("Include"))) for i in itens("_freeze_module.vcxproj", "GetPath")]

linhas = []
escrever = linhas.append
q = shlex.quote
escrever(f"cc = {TRIPLO}-gcc-posix")
escrever("python = /usr/bin/python3.11")
escrever("rule cc\n  command = $cc -MD -MF $out.d $flags -c $in -o $out\n  depfile = $out.d\n  deps = gcc\n  description = CC $out")
escrever("rule congelar\n  command = $python " + q(f"{fonte}/Programs/_freeze_module.py") + " $nome $in $out\n  description = FREEZE $nome")
escrever("rule profundo\n  command = $python " + q(f"{fonte}/Tools/scripts/deepfreeze.py") + " $args -o $out\n  description = DEEPFREEZE")
escrever("rule dll\n  command = $cc -shared -s -specs=" + q(specs) + " -static-libgcc -o $out $in $libs -Wl,--out-implib,$implib\n  description = LINK $out")

cabecalhos = []
for nome, origem in congelados + getpath:
    h = f"{fonte}/Python/frozen_modules/{nome}.h"
    escrever(f"build {h}: congelar {origem}\n  nome = {nome}")
    cabecalhos.append(h)
profundo = f"{fonte}/Python/deepfreeze/deepfreeze.c"
args = " ".join(f"{fonte}/Python/frozen_modules/{n}.h:{n}" for n, _ in congelados)
escrever(f"build {profundo}: profundo {' '.join(cabecalhos[:len(congelados)])}\n  args = {args}")


def objeto(origem, pasta):
    rel = os.path.relpath(origem, fonte)
    return rel, f"{saida}/obj/{pasta}/{rel.replace('/', '_')}.o"


objetos = []
nucleo = fontes_c("pythoncore.vcxproj")
if profundo not in nucleo:
    nucleo.append(profundo)
for origem in nucleo:
    rel, o = objeto(origem, "nucleo")
    flags = " ".join(CFLAGS + COMUNS + NUCLEO + INCLUIR + POR_ARQUIVO.get(rel, []))
    implicito = " | " + " ".join(cabecalhos) if rel in ("Modules/getpath.c", "Python/frozen.c") else ""
    escrever(f"build {o}: cc {origem}{implicito}\n  flags = {flags}")
    objetos.append(o)
implib = f"{saida}/libpython311.dll.a"
escrever(f"build {saida}/python311.dll | {implib}: dll {' '.join(objetos)}\n  libs = {' '.join(BIBLIOTECAS_NUCLEO)}\n  implib = {implib}")

for modulo in modulos:
    libs, defs = MODULOS[modulo]
    objs = []
    for origem in fontes_c(f"{modulo}.vcxproj"):
        rel, o = objeto(origem, modulo)
        flags = " ".join(CFLAGS + COMUNS + ["-DPy_ENABLE_SHARED"] + defs + INCLUIR)
        escrever(f"build {o}: cc {origem}\n  flags = {flags}")
        objs.append(o)
    pyd = f"{saida}/{modulo}.pyd"
    escrever(f"build {pyd}: dll {' '.join(objs)} | {implib}\n  libs = {implib} {' '.join(libs)}\n  implib = {saida}/obj/{modulo}.dll.a")
# python.exe, as python.org's distributions carry it beside the DLL.
origem = f"{fonte}/Programs/python.c"
o = f"{saida}/obj/python.c.o"
escrever(f"build {o}: cc {origem}\n  flags = {' '.join(CFLAGS + COMUNS + ['-DPy_ENABLE_SHARED', '-municode'] + INCLUIR)}")
escrever(f"rule exe\n  command = $cc -municode -s -specs={q(specs)} -static-libgcc -o $out $in\n  description = LINK $out")
escrever(f"build {saida}/python.exe: exe {o} {implib}")
escrever(f"default {saida}/python311.dll {saida}/python.exe " + " ".join(f"{saida}/{m}.pyd" for m in modulos))
with open(os.path.join(saida, "build.ninja"), "w") as arquivo:
    arquivo.write("\n".join(linhas) + "\n")
