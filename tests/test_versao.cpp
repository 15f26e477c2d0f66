// The core's version, read from the cache and asked of the server.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "apoio/servidor_teste.h"
#include "core/nucleo.h"
#include "core/versao.h"
#include "settings/config.h"

namespace fs = std::filesystem;
using namespace agente;

namespace {

// Checks the core's version from its two sources: versao_core_local reads the signed cache file,
// and versao_core_servidor asks the server with a GET. Every test starts with PROGRAMDATA pointing
// at a temporary folder, which keeps the cache apart from the machine's own. The answers tell
// failures apart: "?" is a good source that names no version, a dash is a cache that is missing or
// does not verify, and an empty optional is a probe that failed.
class Versao : public ::testing::Test {
protected:
    // Runs before each test, ahead of any call to caminho_cache(); tests that expect no cache file
    // depend on a fresh folder.
    void SetUp() override { teste::definir_ambiente("PROGRAMDATA", teste::pasta_temporaria().string()); }

    // A cache as a download writes it: it verifies against the built-in key.
    static void gravar_cache(const std::string& texto) {
        // Binary mode keeps line ends as they are, since a changed byte would no longer match the
        // signature. The temporary stream closes at the end of the statement, so the file is
        // complete before it is read.
        std::ofstream(caminho_cache(), std::ios::binary) << formatar_cache({texto, teste::assinar(texto)});
    }
};

struct CasoTexto {
    const char* nome;
    std::string texto;
    std::string esperado;
};

TEST_F(Versao, LocalDoTextoEmCache) {
    // The two quotes need not be of the same kind, but both must be there. The name is matched by
    // its ending, so MINHA_VERSAO, coming first, gives "5.5" and not "9".
    const CasoTexto casos[] = {
        {"aspas duplas", "VERSAO = \"1.4.2\"\n", "1.4.2"},
        {"aspas simples", "VERSAO='2.0'", "2.0"},
        {"uma aspa de cada tipo", "VERSAO = \"3.1'", "3.1"},
        {"espaços e quebras em volta do =", "VERSAO \t=\n  '4'", "4"},
        {"espaços fora do ASCII", "VERSAO\u00a0=\u3000'4.1'", "4.1"},
        {"versão com acento", "VERSAO = 'ação'", "ação"},
        {"nome que termina em VERSAO", "MINHA_VERSAO = \"5.5\"\nVERSAO = \"9\"", "5.5"},
        {"a primeira atribuição vale", "# x\nVERSAO = '1'\nVERSAO = '2'", "1"},
        {"atribuição vazia é pulada", "VERSAO = ''\nVERSAO = 'b'", "b"},
        {"sem atribuição", "def run_cycle(cfg, log):\n    return {}\n", "?"},
        {"VERSAO sem aspas", "VERSAO = 3", "?"},
        {"aspa sem fim", "VERSAO = \"7", "?"},
        {"texto vazio", "", "?"},
    };
    for (const auto& c : casos) {
        gravar_cache(c.texto);
        // The same answer is expected through the signed file and from the text alone.
        EXPECT_EQ(versao_core_local(), c.esperado) << c.nome;
        EXPECT_EQ(versao_do_texto(c.texto), c.esperado) << c.nome;
    }
}

// The version shown is that of the core that would run: a cache that does
// not verify against the built-in key shows "—", as a missing one does.
TEST_F(Versao, LocalSemCacheVerificadoEhTravessao) {
    // Nothing has been written yet, so this is the missing cache.
    EXPECT_EQ(versao_core_local(), "\u2014");
    const std::string texto = "VERSAO = '8'\n";
    // The altered case carries a real signature, but of another text. In the last one the
    // signature matches and the byte 0xff, which UTF-8 never contains, is the reason for refusal.
    const std::pair<const char*, std::string> casos[] = {
        {"fora do formato do cache", texto},
        {"assinatura que não confere", formatar_cache({texto, "assinatura"})},
        {"alterado depois de assinado", formatar_cache({"VERSAO = '9.9-forjada'\n", teste::assinar(texto)})},
        {"assinado por outra chave", formatar_cache({texto, teste::assinar(texto, "outra_minisign")})},
        {"assinado, mas sem ser UTF-8", formatar_cache({texto + "\xff", teste::assinar(texto + "\xff")})},
    };
    for (const auto& [nome, conteudo] : casos) {
        // Written directly, because gravar_cache would give each text a matching signature.
        std::ofstream(caminho_cache(), std::ios::binary) << conteudo;
        EXPECT_EQ(versao_core_local(), "\u2014") << nome;
    }
    // The same text with its proper signature is accepted, so the refusals above did not come from
    // the text.
    gravar_cache(texto);
    EXPECT_EQ(versao_core_local(), "8");
}

TEST_F(Versao, Servidor) {
    teste::ServidorTeste servidor;
    const std::string rota = std::string("GET ") + CAMINHO_SCRIPT;
    struct Caso {
        const char* nome;
        nlohmann::json resposta;
        // Empty for an error status or a broken answer, even one that carries a version; "?" when
        // the header is absent, and "" when it is present but empty.
        std::optional<std::string> esperado;
    } casos[] = {
        {"com cabeçalho", {{"corpo", "x"}, {"versao", "3.2"}}, "3.2"},
        {"sem cabeçalho", {{"corpo", "x"}}, "?"},
        {"cabeçalho vazio", {{"corpo", "x"}, {"cabecalhos", {{"X-Agente-Versao", ""}}}}, ""},
        {"redirecionado", {{"redirecionar", "/outro"}}, "?"},
        {"404", {{"status", 404}, {"versao", "3.2"}}, std::nullopt},
        {"401", {{"status", 401}}, std::nullopt},
        {"500", {{"status", 500}, {"versao", "3.2"}}, std::nullopt},
        {"conexão fechada", {{"fechar", true}}, std::nullopt},
        // The body is thrown away but bounded: an endless one ends the probe.
        {"corpo grande descartado", {{"corpo", std::string(1 << 20, 'x')}, {"repetir", 8}, {"versao", "3.3"}}, "3.3"},
        {"corpo sem fim", {{"corpo", "x"}, {"sem_fim", true}, {"versao", "3.2"}}, std::nullopt},
    };
    // The redirect's target names no version, so following it also ends in "?".
    servidor.roteiro("GET /outro", {{"corpo", "y"}});
    for (const auto& c : casos) {
        servidor.roteiro(rota, c.resposta);
        // Cleared before the probe, so that pedidos[0] below is this case's first request.
        servidor.limpar_pedidos();
        // The address ends in "/" and the token has spaces and a line break around it; the checks
        // below expect an exact path and a plain "Bearer tok".
        EXPECT_EQ(versao_core_servidor(teste::config_do_servidor(servidor.url() + "/", "  tok \n")), c.esperado)
            << c.nome;
        auto pedidos = servidor.pedidos();
        ASSERT_FALSE(pedidos.empty()) << c.nome;
        EXPECT_EQ(pedidos[0]["metodo"], "GET") << c.nome;
        EXPECT_EQ(pedidos[0]["caminho"], CAMINHO_SCRIPT) << c.nome;
        const auto autorizacao = teste::valores_do_cabecalho(pedidos[0], "authorization");
        const auto aceita = teste::valores_do_cabecalho(pedidos[0], "accept");
        // Comparing the whole list also requires the header to be sent exactly once.
        EXPECT_EQ(autorizacao, std::vector<std::string>{"Bearer tok"}) << c.nome;
        EXPECT_TRUE(aceita.empty() || aceita == std::vector<std::string>{"*/*"}) << c.nome;
    }
    // The probe reads the version only: the cache stays as it was.
    EXPECT_FALSE(fs::exists(caminho_cache()));
}

TEST_F(Versao, ServidorSemComoPerguntar) {
    // An empty configuration gives no answer, and neither does an address without a token.
    EXPECT_EQ(versao_core_servidor(Configuracao{}), std::nullopt);
    Configuracao sem_token;
    sem_token.definir("servidor", "url", "https://127.0.0.1:9");
    EXPECT_EQ(versao_core_servidor(sem_token), std::nullopt);
    // Nothing listens on port 9 of loopback.
    EXPECT_EQ(versao_core_servidor(teste::config_do_servidor("https://127.0.0.1:9", "tok")), std::nullopt);
}

}  // namespace
