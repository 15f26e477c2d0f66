// The INI reader of config.ini: any bytes parse or fail cleanly, a parse
// holds only what the text said, and what gravar_config writes reads back to
// the same values. With AGENTE_FUZZ_JSON=FILE each input's parse is appended
// to FILE as one JSON line (scripts/fuzz compares them with Python's
// configparser).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "apoio/ini_json.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "valores.h"

namespace {

void verificar_gravado(const std::string& token) {
    auto protegido = agente::plataforma::proteger(token);
    if (!protegido) std::abort();
    auto lido = agente::ler_ini(agente::texto_config(protegido.valor()));
    if (!lido) std::abort();
    const auto& cfg = lido.valor();
    if (cfg.valor("servidor", "url") != agente::valores::servidor_url()) std::abort();
    if (cfg.valor("servidor", "token") != protegido.valor()) std::abort();
    if (agente::plataforma::desproteger(protegido.valor()) != token) std::abort();
    for (const auto& e : agente::CONFIG_GRAVADA)
        if (e.valor && cfg.valor(e.secao, e.chave) != std::string(e.valor)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
    auto r = agente::ler_ini(texto);
    // libFuzzer runs an empty input of its own first; the compared files are not empty.
    if (const char* saida = std::getenv("AGENTE_FUZZ_JSON"); saida && tamanho > 0) {
        if (FILE* f = std::fopen(saida, "a")) {
            std::string linha =
                teste::ini_em_json(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            std::fwrite(linha.data(), 1, linha.size(), f);
            std::fclose(f);
        }
    }
    if (r) {
        // Every value read back through the lookup it came from.
        for (const auto& [nome, chaves] : r.valor().secoes())
            for (const auto& [k, v] : chaves)
                if (r.valor().valor(nome, k) != v) std::abort();
        (void)r.valor().inteiro("coleta", "intervalo_min", 60);
    }
    verificar_gravado(texto.substr(0, 256));
    return 0;
}
