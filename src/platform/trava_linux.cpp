// Linux side of the platform layer: a lock held for the life of the process
// (flock on a descriptor of its own).

#include "platform/plataforma.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/comum_linux.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using posix::erro_do_sistema;
using posix::falha_sistema;

TravaDeArquivo::TravaDeArquivo(TravaDeArquivo&& outra) noexcept : m_alca(outra.m_alca) { outra.m_alca = SEM_ALCA; }

TravaDeArquivo& TravaDeArquivo::operator=(TravaDeArquivo&& outra) noexcept {
    if (this != &outra) {
        if (ativa()) ::close(static_cast<int>(m_alca));
        m_alca = outra.m_alca;
        outra.m_alca = SEM_ALCA;
    }
    return *this;
}

// Closing the descriptor releases the lock.
TravaDeArquivo::~TravaDeArquivo() {
    if (ativa()) ::close(static_cast<int>(m_alca));
}

Resultado<std::optional<TravaDeArquivo>> travar_arquivo(const fs::path& caminho) {
    auto falha = [&](const std::string& porque) {
        return falha_sistema("não foi possível travar " + utf8_de_caminho(caminho) + ": " + porque);
    };
    // Without waiting on a pipe put at the path, and without following a
    // link; readable by the group and the others, who lock it too.
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return falha(errno == ELOOP ? "é um link" : erro_do_sistema(errno));
    TravaDeArquivo trava(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return falha(erro_do_sistema(errno));
    if (!S_ISREG(st.st_mode)) return falha("não é um arquivo comum");
    int codigo = 0;
    do {
        codigo = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (codigo == EINTR);
    if (codigo == EWOULDBLOCK) return std::optional<TravaDeArquivo>{};
    if (codigo != 0) return falha(erro_do_sistema(codigo));
    return std::optional<TravaDeArquivo>{std::move(trava)};
}

}  // namespace agente::plataforma

namespace agente::plataforma {

namespace {

// flock without waiting: 0, or the error number.
int flock_sem_esperar(int fd) {
    int codigo = 0;
    do {
        codigo = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (codigo == EINTR);
    return codigo;
}

}  // namespace

TravaDoColetor travar_coletor(const fs::path& pasta, const char* nome) {
    using D = TravaDoColetor::Desfecho;
    TravaDoColetor t;
    auto desfecho = [&](D d, const std::string& porque) {
        t.desfecho = d;
        if (!porque.empty()) t.motivo = "não foi possível travar " + utf8_de_caminho(pasta) + ": " + porque;
        t.pasta = TravaDeArquivo{};
        t.arquivo = TravaDeArquivo{};
        return std::move(t);
    };
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int codigo = errno;
        struct stat st {};
        if ((codigo == ELOOP || codigo == ENOTDIR) && ::lstat(pasta.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return desfecho(D::Inutilizavel, "é um link");
        if (codigo == ELOOP || codigo == ENOTDIR) return desfecho(D::Inutilizavel, "não é uma pasta");
        if (codigo == EACCES || codigo == EPERM || codigo == ENOENT)
            return desfecho(D::Inutilizavel, erro_do_sistema(codigo));
        return desfecho(D::SemSuporte, erro_do_sistema(codigo));
    }
    t.pasta = TravaDeArquivo(fd);
    if (const int codigo = flock_sem_esperar(fd); codigo != 0) {
        return desfecho(codigo == EWOULDBLOCK ? D::Ocupada : D::SemSuporte,
                        codigo == EWOULDBLOCK ? std::string() : erro_do_sistema(codigo));
    }
    // The file that earlier versions lock: held by one of them, the lock is
    // theirs. Whatever else stands there (a link, a pipe, no access) is
    // passed over: the folder's lock decides.
    const int arquivo = ::openat(fd, nome, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (arquivo >= 0) {
        TravaDeArquivo travado(arquivo);
        struct stat st {};
        if (::fstat(arquivo, &st) == 0 && S_ISREG(st.st_mode)) {
            const int codigo = flock_sem_esperar(arquivo);
            if (codigo == EWOULDBLOCK) return desfecho(D::Ocupada, {});
            if (codigo == 0) t.arquivo = std::move(travado);
        }
    }
    t.desfecho = D::Obtida;
    return t;
}

}  // namespace agente::plataforma
