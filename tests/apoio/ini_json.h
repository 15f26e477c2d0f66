#pragma once
// A parse of the INI reader as JSON, in the shape the comparisons with
// Python's configparser print theirs: "ERRO", or {"DEFAULT": [[key, value],
// ...], "secoes": [[name, [[key, value], ...]], ...]}, in file order.

#include <nlohmann/json.hpp>

#include "settings/config.h"

namespace teste {

inline nlohmann::json ini_em_json(const agente::Resultado<agente::Configuracao>& r) {
    if (!r.ok()) return "ERRO";
    nlohmann::json padrao = nlohmann::json::array(), secoes = nlohmann::json::array();
    for (const auto& [k, v] : r.valor().padrao()) padrao.push_back({k, v});
    for (const auto& [nome, chaves] : r.valor().secoes()) {
        nlohmann::json lista = nlohmann::json::array();
        for (const auto& [k, v] : chaves) lista.push_back({k, v});
        secoes.push_back({nome, lista});
    }
    return {{"DEFAULT", padrao}, {"secoes", secoes}};
}

}  // namespace teste
