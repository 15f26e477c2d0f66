// The proxy of one request. The environment's proxy is read here, not left
// to libcurl, so that its credentials reach libcurl apart from its URL: a
// text about the proxy (libcurl's own failure lines quote its URL) then never
// carries them.

#include "net/proxy.h"

#include <curl/curl.h>

#include <memory>

#include "platform/plataforma.h"
#include "texto.h"

namespace agente::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::string parte(CURLU* u, CURLUPart qual, unsigned flags) {
    char* texto = nullptr;
    if (curl_url_get(u, qual, &texto, flags) != CURLUE_OK || !texto) return "";
    std::string valor = texto;
    curl_free(texto);
    return valor;
}

std::optional<std::string> variavel(const std::string& nome) {
    auto valor = plataforma::variavel_ambiente(nome.c_str());
    if (!valor || valor->empty()) return std::nullopt;
    return valor;
}

std::string maiusculas(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

std::optional<ProxyInformado> interpretar_proxy(const std::string& valor) {
    Url u(curl_url());
    // As libcurl parses a proxy: its made-up schemes (socks5h, ...) allowed,
    // http when none is written.
    if (!u ||
        curl_url_set(u.get(), CURLUPART_URL, valor.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
        return std::nullopt;
    ProxyInformado p;
    p.usuario = parte(u.get(), CURLUPART_USER, CURLU_URLDECODE);
    p.senha = parte(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    for (const std::string& s :
         {p.usuario, p.senha, parte(u.get(), CURLUPART_USER, 0), parte(u.get(), CURLUPART_PASSWORD, 0)})
        if (!s.empty()) p.segredos.push_back(s);
    if (curl_url_set(u.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    p.url = parte(u.get(), CURLUPART_URL, 0);
    if (p.url.empty()) return std::nullopt;
    return p;
}

std::optional<std::pair<std::string, std::string>> proxy_do_ambiente(const std::string& esquema) {
    std::vector<std::string> nomes{minusculas_ascii(esquema) + "_proxy"};
    if (nomes[0] != "http_proxy") nomes.push_back(maiusculas(nomes[0]));
    nomes.insert(nomes.end(), {"all_proxy", "ALL_PROXY"});
    for (const auto& nome : nomes)
        if (auto valor = variavel(nome)) return std::pair{nome, *valor};
    return std::nullopt;
}

Resultado<ProxyDoPedido> proxy_do_pedido(const std::string& url) {
    ProxyDoPedido pedido;
    if (auto sistema = plataforma::proxy_do_sistema(url)) {
        pedido.url = sistema->url;
        pedido.logon_integrado = sistema->logon_integrado && !pedido.url.empty();
        return pedido;
    }
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return pedido;
    auto ambiente = proxy_do_ambiente(parte(u.get(), CURLUPART_SCHEME, 0));
    if (!ambiente) return pedido;
    auto informado = interpretar_proxy(ambiente->second);
    if (!informado) return Falha{Etapa::Config, "proxy inválido em " + ambiente->first};
    pedido.url = informado->url;
    pedido.usuario = informado->usuario;
    pedido.senha = informado->senha;
    pedido.segredos = informado->segredos;
    // The whole value too, should a text quote it as it was written.
    if (!pedido.segredos.empty()) pedido.segredos.push_back(ambiente->second);
    return pedido;
}

}  // namespace agente::net
