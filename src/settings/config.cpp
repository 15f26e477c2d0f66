// The data folder, reading and writing config.ini, and the flag file.

#include "settings/config.h"

#include <cstdlib>
#include <system_error>

#include "platform/plataforma.h"
#include "valores.h"

namespace agente {

namespace fs = std::filesystem;

namespace {

constexpr const char* MSG_CONFIG_AUSENTE = "config.ini não encontrado em ";
constexpr const char* MSG_PASTA_RECUSADA = "a pasta de dados não pode ser usada: ";
constexpr const char* SECAO_SERVIDOR = "servidor";
constexpr const char* CHAVE_TOKEN = "token";

// Used twice over: as the parent of the data folder when PROGRAMDATA gives none, and as the data
// folder itself when the named one cannot be had.
fs::path pasta_do_executavel() { return plataforma::executavel().parent_path(); }

// What reading config.ini found.
struct Leitura {
    // Callers treat the four cases differently, so a missing file must not be mixed up with one
    // that exists but cannot be read. `config` holds settings only for Lido; in the other cases it
    // is empty.
    enum class Tipo { Ausente, Ilegivel, Invalido, Lido } tipo;
    Configuracao config;
    std::string motivo;  // Invalido, Ilegivel
    fs::path caminho;    // the file looked at
};

// The readers hold the plain token: a protected one is unprotected, one that
// cannot be (a file from another machine) becomes empty text, a plain one
// stays as it is.
void desproteger_token(Configuracao& cfg) {
    // definir overwrites a key that was just found, so the lists being walked do not grow. The
    // unprotected text is complete before the old value is replaced.
    auto tratar = [&](const std::string& secao, const std::string& valor) {
        if (!plataforma::esta_protegido(valor)) return;
        cfg.definir(secao, CHAVE_TOKEN, plataforma::desproteger(valor).value_or(""));
    };
    // DEFAULT is kept apart from secoes(), and its token serves [servidor] when that section has
    // none of its own, so it needs the same treatment.
    for (const auto& [chave, valor] : cfg.padrao()) {
        if (chave == CHAVE_TOKEN) {
            tratar("DEFAULT", valor);
            break;
        }
    }
    if (!cfg.tem_secao(SECAO_SERVIDOR)) return;
    for (const auto& [nome, chaves] : cfg.secoes()) {
        if (nome != SECAO_SERVIDOR) continue;
        for (const auto& [chave, valor] : chaves) {
            // Keys are held in lower case after ler_ini, so a plain comparison also finds a key
            // written as "Token" in the file.
            if (chave == CHAVE_TOKEN) {
                tratar(SECAO_SERVIDOR, valor);
                return;
            }
        }
    }
}

// The folder is judged before the file name is looked up, so a refused folder reports Ilegivel
// with its reason and never passes for a missing file.
Leitura ler_arquivo_config() {
    const fs::path caminho = caminho_config();
    if (auto pasta = verificar_pasta_de_dados(); !pasta) {
        return {Leitura::Tipo::Ilegivel, {}, pasta.falha().mensagem, caminho};
    }
    // Whatever stands at the name counts as a file there: a link, even a
    // dangling one, is refused by the read below, not taken for no file.
    std::error_code ec;
    // `ec` is not tested: on another error the type is not not_found, and the read below then
    // supplies the reason.
    if (fs::symlink_status(caminho, ec).type() == fs::file_type::not_found) {
        return {Leitura::Tipo::Ausente, {}, {}, caminho};
    }

    auto conteudo = plataforma::ler_arquivo_compartilhado(caminho, LIMITE_CONFIG_BYTES);
    if (!conteudo) return {Leitura::Tipo::Ilegivel, {}, conteudo.falha().mensagem, caminho};

    auto cfg = ler_ini(conteudo.valor());
    if (!cfg) return {Leitura::Tipo::Invalido, {}, cfg.falha().mensagem, caminho};
    desproteger_token(cfg.valor());
    return {Leitura::Tipo::Lido, std::move(cfg.valor()), {}, caminho};
}

}  // namespace

// Drops the reason for a failure; ler_arquivo_config calls the platform read directly because it
// needs that text.
std::optional<std::string> ler_arquivo(const fs::path& caminho, std::size_t limite) {
    auto conteudo = plataforma::ler_arquivo_compartilhado(caminho, limite);
    if (!conteudo) return std::nullopt;
    return std::move(conteudo.valor());
}

// base_dir runs first and creates a missing folder, so what is examined is the folder the agent
// would really use, the fallback included.
ResultadoVazio verificar_pasta_de_dados() {
    auto pasta = plataforma::examinar_pasta(base_dir());
    if (!pasta) return Falha{Etapa::Config, MSG_PASTA_RECUSADA + pasta.falha().mensagem};
    return Nada{};
}

namespace {

// Where the data folder is, whether or not it exists.
fs::path pasta_de_dados_nomeada() {
    // An empty PROGRAMDATA counts as unset; otherwise the result would be a relative path that
    // depends on the working directory. With C:\ProgramData the folder is
    // C:\ProgramData\VuvizOdudeAgente.
    const auto programdata = plataforma::variavel_ambiente("PROGRAMDATA");
    const fs::path raiz =
        (programdata && !programdata->empty()) ? plataforma::caminho_de_utf8(*programdata) : pasta_do_executavel();
    return raiz / NOME_PASTA_DADOS;
}

}  // namespace

// Each path function below calls this anew, so a folder deleted while the agent runs is created
// again on the next use. The fallback is the executable's folder itself, without the
// NOME_PASTA_DADOS level.
fs::path base_dir() {
    const fs::path pasta_exe = pasta_do_executavel();
    const fs::path pasta = pasta_de_dados_nomeada();

    std::error_code ec;
    fs::create_directories(pasta, ec);
    // A link or junction in the folder's place is kept, so that
    // verificar_pasta_de_dados refuses it and nothing goes where it leads,
    // nor to the executable's folder.
    if (plataforma::e_um_link(pasta)) return pasta;
    // `ec` is tested twice because is_directory overwrites it: the first test is for
    // create_directories, the last for is_directory.
    if (ec || !fs::is_directory(pasta, ec) || ec) return pasta_exe;
    return pasta;
}

// The token is not unprotected here: a protected value counts as a token even if this machine
// could not recover it.
bool config_tem_token() {
    // The read refuses a data folder that is a link, as every read does.
    auto conteudo = ler_arquivo(pasta_de_dados_nomeada() / NOME_CONFIG, LIMITE_CONFIG_BYTES);
    if (!conteudo) return false;
    auto cfg = ler_ini(*conteudo);
    if (!cfg) return false;
    // A token under DEFAULT counts too, but only when the file has a [servidor] section, since
    // valor gives nothing for an absent section.
    const auto token = cfg.valor().valor(SECAO_SERVIDOR, CHAVE_TOKEN);
    return token && token->find_first_not_of(" \t\r\n") != std::string::npos;
}

fs::path caminho_config() { return base_dir() / NOME_CONFIG; }
fs::path caminho_cache() { return base_dir() / CACHE; }
fs::path caminho_flag() { return base_dir() / FLAG; }
fs::path caminho_trava_coletor() { return base_dir() / TRAVA_COLETOR; }
fs::path caminho_estado_coletor() { return base_dir() / ESTADO_COLETOR; }

// Absent and unparsable files give nothing, while an unreadable one gives the empty settings that
// Leitura already carries, so one return serves it and Lido alike.
std::optional<Configuracao> ler_config_silencioso() {
    Leitura l = ler_arquivo_config();
    switch (l.tipo) {
        case Leitura::Tipo::Ausente:
        case Leitura::Tipo::Invalido:
            return std::nullopt;
        case Leitura::Tipo::Ilegivel:
        case Leitura::Tipo::Lido:
            return std::move(l.config);
    }
    return std::nullopt;
}

Configuracao carregar_config(const FuncaoLog& _log) {
    Leitura l = ler_arquivo_config();
    switch (l.tipo) {
        case Leitura::Tipo::Ausente:
            _log(MSG_CONFIG_AUSENTE + plataforma::utf8_de_caminho(l.caminho));
            // std::exit does not return, so this case cannot run on into the next one.
            std::exit(1);
        case Leitura::Tipo::Invalido:
            _log("config.ini inválido (" + l.motivo + "); usando configuração vazia");
            return {};
        case Leitura::Tipo::Ilegivel:
            _log("config.ini não pode ser lido (" + l.motivo + "); usando configuração vazia");
            return {};
        case Leitura::Tipo::Lido:
            break;
    }
    return std::move(l.config);
}

// Entries of one section must stand together in CONFIG_GRAVADA: a header is written whenever the
// section changes, and ler_ini refuses a section that appears twice.
std::string texto_config(const std::string& token_protegido) {
    const std::string fim = plataforma::FIM_DE_LINHA;
    std::string texto;
    std::string secao;
    for (const auto& e : CONFIG_GRAVADA) {
        if (secao != e.secao) {
            // Puts a blank line between sections but none before the first: [servidor], url,
            // token, blank line, [coleta] and its keys.
            if (!secao.empty()) texto += fim;
            secao = e.secao;
            texto += "[" + secao + "]" + fim;
        }
        std::string valor;
        // The url and token entries carry a null `valor` in the table and must be caught by key
        // name here; a null reaching the last branch cannot become a std::string. An empty value
        // is fine and gives "ip_range = ".
        if (std::string_view(e.chave) == "url") {
            valor = valores::servidor_url();
        } else if (std::string_view(e.chave) == CHAVE_TOKEN) {
            valor = token_protegido;
        } else {
            valor = e.valor;
        }
        texto += std::string(e.chave) + " = " + valor + fim;
    }
    texto += fim;
    return texto;
}

std::string aviso_config_afastado(const fs::path& novo_nome) {
    return "O que estava no lugar de config.ini não era um arquivo e foi renomeado para " +
           plataforma::utf8_de_caminho(novo_nome.filename()) + ".";
}

// Everything that can fail without touching the disk entry comes first: if the folder is refused
// or the token cannot be protected, the existing config.ini stays as it was. Only then is a
// non-file moved aside, which frees the name for the replacement.
Resultado<std::string> gravar_config(const std::string& token) {
    if (auto pasta = verificar_pasta_de_dados(); !pasta) return pasta.falha();
    auto protegido = plataforma::proteger(token);
    if (!protegido) return protegido.falha();
    auto afastado =
        plataforma::afastar_se_nao_for_arquivo(caminho_config(), ".antigo-" + plataforma::hora_local("%Y%m%d-%H%M%S"));
    // Filed under Etapa::Config with the text unchanged; the other failures here keep the step
    // they came with.
    if (!afastado) return Falha{Etapa::Config, afastado.falha().mensagem};
    auto gravado = plataforma::substituir_arquivo(caminho_config(), texto_config(protegido.valor()));
    if (!gravado) return gravado.falha();
    // The inner value is empty when nothing had to be moved, and the caller then gets an empty
    // notice to add to its message.
    return afastado.valor() ? aviso_config_afastado(*afastado.valor()) : std::string();
}

// Checks the folder itself rather than relying on an earlier gravar_config, since the folder could
// have been replaced by a link in between.
ResultadoVazio gravar_flag() {
    if (auto pasta = verificar_pasta_de_dados(); !pasta) return pasta.falha();
    return plataforma::substituir_arquivo(caminho_flag(), "1");
}

}  // namespace agente
