#pragma once
// Helpers every Windows file of the platform layer shares: UTF-8 from and to
// the system's UTF-16, the system's text for an error code, a handle that
// closes itself and a whole write. Windows-only; included by the *_windows.cpp files alone.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "resultado.h"

namespace agente::plataforma::windows {

std::wstring largo(std::string_view texto);
std::string estreito(std::wstring_view texto);

// The system's text for an error code, in UTF-8 and on one line.
std::string erro_do_sistema(DWORD codigo);

inline Falha falha_sistema(const std::string& mensagem) { return Falha{Etapa::Sistema, mensagem}; }

struct FecharHandle {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, FecharHandle>;

inline Handle abrir(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// Writes all of `dados`: ERROR_SUCCESS, or the error code, which is also the
// thread's last error.
DWORD escrever_tudo(HANDLE h, std::string_view dados);

// Renames the file open at `h` (opened with DELETE access) to `destino`,
// replacing what stands there (a link there is replaced, not followed):
// ERROR_SUCCESS or the error code. By the handle, so that the file renamed is
// the one that was opened and examined, whatever its name leads to by then.
DWORD renomear_aberto(HANDLE h, const std::filesystem::path& destino);

// A folder that other accounts write, held open as itself while it is used:
// the folder's own handle (FILE_FLAG_BACKUP_SEMANTICS |
// FILE_FLAG_OPEN_REPARSE_POINT), refused when it is a link, a junction or
// another reparse point, and not shared for deletion, so that no one can
// rename or delete it (and put a junction in its place) while the handle is
// open. The failure's text is examinar_pasta's.
Resultado<Handle> prender_pasta(const std::filesystem::path& pasta);

}  // namespace agente::plataforma::windows
