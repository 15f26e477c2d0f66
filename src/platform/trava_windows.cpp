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

namespace {

using Desfecho = TravaDoColetor::Desfecho;

// One try at the lock on `caminho`: the outcome, the lock when had, and why not.
struct Tentativa {
    Desfecho desfecho;
    TravaDeArquivo trava;
    std::string motivo;
};

Tentativa tentar(const fs::path& caminho) {
    auto falha = [&](Desfecho d, const std::string& porque) {
        return Tentativa{d, {}, "não foi possível travar " + utf8_de_caminho(caminho) + ": " + porque};
    };
    // A link (a reparse point) is opened as itself, never followed; the
    // handle is not inherited by the processes the agent starts. Not shared
    // for deletion: while it is open, no one may rename or delete it (and
    // put another file in its place).
    HANDLE h = CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD codigo = GetLastError();
        // Another account's doing: a file it may not open, or one it keeps
        // open with the right to delete it.
        if (codigo == ERROR_SHARING_VIOLATION) return falha(Desfecho::Inutilizavel, "aberto por outro programa");
        if (codigo == ERROR_ACCESS_DENIED) return falha(Desfecho::Inutilizavel, erro_do_sistema(codigo));
        return falha(Desfecho::SemSuporte, erro_do_sistema(codigo));
    }
    TravaDeArquivo trava(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return falha(Desfecho::Inutilizavel, "não é um arquivo comum");
    OVERLAPPED regiao{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &regiao)) {
        const DWORD codigo = GetLastError();
        if (codigo == ERROR_LOCK_VIOLATION || codigo == ERROR_IO_PENDING) return {Desfecho::Ocupada, {}, {}};
        return falha(Desfecho::SemSuporte, erro_do_sistema(codigo));
    }
    return {Desfecho::Obtida, std::move(trava), {}};
}

}  // namespace

Resultado<std::optional<TravaDeArquivo>> travar_arquivo(const fs::path& caminho) {
    Tentativa t = tentar(caminho);
    switch (t.desfecho) {
        case Desfecho::Obtida:
            return std::optional<TravaDeArquivo>{std::move(t.trava)};
        case Desfecho::Ocupada:
            return std::optional<TravaDeArquivo>{};
        case Desfecho::Inutilizavel:
        case Desfecho::SemSuporte:
            break;
    }
    return falha_sistema(t.motivo);
}

TravaDoColetor travar_coletor(const fs::path& pasta, const char* nome) {
    // The folder held as itself while the lock's file is opened in it.
    auto presa = windows::prender_pasta(pasta);
    if (!presa) {
        TravaDoColetor recusada;
        recusada.desfecho = Desfecho::Inutilizavel;
        recusada.motivo = "não foi possível travar " + utf8_de_caminho(pasta / nome) + ": " + presa.falha().mensagem;
        return recusada;
    }
    Tentativa t = tentar(pasta / nome);
    TravaDoColetor trava;
    trava.desfecho = t.desfecho;
    trava.motivo = std::move(t.motivo);
    trava.arquivo = std::move(t.trava);
    return trava;
}

}  // namespace agente::plataforma
