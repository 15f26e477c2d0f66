/*
 * Obtains the core's text from the server, or from a local cache when the request fails or the
 * answer is refused. Text from either source must pass verificar_assinatura with the built-in key
 * before it is handed over as code. An accepted download is written to the cache together with its
 * signature, which lets ler_cache_verificado repeat the same check on a later read. Failures of
 * settings or data folder are returned as such, while network trouble is logged and answered from
 * the cache.
 */
#include "core/nucleo.h"

#include "core/assinatura.h"
#include "net/http.h"
#include "platform/plataforma.h"
#include "texto.h"
#include "valores.h"

namespace agente {

namespace {

// Text an accepted download must contain, so that an answer such as an error page is refused.
constexpr std::string_view MARCA_NUCLEO = "def run_cycle";
// First line of the cache file; the accepted text follows it byte for byte.
constexpr std::string_view PREFIXO_CACHE = "# agente-assinatura: ";
constexpr long TIMEOUT_CORE_S = 30;
constexpr std::string_view ESQUEMA_HTTPS = "https://";

// The signature that came with the response: the whole minisign signature
// file, as one line of base64.
std::optional<std::string> assinatura_da_resposta(const net::Resposta& resposta) {
    auto cabecalho = resposta.cabecalho(CABECALHO_ASSINATURA);
    if (!cabecalho) return std::nullopt;
    // Trimmed first because the decoder is strict. The result is the four-line file that
    // verificar_assinatura expects.
    return base64_decodificar(aparar_ascii(*cabecalho));
}

}  // namespace

Resultado<Servidor> servidor_da_config(const Configuracao& cfg) {
    if (!cfg.tem_secao("servidor")) return Falha{Etapa::Config, "config.ini sem a seção [servidor]"};
    auto url = cfg.valor("servidor", "url");
    if (!url) return Falha{Etapa::Config, "config.ini sem a chave url em [servidor]"};
    auto token = cfg.valor("servidor", "token");
    if (!token) return Falha{Etapa::Config, "config.ini sem a chave token em [servidor]"};
    // The token goes only where nobody on the way can read it.
    if (!minusculas_ascii(url->substr(0, ESQUEMA_HTTPS.size())).starts_with(ESQUEMA_HTTPS)) {
        return Falha{Etapa::Config,
                     "config.ini: a url em [servidor] não é https (" + *url + "); o token só é enviado por https"};
    }
    std::string base = *url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return Servidor{base, aparar_ascii(*token)};
}

// The signature file has several lines; base64 folds it into one, so the first "\n" marks where
// the core's text begins. interpretar_cache relies on this.
std::string formatar_cache(const CoreCache& cache) {
    return std::string(PREFIXO_CACHE) + base64_codificar(cache.assinatura) + "\n" + cache.texto;
}

// Undoes formatar_cache without verifying anything; the caller must check the signature before
// running the text. Newlines inside the text are kept, as only the first one separates.
std::optional<CoreCache> interpretar_cache(const std::string& conteudo) {
    if (!conteudo.starts_with(PREFIXO_CACHE)) return std::nullopt;
    auto fim = conteudo.find('\n');
    if (fim == std::string::npos) return std::nullopt;
    auto assinatura =
        base64_decodificar(std::string_view(conteudo).substr(PREFIXO_CACHE.size(), fim - PREFIXO_CACHE.size()));
    if (!assinatura) return std::nullopt;
    return CoreCache{conteudo.substr(fim + 1), *assinatura};
}

// Verifies on each read, since the file may have changed since it was written. Unreadable,
// malformed and unverified caches all give nothing.
std::optional<std::string> ler_cache_verificado() {
    auto conteudo = ler_arquivo(caminho_cache(), LIMITE_CACHE_BYTES);
    if (!conteudo) return std::nullopt;
    auto cache = interpretar_cache(*conteudo);
    if (!cache || !verificar_assinatura(cache->texto, cache->assinatura, valores::chave_publica())) return std::nullopt;
    return cache->texto;
}

std::optional<std::string> ler_texto_cache() {
    auto conteudo = ler_arquivo(caminho_cache(), LIMITE_CACHE_BYTES);
    if (!conteudo) return std::nullopt;
    if (auto cache = interpretar_cache(*conteudo)) return cache->texto;
    // With no readable signature line the whole content is returned, so this result must not be
    // run as a core.
    return conteudo;
}

Resultado<std::optional<std::string>> baixar_core(const Configuracao& cfg, const FuncaoLog& _log) {
    auto obtido = obter_core(cfg, _log);
    if (!obtido) return obtido.falha();
    // Drops the origin and the cache error, which a cycle does not need.
    return std::move(obtido.valor().codigo);
}

Resultado<NucleoObtido> obter_core(const Configuracao& cfg, const FuncaoLog& _log) {
    // A lambda, so the cache is read and verified only on the paths that fall back to it. `codigo`
    // may still be empty then, and obter_core nevertheless succeeds.
    auto do_cache = [] { return NucleoObtido{ler_cache_verificado(), false, std::nullopt}; };
    // Folder and settings are checked before any request; these are the cases where the function
    // fails instead of using the cache.
    if (auto pasta = verificar_pasta_de_dados(); !pasta) return pasta.falha();
    auto servidor = servidor_da_config(cfg);
    if (!servidor) return servidor.falha();

    net::Requisicao pedido;
    pedido.url = servidor.valor().url + CAMINHO_SCRIPT;
    pedido.token = servidor.valor().token;
    pedido.cabecalhos = {{"Accept", "text/plain"}};
    pedido.timeout_s = TIMEOUT_CORE_S;
    pedido.limite_corpo = LIMITE_CORE_BYTES;

    auto resposta = net::enviar(pedido);
    // Ctrl-C or SIGTERM cut the download short: the agent is ending, and no
    // connection failure is reported.
    if (plataforma::sinal_recebido()) return NucleoObtido{};
    if (!resposta) {
        _log("núcleo: sem conexão (" + resposta.falha().mensagem + "); usando cache local");
        return do_cache();
    }

    const auto& r = resposta.valor();
    std::string texto = r.texto();
    auto assinatura = assinatura_da_resposta(r);
    // The order matters: the cheap tests run first, and `assinatura` is tested before it is
    // dereferenced. The signature is checked over the same `texto` that is later cached and
    // returned.
    bool aceito = r.sucesso() && texto.find(MARCA_NUCLEO) != std::string::npos && assinatura &&
                  verificar_assinatura(texto, *assinatura, valores::chave_publica());
    if (!aceito) {
        _log("núcleo: resposta inesperada do servidor (" + std::to_string(r.status) + "); usando cache");
        return do_cache();
    }

    // This header is outside the signature, so it serves the log lines alone and decides nothing.
    const std::string versao = r.cabecalho(CABECALHO_VERSAO).value_or("?");
    // The text is verified: it runs though the cache cannot take it (a full
    // disk, a file another program holds), and the next cycle writes again.
    auto gravado = plataforma::substituir_arquivo(caminho_cache(), formatar_cache({texto, *assinatura}));
    if (!gravado) {
        _log("núcleo recebido do servidor (v" + versao + "), mas o cache não foi gravado (" + gravado.falha().mensagem +
             ")");
        // Still counts as coming from the server: a cycle runs this text, while
        // verificar_e_atualizar reports the failed write as an error.
        return NucleoObtido{std::move(texto), true, gravado.falha().mensagem};
    }
    _log("núcleo atualizado do servidor (v" + versao + ")");
    return NucleoObtido{std::move(texto), true, std::nullopt};
}

}  // namespace agente
