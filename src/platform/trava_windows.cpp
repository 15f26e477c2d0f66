// Windows side of the platform layer: a lock held for the life of the process
// (LockFileEx on a handle of its own; a file under C:\ProgramData is shared by
// every session).

#include "platform/plataforma.h"

#include <windows.h>

#include "platform/comum_windows.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using windows::erro_do_sistema;
using windows::falha_sistema;

namespace {

HANDLE alca_de(long long valor) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(valor)); }

}  // namespace

TravaDeArquivo::TravaDeArquivo(TravaDeArquivo&& outra) noexcept : m_alca(outra.m_alca) { outra.m_alca = SEM_ALCA; }

TravaDeArquivo& TravaDeArquivo::operator=(TravaDeArquivo&& outra) noexcept {
    if (this != &outra) {
        if (ativa()) CloseHandle(alca_de(m_alca));
        m_alca = outra.m_alca;
        outra.m_alca = SEM_ALCA;
    }
    return *this;
}

// Closing the handle releases the lock.
TravaDeArquivo::~TravaDeArquivo() {
    if (ativa()) CloseHandle(alca_de(m_alca));
}

Resultado<std::optional<TravaDeArquivo>> travar_arquivo(const fs::path& caminho) {
    auto falha = [&](const std::string& porque) {
        return falha_sistema("não foi possível travar " + utf8_de_caminho(caminho) + ": " + porque);
    };
    // A link (a reparse point) is opened as itself, never followed; the
    // handle is not inherited by the processes the agent starts.
    HANDLE h = CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return falha(erro_do_sistema(GetLastError()));
    TravaDeArquivo trava(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return falha("não é um arquivo comum");
    OVERLAPPED regiao{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &regiao)) {
        const DWORD codigo = GetLastError();
        if (codigo == ERROR_LOCK_VIOLATION || codigo == ERROR_IO_PENDING) return std::optional<TravaDeArquivo>{};
        return falha(erro_do_sistema(codigo));
    }
    return std::optional<TravaDeArquivo>{std::move(trava)};
}

}  // namespace agente::plataforma
