// Windows side of standard output and of files written by appending.

#include "platform/plataforma.h"

#include <windows.h>

#include "platform/comum_windows.h"

namespace agente::plataforma {

namespace fs = std::filesystem;
using windows::abrir;
using windows::erro_do_sistema;
using windows::escrever_tudo;
using windows::falha_sistema;
using windows::Handle;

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

// Appending rights only (no FILE_WRITE_DATA): every write goes to the end of
// the file. Reading rights for the size, the identity and the lock. Shared
// with every other writer and with the rename of rotation (FILE_SHARE_DELETE).
Handle abrir_para_acrescentar(const fs::path& caminho) {
    return abrir(CreateFileW(caminho.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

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
class Trava {
public:
    explicit Trava(HANDLE h) : m_h(h) {
        OVERLAPPED posicao = posicao_da_trava();
        m_travado = LockFileEx(m_h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &posicao);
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
                                       unsigned long long limite) {
    // A second pass writes to the file that the rename (ours or another
    // writer's) left at the path; a third one covers a writer that filled
    // and renamed that one too in the meantime.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        Handle arquivo = abrir_para_acrescentar(caminho);
        if (!arquivo) return falha_do_sistema("abrir", caminho);
        Trava trava(arquivo.get());
        if (!trava.travado()) return falha_do_sistema("travar", caminho);
        BY_HANDLE_FILE_INFORMATION aberto{};
        if (!GetFileInformationByHandle(arquivo.get(), &aberto)) return falha_do_sistema("examinar", caminho);
        const unsigned long long tamanho =
            (static_cast<unsigned long long>(aberto.nFileSizeHigh) << 32) | aberto.nFileSizeLow;
        if (tamanho == 0 || tamanho + texto.size() <= limite) {
            if (escrever_tudo(arquivo.get(), texto) != ERROR_SUCCESS) return falha_do_sistema("gravar", caminho);
            return Nada{};
        }
        // Full. A writer that finds another file at the path came after one
        // that renamed this one already.
        if (e_o_mesmo(aberto, identidade_arquivo(caminho)) &&
            !MoveFileExW(caminho.c_str(), anterior.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return falha_do_sistema("renomear", caminho);
        }
    }
    return falha_sistema(utf8_de_caminho(caminho) + " foi substituído durante a gravação");
}

}  // namespace agente::plataforma
