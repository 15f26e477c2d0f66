// One cycle: the core from the server or the cache, run in the embedded
// interpreter. Kept apart from the download and the cache, which build
// without the interpreter.

#include <optional>
#include <string>

#include "core/interpretador.h"
#include "core/nucleo.h"
#include "platform/plataforma.h"

namespace agente {

Resultado<ResultadoCiclo> rodar_ciclo(const Configuracao& cfg, const FuncaoLog& _log) {
    // The first cycle starts the interpreter while the core downloads.
    std::optional<Resultado<std::optional<std::string>>> baixado;
    iniciar_interpretador_durante([&] { baixado.emplace(baixar_core(cfg, _log)); });
    auto& codigo = *baixado;
    if (!codigo) return codigo.falha();
    if (int sinal = plataforma::sinal_recebido(); sinal != 0) {
        ResultadoCiclo r;
        r.saida = plataforma::status_de_sinal(sinal);
        return r;
    }
    if (!codigo.valor() || codigo.valor()->empty()) {
        _log("Sem núcleo de coleta (sem internet e sem cache). Tentando de novo no próximo ciclo.");
        ResultadoCiclo r;
        r.mapeamento = true;
        r.erro = "sem núcleo";
        return r;
    }
    return executar_nucleo(*codigo.valor(), cfg, _log);
}

}  // namespace agente
