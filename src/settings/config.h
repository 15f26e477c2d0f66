#pragma once
// The data folder, config.ini and the flag file.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"
#include "resultado.h"

namespace agente {

inline constexpr const char* NOME_PASTA_DADOS = "VuvizOdudeAgente";
inline constexpr const char* NOME_CONFIG = "config.ini";
inline constexpr const char* CACHE = "agente_core_cache.py";
inline constexpr const char* FLAG = "coletar.flag";
// The machine's collector lock and the status its holder leaves for the
// other sessions.
inline constexpr const char* TRAVA_COLETOR = "coletor.lock";
inline constexpr const char* ESTADO_COLETOR = "coletor.estado";

inline constexpr const char* COMMUNITY_PADRAO = "public";
inline constexpr const char* INTERVALO_PADRAO = "60";
// The same default as a number, for the loops' whole-number reads.
inline constexpr long INTERVALO_PADRAO_MIN = 60;
static_assert(std::string_view(INTERVALO_PADRAO) == "60" && INTERVALO_PADRAO_MIN == 60,
              "the written default and the number the loops fall back to must agree");

// What gravar_config writes, in file order. The token's value is filled in
// by gravar_config; url is the built-in server URL.
struct EntradaConfig {
    const char* secao;
    const char* chave;
    const char* valor;
};
inline constexpr std::array<EntradaConfig, 7> CONFIG_GRAVADA{{
    {"servidor", "url", nullptr},
    {"servidor", "token", nullptr},
    {"coleta", "community", COMMUNITY_PADRAO},
    {"coleta", "ip_range", ""},
    {"coleta", "intervalo_min", INTERVALO_PADRAO},
    {"coleta", "timeout", "2"},
    {"coleta", "workers", "64"},
}};

// Parsed config.ini: named sections (case-sensitive, in file order), each
// with case-insensitive keys (held in lower case) and text values. Keys of the
// "DEFAULT" section count as keys of every section.
class Configuracao {
public:
    using Chaves = std::vector<std::pair<std::string, std::string>>;

    bool tem_secao(const std::string& secao) const;
    // The value, or nothing when the section or the key is absent.
    std::optional<std::string> valor(const std::string& secao, const std::string& chave) const;
    // Whole number in decimal, optional sign, surrounding whitespace allowed;
    // `padrao` when the section or the key is absent; a failure otherwise.
    Resultado<long> inteiro(const std::string& secao, const std::string& chave, long padrao) const;

    const std::vector<std::pair<std::string, Chaves>>& secoes() const { return m_secoes; }
    const Chaves& padrao() const { return m_padrao; }

    // Adds an empty section at the end when it is new ("DEFAULT": nothing).
    void definir_secao(const std::string& secao);
    // Sets a value, adding the section or key at the end when new.
    void definir(const std::string& secao, const std::string& chave, const std::string& valor);

private:
    friend Resultado<Configuracao> ler_ini(std::string_view texto);

    std::vector<std::pair<std::string, Chaves>> m_secoes;
    Chaves m_padrao;
};

// Parses INI text by the rules of config.ini; a failure says why and where.
Resultado<Configuracao> ler_ini(std::string_view texto);

// The data folder (created if missing). Never fails.
std::filesystem::path base_dir();
// Whether the data folder may be used: every account of the machine writes
// there, and a link, junction or other reparse point in its place would lead
// the agent's files elsewhere. The failure's text is what the cycle and the
// windows show ("a pasta de dados não pode ser usada: ...").
ResultadoVazio verificar_pasta_de_dados();
std::filesystem::path caminho_config();
std::filesystem::path caminho_cache();
std::filesystem::path caminho_flag();
std::filesystem::path caminho_trava_coletor();
std::filesystem::path caminho_estado_coletor();

// The most config.ini may hold; a larger one reads as one that cannot be read.
inline constexpr std::size_t LIMITE_CONFIG_BYTES = std::size_t{1} << 20;

// The whole content of a file of the data folder, or nothing when it is not
// one to read (a link, a named pipe, a device, a folder, a file with another
// name: never followed nor waited on), holds more than `limite` bytes (never
// read then), or cannot be opened or read (plataforma::ler_arquivo_compartilhado).
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho, std::size_t limite);

// The settings, or nothing when config.ini is absent, does not parse or is
// not UTF-8. A file that cannot be opened, or is not a regular file, gives
// settings without sections.
std::optional<Configuracao> ler_config_silencioso();

// The installer's question: whether config.ini holds a token already (a
// non-empty `token` in [servidor]). Asked as root of a folder others write:
// the data folder is never created, and config.ini is read only as
// ler_arquivo reads (no link followed, no pipe waited on, at most
// LIMITE_CONFIG_BYTES); anything else counts as no token.
inline constexpr const char* FLAG_TEM_TOKEN = "--tem-token";
bool config_tem_token();

// The strict read of start-up. config.ini absent: logs
// "config.ini não encontrado em {caminho}" and ends the process with status 1.
// A file that does not parse or cannot be read (a link, say, or a data folder
// that cannot be used): one log line saying why, and settings without
// sections.
Configuracao carregar_config(const FuncaoLog& _log);

// Replaces config.ini with a complete new file: the built-in url, the token
// in protected form, and the fixed collection values. What stands at its name
// and is no file to replace (a folder, a pipe: another account's doing) is
// first renamed aside, to "config.ini.antigo-{AAAAMMDD-HHMMSS}" in the same
// folder; the value is then the sentence that says so (aviso_config_afastado),
// otherwise empty.
Resultado<std::string> gravar_config(const std::string& token);
std::string aviso_config_afastado(const std::filesystem::path& novo_nome);

// The exact text gravar_config writes (token already protected).
std::string texto_config(const std::string& token_protegido);

// Writes the flag file ("1", no line end).
ResultadoVazio gravar_flag();

}  // namespace agente
