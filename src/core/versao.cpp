#include "core/versao.h"

#include <string_view>

#include "core/nucleo.h"
#include "net/http.h"

namespace agente {

namespace {

inline constexpr long TIMEOUT_VERSAO_S = 15;

// Whitespace as the core's own language counts it in ASCII.
bool espaco(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
           (c >= '\x1c' && c <= '\x1f');
}

bool aspa(char c) { return c == '"' || c == '\''; }

// The quoted value of an assignment "= 'x'" starting at `i` (just after the
// name), or nothing.
std::optional<std::string_view> valor_atribuido(std::string_view t, size_t i) {
    while (i < t.size() && espaco(t[i])) ++i;
    if (i >= t.size() || t[i] != '=') return std::nullopt;
    ++i;
    while (i < t.size() && espaco(t[i])) ++i;
    if (i >= t.size() || !aspa(t[i])) return std::nullopt;
    size_t inicio = ++i;
    while (i < t.size() && !aspa(t[i])) ++i;
    if (i >= t.size() || i == inicio) return std::nullopt;
    return t.substr(inicio, i - inicio);
}

}  // namespace

// A plain scan rather than std::regex: libstdc++'s regex recurses once per
// character matched and can exhaust the stack on a long text.
std::string versao_do_texto(const std::string& texto) {
    constexpr std::string_view NOME = "VERSAO";
    std::string_view t = texto;
    for (size_t p = t.find(NOME); p != std::string_view::npos; p = t.find(NOME, p + 1)) {
        if (auto v = valor_atribuido(t, p + NOME.size())) return std::string(*v);
    }
    return VERSAO_DESCONHECIDA;
}

std::string versao_core_local() {
    auto texto = ler_texto_cache();
    if (!texto) return VERSAO_SEM_CACHE;
    return versao_do_texto(*texto);
}

std::optional<std::string> versao_core_servidor(const Configuracao& cfg) {
    auto servidor = servidor_da_config(cfg);
    if (!servidor) return std::nullopt;
    net::Requisicao req;
    req.metodo = "GET";
    req.url = servidor.valor().url + CAMINHO_SCRIPT;
    req.token = servidor.valor().token;
    req.timeout_s = TIMEOUT_VERSAO_S;
    auto resposta = net::enviar(req);
    if (!resposta || !resposta.valor().sucesso()) return std::nullopt;
    return resposta.valor().cabecalho(CABECALHO_VERSAO).value_or(VERSAO_DESCONHECIDA);
}

}  // namespace agente
