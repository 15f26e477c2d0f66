/*
 * Runs helper programs as direct children through fork and execv, with the process id as the id,
 * beside small helpers for paths, the environment and file dates. iniciar returns without waiting
 * for the program; terminou polls for its end and esperar_fim blocks until it, both through
 * waitpid. parar sends SIGTERM and then waits, so no zombie is left.
 */
#include "apoio/processo.h"
#include "apoio/servidor_teste.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace fs = std::filesystem;

namespace teste {

// The child gets SIGTERM when the test thread that started it ends.
int iniciar(const std::vector<std::string>& args, const std::optional<fs::path>& saida) {
    // Built before the fork, as allocating in the child could deadlock on a lock another thread
    // held. The pointers lead into args.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string destino = saida ? saida->string() : "/dev/null";
    pid_t pai = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork falhou");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before prctl took effect; no signal would then ever come.
        if (getppid() != pai) _exit(127);
        int nulo = open("/dev/null", O_RDONLY);
        if (nulo >= 0) dup2(nulo, 0);
        int out = open(destino.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool terminou(int id) {
    int status = 0;
    return waitpid(id, &status, WNOHANG) == id;
}

int esperar_fim(int id) {
    int status = 0;
    while (waitpid(id, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void parar(int& id) {
    // kill() with 0 or -1 would signal a whole group or every reachable process.
    if (id <= 0) return;
    kill(id, SIGTERM);
    esperar_fim(id);
    id = -1;
}

std::string caminho_unix(const fs::path& caminho) { return caminho.string(); }

void definir_ambiente(const std::string& nome, const std::optional<std::string>& valor) {
    if (valor) {
        setenv(nome.c_str(), valor->c_str(), 1);
    } else {
        unsetenv(nome.c_str());
    }
}

void adiantar_modificacao(const fs::path& caminho, int segundos) {
    fs::last_write_time(caminho, fs::last_write_time(caminho) + std::chrono::seconds(segundos));
}

fs::path criar_pasta_unica(const fs::path& prefixo) {
    std::string modelo = (fs::temp_directory_path() / prefixo).string() + "XXXXXX";
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    return modelo;
}

}  // namespace teste
