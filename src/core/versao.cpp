#include "core/versao.h"

#include <string_view>

#include "core/nucleo.h"
#include "net/http.h"
#include "utf8.h"

namespace agente {

namespace {

inline constexpr long TIMEOUT_VERSAO_S = 15;
// The probe asks for the core itself and throws the body away: it is counted,
// not kept, and bounded as a download of the core is.
inline constexpr std::size_t LIMITE_VERSAO_BYTES = LIMITE_CORE_BYTES;

bool aspa(char32_t c) { return c == U'"' || c == U'\''; }

// The quoted value of an assignment "= 'x'" starting at `i` (just after the
// name), or nothing.
std::optional<std::u32string_view> valor_atribuido(std::u32string_view t, size_t i) {
    while (i < t.size() && utf8::espaco(t[i])) ++i;
    if (i >= t.size() || t[i] != U'=') return std::nullopt;
    ++i;
    while (i < t.size() && utf8::espaco(t[i])) ++i;
    if (i >= t.size() || !aspa(t[i])) return std::nullopt;
    size_t inicio = ++i;
    while (i < t.size() && !aspa(t[i])) ++i;
    if (i >= t.size() || i == inicio) return std::nullopt;
    return t.substr(inicio, i - inicio);
}

std::string versao_em(std::u32string_view t) {
    constexpr std::u32string_view NOME = U"VERSAO";
    for (size_t p = t.find(NOME); p != std::u32string_view::npos; p = t.find(NOME, p + 1)) {
        if (auto v = valor_atribuido(t, p + NOME.size())) return utf8::codificar(*v);
    }
    return VERSAO_DESCONHECIDA;
}

}  // namespace

// A plain scan rather than std::regex: libstdc++'s regex recurses once per
// character matched and can exhaust the stack on a long text.
std::string versao_do_texto(const std::string& texto) {
    size_t erro = 0;
    return versao_em(utf8::decodificar(utf8::com_substituicao(texto), erro).value_or(std::u32string()));
}

std::string versao_core_local() {
    // The core that would run: a cache that does not verify is none.
    auto texto = ler_cache_verificado();
    size_t erro = 0;
    auto decodificado = texto ? utf8::decodificar(*texto, erro) : std::nullopt;
    // A cache that is not UTF-8 text cannot be read as the core's text.
    if (!decodificado) return VERSAO_SEM_CACHE;
    return versao_em(*decodificado);
}

std::optional<std::string> versao_core_servidor(const Configuracao& cfg) {
    auto servidor = servidor_da_config(cfg);
    if (!servidor) return std::nullopt;
    net::Requisicao req;
    req.metodo = "GET";
    req.url = servidor.valor().url + CAMINHO_SCRIPT;
    req.token = servidor.valor().token;
    req.timeout_s = TIMEOUT_VERSAO_S;
    req.limite_corpo = LIMITE_VERSAO_BYTES;
    req.descartar_corpo = true;
    auto resposta = net::enviar(req);
    if (!resposta || !resposta.valor().sucesso()) return std::nullopt;
    return resposta.valor().cabecalho(CABECALHO_VERSAO).value_or(VERSAO_DESCONHECIDA);
}

}  // namespace agente
