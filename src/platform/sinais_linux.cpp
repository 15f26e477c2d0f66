// Linux side of the platform layer: SIGINT and SIGTERM, and the wait that a
// signal ends.

#include "platform/plataforma.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace agente::plataforma {

namespace {

// Number of the latest signal, 0 while none has come. Nothing here sets it back to 0, so after one
// signal each later esperar() returns false without waiting.
std::atomic<int> g_sinal{0};
// An atomic built on a lock could deadlock in the handler, against the very thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<void (*)(int)> g_gancho{nullptr};
int g_canal[2] = {-1, -1};

extern "C" void ao_sinal(int sinal) {
    // The write and the hook may change errno, which the interrupted code may be about to read.
    int erro_salvo = errno;
    // Stored before the byte is written, so that a woken esperar() already finds it in its loop
    // test.
    g_sinal.store(sinal);
    if (g_canal[1] >= 0) {
        char b = 1;
        (void)!::write(g_canal[1], &b, 1);
    }
    if (auto gancho = g_gancho.load()) gancho(sinal);
    errno = erro_salvo;
}

}  // namespace

void instalar_tratamento_de_sinais(void (*ao_receber_sinal)(int sinal)) {
    g_gancho.store(ao_receber_sinal);
    // The pipe is made once; later calls replace the hook and set the handlers again.
    if (g_canal[0] < 0) {
        int canal[2];
        if (::pipe2(canal, O_CLOEXEC | O_NONBLOCK) == 0) {
            g_canal[0] = canal[0];
            g_canal[1] = canal[1];
        }
    }

    struct sigaction sa {};
    sa.sa_handler = ao_sinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    struct sigaction ignorar {};
    ignorar.sa_handler = SIG_IGN;
    sigemptyset(&ignorar.sa_mask);
    ::sigaction(SIGPIPE, &ignorar, nullptr);
}

int sinal_recebido() { return g_sinal.load(); }

namespace {
// The thread's mask before desviar_sinais_desta_thread().
thread_local sigset_t t_mascara_anterior;
}  // namespace

void desviar_sinais_desta_thread() {
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &sinais, &t_mascara_anterior);
}

void restaurar_sinais_desta_thread() { ::pthread_sigmask(SIG_SETMASK, &t_mascara_anterior, nullptr); }

bool esperar(std::chrono::milliseconds duracao) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + duracao;
    while (g_sinal.load() == 0) {
        // Rounded up, so that a wait never ends a little early.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - relogio::now());
        if (resta.count() <= 0) return true;
        // poll takes an int: a longer wait is cut to INT_MAX ms and the loop goes round for the
        // rest.
        auto ms = resta.count() > INT_MAX ? INT_MAX : static_cast<int>(resta.count());
        pollfd p{g_canal[0], POLLIN, 0};
        // A signal landing between the loop's test and this call leaves its byte in the pipe, so
        // poll returns at once. Without a pipe it is a plain sleep that a signal interrupts.
        int r = ::poll(&p, g_canal[0] >= 0 ? 1 : 0, ms);
        if (r > 0) {
            char lixo[64];
            // Emptied so that old bytes don't wake the next poll; the pipe is non-blocking, so the
            // last read fails instead of hanging.
            while (::read(g_canal[0], lixo, sizeof lixo) > 0) {
            }
        }
    }
    return false;
}

}  // namespace agente::plataforma
