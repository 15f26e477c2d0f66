// Windows side of standard output and of files written by appending.

#include "platform/plataforma.h"

#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/comum_windows.h"

namespace agente::plataforma {

namespace fs = std::filesystem;
using windows::erro_do_sistema;
using windows::escrever_tudo;
using windows::falha_sistema;
using windows::renomear_aberto;

namespace {

// A windowed program started without redirection has no standard output
// handle at all; one started from a console may inherit a console handle
// that means nothing in a process without a console: the system knows no
// type for it.
bool examinar_saida_padrao() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    return GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Asked before main, as on Linux: the answer is about how the process was
// started.
[[maybe_unused]] const bool g_saida_examinada_no_inicio = saida_padrao_conectada();

// "não foi possível {acao} {caminho}: {the system's text for the last error}".
Falha falha_do_sistema(const char* acao, const fs::path& caminho) {
    const DWORD codigo = GetLastError();
    return falha_sistema("não foi possível " + std::string(acao) + " " + utf8_de_caminho(caminho) + ": " +
                         erro_do_sistema(codigo));
}

// The lock of the file's writers: the size is measured, and the text written
// or the file renamed, by one writer at a time, so that the file never
// passes the limit and is renamed once. (Appending alone lands whole at the
// end on a local volume, but not on every file system, nor under wine.) One
// byte far past any data: Windows refuses the locked bytes to every other
// handle, and no write or read of the file comes near them.
// Waited for `espera` at most, in short steps, and given up at once when a
// signal came: a writer never stalls the agent behind another process.
class Trava {
public:
    Trava(HANDLE h, std::chrono::milliseconds espera) : m_h(h) {
        const ULONGLONG fim = GetTickCount64() + static_cast<ULONGLONG>(espera.count());
        for (;;) {
            OVERLAPPED posicao = posicao_da_trava();
            m_travado = LockFileEx(m_h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &posicao);
            if (m_travado || GetLastError() != ERROR_LOCK_VIOLATION) break;
            if (sinal_recebido() != 0 || GetTickCount64() >= fim) break;
            Sleep(2);
        }
    }
    ~Trava() {
        OVERLAPPED posicao = posicao_da_trava();
        if (m_travado) UnlockFileEx(m_h, 0, 1, 0, &posicao);
    }
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;
    bool travado() const { return m_travado; }

private:
    static OVERLAPPED posicao_da_trava() {
        OVERLAPPED posicao{};
        posicao.OffsetHigh = 0x7FFFFFFF;
        return posicao;
    }
    HANDLE m_h;
    bool m_travado = false;
};

bool e_o_mesmo(const BY_HANDLE_FILE_INFORMATION& aberto, const std::optional<IdentidadeArquivo>& no_caminho) {
    const unsigned long long indice =
        (static_cast<unsigned long long>(aberto.nFileIndexHigh) << 32) | aberto.nFileIndexLow;
    return no_caminho && no_caminho->dispositivo == aberto.dwVolumeSerialNumber && no_caminho->numero == indice;
}

}  // namespace

bool saida_padrao_conectada() {
    static const bool conectada = examinar_saida_padrao();
    return conectada;
}

ResultadoVazio acrescentar_com_rodizio(const fs::path& caminho, const fs::path& anterior, std::string_view texto,
                                       unsigned long long limite, std::chrono::milliseconds espera) {
    // A second pass writes to the file that the rename (ours or another
    // writer's) left at the path; a third one covers a writer that filled
    // and renamed that one too in the meantime.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        auto arquivo_aberto = abrir_sem_seguir_links(caminho, Abertura::Acrescentar);
        if (!arquivo_aberto) return arquivo_aberto.falha();
        const HANDLE arquivo = reinterpret_cast<HANDLE>(arquivo_aberto.valor().nativo());
        Trava trava(arquivo, espera);
        if (!trava.travado()) return falha_do_sistema("travar", caminho);
        BY_HANDLE_FILE_INFORMATION aberto{};
        if (!GetFileInformationByHandle(arquivo, &aberto)) return falha_do_sistema("examinar", caminho);
        const unsigned long long tamanho =
            (static_cast<unsigned long long>(aberto.nFileSizeHigh) << 32) | aberto.nFileSizeLow;
        if (tamanho == 0 || tamanho + texto.size() <= limite) {
            if (escrever_tudo(arquivo, texto) != ERROR_SUCCESS) return falha_do_sistema("gravar", caminho);
            return Nada{};
        }
        // Full. A writer that finds another file at the path came after one
        // that renamed this one already.
        if (e_o_mesmo(aberto, identidade_arquivo(caminho))) {
            if (const DWORD codigo = renomear_aberto(arquivo, anterior); codigo != ERROR_SUCCESS) {
                SetLastError(codigo);
                return falha_do_sistema("renomear", caminho);
            }
        }
    }
    return falha_sistema(utf8_de_caminho(caminho) + " foi substituído durante a gravação");
}

std::optional<fs::path> pasta_do_log_do_usuario() {
    fs::path base;
    if (auto local = variavel_ambiente("LOCALAPPDATA"); local && !local->empty()) {
        base = caminho_de_utf8(*local);
    } else {
        PWSTR texto = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &texto) == S_OK && texto) base = texto;
        CoTaskMemFree(texto);
    }
    if (base.empty() || !base.is_absolute()) return std::nullopt;
    const fs::path pasta = base / L"VuvizOdudeAgente";
    if (!CreateDirectoryW(pasta.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    if (!examinar_pasta(pasta)) return std::nullopt;
    return pasta;
}

}  // namespace agente::plataforma
