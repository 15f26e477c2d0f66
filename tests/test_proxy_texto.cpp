// The proxy texts of the system's settings (the proxy list, the bypass list
// and the URL they apply to), read as Windows reads them. Plain text work,
// tested on every system.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/proxy_texto.h"

namespace proxy = agente::plataforma::proxy;

namespace {

// Runs tables of texts through the proxy functions and compares each answer with the one written
// beside it. partes_da_url splits a URL into scheme, host and port, proxy_da_lista picks the entry
// of a proxy list for a scheme, and ignora_proxy decides whether already split parts go direct.
// escolher_proxy takes the three raw texts, and its table checks the combined answer, down to a
// text that is no URL. The cases share no state, and each failure prints the inputs that caused
// it.
TEST(Proxy, PartesDaUrl) {
    struct Caso {
        const char* url;
        // Empty when the text must be refused: no scheme, no host, or a bracket left open.
        std::optional<proxy::PartesUrl> esperado;
    };
    const Caso casos[] = {
        {"https://servidor.lorva.example/api", proxy::PartesUrl{"https", "servidor.lorva.example", 443}},
        {"HTTP://Host.Example:8080/x?y", proxy::PartesUrl{"http", "host.example", 8080}},
        {"http://h.example?x=1", proxy::PartesUrl{"http", "h.example", 80}},
        {"https://h.example#parte", proxy::PartesUrl{"https", "h.example", 443}},
        {"https://h.example:/", proxy::PartesUrl{"https", "h.example", 443}},
        {"https://a@b@c.example/", proxy::PartesUrl{"https", "c.example", 443}},
        {"https://[FE80::1]:9/", proxy::PartesUrl{"https", "fe80::1", 9}},
        {"https://[::1]/", proxy::PartesUrl{"https", "::1", 443}},
        {"ftp://f.example/", proxy::PartesUrl{"ftp", "f.example", 0}},
        {"não é url", std::nullopt},
        {"://h.example/", std::nullopt},
        {"https://", std::nullopt},
        {"https://:80/", std::nullopt},
        {"https://user@/", std::nullopt},
        {"https://[::1/", std::nullopt},
    };
    for (const auto& c : casos) {
        auto r = proxy::partes_da_url(c.url);
        // Stops the test when only one side has a value, since the lines below dereference both.
        ASSERT_EQ(r.has_value(), c.esperado.has_value()) << c.url;
        // Both sides are empty here: the refusal was expected and there are no fields to compare.
        if (!r) continue;
        EXPECT_EQ(r->esquema, c.esperado->esquema) << c.url;
        EXPECT_EQ(r->host, c.esperado->host) << c.url;
        EXPECT_EQ(r->porta, c.esperado->porta) << c.url;
    }
}

TEST(Proxy, ProxyDaLista) {
    struct Caso {
        const char* lista;
        const char* esquema;
        // Empty when no entry of the list serves the scheme.
        std::optional<std::string> esperado;
    };
    const Caso casos[] = {
        {"proxy:8080", "https", "http://proxy:8080"},
        {"\tproxy:8080\r\n", "http", "http://proxy:8080"},
        {"", "https", std::nullopt},
        {" ; ;", "https", std::nullopt},
        // The scheme's own entry wins over a general one, before or after it.
        {"geral:1 https=p2:2", "https", "http://p2:2"},
        {"https=p2:2;geral:1", "https", "http://p2:2"},
        {"geral:1;outro:2", "https", "http://geral:1"},
        // An entry without a value names nothing.
        {"https=;http=p1:80", "https", std::nullopt},
        {"https=;geral:1", "https", "http://geral:1"},
        {"socks=s1:1;socks=s2:2", "https", "socks4://s1:1"},
        {"SOCKS=s1:1", "https", "socks4://s1:1"},
        {"https://p:1", "http", "https://p:1"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(proxy::proxy_da_lista(c.lista, c.esquema), c.esperado) << c.lista << " | " << c.esquema;
    }
}

TEST(Proxy, IgnoraProxy) {
    struct Caso {
        const char* excecoes;
        const char* url;
        // True when the URL must skip the proxy.
        bool direto;
    };
    const Caso casos[] = {
        // Loopback, whatever the list, unless it says <-loopback>.
        {"", "https://127.0.0.1/", true},
        {"", "https://127.1/", true},
        {"", "https://foo.localhost/", true},
        {"", "https://localhost.example/", false},
        {"", "https://127.0.0.1.example/", false},
        {"<-LOOPBACK>", "https://localhost/", false},
        {"<-loopback>;localhost", "https://localhost/", true},
        // Ports: "*" or none matches any; a number only its own.
        {"x.example:*", "https://x.example:8443/", true},
        {"x.example:443", "https://x.example/", true},
        {"x.example:80", "https://x.example/", false},
        {"[fe80::1]:*", "https://[fe80::1]:9/", true},
        {"[fe80::1]:10", "https://[fe80::1]:9/", false},
        {"[fe80::1", "https://[fe80::1]:9/", false},
        {"fe80::1", "https://[fe80::1]:9/", true},
        // The scheme, in any case; a trailing slash; other separators.
        {"HTTPS://X.example", "https://x.example/", true},
        {"http://x.example", "https://x.example/", false},
        {"x.example/", "https://x.example/", true},
        {"a.example,x.example", "https://x.example/", true},
        // <local>: names without a dot, and not an IPv6 address.
        {"<local>", "https://intranet/", true},
        {"<local>", "https://[fe80::1]/", false},
        {"*", "https://qualquer.example/", true},
        {"*.example", "https://example/", false},
        {"a*b*c", "https://aXbYc/", true},
        {"a*b*c", "https://aXbYd/", false},
    };
    for (const auto& c : casos) {
        // ignora_proxy takes split parts, so the host it sees is already in lower case and without
        // brackets.
        auto partes = proxy::partes_da_url(c.url);
        // A URL that fails to split ends the test here, before the dereference below.
        ASSERT_TRUE(partes) << c.url;
        EXPECT_EQ(proxy::ignora_proxy(c.excecoes, *partes), c.direto) << c.excecoes << " | " << c.url;
    }
}

TEST(Proxy, EscolhaPorListaEExcecoes) {
    struct Caso {
        const char* url;
        const char* lista;
        const char* excecoes;
        const char* esperado;  // "" = direct
    };
    const Caso casos[] = {
        {"https://servidor.lorva.example/api", "proxy:8080", "", "http://proxy:8080"},
        {"https://servidor.lorva.example/api", "", "", ""},
        {"http://a.example/", "http=p1:80;https=p2:8443", "", "http://p1:80"},
        {"https://a.example/", "http=p1:80;https=p2:8443", "", "http://p2:8443"},
        {"https://a.example/", "HTTPS=p2:8443 http=p1:80", "", "http://p2:8443"},
        {"https://a.example/", "http=p1:80", "", ""},
        {"https://a.example/", "ftp=f:21;socks=s:1080", "", "socks4://s:1080"},
        {"https://a.example/", "https=p2:1;socks=s:1080", "", "http://p2:1"},
        {"https://a.example/", "http://p3:3128", "", "http://p3:3128"},
        {"https://intranet/x", "proxy:8080", "<local>", ""},
        {"https://intranet.corp/x", "proxy:8080", "<local>", "http://proxy:8080"},
        {"https://a.corp.example/", "proxy:8080", "*.corp.example", ""},
        {"https://corp.example/", "proxy:8080", "*.corp.example", "http://proxy:8080"},
        {"https://A.Corp.Example/", "proxy:8080", "x.y; *.CORP.example ;z", ""},
        {"https://10.1.2.3/", "proxy:8080", "10.*", ""},
        {"https://110.1.2.3/", "proxy:8080", "10.*", "http://proxy:8080"},
        {"https://srv42.example/", "proxy:8080", "srv??.example", ""},
        {"https://srv4.example/", "proxy:8080", "srv??.example", "http://proxy:8080"},
        {"http://x.example/", "proxy:8080", "https://x.example", "http://proxy:8080"},
        {"https://x.example/", "proxy:8080", "https://x.example", ""},
        {"https://x.example:8443/", "proxy:8080", "x.example:8443", ""},
        {"https://x.example/", "proxy:8080", "x.example:8443", "http://proxy:8080"},
        {"https://user:pw@x.example/", "proxy:8080", "x.example", ""},
        {"https://[fe80::1]:9/", "proxy:8080", "[fe80::1]", ""},
        {"https://127.0.0.1:18443/", "proxy:8080", "", ""},
        {"https://localhost/", "proxy:8080", "", ""},
        {"https://[::1]/", "proxy:8080", "", ""},
        {"https://127.0.0.1/", "proxy:8080", "<-loopback>", "http://proxy:8080"},
        {"https://127.evil.example/", "proxy:8080", "", "http://proxy:8080"},
        {"não é url", "proxy:8080", "", ""},
    };
    for (const auto& c : casos) {
        // A mismatch is reported without stopping the loop, so one run shows every failing row.
        EXPECT_EQ(proxy::escolher_proxy(c.url, c.lista, c.excecoes), c.esperado)
            << c.url << " | " << c.lista << " | " << c.excecoes;
    }
}

}  // namespace
