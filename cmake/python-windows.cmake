# CPython 3.11 for the Windows cross-build: CPython's own headers and an
# import library of python311.dll from scripts/mingw-python (the names
# python.org's DLL exports), and Debian's header-only pybind11. The module
# links python311.dll by name: python.org's in a release, the runtime of
# scripts/mingw-python-runtime under wine here.
#   -DAGENTE_MINGW_PYTHON=$(scripts/mingw-python)
# Defines the target agente_python_windows.
set(AGENTE_MINGW_PYTHON "$ENV{AGENTE_MINGW_PYTHON}" CACHE PATH "Prefix of CPython's headers and import library for Windows (scripts/mingw-python)")
set(AGENTE_PYBIND11_DIR "/usr/include/pybind11" CACHE PATH "Folder of pybind11/embed.h for the cross-build")
# The Python runtime the programs run under wine (python311.dll, its
# modules, standard library and site-packages with pysnmp), put beside each
# program built here; none: the programs find no python311.dll.
#   -DAGENTE_MINGW_PYTHON_RUNTIME=$(scripts/mingw-python-runtime)
set(AGENTE_MINGW_PYTHON_RUNTIME "$ENV{AGENTE_MINGW_PYTHON_RUNTIME}" CACHE PATH "Python runtime for Windows put beside the programs (scripts/mingw-python-runtime)")
if(AGENTE_MINGW_PYTHON_RUNTIME AND NOT EXISTS "${AGENTE_MINGW_PYTHON_RUNTIME}/python311.dll")
  message(FATAL_ERROR "AGENTE_MINGW_PYTHON_RUNTIME ('${AGENTE_MINGW_PYTHON_RUNTIME}') has no python311.dll: "
    "configure with\n    -DAGENTE_MINGW_PYTHON_RUNTIME=$(scripts/mingw-python-runtime)")
endif()

if(NOT EXISTS "${AGENTE_MINGW_PYTHON}/.completo")
  message(FATAL_ERROR
    "AGENTE_MINGW_PYTHON ('${AGENTE_MINGW_PYTHON}') is not a prefix made by scripts/mingw-python. "
    "Configure with\n    -DAGENTE_MINGW_PYTHON=$(scripts/mingw-python)")
endif()
if(NOT EXISTS "${AGENTE_PYBIND11_DIR}/embed.h")
  message(FATAL_ERROR "No pybind11/embed.h in AGENTE_PYBIND11_DIR ('${AGENTE_PYBIND11_DIR}'): install pybind11-dev")
endif()

# Copied into the build tree, so that no host include folder (where Linux's
# Python.h lives) reaches the cross compiler.
file(COPY "${AGENTE_PYBIND11_DIR}" DESTINATION "${CMAKE_BINARY_DIR}/pybind11/include")

add_library(agente_python_windows INTERFACE IMPORTED)
target_include_directories(agente_python_windows SYSTEM INTERFACE
  "${AGENTE_MINGW_PYTHON}/include/python3.11"
  "${CMAKE_BINARY_DIR}/pybind11/include")
# PC/pyconfig.h defines MS_WIN64 for MSVC only; without it GCC gets the
# 32-bit sizes (SIZEOF_VOID_P, SIZEOF_SIZE_T, SIZEOF_TIME_T) and a layout
# python311.dll does not have. Py_ENABLE_SHARED (hence dllimport) it sets
# for every compiler, and its #pragma comment(lib) is MSVC's alone.
target_compile_definitions(agente_python_windows INTERFACE MS_WIN64)
target_link_libraries(agente_python_windows INTERFACE "${AGENTE_MINGW_PYTHON}/lib/libpython311.dll.a")
