// The settings window's two flows as plain functions, against the local test
// server: "Salvar e conectar" (write, check-in, flag) and "Verificar
// atualização" (probe, compare, download, flag). What they return is what
// the window shows; the flag is raised only when something was done.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "apoio/servidor_teste.h"
#include "core/atualizacao.h"
#include "core/nucleo.h"
#include "core/versao.h"
#include "server/conexao.h"
#include "settings/config.h"
#include "valores.h"
#include "valores_teste.h"

namespace fs = std::filesystem;
using namespace agente;

namespace {

std::string nucleo(const std::string& versao) {
    return "VERSAO = \"" + versao + "\"\ndef run_cycle(cfg, _log):\n    return {'enviados': 1}\n";
}

class Fluxos : public ::testing::Test {
protected:
    void SetUp() override {
        teste::definir_ambiente("PROGRAMDATA", teste::pasta_temporaria().string());
        valores::definir_servidor_url_teste(m_servidor.url());
    }

    // The cache as a previous download left it.
    void cache_assinado(const std::string& texto) {
        teste::escrever(caminho_cache(), formatar_cache({texto, teste::assinar(texto)}));
    }
    static bool flag() { return fs::exists(caminho_flag()); }

    Desfecho verificar() {
        andamentos.clear();
        return verificar_e_atualizar([this](const Desfecho& d) { andamentos.push_back(d); });
    }

    teste::ServidorTeste m_servidor;
    std::vector<Desfecho> andamentos;
};

TEST_F(Fluxos, SalvarEConectar) {
    const std::string checkin = std::string("POST ") + CAMINHO_CHECKIN;
    m_servidor.roteiro(checkin, {{"corpo", R"({"ok": true, "cliente": "Gráfica Azul"})"}});
    std::vector<Desfecho> andamento;
    auto anotar = [&](const Desfecho& d) { andamento.push_back(d); };

    // No token: nothing written, the user is asked for one.
    auto vazio = salvar_e_conectar("  ", anotar);
    EXPECT_EQ(vazio.tom, Tom::Atencao);
    EXPECT_EQ(vazio.texto, "Informe o token do agente (você recebe da " + valores::empresa().nome + ").");
    EXPECT_FALSE(fs::exists(caminho_config()));
    EXPECT_TRUE(andamento.empty());

    // Accepted: saved, connected, the tray told to collect.
    auto aceito = salvar_e_conectar(" tok-bom ", anotar);
    EXPECT_EQ(aceito, (Desfecho{Tom::Sucesso, "Conectado — Gráfica Azul."}));
    EXPECT_EQ(andamento, (std::vector<Desfecho>{{Tom::Andamento, "Conectando..."}}));
    EXPECT_EQ(ler_config_silencioso()->valor("servidor", "token"), "tok-bom");
    EXPECT_TRUE(flag());

    // Refused: saved all the same (the user may fix it on the service), no flag.
    fs::remove(caminho_flag());
    m_servidor.roteiro(checkin, {{"status", 401}});
    auto recusado = salvar_e_conectar("tok-outro", anotar);
    EXPECT_EQ(recusado, (Desfecho{Tom::Erro, "Token inválido ou cliente inativo."}));
    EXPECT_EQ(ler_config_silencioso()->valor("servidor", "token"), "tok-outro");
    EXPECT_FALSE(flag());
}

TEST_F(Fluxos, VerificarSemConfigNemServidor) {
    EXPECT_EQ(verificar(), (Desfecho{Tom::Aviso, "Salve o token e conecte antes de atualizar."}));
    EXPECT_TRUE(andamentos.empty());

    teste::escrever(caminho_config(), "[servidor]\nurl = https://127.0.0.1:9\ntoken = t\n");
    EXPECT_EQ(verificar(), (Desfecho{Tom::Erro, "Não consegui verificar (sem conexão)."}));
    EXPECT_EQ(andamentos, (std::vector<Desfecho>{{Tom::Andamento, "Verificando atualização..."}}));
    EXPECT_FALSE(flag());
}

// The server's answer against the cache in place: only a download that
// replaced the cache is an update.
TEST_F(Fluxos, VerificarEAtualizar) {
    const std::string rota = std::string("GET ") + CAMINHO_SCRIPT;
    // Read by the test server, a program of this machine.
    const std::string outra_chave = teste::caminho_unix(teste::material("outra_minisign.key"));
    struct Caso {
        const char* nome;
        std::string cache;  // signed with the built-in key, unless `forjado`
        bool forjado;
        nlohmann::json resposta;
        Desfecho esperado;
        std::string versao_depois;
    };
    const Caso casos[] = {
        {"a mesma versão",
         nucleo("1.0"),
         false,
         {{"corpo", nucleo("1.0")}, {"versao", "1.0"}, {"assinar", true}},
         {Tom::Sucesso, "Já está na versão mais nova (v1.0)."},
         "1.0"},
        {"uma versão nova",
         nucleo("1.0"),
         false,
         {{"corpo", nucleo("2.0")}, {"versao", "2.0"}, {"assinar", true}},
         {Tom::Sucesso, "Atualizado para a versão v2.0. \u2705"},
         "2.0"},
        {"assinada por outra chave",
         nucleo("1.0"),
         false,
         {{"corpo", nucleo("2.0")}, {"versao", "2.0"}, {"assinar_com", outra_chave}},
         {Tom::Erro,
          "Não consegui atualizar: o núcleo do servidor foi recusado ou não chegou; a versão v1.0 continua "
          "em uso."},
         "1.0"},
        {"cache forjado e resposta de outra chave",
         nucleo("9.9-forjada"),
         true,
         {{"corpo", nucleo("2.0")}, {"versao", "2.0"}, {"assinar_com", outra_chave}},
         {Tom::Erro, "Não consegui atualizar: o núcleo do servidor foi recusado ou não chegou; nenhum núcleo em uso."},
         VERSAO_SEM_CACHE},
        {"o servidor não responde à sondagem",
         nucleo("1.0"),
         false,
         {{"status", 503}, {"versao", "2.0"}},
         {Tom::Erro, "Não consegui verificar (sem conexão)."},
         "1.0"},
        {"a sondagem responde, o download falha",
         nucleo("1.0"),
         false,
         nlohmann::json::array({{{"corpo", nucleo("2.0")}, {"versao", "2.0"}, {"assinar", true}}, {{"status", 503}}}),
         {Tom::Erro,
          "Não consegui atualizar: o núcleo do servidor foi recusado ou não chegou; a versão v1.0 continua "
          "em uso."},
         "1.0"},
    };
    teste::escrever(caminho_config(), "[servidor]\nurl = " + m_servidor.url() + "\ntoken = t\n");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove(caminho_flag());
        if (c.forjado) {
            teste::escrever(caminho_cache(), c.cache);
        } else {
            cache_assinado(c.cache);
        }
        const std::string cache_antes = teste::ler(caminho_cache());
        m_servidor.roteiro(rota, c.resposta);
        EXPECT_EQ(verificar(), c.esperado);
        EXPECT_EQ(versao_core_local(), c.versao_depois);
        const bool atualizou = c.esperado.texto.starts_with("Atualizado");
        EXPECT_EQ(flag(), atualizou);
        if (!atualizou) EXPECT_EQ(teste::ler(caminho_cache()), cache_antes);
    }
}

}  // namespace
