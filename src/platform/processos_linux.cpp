// Linux side of the platform layer: starting a program.

#include "platform/plataforma.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/comum_linux.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using posix::erro_do_sistema;
using posix::falha_sistema;

ResultadoVazio iniciar_processo(const fs::path& programa, const std::string& argumento) {
    // Double fork: the middle child ends at once and is reaped here, so the
    // program is re-parented to init (no zombie) and, in a session of its own,
    // outlives this process. A close-on-exec pipe carries exec's errno back.
    std::string caminho = programa.string();
    std::string arg = argumento;
    char* argv[] = {caminho.data(), arg.data(), nullptr};

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) {
        return falha_sistema("não foi possível iniciar " + caminho + ": " + erro_do_sistema(errno));
    }

    pid_t meio = ::fork();
    if (meio < 0) {
        int e = errno;
        ::close(canal[0]);
        ::close(canal[1]);
        return falha_sistema("não foi possível iniciar " + caminho + ": " + erro_do_sistema(e));
    }
    if (meio == 0) {
        ::close(canal[0]);
        ::setsid();
        pid_t neto = ::fork();
        if (neto < 0) {
            int e = errno;
            (void)!::write(canal[1], &e, sizeof e);
            ::_exit(1);
        }
        if (neto == 0) {
            sigset_t vazio;
            sigemptyset(&vazio);
            ::sigprocmask(SIG_SETMASK, &vazio, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execv(argv[0], argv);
            int e = errno;
            (void)!::write(canal[1], &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(0);
    }

    ::close(canal[1]);
    int status = 0;
    while (::waitpid(meio, &status, 0) < 0 && errno == EINTR) {
    }
    int erro_filho = 0;
    ssize_t n;
    while ((n = ::read(canal[0], &erro_filho, sizeof erro_filho)) < 0 && errno == EINTR) {
    }
    ::close(canal[0]);
    if (n == static_cast<ssize_t>(sizeof erro_filho)) {
        return falha_sistema("não foi possível iniciar " + caminho + ": " + erro_do_sistema(erro_filho));
    }
    return Nada{};
}

}  // namespace agente::plataforma
