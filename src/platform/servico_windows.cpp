// Windows side of the platform layer: the agent as a service of the service
// manager (StartServiceCtrlDispatcherW), and the state of that service as the
// processes of the sessions see it.

#include "platform/plataforma.h"

#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/comum_windows.h"
#include "platform/plataforma_windows.h"

namespace agente::plataforma {

using windows::erro_do_sistema;
using windows::falha_sistema;
using windows::largo;

namespace {

// How long the start may take before the loop runs, as told to the manager.
constexpr DWORD ESPERA_PARTIDA_MS = 10000;
// How long the end may take once asked (a download cut short, a core
// interrupted, the status file written): the wait hint of the stop. A loop
// that has not ended by then is cut off.
constexpr DWORD PRAZO_PARADA_MS = 15000;
// How often the manager hears that the stop goes on.
constexpr DWORD PASSO_PROGRESSO_MS = 1000;

struct FecharServico {
    void operator()(SC_HANDLE h) const {
        if (h) CloseServiceHandle(h);
    }
};
using AlcaServico = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, FecharServico>;

// The one service this process runs.
struct Servico {
    std::wstring nome;
    int (*laco)() = nullptr;
    SERVICE_STATUS_HANDLE alca = nullptr;
    std::mutex trava;  // guards what follows
    SERVICE_STATUS status{};
    bool parada_pedida = false;
    bool parado = false;
    HANDLE fim_do_laco = nullptr;
    int resultado = 0;
};

Servico& servico() {
    static Servico* s = new Servico;  // never destroyed: the manager's threads may outlive main
    return *s;
}

// Tells the manager the new state; the caller holds s.trava.
void informar(Servico& s, DWORD estado, DWORD espera_ms) {
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = estado;
    s.status.dwWaitHint = espera_ms;
    s.status.dwControlsAccepted =
        estado == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    const bool pendente = estado == SERVICE_START_PENDING || estado == SERVICE_STOP_PENDING;
    s.status.dwCheckPoint = pendente ? s.status.dwCheckPoint + 1 : 0;
    SetServiceStatus(s.alca, &s.status);
}

// The last state: stopped, with an exit code that tells a clean stop (0)
// from a failure (the loop's status as the service's own code). Once only;
// the caller holds s.trava.
void informar_parado(Servico& s, bool limpo, int status) {
    if (s.parado) return;
    s.parado = true;
    s.status.dwWin32ExitCode = limpo ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.status.dwServiceSpecificExitCode = limpo ? 0 : static_cast<DWORD>(status);
    informar(s, SERVICE_STOPPED, 0);
}

// While the loop ends: progress every step, and the cut-off at the bound.
DWORD WINAPI acompanhar_parada(LPVOID) {
    Servico& s = servico();
    for (DWORD passado = 0; passado < PRAZO_PARADA_MS; passado += PASSO_PROGRESSO_MS) {
        if (WaitForSingleObject(s.fim_do_laco, PASSO_PROGRESSO_MS) == WAIT_OBJECT_0) return 0;
        std::lock_guard trava(s.trava);
        if (s.parado) return 0;
        informar(s, SERVICE_STOP_PENDING, PRAZO_PARADA_MS - passado);
    }
    {
        std::lock_guard trava(s.trava);
        if (s.parado) return 0;
        informar_parado(s, false, static_cast<int>(ERROR_TIMEOUT));
    }
    ExitProcess(ERROR_TIMEOUT);
}

// Stop, shutdown and pre-shutdown: as SIGTERM, which cuts a download short
// and interrupts a running core, and the manager told how long the end may take.
void pedir_parada() {
    Servico& s = servico();
    {
        std::lock_guard trava(s.trava);
        if (s.parada_pedida || s.parado) return;
        s.parada_pedida = true;
        informar(s, SERVICE_STOP_PENDING, PRAZO_PARADA_MS);
    }
    windows::ao_evento_do_console(CTRL_SHUTDOWN_EVENT);
    if (HANDLE t = CreateThread(nullptr, 0, acompanhar_parada, nullptr, 0, nullptr)) CloseHandle(t);
}

DWORD WINAPI ao_controle(DWORD controle, DWORD, LPVOID, LPVOID) {
    switch (controle) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN:
            pedir_parada();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The environment of a service is the one the service manager builds, not a
// session's; the data folder's root is the machine's ProgramData, as the
// system names it (under wine the manager's environment names another).
void usar_programdata_da_maquina() {
    PWSTR pasta = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &pasta) == S_OK && pasta && *pasta) {
        SetEnvironmentVariableW(L"PROGRAMDATA", pasta);
    }
    CoTaskMemFree(pasta);
}

// A service hears of every user's log-off; it is not its own end.
BOOL WINAPI ignorar_saida_de_usuario(DWORD tipo) { return tipo == CTRL_LOGOFF_EVENT; }

void WINAPI principal_do_servico(DWORD, LPWSTR*) {
    Servico& s = servico();
    s.alca = RegisterServiceCtrlHandlerExW(s.nome.c_str(), ao_controle, nullptr);
    if (!s.alca) {
        s.resultado = static_cast<int>(GetLastError());
        return;
    }
    {
        std::lock_guard trava(s.trava);
        informar(s, SERVICE_START_PENDING, ESPERA_PARTIDA_MS);
        informar(s, SERVICE_RUNNING, 0);
    }
    usar_programdata_da_maquina();
    const int status = s.laco();
    SetEvent(s.fim_do_laco);
    std::lock_guard trava(s.trava);
    const bool limpo = status == 0 || (s.parada_pedida && status == status_de_sinal(SIGTERM));
    s.resultado = limpo ? 0 : status;
    informar_parado(s, limpo, status);
}

}  // namespace

Resultado<int> rodar_como_servico(std::string_view nome, int (*laco)()) {
    Servico& s = servico();
    s.nome = largo(nome);
    s.laco = laco;
    s.fim_do_laco = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.fim_do_laco) return falha_sistema("não foi possível criar um evento: " + erro_do_sistema(GetLastError()));
    SetConsoleCtrlHandler(ignorar_saida_de_usuario, TRUE);
    SERVICE_TABLE_ENTRYW tabela[] = {{s.nome.data(), principal_do_servico}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(tabela)) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            return falha_sistema("este processo não foi iniciado pelo gerenciador de serviços");
        }
        return falha_sistema("o gerenciador de serviços recusou o serviço: " + erro_do_sistema(erro));
    }
    std::lock_guard trava(s.trava);
    return s.resultado;
}

EstadoServico estado_do_servico(std::string_view nome) {
    AlcaServico gerente(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!gerente) return EstadoServico::Ausente;
    AlcaServico alca(OpenServiceW(gerente.get(), largo(nome).c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    // A service that is there but cannot be asked is taken as the collector
    // it is meant to be: never a second one beside it.
    if (!alca) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? EstadoServico::Ausente : EstadoServico::Rodando;
    DWORD tamanho = 0;
    QueryServiceConfigW(alca.get(), nullptr, 0, &tamanho);
    std::vector<std::uint64_t> memoria(tamanho / sizeof(std::uint64_t) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(memoria.data());
    if (tamanho == 0 || !QueryServiceConfigW(alca.get(), config, tamanho, &tamanho)) return EstadoServico::Rodando;
    if (config->dwStartType == SERVICE_DISABLED) return EstadoServico::Ausente;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(alca.get(), &status)) return EstadoServico::Parado;
    switch (status.dwCurrentState) {
        case SERVICE_STOPPED:
        case SERVICE_STOP_PENDING:
            return EstadoServico::Parado;
        default:
            return EstadoServico::Rodando;
    }
}

}  // namespace agente::plataforma
