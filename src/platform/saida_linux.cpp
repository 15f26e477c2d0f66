// Linux side of standard output and of files written by appending.

#include "platform/plataforma.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/comum_linux.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using posix::escrever_tudo;

namespace {

// "não foi possível {acao} {caminho}: {errno's text}".
Falha falha_sistema(const char* acao, const fs::path& caminho) {
    const int codigo = errno;
    return Falha{Etapa::Sistema,
                 "não foi possível " + std::string(acao) + " " + caminho.string() + ": " + std::strerror(codigo)};
}

// A descriptor 1 closed at start would be handed to the next file or socket
// the process opens, and the C library's stdout would then write into it:
// it is taken by /dev/null instead, close-on-exec, so that a program this
// one starts finds it closed as this one did.
bool examinar_saida_padrao() {
    if (::fcntl(1, F_GETFD) != -1) return true;
    int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nulo >= 0 && nulo != 1) {
        ::dup3(nulo, 1, O_CLOEXEC);
        if (nulo > 2) ::close(nulo);
    }
    return false;
}

// Asked before main, while nothing else has been opened yet.
[[maybe_unused]] const bool g_saida_examinada_no_inicio = saida_padrao_conectada();

class Descritor {
public:
    explicit Descritor(int fd) : m_fd(fd) {}
    ~Descritor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

int abrir_para_acrescentar(const fs::path& caminho) {
    int fd;
    do {
        fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The lock of the file's writers, held until the descriptor is closed: the
// size is measured, and the text written or the file renamed, by one writer
// at a time, so that the file never passes the limit and is renamed once.
bool travar(int fd) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool e_o_mesmo(const struct stat& aberto, const std::optional<IdentidadeArquivo>& no_caminho) {
    return no_caminho && no_caminho->dispositivo == static_cast<unsigned long long>(aberto.st_dev) &&
           no_caminho->numero == static_cast<unsigned long long>(aberto.st_ino);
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
        Descritor arquivo(abrir_para_acrescentar(caminho));
        if (arquivo.fd() < 0) return falha_sistema("abrir", caminho);
        if (!travar(arquivo.fd())) return falha_sistema("travar", caminho);
        struct stat aberto {};
        if (::fstat(arquivo.fd(), &aberto) != 0) return falha_sistema("examinar", caminho);
        const auto tamanho = static_cast<unsigned long long>(aberto.st_size);
        if (tamanho == 0 || tamanho + texto.size() <= limite) {
            // With O_APPEND, at the end of what the writers before appended.
            if (!escrever_tudo(arquivo.fd(), texto)) return falha_sistema("gravar", caminho);
            return Nada{};
        }
        // Full. A writer that finds another file at the path came after one
        // that renamed this one already.
        if (e_o_mesmo(aberto, identidade_arquivo(caminho)) && ::rename(caminho.c_str(), anterior.c_str()) != 0) {
            return falha_sistema("renomear", caminho);
        }
    }
    return Falha{Etapa::Sistema, caminho.string() + " foi substituído durante a gravação"};
}

}  // namespace agente::plataforma
