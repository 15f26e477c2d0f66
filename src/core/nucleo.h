#pragma once
// The collection core: download, verification, cache and one cycle's run.

#include <cstddef>
#include <optional>
#include <string>

#include "log.h"
#include "resultado.h"
#include "settings/config.h"

namespace agente {

inline constexpr const char* CABECALHO_VERSAO = "X-Agente-Versao";
inline constexpr const char* CABECALHO_ASSINATURA = "X-Agente-Assinatura";
inline constexpr const char* CAMINHO_SCRIPT = "/api/print/agente/script";
// The longest core text the agent accepts (after the content coding is
// removed), far above any real core; a longer answer is a failed download.
inline constexpr std::size_t LIMITE_CORE_BYTES = std::size_t{32} << 20;
// The most the cache file may hold: the core's bound and the signature's line.
inline constexpr std::size_t LIMITE_CACHE_BYTES = LIMITE_CORE_BYTES + (std::size_t{64} << 10);

// url (trailing "/" removed) and token (whitespace trimmed) of the settings;
// a failure when the section servidor or one of the keys is missing, or the
// url is not https.
struct Servidor {
    std::string url;
    std::string token;
};
Resultado<Servidor> servidor_da_config(const Configuracao& cfg);

// The core's text, fresh from the server or from the verified cache, or
// nothing. Fails only when the settings lack servidor, url or token, or the
// data folder cannot be used (verificar_pasta_de_dados).
Resultado<std::optional<std::string>> baixar_core(const Configuracao& cfg, const FuncaoLog& _log);

// What baixar_core leaves, and where it came from: `do_servidor` when the
// server's core was accepted; then `cache_nao_gravado` says why it could not
// replace the cache, when it could not.
struct NucleoObtido {
    std::optional<std::string> codigo;
    bool do_servidor = false;
    std::optional<std::string> cache_nao_gravado;
};
Resultado<NucleoObtido> obter_core(const Configuracao& cfg, const FuncaoLog& _log);

// The cached core's text when its stored signature verifies against the
// built-in key: the core a cycle would run.
std::optional<std::string> ler_cache_verificado();

// Cache file: the accepted text exactly as received, with its signature.
struct CoreCache {
    std::string texto;
    std::string assinatura;  // the minisign signature file, four lines
};
std::string formatar_cache(const CoreCache& cache);
std::optional<CoreCache> interpretar_cache(const std::string& conteudo);
// The cached text, verified or not (for the version probe); nothing when the
// cache cannot be read.
std::optional<std::string> ler_texto_cache();

// What the loops need of the mapping run_cycle returned.
struct ResultadoCiclo {
    bool mapeamento = false;          // the result was a mapping
    std::optional<std::string> erro;  // str(erro), when truthy
    std::string enviados = "0";       // str(enviados), "0" when absent
    // Present when intervalo_min is truthy: int() of it, or why that failed.
    std::optional<Resultado<long>> intervalo_min;
    // The core asked the interpreter to end (SystemExit), or a signal
    // interrupted the run: the process should end with this status.
    std::optional<int> saida;
};

// One cycle. Fails only when the settings lack servidor, url or token.
Resultado<ResultadoCiclo> rodar_ciclo(const Configuracao& cfg, const FuncaoLog& _log);

}  // namespace agente
