// Windows side of the platform layer: Ctrl-C, Ctrl-Break and the console's
// closing events, the C runtime's signals, and the wait that a signal ends.

#include "platform/plataforma.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

#include "platform/plataforma_windows.h"

namespace agente::plataforma {

namespace {

std::atomic<int> g_sinal{0};
std::atomic<void (*)(int)> g_gancho{nullptr};

// Manual reset: once set, every later wait ends at once too.
HANDLE evento_de_sinal() {
    static HANDLE evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return evento;
}

bool fecha_o_processo(DWORD tipo) {
    return tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI ao_evento(DWORD tipo) {
    if (!windows::ao_evento_do_console(tipo)) return FALSE;
    // The system ends the process as soon as this returns: give the main
    // thread the time the system allows to finish in order, as after SIGTERM.
    if (fecha_o_processo(tipo)) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

namespace {

void registrar_sinal(int sinal) {
    g_sinal.store(sinal);
    if (HANDLE e = evento_de_sinal()) SetEvent(e);
    if (auto gancho = g_gancho.load()) gancho(sinal);
}

// raise() and the C runtime's own signals. The runtime puts the default
// action back before calling a handler, so it installs itself again.
extern "C" void ao_sinal(int sinal) {
    std::signal(sinal, ao_sinal);
    registrar_sinal(sinal == SIGBREAK ? SIGINT : sinal);
}

}  // namespace

int windows::ao_evento_do_console(unsigned long tipo) {
    if (tipo == CTRL_C_EVENT || tipo == CTRL_BREAK_EVENT) {
        registrar_sinal(SIGINT);
    } else if (fecha_o_processo(tipo)) {
        registrar_sinal(SIGTERM);
    } else {
        return FALSE;
    }
    return TRUE;
}

void instalar_tratamento_de_sinais(void (*ao_receber_sinal)(int sinal)) {
    g_gancho.store(ao_receber_sinal);
    evento_de_sinal();
    // Again on every call: an interpreter started meanwhile sets its own.
    for (int sinal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(sinal, ao_sinal);
    static std::once_flag uma_vez;
    // Registered after the runtime's own console handler, so called first.
    std::call_once(uma_vez, [] { SetConsoleCtrlHandler(ao_evento, TRUE); });
}

int sinal_recebido() { return g_sinal.load(); }

void desviar_sinais_desta_thread() {}
void restaurar_sinais_desta_thread() {}

bool esperar(std::chrono::milliseconds duracao) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + duracao;
    HANDLE evento = evento_de_sinal();
    while (g_sinal.load() == 0) {
        // Rounded up, so that a wait never ends a little early.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - relogio::now());
        if (resta.count() <= 0) return true;
        const DWORD ms =
            resta.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(resta.count());
        if (evento) {
            WaitForSingleObject(evento, ms);
        } else {
            Sleep(std::min<DWORD>(ms, 100));
        }
    }
    return false;
}

}  // namespace agente::plataforma
