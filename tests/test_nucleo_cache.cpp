// The core's download, verification and cache without running it
// (baixar_core), against the local test server: what the agent keeps and
// hands on, on every system the agent is built for.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "apoio/servidor_teste.h"
#include "core/interpretador.h"
#include "core/nucleo.h"
#include "platform/plataforma.h"
#include "settings/config.h"

namespace {

using teste::ler;
using teste::escrever;

using agente::Configuracao;

const std::string CORE_BOM = "VERSAO = \"1.0\"\ndef run_cycle(cfg, _log):\n    return {'enviados': 3}\n";
const std::string CORE_CACHE = "VERSAO = \"0.9\"\ndef run_cycle(cfg, _log):\n    return {'enviados': 1}\n";

class CacheNucleo : public ::testing::Test {
protected:
    void SetUp() override { teste::definir_ambiente("PROGRAMDATA", teste::pasta_temporaria().string()); }

    static Configuracao cfg(const std::string& url, const std::string& token = "tok-123") {
        return teste::config_do_servidor(url, token);
    }

    agente::Resultado<std::optional<std::string>> baixar(const Configuracao& c) {
        linhas.clear();
        return agente::baixar_core(c, [this](const std::string& l) { linhas.push_back(l); });
    }

    std::vector<std::string> linhas;
};

TEST_F(CacheNucleo, DownloadAceitoEGravadoComAssinatura) {
    teste::ServidorTeste servidor;
    servidor.servir_core(CORE_BOM, "1.0");
    auto r = baixar(cfg(servidor.url() + "//", " tok-123\t"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.valor(), CORE_BOM);
    EXPECT_EQ(linhas, std::vector<std::string>{"núcleo atualizado do servidor (v1.0)"});

    // The cache holds the text byte for byte and a signature that verifies:
    // offline, the next download answers with it.
    EXPECT_EQ(agente::ler_texto_cache(), CORE_BOM);
    auto offline = baixar(cfg("https://127.0.0.1:9"));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline.valor(), CORE_BOM);

    auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0]["caminho"], "/api/print/agente/script");
    EXPECT_EQ(teste::valores_do_cabecalho(pedidos[0], "authorization"), std::vector<std::string>{"Bearer tok-123"});
}

// A refused answer or a failed connection hands on the verified cache and
// leaves it as it was.
TEST_F(CacheNucleo, RecusadoOuSemConexaoUsaOCacheIntacto) {
    struct Caso {
        const char* nome;
        nlohmann::json resposta;
        std::string linha;  // empty: a connection failure
    };
    const Caso casos[] = {
        {"401",
         {{"status", 401}, {"corpo", CORE_BOM}, {"assinar", true}},
         "núcleo: resposta inesperada do servidor (401); usando cache"},
        {"sem run_cycle",
         {{"corpo", "<html>manutenção</html>"}, {"assinar", true}},
         "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"sem assinatura", {{"corpo", CORE_BOM}}, "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"outra chave",
         {{"corpo", CORE_BOM},
          {"cabecalhos", {{"X-Agente-Assinatura", teste::base64(teste::assinar(CORE_BOM, "outra_minisign"))}}}},
         "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"conexão fechada", {{"fechar", true}}, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::gravar_cache_assinado(CORE_CACHE);
        const std::string antes = ler(agente::caminho_cache());
        teste::ServidorTeste servidor;
        servidor.roteiro("GET /api/print/agente/script", c.resposta);
        auto r = baixar(cfg(servidor.url()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.valor(), CORE_CACHE);
        ASSERT_EQ(linhas.size(), 1u);
        if (c.linha.empty()) {
            EXPECT_TRUE(linhas[0].starts_with("núcleo: sem conexão (")) << linhas[0];
        } else {
            EXPECT_EQ(linhas[0], c.linha);
        }
        EXPECT_EQ(ler(agente::caminho_cache()), antes);
    }
}

// Offline, a cache that does not verify is no core at all.
TEST_F(CacheNucleo, CacheQueNaoVerificaNaoEhNucleo) {
    const std::pair<const char*, std::string> casos[] = {
        {"sem cache", ""},
        {"alterado depois de assinado",
         agente::formatar_cache({CORE_CACHE + "import os\n", teste::assinar(CORE_CACHE)})},
        {"sem assinatura", CORE_CACHE},
    };
    for (const auto& [nome, conteudo] : casos) {
        SCOPED_TRACE(nome);
        std::filesystem::remove(agente::caminho_cache());
        if (!conteudo.empty()) escrever(agente::caminho_cache(), conteudo);
        auto r = baixar(cfg("https://127.0.0.1:9"));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r.valor());
    }
}

// A cache past its bound (one that verifies, grown; a sparse one of 1 GiB
// that takes no disk) reads as none, without being read.
TEST_F(CacheNucleo, CacheAlemDoLimiteNaoEhLido) {
    const unsigned long long tamanhos[] = {agente::LIMITE_CACHE_BYTES + 1, 1ull << 30};
    for (unsigned long long tamanho : tamanhos) {
        SCOPED_TRACE(tamanho);
        escrever(agente::caminho_cache(), agente::formatar_cache({CORE_CACHE, teste::assinar(CORE_CACHE)}));
        ASSERT_TRUE(agente::ler_texto_cache());
        std::filesystem::resize_file(agente::caminho_cache(), tamanho);
        EXPECT_FALSE(agente::ler_texto_cache());
        auto r = baixar(cfg("https://127.0.0.1:9"));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r.valor());
    }
}

TEST_F(CacheNucleo, CacheQueNaoPodeSerGravadoEntregaONovo) {
    std::filesystem::create_directories(agente::caminho_cache() / "x");
    teste::ServidorTeste servidor;
    servidor.servir_core(CORE_BOM);
    auto r = baixar(cfg(servidor.url()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.valor(), CORE_BOM);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_TRUE(linhas[0].starts_with("núcleo recebido do servidor (v")) << linhas[0];
    EXPECT_NE(linhas[0].find("mas o cache não foi gravado ("), std::string::npos) << linhas[0];
}

TEST_F(CacheNucleo, ConfigSemServidorEhFalha) {
    Configuracao sem_token;
    sem_token.definir("servidor", "url", "https://127.0.0.1:9");
    for (const auto& c : {Configuracao{}, sem_token}) {
        auto r = baixar(c);
        EXPECT_FALSE(r);
        EXPECT_TRUE(linhas.empty());
    }
}

}  // namespace

// Without the interpreter's module (none beside this test program), every
// cycle that has a core says why it cannot run it, in its own line, and the
// cycle's result is an error the loops report; nothing stops the agent.
// The token is sent only over https: any other url stops the cycle before
// anything is sent, with a line that says why.
TEST(ServidorDaConfig, OTokenSoVaiPorHttps) {
    struct Caso {
        std::string url;
        bool aceita;
    };
    const std::vector<Caso> casos = {
        {"https://127.0.0.1:8443", true},   {"HTTPS://servidor.example/", true},
        {"http://127.0.0.1:8443", false},   {"HTTP://servidor.example", false},
        {"127.0.0.1:8443", false},          {"ftp://servidor.example", false},
        {"https:/servidor.example", false}, {"", false},
    };
    for (const Caso& c : casos) {
        auto servidor = agente::servidor_da_config(teste::config_do_servidor(c.url, "tok-123"));
        EXPECT_EQ(bool(servidor), c.aceita) << c.url;
        if (!servidor) {
            EXPECT_EQ(servidor.falha().etapa, agente::Etapa::Config) << c.url;
            EXPECT_NE(servidor.falha().mensagem.find("não é https"), std::string::npos) << servidor.falha().mensagem;
        }
    }
}

// A plain-HTTP server at the configured url receives nothing.
TEST_F(CacheNucleo, UrlSemHttpsNadaEnvia) {
    teste::ServidorTeste::Opcoes opcoes;
    opcoes.https = false;
    teste::ServidorTeste servidor(opcoes);
    auto r = baixar(cfg(servidor.url()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.falha().mensagem.find("não é https"), std::string::npos);
    EXPECT_EQ(servidor.pedidos().size(), 0u);
}

TEST(InterpretadorIndisponivel, CadaCicloDizPorQue) {
    std::vector<std::string> linhas;
    const agente::FuncaoLog log = [&](const std::string& linha) { linhas.push_back(linha); };
    const std::string motivo = "interpretador Python indisponível (";
    // Where the agent carries a runtime (Windows), none here: its library is
    // named; elsewhere the module that is missing.
    const auto biblioteca = agente::plataforma::biblioteca_do_python_embutido();
    const std::string falta = biblioteca
                                  ? agente::plataforma::utf8_de_caminho(biblioteca->filename()) + " não encontrado em "
                                  : std::string("lorva-agente-python");
    for (int ciclo = 0; ciclo < 2; ++ciclo) {
        auto r =
            agente::executar_nucleo("VERSAO = '1'\ndef run_cycle(cfg, _log):\n    return {}\n", Configuracao{}, log);
        EXPECT_TRUE(r.mapeamento);
        ASSERT_TRUE(r.erro.has_value());
        EXPECT_EQ(r.erro->rfind(motivo, 0), 0u) << *r.erro;
        EXPECT_NE(r.erro->find(falta), std::string::npos) << *r.erro;
        EXPECT_FALSE(r.saida.has_value());
    }
    ASSERT_EQ(linhas.size(), 2u);
    for (const auto& linha : linhas) EXPECT_EQ(linha.rfind("núcleo: " + motivo, 0), 0u) << linha;
}
