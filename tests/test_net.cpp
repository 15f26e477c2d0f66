// The HTTP client against the local development server (loopback only).

#include <gtest/gtest.h>

#include <optional>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "apoio/servidor_teste.h"
#include "net/http.h"
#include "net/proxy.h"
#include "platform/plataforma.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/plataforma_windows.h"
#endif

using agente::Etapa;
using nlohmann::json;
namespace net = agente::net;

namespace {

const std::string TOKEN = "tok-secreto-123";

net::Requisicao pedido(const std::string& url, long timeout_s = 15) {
    net::Requisicao req;
    req.url = url;
    req.token = TOKEN;
    req.timeout_s = timeout_s;
    return req;
}

using teste::valores_do_cabecalho;

// `n` redirects starting at /r/<n>, ending at /fim.
void cadeia(teste::ServidorTeste& s, int n) {
    for (int i = n; i > 0; --i)
        s.roteiro("GET /r/" + std::to_string(i), {{"redirecionar", i == 1 ? "/fim" : "/r/" + std::to_string(i - 1)}});
    s.roteiro("GET /fim", {{"corpo", "chegou"}});
}

}  // namespace

TEST(Redirecionamento, AteTrintaSeguidosOTrigesimoPrimeiroFalha) {
    teste::ServidorTeste s;
    cadeia(s, net::MAX_REDIRECIONAMENTOS + 1);

    auto trinta = net::enviar(pedido(s.url() + "/r/30"));
    ASSERT_TRUE(trinta.ok()) << trinta.falha().mensagem;
    EXPECT_EQ(trinta.valor().status, 200);
    EXPECT_EQ(trinta.valor().corpo, "chegou");
    EXPECT_EQ(trinta.valor().url_final, s.url() + "/fim");

    auto trinta_e_um = net::enviar(pedido(s.url() + "/r/31"));
    ASSERT_FALSE(trinta_e_um.ok());
    EXPECT_EQ(trinta_e_um.falha().etapa, Etapa::Http);
    EXPECT_NE(trinta_e_um.falha().mensagem.find("30"), std::string::npos) << trinta_e_um.falha().mensagem;
}

TEST(Redirecionamento, AutorizacaoSoNaMesmaOrigem) {
    teste::ServidorTeste a, b;
    a.roteiro("GET /mesma", {{"status", 301}, {"redirecionar", "../destino?x=1"}});
    a.roteiro("GET /outra", {{"status", 307}, {"redirecionar", b.url() + "/destino"}});
    a.roteiro("GET /destino", {{"corpo", "a"}});
    b.roteiro("GET /destino", {{"corpo", "b"}});

    auto mesma = net::enviar(pedido(a.url() + "/mesma"));
    ASSERT_TRUE(mesma.ok()) << mesma.falha().mensagem;
    EXPECT_EQ(mesma.valor().corpo, "a");
    auto pedidos_a = a.pedidos();
    ASSERT_EQ(pedidos_a.size(), 2u);
    EXPECT_EQ(pedidos_a[1]["caminho"], "/destino?x=1");
    for (const auto& p : pedidos_a)
        EXPECT_EQ(valores_do_cabecalho(p, "authorization"), std::vector<std::string>{"Bearer " + TOKEN});

    auto outra = net::enviar(pedido(a.url() + "/outra"));
    ASSERT_TRUE(outra.ok()) << outra.falha().mensagem;
    EXPECT_EQ(outra.valor().corpo, "b");
    EXPECT_EQ(valores_do_cabecalho(a.pedidos().back(), "authorization").size(), 1u);
    auto pedidos_b = b.pedidos();
    ASSERT_EQ(pedidos_b.size(), 1u);
    EXPECT_TRUE(valores_do_cabecalho(pedidos_b[0], "authorization").empty());

    // Away and back again: once dropped, the token does not come back.
    a.limpar_pedidos();
    a.roteiro("GET /ida", {{"status", 302}, {"redirecionar", b.url() + "/volta"}});
    b.roteiro("GET /volta", {{"status", 302}, {"redirecionar", a.url() + "/destino"}});
    auto ida_e_volta = net::enviar(pedido(a.url() + "/ida"));
    ASSERT_TRUE(ida_e_volta.ok()) << ida_e_volta.falha().mensagem;
    EXPECT_EQ(ida_e_volta.valor().corpo, "a");
    pedidos_a = a.pedidos();
    ASSERT_EQ(pedidos_a.size(), 2u);
    EXPECT_EQ(valores_do_cabecalho(pedidos_a[0], "authorization").size(), 1u);
    EXPECT_TRUE(valores_do_cabecalho(pedidos_a[1], "authorization").empty());
}

TEST(Redirecionamento, RegraDaAutorizacao) {
    struct Caso {
        const char* de;
        const char* para;
        bool segue;
    };
    const Caso casos[] = {
        {"https://h.example/a", "https://h.example/b", true},
        {"https://h.example/a", "https://H.EXAMPLE:443/b", true},
        {"https://h.example:8443/a", "https://h.example:8443/b", true},
        {"https://h.example/a", "https://h.example:8443/b", false},
        {"https://h.example/a", "https://outro.example/a", false},
        {"https://h.example/a", "http://h.example/a", false},
        {"http://h.example/a", "https://h.example/a", true},
        {"http://h.example:80/a", "https://h.example:443/a", true},
        {"http://h.example:8080/a", "https://h.example/a", false},
        {"http://h.example/a", "https://h.example:8443/a", false},
        {"http://h.example/a", "https://outro.example/a", false},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
        {"https://h.example/a", "não é url", false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(net::autorizacao_pode_seguir(c.de, c.para), c.segue) << c.de << " -> " << c.para;
}

TEST(Redirecionamento, MetodoECorpoDoPost) {
    struct Caso {
        int status;
        const char* metodo;
        bool com_corpo;
    };
    const Caso casos[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
    };
    teste::ServidorTeste s;
    s.roteiro("GET /fim", {{"corpo", "ok"}});
    s.roteiro("POST /fim", {{"corpo", "ok"}});
    for (const auto& c : casos) {
        SCOPED_TRACE(c.status);
        s.roteiro("POST /inicio", {{"status", c.status}, {"redirecionar", "/fim"}});
        s.limpar_pedidos();
        auto req = pedido(s.url() + "/inicio");
        req.metodo = "POST";
        req.corpo = R"({"a":1})";
        req.cabecalhos = {{"Content-Type", "application/json"}};
        auto r = net::enviar(req);
        ASSERT_TRUE(r.ok()) << r.falha().mensagem;
        auto pedidos = s.pedidos();
        ASSERT_EQ(pedidos.size(), 2u);
        EXPECT_EQ(pedidos[1]["metodo"], c.metodo);
        EXPECT_EQ(pedidos[1]["corpo"], c.com_corpo ? R"({"a":1})" : "");
        EXPECT_EQ(valores_do_cabecalho(pedidos[1], "content-type").size(), c.com_corpo ? 1u : 0u);
        EXPECT_EQ(valores_do_cabecalho(pedidos[1], "content-length").size(), c.com_corpo ? 1u : 0u);
    }
}

TEST(Cabecalhos, BearerEAcceptDoCliente) {
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"corpo", "ok"}});

    ASSERT_TRUE(net::enviar(pedido(s.url() + "/x")).ok());
    auto req = pedido(s.url() + "/x");
    req.cabecalhos = {{"Accept", "text/plain"}};
    ASSERT_TRUE(net::enviar(req).ok());
    req.token.reset();
    ASSERT_TRUE(net::enviar(req).ok());

    auto pedidos = s.pedidos();
    ASSERT_EQ(pedidos.size(), 3u);
    EXPECT_EQ(valores_do_cabecalho(pedidos[0], "authorization"), std::vector<std::string>{"Bearer " + TOKEN});
    EXPECT_EQ(valores_do_cabecalho(pedidos[0], "accept"), std::vector<std::string>{"*/*"});
    EXPECT_EQ(valores_do_cabecalho(pedidos[0], "accept-encoding"), std::vector<std::string>{"gzip, deflate"});
    EXPECT_EQ(valores_do_cabecalho(pedidos[1], "accept"), std::vector<std::string>{"text/plain"});
    EXPECT_TRUE(valores_do_cabecalho(pedidos[2], "authorization").empty());
}

TEST(Corpo, GzipEDeflateDecodificados) {
    teste::ServidorTeste s;
    const std::string texto = "VERSAO = \"1.0\"\n" + std::string(5000, 'x') + "\nfim";
    s.roteiro("GET /gzip", {{"corpo", texto}, {"gzip", true}});
    s.roteiro("GET /deflate", {{"corpo", texto}, {"deflate", true}});
    for (const char* rota : {"/gzip", "/deflate"}) {
        auto r = net::enviar(pedido(s.url() + rota));
        ASSERT_TRUE(r.ok()) << rota << ": " << r.falha().mensagem;
        EXPECT_EQ(r.valor().corpo, texto) << rota;
    }
}

TEST(Corpo, TabelaDeCharsets) {
    struct Caso {
        const char* content_type;
        std::string bytes;
        std::string texto;
    };
    const std::string FFFD = "\xEF\xBF\xBD";
    const Caso casos[] = {
        {"text/plain; charset=utf-8", "ol\xC3\xA1", "olá"},
        {"text/plain; charset=\"UTF-8\"", "ol\xC3\xA1", "olá"},
        {"text/plain; format=flowed; CHARSET=utf-8", "\xC3\xA1", "á"},
        {"text/plain", "ol\xE1", "olá"},  // text/* without charset: ISO-8859-1
        {"TEXT/HTML", "\xE1", "á"},
        {"text/html; charset=ISO-8859-1", "\xE1\xFF", "á\xC3\xBF"},
        {"application/json", "\xC3\xA1", "á"},  // JSON without charset: UTF-8
        {"application/json",
         "a\xFF"
         "b",
         "a" + FFFD + "b"},
        {"", "\xC3\xA1", "á"},  // no Content-Type: UTF-8
        {"application/octet-stream", "\xC3\xA1", "á"},
        {"text/plain; charset=windows-1252", "\x80", "€"},
        {"text/plain; charset=us-ascii", "a\xE1", "a" + FFFD},
        {"text/plain; charset=nao-existe", "\xC3\xA1\xFF", "á" + FFFD},     // unknown: UTF-8
        {"text/plain; charset=utf-8", "\xE2\x82x", FFFD + "x"},             // cut sequence: one U+FFFD
        {"text/plain; charset=utf-8", "\xED\xA0\x80", FFFD + FFFD + FFFD},  // surrogate
        {"text/plain; charset=utf-8", "\xC0\xAF", FFFD + FFFD},             // overlong
        {"text/plain; charset=utf-8", "a\xF0\x9F\x98", "a" + FFFD},         // cut at the end
        {"text/plain; charset=utf-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // A name the converter takes for UTF-8 once it drops the stray bytes: whatever it
        // lets through, the text is valid UTF-8 (nothing past U+10FFFF, no surrogates).
        {"text/plain; charset=\"UTF-8\"\xFF\xFF",
         "a\xF4\x9F\x98\x80"
         "b",
         "a" + FFFD + FFFD + FFFD + FFFD + "b"},
        {"text/plain; charset=utf-8\xFF", "\xED\xA0\x80", FFFD + FFFD + FFFD},
    };
    for (const auto& c : casos)
        EXPECT_EQ(net::decodificar(c.bytes, c.content_type), c.texto) << "Content-Type: " << c.content_type;
}

TEST(Corpo, TextoDaRespostaUsaOContentType) {
    teste::ServidorTeste s;
    s.roteiro("GET /latin1", {{"corpo_b64", teste::base64("ol\xE1")}, {"content_type", "text/plain"}});
    s.roteiro("GET /sem-tipo", {{"corpo_b64", teste::base64("ol\xC3\xA1")}, {"content_type", nullptr}});
    for (const char* rota : {"/latin1", "/sem-tipo"}) {
        auto r = net::enviar(pedido(s.url() + rota));
        ASSERT_TRUE(r.ok()) << r.falha().mensagem;
        EXPECT_EQ(r.valor().texto(), "olá") << rota;
    }
}

TEST(Falhas, CertificadoDeRaizDesconhecida) {
    teste::ServidorTeste s({.certificado = "estranho"});
    auto r = net::enviar(pedido(s.url() + "/"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.falha().etapa, Etapa::Tls) << r.falha().mensagem;

    // The same server is trusted once its root is given.
    auto req = pedido(s.url() + "/");
    req.ca_pem = [] {
        std::ifstream in(teste::material("estranha_ca.pem"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto confiado = net::enviar(req);
    ASSERT_TRUE(confiado.ok()) << confiado.falha().mensagem;
    EXPECT_EQ(confiado.valor().status, 404);
}

TEST(Falhas, ConexaoRecusada) {
    std::string url;
    {
        teste::ServidorTeste s;
        url = s.url() + "/";
    }
    auto r = net::enviar(pedido(url));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.falha().etapa, Etapa::Rede);
    EXPECT_FALSE(r.falha().mensagem.empty());
    EXPECT_EQ(r.falha().mensagem.find(TOKEN), std::string::npos);
    EXPECT_EQ(r.falha().mensagem.find('\n'), std::string::npos);
}

TEST(Falhas, StatusDeErroEUmaResposta) {
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"status", 500}, {"corpo", "quebrou"}, {"versao", "9"}});
    auto r = net::enviar(pedido(s.url() + "/x"));
    ASSERT_TRUE(r.ok()) << r.falha().mensagem;
    EXPECT_EQ(r.valor().status, 500);
    EXPECT_FALSE(r.valor().sucesso());
    EXPECT_EQ(r.valor().cabecalho("X-Agente-Versao"), "9");
}

// Bounds of their own for the body (after the content coding, of any hop)
// and for the headers; a request may count its body without keeping it.
TEST(Limites, CorpoECabecalhos) {
    teste::ServidorTeste s;
    json muitos = json::object();
    for (int i = 0; i < 40; ++i) muitos["X-Enchimento-" + std::to_string(i)] = std::string(8000, 'h');
    s.roteiro("GET /exato", {{"corpo", std::string(1000, 'a')}});
    s.roteiro("GET /um-a-mais", {{"corpo", std::string(1001, 'a')}});
    s.roteiro("GET /gzip", {{"corpo", std::string(1 << 20, 'a')}, {"gzip", true}});
    s.roteiro("GET /redirecionado", {{"redirecionar", "/um-a-mais"}});
    s.roteiro("GET /sem-fim", {{"corpo", "a"}, {"sem_fim", true}});
    s.roteiro("GET /cabecalhos", {{"corpo", "a"}, {"cabecalhos", muitos}});
    struct Caso {
        const char* caminho;
        bool descartar;
        std::optional<std::string> falha;  // nothing: an answer
    } casos[] = {
        {"/exato", false, std::nullopt},
        {"/exato", true, std::nullopt},
        {"/um-a-mais", false, "resposta maior que o limite de 1000 bytes"},
        {"/gzip", false, "resposta maior que o limite de 1000 bytes"},
        {"/redirecionado", false, "resposta maior que o limite de 1000 bytes"},
        {"/sem-fim", true, "resposta maior que o limite de 1000 bytes"},
        {"/cabecalhos", false, "cabeçalhos da resposta maiores que o limite de 256 KiB"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caminho);
        auto req = pedido(s.url() + c.caminho);
        req.limite_corpo = 1000;
        req.descartar_corpo = c.descartar;
        auto r = net::enviar(req);
        if (!c.falha) {
            ASSERT_TRUE(r.ok()) << r.falha().mensagem;
            EXPECT_EQ(r.valor().corpo, c.descartar ? "" : std::string(1000, 'a'));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.falha().mensagem, *c.falha);
        }
    }
}

TEST(Falhas, ServidorFechaSemResponder) {
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"fechar", true}});
    auto r = net::enviar(pedido(s.url() + "/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.falha().mensagem.find('\n'), std::string::npos);
}

// The time-out bounds the connection and each wait for data, not the whole
// transfer.
TEST(Tempo, EsperaLongaFalhaTransferenciaLentaNao) {
    teste::ServidorTeste s;
    s.roteiro("GET /atraso", {{"atraso", 8}, {"corpo", "tarde"}});
    s.roteiro("GET /pausa", {{"pausa_no_corpo", 20}, {"corpo", std::string(2000, 'x')}});
    s.roteiro("GET /lenta", {{"atraso", 1.5}, {"pausa_no_corpo", 2}, {"corpo", std::string(2000, 'y')}});

    auto atraso = net::enviar(pedido(s.url() + "/atraso", 1));
    ASSERT_FALSE(atraso.ok());
    EXPECT_EQ(atraso.falha().etapa, Etapa::Rede);

    auto pausa = net::enviar(pedido(s.url() + "/pausa", 1));
    ASSERT_FALSE(pausa.ok());
    EXPECT_EQ(pausa.falha().etapa, Etapa::Rede);

    auto lenta = net::enviar(pedido(s.url() + "/lenta", 3));
    ASSERT_TRUE(lenta.ok()) << lenta.falha().mensagem;
    EXPECT_EQ(lenta.valor().corpo, std::string(2000, 'y'));
}

// The *_proxy variables are the Linux system's proxy settings; on Windows
// the settings are the system's own (the platform's tests), and loopback
// never goes through them.
#ifndef _WIN32
TEST(Proxy, HttpsProxyDoAmbiente) {
    teste::ServidorTeste s;
    teste::ProxyTeste proxy;
    s.roteiro("GET /x", {{"corpo", "via proxy"}});
    struct Ambiente {
        Ambiente(const std::string& proxy) {
            teste::definir_ambiente("https_proxy", proxy);
            teste::definir_ambiente("no_proxy", std::nullopt);
            teste::definir_ambiente("NO_PROXY", std::nullopt);
        }
        ~Ambiente() { teste::definir_ambiente("https_proxy", std::nullopt); }
    } ambiente(proxy.url());

    auto r = net::enviar(pedido(s.url() + "/x"));
    ASSERT_TRUE(r.ok()) << r.falha().mensagem;
    EXPECT_EQ(r.valor().corpo, "via proxy");
    EXPECT_EQ(proxy.conexoes(), std::vector<std::string>{"127.0.0.1:" + std::to_string(s.porta())});
}
#endif

// The proxy variables of this process for one case; none left behind.
struct ProxyNoAmbiente {
    static constexpr const char* NOMES[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                            "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    explicit ProxyNoAmbiente(const std::vector<std::pair<std::string, std::string>>& valores = {}) {
        limpar();
        for (const auto& [nome, valor] : valores) teste::definir_ambiente(nome, valor);
    }
    ~ProxyNoAmbiente() { limpar(); }
    static void limpar() {
        for (const char* nome : NOMES) teste::definir_ambiente(nome, std::nullopt);
    }
};

TEST(Proxy, CredenciaisDoValorDecodificadas) {
    struct Caso {
        const char* valor;
        std::optional<std::string> url;  // nothing: does not parse
        const char* usuario;
        const char* senha;
    };
    const Caso casos[] = {
        {"http://maria:p%40ss%3Aw%25rd%2F%C3%A9@127.0.0.1:3128", "http://127.0.0.1:3128/", "maria", "p@ss:w%rd/é"},
        {"http://EMPRESA%5Cmaria:x@proxy.example:8080/", "http://proxy.example:8080/", "EMPRESA\\maria", "x"},
        {"127.0.0.1:3128", "http://127.0.0.1:3128/", "", ""},
        {"maria:s@127.0.0.1:3128", "http://127.0.0.1:3128/", "maria", "s"},
        {"http://maria@127.0.0.1:3128", "http://127.0.0.1:3128/", "maria", ""},
        {"socks5h://u:p@127.0.0.1:1080", "socks5h://127.0.0.1:1080/", "u", "p"},
        {"http://[::1]:3128", "http://[::1]:3128/", "", ""},
        {"http://maria:s@", std::nullopt, "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        auto p = net::interpretar_proxy(c.valor);
        ASSERT_EQ(p.has_value(), c.url.has_value());
        if (!p) continue;
        EXPECT_EQ(p->url, *c.url);
        EXPECT_EQ(p->usuario, c.usuario);
        EXPECT_EQ(p->senha, c.senha);
    }
}

// The variable libcurl would take; on Windows the environment's names have
// no case, so the upper-case rules are Linux's alone.
TEST(Proxy, VariavelDoAmbienteComoOCurl) {
    using Par = std::pair<std::string, std::string>;
    struct Caso {
        std::vector<Par> ambiente;
        const char* esquema;
        std::optional<Par> esperado;
    };
    const std::vector<Caso> casos = {
        {{}, "https", std::nullopt},
        {{{"https_proxy", "http://a:1"}, {"all_proxy", "http://c:3"}}, "https", Par{"https_proxy", "http://a:1"}},
        {{{"http_proxy", "http://b:2"}}, "https", std::nullopt},
        {{{"https_proxy", ""}, {"all_proxy", "http://c:3"}}, "https", Par{"all_proxy", "http://c:3"}},
        {{{"http_proxy", "http://b:2"}, {"all_proxy", "http://c:3"}}, "http", Par{"http_proxy", "http://b:2"}},
#ifndef _WIN32
        {{{"HTTPS_PROXY", "http://A:1"}}, "https", Par{"HTTPS_PROXY", "http://A:1"}},
        {{{"HTTP_PROXY", "http://B:2"}}, "http", std::nullopt},
        {{{"ALL_PROXY", "http://C:3"}}, "http", Par{"ALL_PROXY", "http://C:3"}},
#endif
    };
    for (const auto& c : casos) {
        ProxyNoAmbiente ambiente(c.ambiente);
        EXPECT_EQ(net::proxy_do_ambiente(c.esquema), c.esperado) << c.esquema << " " << c.ambiente.size();
    }
}

// Debian's squid asking for each scheme, with its own helpers: the right
// credentials go through (squid names the user), wrong ones and none give a
// line that says what the proxy asked for; no text holds a credential.
TEST(Proxy, AutenticacaoNoSquid) {
    // "%41" is text, not an escape: decoded once, never twice.
    const std::string SENHA = "p@ss:w%41rd/é";
    const std::string SENHA_URL = "p%40ss%3Aw%2541rd%2F%C3%A9";
    struct Caso {
        std::string credenciais;  // user information of https_proxy
        std::optional<std::string> falha;
    };
    struct Squid {
        teste::SquidTeste::Opcoes opcoes;
        std::vector<Caso> casos;
    };
    const std::string certas = "maria:" + SENHA_URL;
    const std::vector<Squid> squids = {
        {{"basic", "maria", SENHA},
         {{certas, std::nullopt},
          {"maria:errada", "o proxy recusou as credenciais na autenticação Basic"},
          {"", "o proxy pediu autenticação Basic e as configurações de proxy não trazem usuário e senha"}}},
#ifndef _WIN32
        // Under wine, Basic alone: SSPI's Digest (WDigest) is not there, and
        // its NTLM (Samba's ntlm_auth) refuses the challenge of squid's fake
        // NTLM helper, which carries no target information.
        {{"digest", "maria", SENHA},
         {{certas, std::nullopt},
          {"maria:errada", "o proxy recusou as credenciais na autenticação Digest"},
          {"", "o proxy pediu autenticação Digest e as configurações de proxy não trazem usuário e senha"}}},
        // The fake helper takes any password: a wrong user is what it refuses.
        {{"ntlm", "maria", SENHA},
         {{certas, std::nullopt},
          {"jose:" + SENHA_URL, "o proxy recusou as credenciais na autenticação NTLM"},
          {"", "o proxy pediu autenticação NTLM e as configurações de proxy não trazem usuário e senha"}}},
        // Basic's password is another: only a stronger scheme gets through.
        {{"ntlm,digest,basic", "maria", SENHA, "outra"},
         {{certas, std::nullopt},
          {"",
           "o proxy pediu autenticação Digest, NTLM ou Basic e as configurações de proxy não trazem usuário e "
           "senha"}}},
#endif
    };
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"corpo", "pelo squid"}});
    for (const auto& squid_caso : squids) {
        teste::SquidTeste squid(squid_caso.opcoes);
        for (const auto& c : squid_caso.casos) {
            SCOPED_TRACE(squid_caso.opcoes.esquemas + " [" + c.credenciais + "]");
            ProxyNoAmbiente ambiente({{"https_proxy", squid.url(c.credenciais)}});
            auto r = net::enviar(pedido(s.url() + "/x"));
            std::string acessos_vistos;
            for (const auto& [resultado, usuario] : squid.acessos()) acessos_vistos += " " + resultado + " " + usuario;
            ASSERT_EQ(r.ok(), !c.falha) << (r.ok() ? std::to_string(r.valor().status) : r.falha().mensagem)
                                        << "; squid:" << acessos_vistos;
            if (r.ok()) {
                EXPECT_EQ(r.valor().corpo, "pelo squid");
            } else {
                EXPECT_EQ(r.falha().mensagem, *c.falha);
                for (const std::string& segredo : {SENHA, SENHA_URL, std::string("errada"), std::string("maria")})
                    EXPECT_EQ(r.falha().mensagem.find(segredo), std::string::npos) << segredo;
            }
            const std::string esperado = c.falha ? "TCP_DENIED/407" : "TCP_TUNNEL/200";
            auto acesso = squid.ultimo_acesso(esperado);
            EXPECT_EQ(acesso.first, esperado);
            // The user squid took in, for NTLM maybe with a stray character of its fake helper.
            if (!c.falha) {
                EXPECT_TRUE(acesso.second.starts_with("maria")) << acesso.second;
            }
        }
    }
}

#ifndef _WIN32
// Negotiate with a Kerberos realm made for the test (squid's
// negotiate_kerberos_auth): GSS-API signs on with the session's ticket and
// no password, so a proxy variable without credentials goes through with the
// ticket, without a ticket gets the line, and with credentials leaves
// Negotiate to the schemes a password can answer.
TEST(Proxy, NegotiateComKerberos) {
    teste::KdcTeste kdc("maria", "senha-k");
    struct Kerberos {
        explicit Kerberos(const std::string& configuracao) { teste::definir_ambiente("KRB5_CONFIG", configuracao); }
        ~Kerberos() {
            teste::definir_ambiente("KRB5_CONFIG", std::nullopt);
            teste::definir_ambiente("KRB5CCNAME", std::nullopt);
        }
    } kerberos(kdc.krb5_conf().string());
    teste::SquidTeste squid({"negotiate", "maria", "x", std::nullopt, kdc.keytab()});
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"corpo", "pelo squid"}});
    struct Caso {
        std::string credenciais;
        std::string cache;  // the ticket cache
        std::optional<std::string> falha;
    };
    const Caso casos[] = {
        {"", kdc.cache().string(), std::nullopt},
        {"", (kdc.cache().parent_path() / "sem-bilhete").string(),
         "o proxy pediu autenticação Negotiate e as configurações de proxy não trazem usuário e senha"},
        {"maria:senha-k", kdc.cache().string(),
         "o proxy pediu autenticação Negotiate, que o agente não faz com as credenciais que tem"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.credenciais + " " + c.cache);
        teste::definir_ambiente("KRB5CCNAME", "FILE:" + c.cache);
        // The service's name is the proxy's host name: HTTP/localhost.
        const std::string proxy = "http://" + (c.credenciais.empty() ? "" : c.credenciais + "@") +
                                  "localhost:" + std::to_string(squid.porta());
        ProxyNoAmbiente ambiente({{"https_proxy", proxy}});
        auto r = net::enviar(pedido(s.url() + "/x"));
        ASSERT_EQ(r.ok(), !c.falha) << (r.ok() ? std::to_string(r.valor().status) : r.falha().mensagem);
        using Acesso = std::pair<std::string, std::string>;
        if (r.ok()) {
            EXPECT_EQ(squid.ultimo_acesso("TCP_TUNNEL/200"), Acesso("TCP_TUNNEL/200", "maria@TESTE.LOCAL"));
        } else {
            EXPECT_EQ(squid.ultimo_acesso("TCP_DENIED/407").first, "TCP_DENIED/407");
            EXPECT_EQ(r.falha().mensagem, *c.falha);
        }
    }
}
#endif

// SIGTERM, or on Windows the console event the system sends on Ctrl-C, as
// the system delivers it: to the handler the platform installed.
void terminar_como_o_sistema() {
#ifdef _WIN32
    agente::plataforma::windows::ao_evento_do_console(CTRL_C_EVENT);
#else
    std::raise(SIGTERM);
#endif
}

TEST(Sinal, InterrompeATransferencia) {
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"atraso", 30}});
    std::string url = s.url() + "/x";
    // In a child process: the signal state stays there.
    EXPECT_EXIT(
        {
            agente::plataforma::instalar_tratamento_de_sinais(nullptr);
            std::thread t([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                terminar_como_o_sistema();
            });
            auto r = net::enviar(pedido(url, 60));
            t.join();
            std::_Exit(!r.ok() && r.falha().mensagem == "interrompido" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
