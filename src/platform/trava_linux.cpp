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
