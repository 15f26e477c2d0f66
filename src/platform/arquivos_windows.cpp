// Windows side of the platform layer: files of a folder other accounts write,
// the atomic file replace, the reading of a whole file and a file's identity.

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
using windows::renomear_aberto;

namespace {

// Another program (an antivirus scanner, a backup tool, an editor) often
// holds a file for a moment: such a refusal is tried again for about a second.
constexpr int TENTATIVAS_COMPARTILHAMENTO = 20;
constexpr DWORD PAUSA_COMPARTILHAMENTO_MS = 50;

bool recusa_passageira(DWORD codigo) {
    return codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_ACCESS_DENIED || codigo == ERROR_LOCK_VIOLATION;
}

fs::path pasta_de(const fs::path& caminho) {
    fs::path pasta = caminho.parent_path();
    return pasta.empty() ? fs::path(L".") : pasta;
}

Falha recusa(const char* acao, const fs::path& caminho, const std::string& motivo) {
    return falha_sistema("não foi possível " + std::string(acao) + " " + utf8_de_caminho(caminho) + ": " + motivo);
}

// The content of an open file within `limite`, its size asked first; nothing
// when it is larger, not a disk file, or cannot be read.
std::optional<std::string> ler_handle(HANDLE h, std::size_t limite) {
    LARGE_INTEGER tamanho{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &tamanho) || tamanho.QuadPart < 0 ||
        static_cast<unsigned long long>(tamanho.QuadPart) > limite)
        return std::nullopt;
    std::string conteudo;
    char bloco[65536];
    for (;;) {
        DWORD lidos = 0;
        if (!ReadFile(h, bloco, sizeof bloco, &lidos, nullptr)) return std::nullopt;
        if (lidos == 0) return conteudo;
        if (lidos > limite - conteudo.size()) return std::nullopt;
        conteudo.append(bloco, lidos);
    }
}

// What a name that could not be opened holds, from its own attributes (a
// link's, not its target's).
std::string motivo_pelos_atributos(const fs::path& caminho, DWORD codigo) {
    const DWORD atributos = GetFileAttributesW(caminho.c_str());
    if (atributos != INVALID_FILE_ATTRIBUTES) {
        if (atributos & FILE_ATTRIBUTE_REPARSE_POINT) return "é um link";
        if (atributos & FILE_ATTRIBUTE_DIRECTORY) return "é uma pasta";
    }
    return erro_do_sistema(codigo);
}

}  // namespace

// --- Files of a folder other accounts write ------------------------------------

Resultado<Handle> windows::prender_pasta(const fs::path& pasta) {
    // Opened for listing (an access the share checks count: one for
    // attributes alone would not keep anyone out), shared for reading and
    // writing: every agent may hold the folder at once, an open with the
    // right to delete or rename it may not.
    Handle h =
        abrir(CreateFileW(pasta.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
        const DWORD codigo = GetLastError();
        if (auto examinada = examinar_pasta(pasta); !examinada) return examinada.falha();
        return recusa("examinar a pasta", pasta, erro_do_sistema(codigo));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info))
        return recusa("examinar a pasta", pasta, erro_do_sistema(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return falha_sistema("a pasta " + utf8_de_caminho(pasta) + " é um link");
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return falha_sistema(utf8_de_caminho(pasta) + " não é uma pasta");
    return std::move(h);
}

ArquivoAberto::~ArquivoAberto() {
    if (m_nativo != INVALIDO) CloseHandle(reinterpret_cast<HANDLE>(m_nativo));
}

// The attributes of the name itself: a link or junction is not followed.
ResultadoVazio examinar_pasta(const fs::path& pasta) {
    const DWORD atributos = GetFileAttributesW(pasta.c_str());
    if (atributos == INVALID_FILE_ATTRIBUTES) return recusa("examinar a pasta", pasta, erro_do_sistema(GetLastError()));
    if (atributos & FILE_ATTRIBUTE_REPARSE_POINT)
        return falha_sistema("a pasta " + utf8_de_caminho(pasta) + " é um link");
    if (!(atributos & FILE_ATTRIBUTE_DIRECTORY)) return falha_sistema(utf8_de_caminho(pasta) + " não é uma pasta");
    return Nada{};
}

bool e_um_link(const fs::path& caminho) {
    const DWORD atributos = GetFileAttributesW(caminho.c_str());
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT);
}

Resultado<ArquivoAberto> abrir_sem_seguir_links(const fs::path& caminho, Abertura modo) {
    auto pasta = windows::prender_pasta(pasta_de(caminho));
    if (!pasta) return recusa("abrir", caminho, pasta.falha().mensagem);
    // Shared with every other reader and writer, and with the rename of a
    // replace or a rotation. FILE_FLAG_OPEN_REPARSE_POINT: a link or junction
    // at the name is opened itself, and refused below.
    const DWORD acesso = modo == Abertura::Ler
                             ? GENERIC_READ
                             : FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE;
    const DWORD disposicao = modo == Abertura::Ler ? OPEN_EXISTING : OPEN_ALWAYS;
    Handle h;
    DWORD codigo = ERROR_SUCCESS;
    for (int i = 0; i < TENTATIVAS_COMPARTILHAMENTO && !h; ++i) {
        h = abrir(CreateFileW(caminho.c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposicao, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (h) break;
        codigo = GetLastError();
        if (codigo != ERROR_SHARING_VIOLATION && codigo != ERROR_LOCK_VIOLATION) break;
        Sleep(PAUSA_COMPARTILHAMENTO_MS);
    }
    if (!h) return recusa("abrir", caminho, motivo_pelos_atributos(caminho, codigo));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info))
        return recusa("examinar", caminho, erro_do_sistema(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return recusa("abrir", caminho, "é um link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return recusa("abrir", caminho, "é uma pasta");
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return recusa("abrir", caminho, "não é um arquivo comum");
    // No name at all is a file being replaced since it was opened.
    if (info.nNumberOfLinks > 1) return recusa("abrir", caminho, "tem outro nome (link físico)");
    return ArquivoAberto(reinterpret_cast<std::intptr_t>(h.release()));
}

Resultado<std::string> ler_arquivo_compartilhado(const fs::path& caminho, std::size_t limite) {
    auto arquivo = abrir_sem_seguir_links(caminho, Abertura::Ler);
    if (!arquivo) return arquivo.falha();
    auto conteudo = ler_handle(reinterpret_cast<HANDLE>(arquivo.valor().nativo()), limite);
    if (!conteudo) return recusa("ler", caminho, "maior que " + std::to_string(limite) + " bytes ou ilegível");
    return std::move(*conteudo);
}

// --- Atomic file replace -----------------------------------------------------

namespace {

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
// until it is renamed over the target; the temporary of a writer that died
// (killed, power cut) is closed and stays behind. The next write of the same
// file removes those not written for ten minutes: a living writer's file is
// open, and the removal is refused.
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

// A new file beside `destino`, open for writing and for its own rename or
// removal; its path in `temporario`. Created new: never through a link.
Handle criar_temporario(const fs::path& pasta, const fs::path& destino, fs::path& temporario, DWORD& codigo) {
    remover_temporarios_abandonados(pasta, destino);
    for (int i = 0; i < 100; ++i) {
        temporario = pasta / (prefixo_temporario(destino) + sufixo_aleatorio());
        HANDLE h = CreateFileW(temporario.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) return abrir(h);
        codigo = GetLastError();
        if (codigo != ERROR_FILE_EXISTS && codigo != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

// The temporary, still open, renamed over the target through its handle.
DWORD trocar(HANDLE temporario, const fs::path& destino) {
    DWORD codigo = ERROR_SUCCESS;
    for (int i = 0; i < TENTATIVAS_COMPARTILHAMENTO; ++i) {
        codigo = renomear_aberto(temporario, destino);
        if (codigo == ERROR_SUCCESS || !recusa_passageira(codigo)) break;
        // A folder in the way is no passing refusal.
        const DWORD atributos = GetFileAttributesW(destino.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY)) break;
        Sleep(PAUSA_COMPARTILHAMENTO_MS);
    }
    return codigo;
}

// Removes the file open at `h` (opened with DELETE access) when it is closed.
void remover_aberto(HANDLE h) {
    FILE_DISPOSITION_INFO remover{};
    remover.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &remover, sizeof remover);
}

}  // namespace

ResultadoVazio substituir_arquivo(const fs::path& destino, std::string_view conteudo) {
    auto falha = [&](DWORD codigo) {
        return falha_sistema("não foi possível gravar " + utf8_de_caminho(destino) + ": " + erro_do_sistema(codigo));
    };
    const fs::path pasta = pasta_de(destino);
    auto presa = windows::prender_pasta(pasta);
    if (!presa) {
        return falha_sistema("não foi possível gravar " + utf8_de_caminho(destino) + ": " + presa.falha().mensagem);
    }
    fs::path temporario;
    DWORD codigo = ERROR_SUCCESS;
    Handle arquivo = criar_temporario(pasta, destino, temporario, codigo);
    if (!arquivo) return falha(codigo == ERROR_SUCCESS ? ERROR_FILE_EXISTS : codigo);

    codigo = escrever_tudo(arquivo.get(), conteudo);
    if (codigo == ERROR_SUCCESS && !FlushFileBuffers(arquivo.get())) codigo = GetLastError();
    if (codigo == ERROR_SUCCESS) codigo = trocar(arquivo.get(), destino);
    if (codigo != ERROR_SUCCESS) remover_aberto(arquivo.get());
    const bool fechado = CloseHandle(arquivo.release());
    if (codigo == ERROR_SUCCESS && !fechado) codigo = GetLastError();
    if (codigo != ERROR_SUCCESS) return falha(codigo);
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
    return ler_handle(h.get(), limite);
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

// --- Entries of a folder other accounts write ------------------------------------

std::optional<EntradaDaPasta> examinar_entrada(const fs::path& caminho) {
    // Only examined: nothing is written here, and the name itself is opened
    // without following it, so the folder need not be held.
    // The name itself: a link or junction is examined, not followed.
    Handle h =
        abrir(CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    const unsigned long long indice = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const unsigned long long escrita = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                       info.ftLastWriteTime.dwLowDateTime;
    const bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool comum =
        link || (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(h.get()) == FILE_TYPE_DISK);
    return EntradaDaPasta{{info.dwVolumeSerialNumber, indice, static_cast<long long>(escrita)}, comum};
}

ResultadoVazio remover_entrada(const fs::path& caminho) {
    auto presa = windows::prender_pasta(pasta_de(caminho));
    if (!presa) return recusa("apagar", caminho, presa.falha().mensagem);
    // A link or junction at the name is deleted itself, never its target.
    if (!DeleteFileW(caminho.c_str())) return recusa("apagar", caminho, erro_do_sistema(GetLastError()));
    return Nada{};
}

Resultado<std::optional<fs::path>> afastar_se_nao_for_arquivo(const fs::path& caminho, const std::string& sufixo) {
    auto presa = windows::prender_pasta(pasta_de(caminho));
    if (!presa) return recusa("afastar", caminho, presa.falha().mensagem);
    const DWORD atributos = GetFileAttributesW(caminho.c_str());
    if (atributos == INVALID_FILE_ATTRIBUTES) {
        const DWORD codigo = GetLastError();
        if (codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND) return std::optional<fs::path>{};
        return recusa("examinar", caminho, erro_do_sistema(codigo));
    }
    if ((atributos & FILE_ATTRIBUTE_REPARSE_POINT) || !(atributos & FILE_ATTRIBUTE_DIRECTORY))
        return std::optional<fs::path>{};
    for (int i = 0; i < 100; ++i) {
        fs::path novo = caminho;
        novo += caminho_de_utf8(sufixo + (i == 0 ? std::string() : "-" + std::to_string(i)));
        // Without MOVEFILE_REPLACE_EXISTING: a name taken is tried with the next.
        if (MoveFileExW(caminho.c_str(), novo.c_str(), 0)) return std::optional<fs::path>{novo};
        const DWORD codigo = GetLastError();
        if (codigo != ERROR_ALREADY_EXISTS && codigo != ERROR_FILE_EXISTS)
            return recusa("afastar", caminho, erro_do_sistema(codigo));
    }
    return recusa("afastar", caminho, erro_do_sistema(ERROR_ALREADY_EXISTS));
}

}  // namespace agente::plataforma
