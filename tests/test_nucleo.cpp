// Core download, cache and one cycle's run, against the local test server,
// with the interpreter started once for the whole binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apoio/interpretador_teste.h"
#include "apoio/servidor_teste.h"
#include "core/interpretador.h"
#include "core/nucleo.h"
#include "core/versao.h"
#include "settings/config.h"

namespace {

using teste::ler;
using teste::escrever;

using agente::Configuracao;

// Builds the Python source of a small core whose run_cycle logs one line and returns the
// expression. The expression is pasted in as Python code, so a text result must bring its own
// quotes. The logged line carries the version: with "0.9" it is "ciclo 0.9", and the tests tell
// from it which core really ran.
std::string core_que_retorna(const std::string& expressao, const std::string& versao = "1.0") {
    return "VERSAO = \"" + versao + "\"\n" + "def run_cycle(cfg, _log):\n    _log('ciclo " + versao +
           "')\n    return " + expressao + "\n";
}

// The two cores differ in version and in count, so a result shows its source twice over: "ciclo
// 1.0" with 3 sent is the download, "ciclo 0.9" with 1 sent is the cached core.
const std::string CORE_BOM = core_que_retorna("{'enviados': 3}");
const std::string CORE_CACHE = core_que_retorna("{'enviados': 1}", "0.9");

// Fixture for tests that run whole cycles. A test writes the cache or scripts the local server,
// calls ciclo() with a configuration from cfg(), then checks the returned result, the lines
// collected in linhas and the requests the server saw. gtest builds a new fixture for each test,
// but the environment and the Python interpreter belong to the process and outlive it.
class Nucleo : public ::testing::Test {
protected:
    void SetUp() override {
        pasta = teste::pasta_temporaria();
        // The last argument makes setenv replace the value an earlier test left. Nothing restores
        // it afterwards, so each test depends on this call for its own folder.
        setenv("PROGRAMDATA", pasta.c_str(), 1);
    }

    // A complete configuration for the given server. The community value is there for the core
    // that reads its configuration back: "public" joined to the token gives "publictok-123".
    Configuracao cfg(const std::string& url, const std::string& token = "tok-123") {
        Configuracao c = teste::config_do_servidor(url, token);
        c.definir("coleta", "community", "public");
        return c;
    }

    // Runs one cycle and keeps its log lines in order. The lines are cleared first, so tests that
    // call this in a loop can use fixed indexes: when a download is attempted its outcome is
    // linhas[0], and what the core logs comes after it.
    agente::Resultado<agente::ResultadoCiclo> ciclo(const Configuracao& c) {
        linhas.clear();
        return agente::rodar_ciclo(c, [this](const std::string& l) { linhas.push_back(l); });
    }

    std::filesystem::path pasta;
    std::vector<std::string> linhas;
};

TEST_F(Nucleo, DownloadAceitoEGravadoNoCacheERodado) {
    teste::ServidorTeste servidor;
    servidor.servir_core(CORE_BOM, "1.0");
    // Extra slashes after the address and blanks around the token must be gone by the time the
    // request is made: the path checked below has a single leading slash and the header is exactly
    // "Bearer tok-123".
    auto r = ciclo(cfg(servidor.url() + "///", "  tok-123 \t"));
    ASSERT_TRUE(r);
    EXPECT_EQ(linhas, (std::vector<std::string>{"núcleo atualizado do servidor (v1.0)", "ciclo 1.0"}));
    EXPECT_EQ(r.valor().enviados, "3");
    EXPECT_FALSE(r.valor().erro);

    auto cache = agente::interpretar_cache(ler(agente::caminho_cache()));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->texto, CORE_BOM);

    auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0]["metodo"], "GET");
    EXPECT_EQ(pedidos[0]["caminho"], "/api/print/agente/script");
    EXPECT_EQ(teste::valores_do_cabecalho(pedidos[0], "authorization"), std::vector<std::string>{"Bearer tok-123"});
    EXPECT_EQ(teste::valores_do_cabecalho(pedidos[0], "accept"), std::vector<std::string>{"text/plain"});
}

// Every way a download can be refused or fail ends in the cached core, the
// cache untouched.
TEST_F(Nucleo, RespostaRecusadaOuFalhaUsaOCache) {
    // An empty linha means that the reason inside the message depends on the network layer; the
    // loop then checks only the fixed start and end of the line.
    struct Caso {
        const char* nome;
        nlohmann::json resposta;  // null: no server at all
        std::string linha;
    };
    // A well-formed signature over the very text that is served, made with another key, so the key
    // is the only thing wrong in that case.
    const std::string assinada_outra = teste::base64(teste::assinar(CORE_BOM, "outra_minisign"));
    // Two families of line are expected. A response that arrived but is refused gives its status,
    // even 200; a transfer that broke or grew too large counts as "sem conexão". The 401 carries a
    // signed, valid core and the HTML page is signed too, so neither a good signature nor a good
    // status is enough alone. The gzip case repeats 1 MiB 33 times: 33 MiB, just past the 32 MiB
    // limit.
    const Caso casos[] = {
        {"401",
         {{"status", 401}, {"corpo", CORE_BOM}, {"assinar", true}},
         "núcleo: resposta inesperada do servidor (401); usando cache"},
        {"500", {{"status", 500}, {"corpo", "erro"}}, "núcleo: resposta inesperada do servidor (500); usando cache"},
        {"página sem run_cycle",
         {{"corpo", "<html>manutenção</html>"}, {"assinar", true}},
         "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"sem assinatura", {{"corpo", CORE_BOM}}, "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"assinada por outra chave",
         {{"corpo", CORE_BOM}, {"cabecalhos", {{"X-Agente-Assinatura", assinada_outra}}}},
         "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"assinatura ilegível",
         {{"corpo", CORE_BOM}, {"cabecalhos", {{"X-Agente-Assinatura", "@@@"}}}},
         "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"conexão fechada", {{"fechar", true}}, ""},
        // Bounded downloads: neither an endless body nor a small gzip body
        // that inflates past the bound is held in memory.
        {"corpo sem fim",
         {{"corpo", CORE_BOM}, {"sem_fim", true}, {"assinar", true}},
         "núcleo: sem conexão (resposta maior que o limite de 32 MiB); usando cache local"},
        {"gzip que infla além do limite",
         {{"corpo", std::string(1 << 20, '#')}, {"repetir", 33}, {"gzip", true}},
         "núcleo: sem conexão (resposta maior que o limite de 32 MiB); usando cache local"},
        // libcurl hands on what a gzip stream cut short inflates to without a
        // word: the signature, over the whole text, refuses it.
        {"gzip truncado",
         {{"corpo", CORE_BOM}, {"gzip_truncado", true}, {"assinar", true}},
         "núcleo: resposta inesperada do servidor (200); usando cache"},
        {"conexão reiniciada no meio do corpo", {{"corpo", CORE_BOM}, {"resetar", true}, {"assinar", true}}, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The cache is written anew for each case and its bytes are read before the cycle.
        // Comparing them at the end catches a rewrite with a different content, which checking the
        // core that ran would miss.
        teste::gravar_cache_assinado(CORE_CACHE);
        const std::string antes = ler(agente::caminho_cache());
        teste::ServidorTeste servidor;
        servidor.roteiro("GET /api/print/agente/script", c.resposta);
        auto r = ciclo(cfg(servidor.url()));
        ASSERT_TRUE(r);
        // Exactly two lines: why the download was not used, then the cached core's own line.
        ASSERT_EQ(linhas.size(), 2u);
        if (c.linha.empty()) {
            EXPECT_TRUE(linhas[0].starts_with("núcleo: sem conexão (")) << linhas[0];
            EXPECT_TRUE(linhas[0].ends_with("); usando cache local")) << linhas[0];
        } else {
            EXPECT_EQ(linhas[0], c.linha);
        }
        EXPECT_EQ(linhas[1], "ciclo 0.9");
        EXPECT_EQ(r.valor().enviados, "1");
        EXPECT_EQ(ler(agente::caminho_cache()), antes);
    }
}

TEST_F(Nucleo, SemServidorUsaCacheLocal) {
    teste::gravar_cache_assinado(CORE_CACHE);
    // Relies on nothing listening on loopback port 9, so the connection fails without leaving the
    // machine.
    auto r = ciclo(cfg("https://127.0.0.1:9"));
    ASSERT_TRUE(r);
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_TRUE(linhas[0].starts_with("núcleo: sem conexão (")) << linhas[0];
    EXPECT_TRUE(linhas[0].ends_with("); usando cache local"));
    EXPECT_EQ(linhas[1], "ciclo 0.9");
}

TEST_F(Nucleo, SemConexaoESemCacheNaoHaNucleo) {
    struct Caso {
        const char* nome;
        std::string cache;  // file content, empty = no file
    };
    // In the altered case the signature is genuine but was made before "import os" was appended,
    // so it no longer matches the text. The last case is a bare script without the cache's signed
    // format. Both must count the same as having no file.
    const Caso casos[] = {
        {"sem cache", ""},
        {"cache alterado depois de assinado",
         agente::formatar_cache({CORE_CACHE + "import os\n", teste::assinar(CORE_CACHE)})},
        {"cache sem assinatura", CORE_CACHE},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Clears what the preceding case wrote; removing a file that does not exist is not an
        // error.
        std::filesystem::remove(agente::caminho_cache());
        if (!c.cache.empty()) escrever(agente::caminho_cache(), c.cache);
        auto r = ciclo(cfg("https://127.0.0.1:9"));
        // Having no core is an outcome of the cycle, not a failed call: the result is present and
        // carries the error "sem núcleo".
        ASSERT_TRUE(r);
        ASSERT_EQ(linhas.size(), 2u);
        EXPECT_EQ(linhas[1], "Sem núcleo de coleta (sem internet e sem cache). Tentando de novo no próximo ciclo.");
        EXPECT_EQ(r.valor().erro, "sem núcleo");
    }
}

// A cache path that is not a regular file reads as no cache, at once.
TEST_F(Nucleo, CacheQueNaoEhArquivoRegular) {
    const auto cache = agente::caminho_cache();
    // Each function puts a special file at the cache path. Opening a pipe for reading normally
    // waits for a writer, and /dev/zero never reaches an end, so a plain read of either would hang
    // the cycle instead of failing.
    const std::pair<const char*, std::function<void()>> casos[] = {
        {"pipe nomeado", [&] { ASSERT_EQ(::mkfifo(cache.c_str(), 0644), 0); }},
        {"dispositivo sem fim", [&] { std::filesystem::create_symlink("/dev/zero", cache); }},
    };
    for (const auto& [nome, criar] : casos) {
        SCOPED_TRACE(nome);
        // For the symbolic link, remove deletes the link itself and not the device it points to.
        std::filesystem::remove(cache);
        criar();
        auto r = ciclo(cfg("https://127.0.0.1:9"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.valor().erro, "sem núcleo");
        // The local version is asked for separately because it too has to cope with the special
        // file without blocking.
        EXPECT_EQ(agente::versao_core_local(), agente::VERSAO_SEM_CACHE);
    }
    std::filesystem::remove(cache);
}

// The folder has a child, so a plain remove cannot clear the path either. The last check makes
// sure that the failed write did not delete what was there.
TEST_F(Nucleo, CacheQueNaoPodeSerGravado) {
    // A folder where the cache file should be: the replace cannot happen,
    // and the verified download runs all the same.
    std::filesystem::create_directories(agente::caminho_cache() / "x");
    teste::ServidorTeste servidor;
    servidor.servir_core(CORE_BOM);
    auto r = ciclo(cfg(servidor.url()));
    ASSERT_TRUE(r);
    ASSERT_GE(linhas.size(), 1u);
    EXPECT_TRUE(linhas[0].starts_with("núcleo recebido do servidor (v")) << linhas[0];
    // The search stops at "gravar " because the rest of the message is not fixed by this test.
    EXPECT_NE(linhas[0].find("mas o cache não foi gravado (não foi possível gravar "), std::string::npos) << linhas[0];
    EXPECT_FALSE(r.valor().erro);
    EXPECT_TRUE(std::filesystem::is_directory(agente::caminho_cache() / "x"));
}

// The signature covers the UTF-8 text the body decodes to, whatever the
// bytes on the wire.
TEST_F(Nucleo, CorpoLatin1DecodificadoAntesDeVerificar) {
    const std::string texto = core_que_retorna("{'enviados': 'ação'}");
    std::string latin1;
    // Turns the UTF-8 text into Latin-1. Characters U+00C0 to U+00FF are the byte C3 and a
    // continuation byte: "ç" is C3 A7, A7 & 3F is 27, and C0 | 27 gives E7. The ++i consumes the
    // continuation byte. A C2 lead byte is not handled, so the text must keep to ASCII and that
    // range.
    for (std::size_t i = 0; i < texto.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(texto[i]);
        if (c == 0xC3) {
            latin1 += static_cast<char>(0xC0 | (static_cast<unsigned char>(texto[++i]) & 0x3F));
        } else {
            latin1 += texto[i];
        }
    }
    teste::ServidorTeste servidor;
    // The signature is made over the UTF-8 text while the body holds the Latin-1 bytes, so
    // verification passes only if decoding by the declared charset comes first.
    servidor.roteiro("GET /api/print/agente/script",
                     {{"corpo_b64", teste::base64(latin1)},
                      {"content_type", "text/plain; charset=iso-8859-1"},
                      {"cabecalhos", {{"X-Agente-Assinatura", teste::base64(teste::assinar(texto))}}}});
    auto r = ciclo(cfg(servidor.url()));
    ASSERT_TRUE(r);
    // The script itself declares VERSAO = "1.0", yet the line says "v?": the logged version is not
    // read from the text.
    EXPECT_EQ(linhas[0], "núcleo atualizado do servidor (v?)");
    EXPECT_EQ(r.valor().enviados, "ação");
    // The cache holds the decoded UTF-8 text, the form the signature covers, and not the bytes
    // received.
    EXPECT_EQ(agente::interpretar_cache(ler(agente::caminho_cache()))->texto, texto);
}

// A configuration without an address or without a token fails the call itself, with a message and
// no log line, unlike a network failure, which still gives a result.
TEST_F(Nucleo, ConfigSemServidorEhFalhaParaOChamador) {
    Configuracao sem_secao;
    Configuracao sem_token;
    sem_token.definir("servidor", "url", "https://127.0.0.1:9");
    for (const auto* c : {&sem_secao, &sem_token}) {
        auto r = ciclo(*c);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.falha().mensagem.empty());
        EXPECT_TRUE(linhas.empty());
    }
}

// What the core does, and what the loops get from it.
TEST_F(Nucleo, ResultadoEFalhasDoNucleo) {
    // Each row is a core's source and what the cycle must report. An empty erro means no error,
    // and an empty intervalo means that no interval reaches the caller. linha_erro, when set, must
    // be the last line logged.
    struct Caso {
        const char* nome;
        std::string codigo;
        std::optional<std::string> erro;
        std::string enviados;
        std::optional<long> intervalo;  // LONG_MIN: conversion fails
        std::optional<std::string> linha_erro;
    };
    // Marks a conversion failure in the table; it works because no row expects LONG_MIN as a real
    // interval.
    const long FALHA = LONG_MIN;
    // Python's truth rules explain the odd pairs: the number 0 is false and is ignored, while the
    // text '0' is true and gives an interval of 0. -2.7 becomes -2, cut towards zero. "# def
    // run_cycle" gets past the download check, which refuses a page without that name, and fails
    // only when run; the quotes in 'run_cycle' are how Python prints a KeyError. Lone surrogates,
    // which UTF-8 cannot hold, come out as "?".
    const Caso casos[] = {
        {"mapa completo", "def run_cycle(c, l): return {'enviados': 5, 'intervalo_min': 15}", {}, "5", 15, {}},
        {"sem enviados", "def run_cycle(c, l): return {}", {}, "0", {}, {}},
        {"erro", "def run_cycle(c, l): return {'erro': 'rede fora'}", "rede fora", "0", {}, {}},
        {"erro vazio não conta", "def run_cycle(c, l): return {'erro': '', 'enviados': 2}", {}, "2", {}, {}},
        {"intervalo zero é ignorado", "def run_cycle(c, l): return {'intervalo_min': 0}", {}, "0", {}, {}},
        {"intervalo texto zero", "def run_cycle(c, l): return {'intervalo_min': '0'}", {}, "0", 0, {}},
        {"intervalo negativo", "def run_cycle(c, l): return {'intervalo_min': -5}", {}, "0", -5, {}},
        {"intervalo fracionário", "def run_cycle(c, l): return {'intervalo_min': -2.7}", {}, "0", -2, {}},
        {"intervalo ilegível", "def run_cycle(c, l): return {'intervalo_min': 'abc'}", {}, "0", FALHA, {}},
        {"não é mapa", "def run_cycle(c, l): return [1, 2]", {}, "0", {}, {}},
        {"sem run_cycle", "# def run_cycle\nx = 1", "'run_cycle'", "0", {}, "Erro ao executar o núcleo: 'run_cycle'"},
        {"erro de sintaxe",
         "def run_cycle(c, l):\n  return (",
         "'(' was never closed (agente_core, line 2)",
         "0",
         {},
         "Erro ao executar o núcleo: '(' was never closed (agente_core, line 2)"},
        {"exceção no run_cycle",
         "def run_cycle(c, l): raise ValueError('falhou')",
         "falhou",
         "0",
         {},
         "Erro ao executar o núcleo: falhou"},
        {"exceção sem mensagem",
         "def run_cycle(c, l): raise RuntimeError()",
         "RuntimeError",
         "0",
         {},
         "Erro ao executar o núcleo: RuntimeError"},
        {"texto que não é UTF-8",
         "def run_cycle(c, l):\n  l('a\\ud800b')\n  return {'erro': 'x\\udcff', 'enviados': '\\ud800'}",
         "x?",
         "?",
         {},
         {}},
        {"lê a configuração",
         "def run_cycle(c, l): return {'enviados': c['coleta']['community'] + c.get('servidor','token')}",
         {},
         "publictok-123",
         {},
         {}},
        {"nada do ciclo anterior sobrevive",
         "def run_cycle(c, l):\n  try:\n    marca\n    return {'erro': 'sobrou'}\n  except NameError:\n"
         "    globals()['marca'] = 1\n    return {'enviados': 1}",
         {},
         "1",
         {},
         {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::ServidorTeste servidor;
        servidor.servir_core(c.codigo);
        // The second round is what tests isolation: the last case sets a global in the first cycle
        // and would report 'sobrou' in the second if the core's globals survived. The other cases
        // must simply give the same result again.
        for (int vez = 0; vez < 2; ++vez) {
            auto r = ciclo(cfg(servidor.url()));
            ASSERT_TRUE(r);
            EXPECT_EQ(r.valor().erro, c.erro);
            EXPECT_EQ(r.valor().enviados, c.enviados);
            // intervalo_min has two levels: the outer one is empty when there is no interval to
            // use, and the inner one is a failure when a value was given but could not be
            // converted.
            if (!c.intervalo) {
                EXPECT_FALSE(r.valor().intervalo_min);
            } else if (*c.intervalo == FALHA) {
                ASSERT_TRUE(r.valor().intervalo_min);
                EXPECT_FALSE(*r.valor().intervalo_min);
            } else {
                ASSERT_TRUE(r.valor().intervalo_min && *r.valor().intervalo_min);
                EXPECT_EQ(r.valor().intervalo_min->valor(), *c.intervalo);
            }
            if (c.linha_erro) {
                EXPECT_EQ(linhas.back(), *c.linha_erro);
            }
        }
    }
}

// A core that asks to exit must not end the process: the cycle returns normally with the status in
// saida. The statuses follow Python: a number is used as it is, no argument is 0, a text is 1, and
// booleans count as the integers 0 and 1.
TEST_F(Nucleo, PedidoDeSaidaDoNucleo) {
    struct Caso {
        std::string codigo;
        int status;
    };
    const Caso casos[] = {
        {"import sys\ndef run_cycle(c, l): sys.exit(7)", 7},   {"def run_cycle(c, l): raise SystemExit", 0},
        {"def run_cycle(c, l): raise SystemExit('adeus')", 1}, {"def run_cycle(c, l): raise SystemExit(False)", 0},
        {"def run_cycle(c, l): raise SystemExit(True)", 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        teste::ServidorTeste servidor;
        servidor.servir_core(c.codigo);
        auto r = ciclo(cfg(servidor.url()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.valor().saida, c.status);
        // Only the download line: an exit request is not logged as an error of the core.
        EXPECT_EQ(linhas.size(), 1u);
    }
}

// The core's requests through the agent's client: body, headers and status
// both ways; the token only to the configured server's origin; a failure as
// OSError with the agent's line.
TEST_F(Nucleo, RequisicoesDoNucleoPeloClienteDoAgente) {
    teste::ServidorTeste servidor, outro;
    servidor.roteiro("POST /eco", {{"status", 201}, {"corpo", "recebido"}, {"cabecalhos", {{"X-B", "2"}}}});
    outro.roteiro("GET /outra", {{"corpo", "ok"}});
    // The core calls _requisitar without importing it. Its log line shows texto as text and corpo
    // as bytes (the b'' form), and it looks up 'x-b' in lower case though the server was told to
    // send X-B. The second call also passes a fractional timeout.
    servidor.servir_core(
        "def run_cycle(cfg, _log):\n"
        "    url = cfg['servidor']['url']\n"
        "    r = _requisitar('POST', url + '/eco', corpo='olá', cabecalhos={'X-A': '1'})\n"
        "    _log('%d %s %s %s' % (r.status, r.texto, r.corpo, dict(r.cabecalhos)['x-b']))\n"
        "    _log(str(_requisitar('GET', '" +
        outro.url() +
        "/outra', timeout=2.5).status))\n"
        "    try:\n"
        "        _requisitar('GET', 'https://127.0.0.1:9/')\n"
        "    except OSError as e:\n"
        "        _log('OSError: ' + str(e))\n"
        "    return {'enviados': 1}\n");
    auto r = ciclo(cfg(servidor.url(), "tok-123"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r.valor().erro) << *r.valor().erro;
    ASSERT_EQ(linhas.size(), 4u) << linhas.back();
    EXPECT_EQ(linhas[1], "201 recebido b'recebido' 2");
    EXPECT_EQ(linhas[2], "200");
    EXPECT_TRUE(linhas[3].starts_with("OSError: não foi possível conectar")) << linhas[3];

    auto pedidos = servidor.pedidos();
    // The first request is the download of the core itself, so the core's own POST is at index 1.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[1]["corpo"], "olá");
    EXPECT_EQ(teste::valores_do_cabecalho(pedidos[1], "x-a"), std::vector<std::string>{"1"});
    EXPECT_EQ(teste::valores_do_cabecalho(pedidos[1], "authorization"), std::vector<std::string>{"Bearer tok-123"});
    auto pedidos_outro = outro.pedidos();
    ASSERT_EQ(pedidos_outro.size(), 1u);
    EXPECT_TRUE(teste::valores_do_cabecalho(pedidos_outro[0], "authorization").empty());
}

// A core's request that the configured server redirects, first within its own
// origin (everything goes on), then to another: there only the headers that
// say how to answer arrive, with the body that a 307 keeps; the cookie, the
// core's own key and the token stay behind.
TEST_F(Nucleo, RedirecionamentoParaOutraOrigemLevaSoOsCabecalhosDaResposta) {
    teste::ServidorTeste servidor, outro;
    // 308 and 307 both require the method and body to be kept, so the POST must still be a POST
    // with its JSON at the last stop. The first hop is a relative address and stays on the same
    // origin.
    servidor.roteiro("POST /ida", {{"status", 308}, {"redirecionar", "/meio"}});
    servidor.roteiro("POST /meio", {{"status", 307}, {"redirecionar", outro.url() + "/destino"}});
    outro.roteiro("POST /destino", {{"corpo", "chegou"}});
    servidor.servir_core(
        "def run_cycle(cfg, _log):\n"
        "    r = _requisitar('POST', cfg['servidor']['url'] + '/ida', corpo='{\"a\": 1}', cabecalhos={\n"
        "        'Cookie': 'sessao=s3', 'X-Chave': 'k9', 'Accept': 'application/json',\n"
        "        'User-Agent': 'nucleo/1', 'Content-Type': 'application/json'})\n"
        "    _log('%d %s' % (r.status, r.texto))\n"
        "    return {'enviados': 1}\n");
    auto r = ciclo(cfg(servidor.url(), "tok-123"));
    ASSERT_TRUE(r);
    ASSERT_EQ(linhas.size(), 2u) << linhas.back();
    EXPECT_EQ(linhas[1], "200 chegou");

    using teste::valores_do_cabecalho;
    using V = std::vector<std::string>;
    auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 3u);
    // Index 0 is the core's download; 1 and 2 are /ida and /meio, both on the configured server,
    // where no header may be lost.
    for (int i : {1, 2}) {
        EXPECT_EQ(valores_do_cabecalho(pedidos[i], "cookie"), V{"sessao=s3"});
        EXPECT_EQ(valores_do_cabecalho(pedidos[i], "x-chave"), V{"k9"});
        EXPECT_EQ(valores_do_cabecalho(pedidos[i], "authorization"), V{"Bearer tok-123"});
    }
    auto chegados = outro.pedidos();
    ASSERT_EQ(chegados.size(), 1u);
    const auto& p = chegados[0];
    EXPECT_EQ(p["corpo"], "{\"a\": 1}");
    for (const char* nome : {"cookie", "x-chave", "authorization"})
        EXPECT_TRUE(valores_do_cabecalho(p, nome).empty()) << nome << ": " << p["cabecalhos"].dump();
    EXPECT_EQ(valores_do_cabecalho(p, "accept"), V{"application/json"});
    EXPECT_EQ(valores_do_cabecalho(p, "user-agent"), V{"nucleo/1"});
    // The content type has to travel with the kept body, or the other server would not know that
    // it is JSON.
    EXPECT_EQ(valores_do_cabecalho(p, "content-type"), V{"application/json"});
}

}  // namespace

// Replaces gtest's own main so that the helper can run the tests around the single interpreter.
// All the cores in this binary therefore run in one Python process state, one after another.
int main(int argc, char** argv) { return teste::rodar_testes_com_interpretador(argc, argv); }
