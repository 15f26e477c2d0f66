// The loop's dependencies in the running agent.

#include <thread>

#include "core/nucleo.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "tray/laco.h"

namespace agente {

DependenciasLaco dependencias_padrao() {
    using namespace std::chrono_literals;
    // hora_minuto_em and coletor are not assigned here, so they keep the defaults given by their
    // declarations.
    DependenciasLaco deps;
    deps.ler_config = [] { return ler_config_silencioso(); };
    deps.rodar_ciclo = [](const Configuracao& cfg, const FuncaoLog& log) {
        auto ciclo = rodar_ciclo(cfg, log);
        // The outcome is held in a local so that this call comes after the cycle has finished and
        // before the loop receives the result.
        plataforma::devolver_memoria_livre();
        return ciclo;
    };
    deps.hora_minuto = [] { return plataforma::hora_local("%H:%M"); };
    deps.aguardar_passo = [](Evento& coletar_agora) {
        return coletar_agora.esperar(std::chrono::seconds(SEGUNDOS_POR_PASSO));
    };
    deps.pausar = [] { std::this_thread::sleep_for(3s); };
    return deps;
}

}  // namespace agente
