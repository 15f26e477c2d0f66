#pragma once
// The tray's collection loop: one worker thread that reads config.ini, runs a
// cycle, turns its outcome into the status text shown by the tray menu and
// waits for the interval. Plain C++; the tray reads the shared state below.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "coletor.h"
#include "core/nucleo.h"
#include "log.h"
#include "platform/plataforma.h"
#include "resultado.h"
#include "settings/config.h"

namespace agente {

inline constexpr const char* TEXTO_INICIANDO = "Iniciando...";
inline constexpr const char* TEXTO_CONFIGURE = "Configure o token (menu Configurações)";
inline constexpr const char* TEXTO_COLETANDO = "Coletando...";

// The status after a successful cycle: "{HH:MM} — {enviados} enviada(s)".
std::string texto_enviadas(const std::string& hora_minuto, const std::string& enviados);
// The count of readings a cycle gave ("3"), when it is a number the status
// file carries.
std::optional<long long> numero_de_enviados(const std::string& enviados);
// Appended to the status after the cycle when config.ini's intervalo_min is
// not a whole number.
std::string nota_intervalo_invalido();

// An event with timed waits: set, cleared, awaited. A wait returns the moment
// the event is set (at once when it already is).
class Evento {
public:
    void definir();
    void limpar();
    bool definido() const;
    // True when the event is set within `limite`.
    bool esperar(std::chrono::milliseconds limite);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_definido = false;
};

// The status text. Each write replaces the whole text and each read sees a
// whole text.
class Estado {
public:
    std::string texto() const;
    void definir_texto(std::string texto);

private:
    mutable std::mutex m_mutex;
    std::string m_texto = TEXTO_INICIANDO;
};

// What the tray and the worker share. The tray sets the events; the worker
// writes the status and awaits the events.
struct EstadoCompartilhado {
    Estado estado;
    Evento parar;
    Evento coletar_agora;
    std::filesystem::path flag_path;
};

// What the loop uses of the rest of the agent, so that tests can replace the
// settings, the cycle, the clock and the waits.
struct DependenciasLaco {
    std::function<std::optional<Configuracao>()> ler_config;
    std::function<Resultado<ResultadoCiclo>(const Configuracao&, const FuncaoLog&)> rodar_ciclo;
    // The local time of day, "HH:MM".
    std::function<std::string()> hora_minuto;
    // The same for a moment in milliseconds since 1970.
    std::function<std::string(long long)> hora_minuto_em = [](long long ms) {
        return plataforma::hora_local_em("%H:%M", ms);
    };
    // One 2-second step of the wait: true when `coletar_agora` was set within it.
    std::function<bool(Evento& coletar_agora)> aguardar_passo;
    // The 3-second pause after "Configure o token"; no event shortens it.
    std::function<void()> pausar;
    // The machine's collector lock and the holder's status file; by default
    // the loop collects alone.
    DependenciasColetor coletor;
};

// The agent's own: ler_config_silencioso, rodar_ciclo, the local clock, steps
// of 2 seconds and a pause of 3.
DependenciasLaco dependencias_padrao();

inline constexpr long SEGUNDOS_POR_PASSO = 2;

// Runs passes until `parar` is set. Returns the exit status when the core
// asked the interpreter to end (no cycle will run again), nothing after
// `parar`. While another process holds the collector lock it stands by: no
// cycle, the status TEXTO_OUTRA_SESSAO with the holder's status in this
// agent's own words, the lock tried again at each wait step, and "Coletar
// agora" asks the holder through the flag file. A loop that finds the lock
// free collects at once; one that stood by and takes over runs its first
// cycle when its own interval has passed since the last holder's last known
// cycle. Each status a holder shows is left in the status file for the
// others. A cycle that the flag file asks for comes at least
// INTERVALO_MINIMO_FLAG after the last one.
std::optional<int> laco_bandeja(EstadoCompartilhado& compartilhado, const DependenciasLaco& deps);

// The worker thread running laco_bandeja. Its first pass starts at once.
class Trabalhador {
public:
    // `ao_pedir_saida` runs on the worker thread when the core asked the
    // interpreter to end, with the status it gave.
    Trabalhador(EstadoCompartilhado& compartilhado, DependenciasLaco deps,
                std::function<void(int)> ao_pedir_saida = {});
    ~Trabalhador();
    Trabalhador(const Trabalhador&) = delete;
    Trabalhador& operator=(const Trabalhador&) = delete;

    // Sets `parar` and `coletar_agora` and waits until the loop has ended, a
    // cycle in progress included. Afterwards no cycle runs.
    void parar_e_aguardar();

private:
    EstadoCompartilhado& m_compartilhado;
    std::thread m_thread;
};

}  // namespace agente
