#pragma once
// The one HTTP client of the agent. Every call to the service's server goes
// through enviar(), which applies the network convention:
// - Authorization "Bearer {token}" when a token is given;
// - the time-out bounds the connection attempt and each wait for data, not
//   the whole transfer;
// - the system's proxy; gzip and deflate accepted;
// - TLS verified against the embedded root certificates only;
// - redirects followed by our own code, at most 30; on a move to another
//   host, port or scheme (except http to https on the standard ports) the
//   token and every header of the caller stay behind but those of
//   CABECALHOS_PARA_OUTRA_ORIGEM (Content-Type only with the body); a
//   301/302/303 answer to a POST is followed with a GET without a body.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resultado.h"

namespace agente::net {

inline constexpr int MAX_REDIRECIONAMENTOS = 30;
// The caller's headers that a redirect to another origin still carries: what
// to answer and how, never who is asking.
inline constexpr const char* CABECALHOS_PARA_OUTRA_ORIGEM[] = {"Accept", "Accept-Encoding", "User-Agent",
                                                               "Content-Type"};
// What a request keeps of a body unless it says otherwise, counted after the
// content coding is removed (so a small gzip body that inflates without end
// is stopped too).
inline constexpr std::size_t LIMITE_CORPO_PADRAO = std::size_t{1} << 20;
// All the header lines of one response together.
inline constexpr std::size_t LIMITE_CABECALHOS = std::size_t{256} << 10;

struct Requisicao {
    std::string metodo = "GET";
    std::string url;
    std::optional<std::string> token;                             // sent as Authorization: Bearer {token}
    std::vector<std::pair<std::string, std::string>> cabecalhos;  // e.g. {"Accept", "text/plain"}
    std::optional<std::string> corpo;
    long timeout_s = 30;
    // PEM roots to trust; empty means the agent's embedded ones. Tests only.
    std::string ca_pem;
    // A longer body (of any hop, redirects included) ends the request with a
    // failure: the server answered more than the agent will hold.
    std::size_t limite_corpo = LIMITE_CORPO_PADRAO;
    // The body is counted against the bound but not kept (Resposta::corpo
    // stays empty).
    bool descartar_corpo = false;
};

struct Resposta {
    long status = 0;
    std::string url_final;
    // Headers of the final response, names in lower case, in arrival order.
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;  // bytes, content coding already removed

    std::optional<std::string> cabecalho(const std::string& nome) const;
    // The body as UTF-8 text, decoded with the charset of Content-Type:
    // text/* without a charset is ISO-8859-1, application/json without one is
    // UTF-8, anything else without one is UTF-8; bad bytes become U+FFFD, an
    // unknown charset name falls back to UTF-8.
    std::string texto() const;
    bool sucesso() const { return status < 400 || status > 599; }
};

// Sends the request. A failure is a network, TLS or protocol failure (no
// connection, time-out, bad certificate, too many redirects, a body or
// headers past their bound, interrupted);
// any HTTP status, 4xx and 5xx included, is a Resposta.
Resultado<Resposta> enviar(const Requisicao& requisicao);

// Decodes `bytes` into UTF-8 with the charset that the Content-Type value
// `content_type` declares, or its default (see Resposta::texto).
std::string decodificar(const std::string& bytes, const std::string& content_type);

// Whether two URLs have the same origin: scheme, host and port (the scheme's
// default port when none is written). A URL that does not parse has none.
bool mesma_origem(const std::string& a, const std::string& b);

// Whether the Authorization header of a request (and the caller's headers
// outside CABECALHOS_PARA_OUTRA_ORIGEM)
// may follow a redirect from `url_anterior` to `destino`: only when the origin
// (scheme, host, port) stays the same, or on a move from http on port 80 to
// https on port 443 of the same host. A URL that does not parse never gets
// it. The client applies it at every hop: once dropped, it stays dropped.
bool autorizacao_pode_seguir(const std::string& url_anterior, const std::string& destino);

// The method of the request that follows a redirect answered with `status`:
// 303 turns anything but HEAD into GET, 301 and 302 turn a POST into GET; a
// GET made this way goes without a body. Otherwise the method is kept.
std::string metodo_apos_redirecionamento(long status, const std::string& metodo);

// The text of the failure for a body past `limite` bytes.
std::string mensagem_limite(std::size_t limite);

// `location` resolved against `base` as a redirect is followed, or nothing
// when it does not parse or leaves http and https.
std::optional<std::string> resolver_redirecionamento(const std::string& base, const std::string& location);

}  // namespace agente::net
