#pragma once
// The proxy texts of the system's settings as Windows reads them (WinHTTP's
// proxy list and bypass list) and the URL they apply to: plain text work that
// depends only on its inputs, built on every system.

#include <optional>
#include <string>
#include <string_view>

namespace agente::plataforma::proxy {

// Scheme, host (lower case, IPv6 without brackets) and port of a URL; the
// port is the scheme's default when the URL names none. Nothing when the URL
// has no scheme or host.
struct PartesUrl {
    std::string esquema;
    std::string host;
    int porta = 0;
};
std::optional<PartesUrl> partes_da_url(std::string_view url);

// The proxy that a proxy list of the system's form names for `esquema`:
// "host:port" for every scheme, or entries like "http=h1:80;https=h2:8080"
// (";" or whitespace between them; "socks=" when no other entry fits). The
// answer is a URL for the HTTP library ("http://h2:8080"); nothing when the
// list names no proxy for the scheme.
std::optional<std::string> proxy_da_lista(std::string_view lista, std::string_view esquema);

// Whether the bypass list sends `url` direct: entries separated by ";" (or
// whitespace or ","), each a host pattern with "*" and "?" wildcards,
// optionally with "scheme://" before it and ":port" after it; "<local>"
// matches host names without a dot. Loopback (localhost, 127.0.0.0/8, ::1)
// always goes direct unless the list holds "<-loopback>".
bool ignora_proxy(std::string_view lista_excecoes, const PartesUrl& url);

// What proxy_do_sistema answers for `url` with a static proxy list and its
// bypass list: "" to go direct, or the proxy's URL.
std::string escolher_proxy(std::string_view url, std::string_view lista, std::string_view lista_excecoes);

}  // namespace agente::plataforma::proxy
