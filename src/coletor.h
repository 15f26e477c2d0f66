#pragma once
// One collector per machine. Every session may start the agent, but only the
// process that holds the machine's collector lock (a lock on a file of the
// data folder, kept for the life of the process) runs cycles; the others stand
// by, try the lock again at every wait step and show the holder's status,
// which the holder leaves in a small file of the data folder. A new holder
// runs its first cycle when the interval in force has passed since the last
// holder's last cycle, so that a take-over never adds a reading.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "log.h"
#include "platform/plataforma.h"

namespace agente {

// The status entry of a tray that stands by, alone when the holder's status
// is not known, or followed by ": " and that status.
inline constexpr const char* TEXTO_OUTRA_SESSAO = "Coleta em outra sessão deste computador";
// The console loop's lines when it begins to stand by and when it takes over.
inline constexpr const char* TEXTO_CONSOLE_EM_ESPERA = "Outra sessão deste computador já coleta; aguardando a vez.";
inline constexpr const char* TEXTO_CONSOLE_ASSUMIU = "A coleta passou para esta sessão.";
// Where the machine's collection service is installed and enabled, it is the
// machine's collector: the status entry of a tray (alone, or followed by ": "
// and the service's status), the console's line, and what either says while
// the service is stopped.
inline constexpr const char* TEXTO_PELO_SERVICO = "Coleta pelo serviço deste computador";
inline constexpr const char* TEXTO_CONSOLE_PELO_SERVICO =
    "Coleta pelo serviço deste computador; esta sessão não coleta enquanto ele estiver instalado.";
inline constexpr const char* TEXTO_SERVICO_PARADO = "o serviço de coleta está parado";

// What the holder leaves for the others: when its last cycle ended (wall
// clock, milliseconds since 1970), the interval in force (minutes) and its
// status text.
struct EstadoColetor {
    std::optional<long long> fim_ms;
    std::optional<long> intervalo_min;
    std::string status;
    bool operator==(const EstadoColetor&) const = default;
};

// The most the status file may hold when read; a status text is cut to fit.
inline constexpr std::size_t LIMITE_ESTADO_COLETOR_BYTES = 4096;
inline constexpr std::size_t LIMITE_STATUS_BYTES = 2048;

// The file's text: "fim_ms=", "intervalo_min=" and "status=" lines, the
// status on one line and cut at LIMITE_STATUS_BYTES.
std::string texto_do_estado(const EstadoColetor& estado);
// Reads the file's text; a line that is missing or does not read leaves its
// member empty.
EstadoColetor estado_do_texto(std::string_view texto);

// The status entry of a tray that stands by: beside another session's
// holder, or beside the machine's service (running, or stopped).
std::string texto_em_espera(const std::optional<EstadoColetor>& dono,
                            plataforma::EstadoServico servico = plataforma::EstadoServico::Ausente);

// How long a new holder waits before its first cycle: what is left of the
// interval in force (`duracao` of its minutes) since the last holder's last
// cycle ended; zero when that has passed or nothing is known. An end in the
// future (a clock set back) counts as now: never more than one interval.
std::chrono::milliseconds espera_ao_assumir(const std::optional<EstadoColetor>& anterior, long long agora_ms,
                                            const std::function<std::chrono::milliseconds(long)>& duracao);

// The wall clock, milliseconds since 1970.
long long agora_ms();

// What the loops use of the lock and of the data folder's files, so that
// tests can replace them. The defaults are those of a process alone: it
// collects, and leaves and finds no status.
struct DependenciasColetor {
    // Whether this process collects now: it holds the lock (taken here when
    // it can be), or the lock cannot be had for another reason than another
    // holder. Once true, true for the life of the process.
    std::function<bool()> coletar_aqui = [] { return true; };
    // The holder's status file, or nothing when it is missing or cannot be read.
    std::function<std::optional<EstadoColetor>()> ler_estado = []() -> std::optional<EstadoColetor> {
        return std::nullopt;
    };
    std::function<void(const EstadoColetor&)> gravar_estado = [](const EstadoColetor&) {};
    // Asks the holder for a cycle now: the flag file.
    std::function<void()> pedir_coleta = [] {};
    // The machine's collection service, which, installed and enabled, keeps
    // coletar_aqui false in every other process.
    std::function<plataforma::EstadoServico()> servico = [] { return plataforma::EstadoServico::Ausente; };
    std::function<long long()> agora = agora_ms;
};

// The machine's: the lock on the data folder's TRAVA_COLETOR, the status file
// ESTADO_COLETOR and the flag file. A lock that cannot be had for another
// reason than another holder is logged once with `log`, and the process
// collects all the same.
// While the machine's collection service is installed and enabled, this
// process does not collect (coletar_aqui is false, asked again at every call).
DependenciasColetor coletor_da_maquina(FuncaoLog log);
// The service's own: it collects, whatever the lock says, and takes the lock
// whenever it can, so that no other process collects beside it.
DependenciasColetor coletor_do_servico(FuncaoLog log);

// The flag file, as the holder's waits watch it. A flag file that cannot be
// deleted is remembered by its identity, so that it ends one wait only; a new
// file (gravar_flag replaces the file) counts again.
class VigiaFlag {
public:
    explicit VigiaFlag(std::filesystem::path caminho) : m_caminho(std::move(caminho)) {}

    // True when the flag file was found (and deleted, or found undeletable
    // for the first time): the wait ends.
    bool consumir();

private:
    std::filesystem::path m_caminho;
    std::optional<plataforma::IdentidadeArquivo> m_ignorada;
};

}  // namespace agente
