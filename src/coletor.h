#pragma once
// One collector per machine. Every session may start the agent, but only the
// process that holds the machine's collector lock (plataforma::travar_coletor,
// kept for the life of the process) runs cycles; the others stand by, try the
// lock again at every wait step and show the holder's status, which the
// holder leaves in a small file of the data folder. A process that finds the
// lock free when it starts collects at once; one that stood by and then
// takes over runs its first cycle when its own interval has passed since the
// holder's last known cycle, so that a take-over adds no reading.
//
// Every account of the machine may write the data folder: what the status
// file holds is another account's input. Its numbers are checked before use,
// and a tray standing by words the holder's status in its own phrases.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "log.h"
#include "platform/plataforma.h"
#include "resultado.h"

namespace agente {

// The status entry of a tray that stands by, alone when the holder's status
// is not known, or followed by ": " and that status in the tray's own words.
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
// The holder's status after a failed cycle, as a tray standing by shows it,
// followed by the step in parentheses when it is known.
inline constexpr const char* TEXTO_ERRO_EM_OUTRA_SESSAO = "Erro na última coleta";
// The line of a process that stands by because the lock cannot be used.
std::string texto_trava_inutilizavel(const std::string& motivo);

// The longest interval the loops wait, in minutes (ten years); a longer one
// counts as this.
inline constexpr long INTERVALO_MAXIMO_MIN = 60L * 24 * 365 * 10;
// Cycles that the flag file asks for come at least this long after the end
// of the last cycle; a flag found sooner is consumed, and its cycle comes
// when this time is reached.
inline constexpr std::chrono::seconds INTERVALO_MINIMO_FLAG{60};

// What the holder's status is, as a code the status file carries.
enum class CodigoStatus { Coletando, Enviadas, Erro, Configure };

// What the holder leaves for the others: when its last cycle ended (wall
// clock, milliseconds since 1970), the interval in force (minutes), its
// status as a code with the readings sent and the step of a failure, and its
// own status text, which only agents of earlier versions show.
struct EstadoColetor {
    std::optional<long long> fim_ms;
    std::optional<long> intervalo_min;
    std::string status;
    std::optional<CodigoStatus> codigo;
    std::optional<long long> enviados;
    std::optional<Etapa> etapa;
    bool operator==(const EstadoColetor&) const = default;
};

// The most the status file may hold when read; a status text is cut to fit.
inline constexpr std::size_t LIMITE_ESTADO_COLETOR_BYTES = 4096;
inline constexpr std::size_t LIMITE_STATUS_BYTES = 2048;
// The largest count of readings sent that the status file carries.
inline constexpr long long MAXIMO_ENVIADOS = 1'000'000'000'000LL;

// The file's text: "fim_ms=", "intervalo_min=", "codigo=", "enviados=",
// "etapa=" and "status=" lines, the status on one line and cut at
// LIMITE_STATUS_BYTES.
std::string texto_do_estado(const EstadoColetor& estado);
// Reads the file's text; a line that is missing, does not read or holds a
// number out of its range leaves its member empty.
EstadoColetor estado_do_texto(std::string_view texto);

// The holder's status in this agent's own words, from its code and numbers
// alone (`hora_minuto` gives "HH:MM" for an end time); nothing for a code it
// does not know or numbers that do not fit it.
std::optional<std::string> status_do_dono(const std::optional<EstadoColetor>& dono,
                                          const std::function<std::string(long long)>& hora_minuto);
// The status entry of a tray that stands by, beside another session's holder
// or beside the machine's service (running, or stopped), built from the
// holder's code and numbers alone (`hora_minuto` gives "HH:MM" for an end
// time); a code it does not know, or numbers that do not fit it, give the
// plain stand-by text.
std::string texto_em_espera(const std::optional<EstadoColetor>& dono,
                            const std::function<std::string(long long)>& hora_minuto,
                            plataforma::EstadoServico servico = plataforma::EstadoServico::Ausente);

// The end of the holder's last cycle when it is one: not before 1970 and not
// after `agora_ms` (a future end counts as unknown).
std::optional<long long> fim_conhecido(const std::optional<EstadoColetor>& dono, long long agora_ms);

// The status a take-over goes by: the file as read now, its end replaced by
// `lembrado`, the last end that was one to use while this process stood by,
// when the file no longer holds one (another account wrote a future end, say).
std::optional<EstadoColetor> com_fim_lembrado(std::optional<EstadoColetor> atual, std::optional<long long> lembrado,
                                              long long agora_ms);

// What a new holder carries on of the last one's status until its own first
// cycle ends: the end of the last known cycle and the interval, when they are
// ones to use, and nothing else.
EstadoColetor herdar_estado(const std::optional<EstadoColetor>& anterior, long long agora_ms);

// How long an agent that stood by and now takes over waits before its first
// cycle: what is left of its own interval (`propria`), or of the holder's
// when that is shorter (`duracao` of its minutes, used only for 1 to
// INTERVALO_MAXIMO_MIN), since the holder's last known cycle; zero when that
// has passed or no cycle is known.
std::chrono::milliseconds espera_ao_assumir(const std::optional<EstadoColetor>& anterior, long long agora_ms,
                                            std::chrono::milliseconds propria,
                                            const std::function<std::chrono::milliseconds(long)>& duracao);

// The wall clock, milliseconds since 1970.
long long agora_ms();

// What the loops use of the lock and of the data folder's files, so that
// tests can replace them. The defaults are those of a process alone: it
// collects, and leaves and finds no status.
struct DependenciasColetor {
    // Whether this process collects now: it holds the lock (taken here when
    // it can be), or the system has no such lock here. Not while another
    // process holds it, nor while another account has made it unusable.
    // Once true, true for the life of the process.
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
    // This process goes on with the collection of the one that started it
    // (a console loop handing over to a tray): it waits for its interval as
    // one that took over, even when it finds the lock free.
    bool sucessor = false;
};

// The machine's: the collector lock of the data folder (and its file
// TRAVA_COLETOR), the status file ESTADO_COLETOR and the flag file. A lock
// that another account made unusable is said once with `log` (again when the
// reason changes), and the process stands by; a lock the system does not
// have is said once, and the process collects all the same.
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
    // for the first time).
    bool consumir();
    // Whether the flag asks for a cycle now, `desde_o_ciclo` after the end of
    // the last one: a flag found is consumed and remembered, and asks once
    // INTERVALO_MINIMO_FLAG has passed.
    bool pede_ciclo(std::chrono::milliseconds desde_o_ciclo);
    // A cycle ran: it answers a flag consumed before it.
    void ciclo_rodou() { m_pendente = false; }

private:
    bool m_pendente = false;
    std::filesystem::path m_caminho;
    std::optional<plataforma::IdentidadeArquivo> m_ignorada;
};

}  // namespace agente
