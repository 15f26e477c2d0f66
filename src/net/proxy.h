#pragma once
// The proxy of one request, the system's or the environment's, and what it
// may be answered with when it asks who is calling (HTTP 407).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resultado.h"

namespace agente::net {

// A proxy as a *_proxy variable names it ("http://maria:s%40nha@proxy:3128"):
// the URL without its user information, and the user and password in it,
// percent-decoded as curl and Python read them. Nothing when the value does
// not parse as a URL (a value without a scheme is an http proxy).
struct ProxyInformado {
    std::string url;
    std::string usuario;
    std::string senha;
    // The texts the value wrote the credentials with, decoded and as
    // written, which no failure text may show.
    std::vector<std::string> segredos;
};
std::optional<ProxyInformado> interpretar_proxy(const std::string& valor);

// The environment's proxy for a URL of `esquema` ("https"), as libcurl looks
// it up: <esquema>_proxy, then its upper case (never HTTP_PROXY, which a CGI
// request can set), then all_proxy and ALL_PROXY; an empty value counts as
// unset. The variable's name and value, or nothing.
std::optional<std::pair<std::string, std::string>> proxy_do_ambiente(const std::string& esquema);

// What one request goes through, and how it answers a proxy that asks.
struct ProxyDoPedido {
    std::string url;  // "" goes direct
    std::string usuario;
    std::string senha;
    // The logged-on user's own sign-on may answer (plataforma::ProxyDoSistema).
    bool logon_integrado = false;
    std::vector<std::string> segredos;
    bool com_credenciais() const { return !usuario.empty() || !senha.empty(); }
};
// For the request to `url`: the system's proxy, or the environment's when the
// system leaves it to the environment. A failure when the environment's value
// does not parse (its text is not repeated: it may hold a password).
Resultado<ProxyDoPedido> proxy_do_pedido(const std::string& url);

}  // namespace agente::net
