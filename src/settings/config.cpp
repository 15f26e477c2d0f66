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
constexpr const char* SECAO_SERVIDOR = "servidor";
constexpr const char* CHAVE_TOKEN = "token";

fs::path pasta_do_executavel() { return plataforma::executavel().parent_path(); }

// What reading config.ini found.
struct Leitura {
    enum class Tipo { Ausente, Ilegivel, Invalido, Lido } tipo;
    Configuracao config;
    std::string motivo;  // Invalido
    fs::path caminho;    // the file looked at
};

// The readers hold the plain token: a protected one is unprotected, one that
// cannot be (a file from another machine) becomes empty text, a plain one
// stays as it is.
void desproteger_token(Configuracao& cfg) {
    auto tratar = [&](const std::string& secao, const std::string& valor) {
        if (!plataforma::esta_protegido(valor)) return;
        cfg.definir(secao, CHAVE_TOKEN, plataforma::desproteger(valor).value_or(""));
    };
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
            if (chave == CHAVE_TOKEN) {
                tratar(SECAO_SERVIDOR, valor);
                return;
            }
        }
    }
}

Leitura ler_arquivo_config() {
    const fs::path caminho = caminho_config();
    std::error_code ec;
    if (!fs::exists(caminho, ec)) return {Leitura::Tipo::Ausente, {}, {}, caminho};

    auto conteudo = ler_arquivo(caminho, LIMITE_CONFIG_BYTES);
    if (!conteudo) return {Leitura::Tipo::Ilegivel, {}, {}, caminho};

    auto cfg = ler_ini(*conteudo);
    if (!cfg) return {Leitura::Tipo::Invalido, {}, cfg.falha().mensagem, caminho};
    desproteger_token(cfg.valor());
    return {Leitura::Tipo::Lido, std::move(cfg.valor()), {}, caminho};
}

}  // namespace

std::optional<std::string> ler_arquivo(const fs::path& caminho, std::size_t limite) {
    // Only a regular file (or a link to one) is read: opening a named pipe
    // waits for a writer, a device may never end, a folder holds no text.
    std::error_code ec;
    if (!fs::is_regular_file(caminho, ec)) return std::nullopt;
    return plataforma::ler_arquivo_inteiro(caminho, limite);
}

fs::path base_dir() {
    const fs::path pasta_exe = pasta_do_executavel();
    const auto programdata = plataforma::variavel_ambiente("PROGRAMDATA");
    const fs::path raiz =
        (programdata && !programdata->empty()) ? plataforma::caminho_de_utf8(*programdata) : pasta_exe;
    const fs::path pasta = raiz / NOME_PASTA_DADOS;

    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec || !fs::is_directory(pasta, ec) || ec) return pasta_exe;
    return pasta;
}

fs::path caminho_config() { return base_dir() / NOME_CONFIG; }
fs::path caminho_cache() { return base_dir() / CACHE; }
fs::path caminho_flag() { return base_dir() / FLAG; }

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
            std::exit(1);
        case Leitura::Tipo::Invalido:
            _log("config.ini inválido (" + l.motivo + "); usando configuração vazia");
            return {};
        case Leitura::Tipo::Ilegivel:
        case Leitura::Tipo::Lido:
            break;
    }
    return std::move(l.config);
}

std::string texto_config(const std::string& token_protegido) {
    const std::string fim = plataforma::FIM_DE_LINHA;
    std::string texto;
    std::string secao;
    for (const auto& e : CONFIG_GRAVADA) {
        if (secao != e.secao) {
            if (!secao.empty()) texto += fim;
            secao = e.secao;
            texto += "[" + secao + "]" + fim;
        }
        std::string valor;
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

ResultadoVazio gravar_config(const std::string& token) {
    auto protegido = plataforma::proteger(token);
    if (!protegido) return protegido.falha();
    return plataforma::substituir_arquivo(caminho_config(), texto_config(protegido.valor()));
}

ResultadoVazio gravar_flag() { return plataforma::substituir_arquivo(caminho_flag(), "1"); }

}  // namespace agente
