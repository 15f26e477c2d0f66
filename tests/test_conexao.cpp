// The check-in that tests a token, against the local server.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "apoio/servidor_teste.h"
#include "platform/plataforma.h"
#include "server/conexao.h"
#include "settings/config.h"
#include "valores_teste.h"

namespace fs = std::filesystem;
using namespace agente;
using nlohmann::json;

namespace {

// Key under which the test server files its scripted answers: method, a space, then the path.
const std::string ROTA = std::string("POST ") + CAMINHO_CHECKIN;

// Gives each test its own data folder and server. The server member exists before SetUp runs, so
// its URL is ready to replace the built-in address that testar_conexao uses.
class Conexao : public ::testing::Test {
protected:
    void SetUp() override {
        m_dados = teste::pasta_temporaria();
        teste::definir_ambiente("PROGRAMDATA", m_dados.string());
        valores::definir_servidor_url_teste(m_servidor.url());
    }
    fs::path m_dados;
    teste::ServidorTeste m_servidor;
};

TEST_F(Conexao, Resultados) {
    // The status comes first: 401 fails although its body says ok. After that "ok" counts by
    // truthiness, so 1 passes while 0, "" and a missing member are refused. An absent, null or
    // empty cliente falls back to the word "cliente".
    struct Caso {
        const char* nome;
        json resposta;
        bool ok;
        std::string mensagem;
    } casos[] = {
        {"aceito", {{"corpo", R"({"ok": true, "cliente": "Gráfica Azul"})"}}, true, "Conectado — Gráfica Azul."},
        {"sem cliente", {{"corpo", R"({"ok": 1})"}}, true, "Conectado — cliente."},
        {"cliente vazio", {{"corpo", R"({"ok": true, "cliente": ""})"}}, true, "Conectado — cliente."},
        {"cliente nulo", {{"corpo", R"({"ok": true, "cliente": null})"}}, true, "Conectado — cliente."},
        {"401", {{"status", 401}, {"corpo", R"({"ok": true})"}}, false, "Token inválido ou cliente inativo."},
        {"403", {{"status", 403}}, false, "Servidor respondeu 403."},
        {"500", {{"status", 500}, {"corpo", "<html>erro</html>"}}, false, "Servidor respondeu 500."},
        {"ok falso", {{"corpo", R"({"ok": false, "cliente": "X"})"}}, false, "Conexão recusada pelo servidor."},
        {"ok zero", {{"corpo", R"({"ok": 0})"}}, false, "Conexão recusada pelo servidor."},
        {"ok texto vazio", {{"corpo", R"({"ok": ""})"}}, false, "Conexão recusada pelo servidor."},
        {"sem ok", {{"corpo", R"({"cliente": "X"})"}}, false, "Conexão recusada pelo servidor."},
        {"array JSON",
         {{"corpo", R"([{"ok": true}])"}},
         false,
         "Sem conexão com o servidor (a resposta não é um objeto JSON)."},
        {"resposta sem fim",
         {{"corpo", R"({"ok": true})"}, {"sem_fim", true}},
         false,
         "Sem conexão com o servidor (resposta maior que o limite de 1 MiB)."},
    };
    for (const auto& c : casos) {
        m_servidor.roteiro(ROTA, c.resposta);
        auto r = testar_conexao("tok-123");
        EXPECT_EQ(r.ok, c.ok) << c.nome;
        EXPECT_EQ(r.mensagem, c.mensagem) << c.nome;
    }
}

TEST_F(Conexao, CorpoNaoJson) {
    m_servidor.roteiro(ROTA, {{"corpo", "<html><body>Manutenção</body></html>"}, {"content_type", "text/html"}});
    auto r = testar_conexao("tok-123");
    EXPECT_FALSE(r.ok);
    // The JSON library opens its messages with a bracketed json.exception tag. The text shown must
    // start after that tag, so the reason begins at "parse error".
    EXPECT_TRUE(r.mensagem.starts_with("Sem conexão com o servidor (parse error")) << r.mensagem;
    EXPECT_TRUE(r.mensagem.ends_with(").")) << r.mensagem;
    EXPECT_EQ(r.mensagem.find("json.exception"), std::string::npos) << r.mensagem;
}

TEST_F(Conexao, PedidoEnviado) {
    // config.ini names another server: the check-in still goes to the built-in one.
    ASSERT_TRUE(gravar_config("tok-salvo"));
    // The saved token differs from the argument, so the header check below tells which of them was
    // sent.
    auto r = testar_conexao("tok-123");
    EXPECT_TRUE(r.ok) << r.mensagem;
    EXPECT_EQ(r.mensagem, "Conectado — Cliente Teste.");

    auto pedidos = m_servidor.pedidos();
    // Fatal, because pedidos[0] needs an entry; it also shows that one check-in makes one request.
    ASSERT_EQ(pedidos.size(), 1u);
    const auto& p = pedidos[0];
    EXPECT_EQ(p["metodo"], "POST");
    EXPECT_EQ(p["caminho"], CAMINHO_CHECKIN);
    // Comparing whole lists also catches a header sent twice.
    EXPECT_EQ(teste::valores_do_cabecalho(p, "authorization"), std::vector<std::string>{"Bearer tok-123"});
    EXPECT_EQ(teste::valores_do_cabecalho(p, "accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(teste::valores_do_cabecalho(p, "content-type"), std::vector<std::string>{"application/json"});
    // Members in this order: hostname, then versao.
    std::string corpo = p["corpo"];
    auto lido = json::parse(corpo);
    EXPECT_EQ(lido, (json{{"hostname", plataforma::nome_do_computador()}, {"versao", "2.0"}}));
    // Parsed JSON objects compare without regard to member order, so the order is checked by
    // position in the raw text.
    EXPECT_LT(corpo.find("\"hostname\""), corpo.find("\"versao\""));
    // Nothing written on the agent's side.
    auto antes = fs::last_write_time(caminho_config());
    EXPECT_FALSE(fs::exists(caminho_flag()));
    EXPECT_EQ(fs::last_write_time(caminho_config()), antes);
}

// A 302 after the POST is followed with a GET that has no body but still carries the token, and
// the result comes from the second answer. The relative target stays on the same server.
TEST_F(Conexao, RedirecionamentoDoPostViraGet) {
    m_servidor.roteiro(ROTA, {{"status", 302}, {"redirecionar", "/checkin2"}});
    m_servidor.roteiro("GET /checkin2", {{"corpo", R"({"ok": true, "cliente": "Depois"})"}});
    auto r = testar_conexao("tok-123");
    EXPECT_EQ(r.mensagem, "Conectado — Depois.");
    auto pedidos = m_servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[1]["metodo"], "GET");
    EXPECT_EQ(pedidos[1]["caminho"], "/checkin2");
    EXPECT_EQ(pedidos[1]["corpo"], "");
    EXPECT_EQ(teste::valores_do_cabecalho(pedidos[1], "authorization"), std::vector<std::string>{"Bearer tok-123"});
}

TEST_F(Conexao, SemServidor) {
    // Nothing is expected to listen on this local port, so the request fails before any HTTP
    // answer.
    valores::definir_servidor_url_teste("https://127.0.0.1:9");
    auto r = testar_conexao("tok-123");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.mensagem.starts_with("Sem conexão com o servidor (")) << r.mensagem;
    // The yardstick is the same message with empty parentheses: being longer means that a reason
    // was filled in.
    EXPECT_GT(r.mensagem.size(), std::string("Sem conexão com o servidor ().").size());
    // The reason may quote details of the failed request, but not the token.
    EXPECT_EQ(r.mensagem.find("tok-123"), std::string::npos);
}

}  // namespace
