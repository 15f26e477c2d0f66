// Windows side of the platform layer: the atomic file replace, the reading of
// a whole file and a file's identity.

#include "platform/plataforma.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/comum_windows.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using windows::abrir;
using windows::erro_do_sistema;
using windows::escrever_tudo;
using windows::falha_sistema;
using windows::Handle;

// --- Atomic file replace -----------------------------------------------------

namespace {

// Another program (an antivirus scanner, a backup tool, an editor) often
// holds a file for a moment: such a refusal is tried again for about a second.
constexpr int TENTATIVAS_COMPARTILHAMENTO = 20;
constexpr DWORD PAUSA_COMPARTILHAMENTO_MS = 50;

bool recusa_passageira(DWORD codigo) {
    return codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_ACCESS_DENIED || codigo == ERROR_LOCK_VIOLATION;
}

std::wstring sufixo_aleatorio() {
    static std::atomic<unsigned> contador{0};
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    const unsigned long long v = static_cast<unsigned long long>(t.QuadPart) ^
                                 (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ contador.fetch_add(1);
    wchar_t texto[32];
    swprintf(texto, 32, L"%llx", v);
    return texto;
}

std::wstring prefixo_temporario(const fs::path& destino) { return L"." + destino.filename().native() + L".novo-"; }

// A writer keeps its temporary file open, shared with nobody, from creation
// until a moment before the move; the temporary of a writer that died (killed,
// power cut) is closed and stays behind. The next write of the same file
// removes those not written for ten minutes: a living writer's file is either
// open (the removal is refused) or a second old at most.
constexpr unsigned long long ABANDONO_100NS = 10ULL * 60 * 10'000'000;

unsigned long long em_100ns(FILETIME t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

void remover_temporarios_abandonados(const fs::path& pasta, const fs::path& destino) {
    const std::wstring prefixo = prefixo_temporario(destino);
    WIN32_FIND_DATAW dados{};
    HANDLE busca = FindFirstFileExW((pasta / (prefixo + L"*")).c_str(), FindExInfoBasic, &dados, FindExSearchNameMatch,
                                    nullptr, 0);
    if (busca == INVALID_HANDLE_VALUE) return;
    FILETIME agora{};
    GetSystemTimeAsFileTime(&agora);
    do {
        const std::wstring nome = dados.cFileName;
        const bool arquivo = !(dados.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        const bool antigo = em_100ns(dados.ftLastWriteTime) + ABANDONO_100NS < em_100ns(agora);
        if (arquivo && antigo && nome.size() > prefixo.size() && nome.starts_with(prefixo))
            DeleteFileW((pasta / nome).c_str());
    } while (FindNextFileW(busca, &dados));
    FindClose(busca);
}

// A new file beside `destino`, open for writing; its path in `temporario`.
Handle criar_temporario(const fs::path& destino, fs::path& temporario, DWORD& codigo) {
    fs::path pasta = destino.parent_path();
    if (pasta.empty()) pasta = L".";
    remover_temporarios_abandonados(pasta, destino);
    for (int i = 0; i < 100; ++i) {
        temporario = pasta / (prefixo_temporario(destino) + sufixo_aleatorio());
        HANDLE h =
            CreateFileW(temporario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return abrir(h);
        codigo = GetLastError();
        if (codigo != ERROR_FILE_EXISTS && codigo != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

DWORD trocar(const fs::path& temporario, const fs::path& destino) {
    DWORD codigo = ERROR_SUCCESS;
    for (int i = 0; i < TENTATIVAS_COMPARTILHAMENTO; ++i) {
        if (MoveFileExW(temporario.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ERROR_SUCCESS;
        }
        codigo = GetLastError();
        if (!recusa_passageira(codigo)) break;
        // A folder in the way is no passing refusal.
        const DWORD atributos = GetFileAttributesW(destino.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY)) break;
        Sleep(PAUSA_COMPARTILHAMENTO_MS);
    }
    return codigo;
}

}  // namespace

ResultadoVazio substituir_arquivo(const fs::path& destino, std::string_view conteudo) {
    auto falha = [&](DWORD codigo) {
        return falha_sistema("não foi possível gravar " + utf8_de_caminho(destino) + ": " + erro_do_sistema(codigo));
    };
    fs::path temporario;
    DWORD codigo = ERROR_SUCCESS;
    Handle arquivo = criar_temporario(destino, temporario, codigo);
    if (!arquivo) return falha(codigo == ERROR_SUCCESS ? ERROR_FILE_EXISTS : codigo);

    codigo = escrever_tudo(arquivo.get(), conteudo);
    if (codigo == ERROR_SUCCESS && !FlushFileBuffers(arquivo.get())) codigo = GetLastError();
    if (!CloseHandle(arquivo.release()) && codigo == ERROR_SUCCESS) codigo = GetLastError();
    if (codigo == ERROR_SUCCESS) codigo = trocar(temporario, destino);
    if (codigo != ERROR_SUCCESS) {
        DeleteFileW(temporario.c_str());
        return falha(codigo);
    }
    return Nada{};
}

std::optional<std::string> ler_arquivo_inteiro(const fs::path& caminho, std::size_t limite) {
    Handle h;
    for (int i = 0; i < TENTATIVAS_COMPARTILHAMENTO && !h; ++i) {
        h = abrir(CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (h) break;
        const DWORD codigo = GetLastError();
        if (codigo != ERROR_SHARING_VIOLATION && codigo != ERROR_LOCK_VIOLATION) return std::nullopt;
        Sleep(PAUSA_COMPARTILHAMENTO_MS);
    }
    if (!h) return std::nullopt;
    LARGE_INTEGER tamanho{};
    if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileSizeEx(h.get(), &tamanho) || tamanho.QuadPart < 0 ||
        static_cast<unsigned long long>(tamanho.QuadPart) > limite)
        return std::nullopt;
    std::string conteudo;
    char bloco[65536];
    for (;;) {
        DWORD lidos = 0;
        if (!ReadFile(h.get(), bloco, sizeof bloco, &lidos, nullptr)) return std::nullopt;
        if (lidos == 0) return conteudo;
        if (lidos > limite - conteudo.size()) return std::nullopt;
        conteudo.append(bloco, lidos);
    }
}

std::optional<IdentidadeArquivo> identidade_arquivo(const fs::path& caminho) {
    Handle h =
        abrir(CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    const unsigned long long indice = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const unsigned long long escrita = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                       info.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100 ns steps since 1601; in nanoseconds that overflows,
    // since 1970 it does not.
    constexpr long long DE_1601_A_1970 = 116444736000000000LL;
    const long long desde_1970 = static_cast<long long>(escrita) - DE_1601_A_1970;
    return IdentidadeArquivo{info.dwVolumeSerialNumber, indice, desde_1970 * 100};
}

}  // namespace agente::plataforma
