// The cache file's own format: any content reads or fails cleanly, and what
// formatar_cache writes reads back to the same text and signature.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/nucleo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string conteudo(reinterpret_cast<const char*>(dados), tamanho);
    if (auto cache = agente::interpretar_cache(conteudo)) {
        auto de_novo = agente::interpretar_cache(agente::formatar_cache(*cache));
        if (!de_novo || de_novo->texto != cache->texto || de_novo->assinatura != cache->assinatura) std::abort();
    }
    // Any text and signature survive the round trip.
    const auto meio = conteudo.size() / 3;
    agente::CoreCache qualquer{conteudo.substr(meio), conteudo.substr(0, meio)};
    auto lido = agente::interpretar_cache(agente::formatar_cache(qualquer));
    if (!lido || lido->texto != qualquer.texto || lido->assinatura != qualquer.assinatura) std::abort();
    return 0;
}
