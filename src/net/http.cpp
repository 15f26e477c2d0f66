// The HTTP client over libcurl. Redirects are followed here, not by libcurl,
// so that one rule (autorizacao_pode_seguir) decides where the token may go.

#include "net/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "net/proxy.h"
#include "platform/plataforma.h"
#include "texto.h"
#include "valores.h"

namespace agente::net {

namespace {

const char* const PROTOCOLOS = "http,https";
const char* const CODIFICACOES_ACEITAS = "gzip, deflate";
const char* const MSG_INTERROMPIDO = "interrompido";
// What surrounds a header's name and value on the wire.
constexpr std::string_view ESPACOS_CABECALHO = " \t\r\n";

bool mesmo_nome(const std::string& a, const std::string& b) { return minusculas_ascii(a) == minusculas_ascii(b); }

bool tem_quebra(const std::string& s) {
    return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos;
}

void iniciar_curl() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- the built-in roots ------------------------------------------------------------

// The built-in roots parsed into one certificate store, once for the
// process: parsing a full bundle costs far more than the rest of a request.
// Nothing when the PEM text holds no certificate; the request then hands the
// text to libcurl, which reports it as before. Never freed.
X509_STORE* criar_loja(const std::string& pem) {
    X509_STORE* loja = X509_STORE_new();
    if (!loja) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    STACK_OF(X509_INFO)* lidos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int certificados = 0;
    for (int i = 0; lidos && i < sk_X509_INFO_num(lidos); ++i) {
        X509_INFO* item = sk_X509_INFO_value(lidos, i);
        if (item->x509 && X509_STORE_add_cert(loja, item->x509)) ++certificados;
        if (item->crl) X509_STORE_add_crl(loja, item->crl);
    }
    if (lidos) sk_X509_INFO_pop_free(lidos, X509_INFO_free);
    BIO_free(bio);
    if (certificados == 0) {
        X509_STORE_free(loja);
        return nullptr;
    }
    // What libcurl sets on the store it builds itself.
    X509_STORE_set_flags(loja, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return loja;
}

X509_STORE* raizes_embutidas() {
    static X509_STORE* loja = criar_loja(valores::ca_bundle());
    return loja;
}

// Puts the built-in roots into the TLS context libcurl has just prepared (with
// no roots of its own) for one connection.
CURLcode usar_raizes_embutidas(CURL*, void* contexto, void*) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(contexto), raizes_embutidas());
    return CURLE_OK;
}

// --- URLs ----------------------------------------------------------------------

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> parte(CURLU* u, CURLUPart qual, unsigned flags = 0) {
    char* texto = nullptr;
    if (curl_url_get(u, qual, &texto, flags) != CURLUE_OK || !texto) return std::nullopt;
    std::string valor = texto;
    curl_free(texto);
    return valor;
}

struct Origem {
    std::string esquema;
    std::string host;
    std::string porta;
    bool operator==(const Origem&) const = default;
};

std::optional<Origem> origem(const std::string& url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto esquema = parte(u.get(), CURLUPART_SCHEME);
    auto host = parte(u.get(), CURLUPART_HOST);
    auto porta = parte(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!esquema || !host || !porta) return std::nullopt;
    return Origem{minusculas_ascii(*esquema), minusculas_ascii(*host), *porta};
}

// `location` resolved against `base`, or nothing when it does not parse.
std::optional<std::string> resolver(const std::string& base, const std::string& location) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    return parte(u.get(), CURLUPART_URL);
}

bool esquema_permitido(const std::string& url) {
    auto o = origem(url);
    return o && (o->esquema == "http" || o->esquema == "https");
}

// --- one exchange ----------------------------------------------------------------

struct Troca {
    std::string corpo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    size_t limite = LIMITE_CORPO_PADRAO;
    bool guardar = true;
    size_t recebidos = 0;
    size_t bytes_cabecalhos = 0;
    // Which bound stopped the transfer, if any.
    bool corpo_excedido = false;
    bool cabecalhos_excedidos = false;
};

// Returning less than was given makes libcurl end the transfer.
size_t ao_receber_corpo(char* dados, size_t tamanho, size_t n, void* ptroca) {
    auto& troca = *static_cast<Troca*>(ptroca);
    const size_t bytes = tamanho * n;
    if (bytes > troca.limite - troca.recebidos) {
        troca.corpo_excedido = true;
        return 0;
    }
    troca.recebidos += bytes;
    if (troca.guardar) troca.corpo.append(dados, bytes);
    return bytes;
}

size_t ao_receber_cabecalho(char* dados, size_t tamanho, size_t n, void* ptroca) {
    auto& troca = *static_cast<Troca*>(ptroca);
    if (tamanho * n > LIMITE_CABECALHOS - troca.bytes_cabecalhos) {
        troca.cabecalhos_excedidos = true;
        return 0;
    }
    troca.bytes_cabecalhos += tamanho * n;
    std::string linha(dados, tamanho * n);
    if (linha.rfind("HTTP/", 0) == 0) {
        troca.cabecalhos.clear();  // a new response (after 1xx, say)
        troca.bytes_cabecalhos = linha.size();
    } else if (!linha.empty() && (linha[0] == ' ' || linha[0] == '\t')) {
        if (!troca.cabecalhos.empty())
            troca.cabecalhos.back().second.append(" ").append(aparar_ascii(linha, ESPACOS_CABECALHO));
    } else if (auto dois_pontos = linha.find(':'); dois_pontos != std::string::npos) {
        troca.cabecalhos.emplace_back(minusculas_ascii(aparar_ascii(linha.substr(0, dois_pontos), ESPACOS_CABECALHO)),
                                      aparar_ascii(linha.substr(dois_pontos + 1), ESPACOS_CABECALHO));
    }
    return tamanho * n;
}

int ao_progredir(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return plataforma::sinal_recebido() != 0 ? 1 : 0;
}

Etapa etapa_de(CURLcode codigo) {
    switch (codigo) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return Etapa::Tls;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP_RETURNED_ERROR:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Etapa::Http;
        default:
            return Etapa::Rede;
    }
}

// What no failure text may show: the token and the proxy's credentials.
using Segredos = std::vector<std::string>;

Segredos segredos_de(const std::optional<std::string>& token, const Segredos& do_proxy = {}) {
    Segredos s = do_proxy;
    if (token) s.push_back(*token);
    // The longest first, so that a secret inside another goes with it.
    std::sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return s;
}

// One line of text for the user; never a secret.
std::string uma_linha(std::string texto, const Segredos& segredos) {
    std::replace_if(
        texto.begin(), texto.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    texto = aparar_ascii(texto, ESPACOS_CABECALHO);
    for (const auto& segredo : segredos) {
        if (segredo.empty()) continue;
        for (auto p = texto.find(segredo); p != std::string::npos; p = texto.find(segredo, p))
            texto.replace(p, segredo.size(), "***");
    }
    return texto;
}

// A short Portuguese lead for the failures a user meets; curl's own line follows.
const char* resumo(CURLcode codigo) {
    switch (codigo) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "servidor não encontrado";
        case CURLE_COULDNT_CONNECT:
            return "não foi possível conectar";
        case CURLE_OPERATION_TIMEDOUT:
            return "tempo esgotado";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "certificado do servidor não confiável";
        default:
            return nullptr;
    }
}

Falha falha_curl(CURLcode codigo, const char* buffer, const Segredos& segredos) {
    if (codigo == CURLE_ABORTED_BY_CALLBACK) return Falha{Etapa::Rede, MSG_INTERROMPIDO};
    std::string texto = buffer && *buffer ? buffer : curl_easy_strerror(codigo);
    if (const char* lead = resumo(codigo)) texto = std::string(lead) + ": " + texto;
    return Falha{etapa_de(codigo), uma_linha(texto, segredos)};
}

// --- a proxy that asks who is calling --------------------------------------------

struct Esquema {
    unsigned long bit;
    const char* nome;
};
// Strongest first, as libcurl ranks them when it picks among those offered.
constexpr Esquema ESQUEMAS[] = {
    {CURLAUTH_NEGOTIATE, "Negotiate"}, {CURLAUTH_DIGEST, "Digest"}, {CURLAUTH_NTLM, "NTLM"}, {CURLAUTH_BASIC, "Basic"}};

// Negotiate and NTLM through the system's SSPI (the Windows build), which
// signs on with a user and password given or with the logged-on user's own
// sign-on; otherwise Negotiate is GSS-API's, which uses the session's
// Kerberos ticket and never a password.
bool com_sspi() { return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0; }

// The schemes the proxy's question may be answered with.
unsigned long esquemas_permitidos(const ProxyDoPedido& proxy) {
    if (proxy.com_credenciais())
        return CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | (com_sspi() ? CURLAUTH_NEGOTIATE : 0);
    if (proxy.logon_integrado && com_sspi()) return CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
    // Nothing to answer with but a Kerberos ticket, where there is one;
    // never SSPI's logged-on user for a proxy that may not have it.
    return com_sspi() ? CURLAUTH_NONE : CURLAUTH_NEGOTIATE;
}

// " NTLM", " Negotiate ou NTLM", " Digest, NTLM ou Basic"; "" for none.
std::string nomes_de(unsigned long esquemas, bool so_o_mais_forte) {
    std::vector<std::string> nomes;
    for (const auto& e : ESQUEMAS)
        if (esquemas & e.bit) nomes.push_back(e.nome);
    if (nomes.empty()) return "";
    if (so_o_mais_forte) return " " + nomes.front();
    std::string texto = " " + nomes.front();
    for (size_t i = 1; i < nomes.size(); ++i) texto += (i + 1 == nomes.size() ? " ou " : ", ") + nomes[i];
    return texto;
}

std::string codificado(CURL* curl, const std::string& texto) {
    char* c = curl_easy_escape(curl, texto.data(), static_cast<int>(texto.size()));
    std::string r = c ? c : "";
    curl_free(c);
    return r;
}

void responder_ao_proxy(CURL* curl, const ProxyDoPedido& proxy) {
    const unsigned long esquemas = esquemas_permitidos(proxy);
    // libcurl's default would offer Basic (and nothing else) to any proxy.
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, esquemas == CURLAUTH_NONE ? CURLAUTH_BASIC : esquemas);
    if (proxy.com_credenciais()) {
        // libcurl percent-decodes these once more: they go encoded.
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, codificado(curl, proxy.usuario).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, codificado(curl, proxy.senha).c_str());
    } else if (esquemas != CURLAUTH_NONE) {
        // An empty user and password: the session's own sign-on (SSPI's
        // logged-on user, GSS-API's ticket); without a user libcurl would
        // not answer at all.
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, "");
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
    }
}

// The proxy's 407 in words: what it asked for, and whether what the agent
// had to offer was refused.
Falha falha_do_proxy(CURL* curl, const ProxyDoPedido& proxy) {
    long oferecidos = 0;
    curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &oferecidos);
    const unsigned long oferecidos_bits = static_cast<unsigned long>(oferecidos);
    const bool respondido = proxy.com_credenciais() || (proxy.logon_integrado && com_sspi());
    const unsigned long usados = oferecidos_bits & esquemas_permitidos(proxy);
    if (respondido && usados != 0)
        return Falha{Etapa::Rede, "o proxy recusou as credenciais na autenticação" + nomes_de(usados, true)};
    if (respondido)
        return Falha{Etapa::Rede, "o proxy pediu autenticação" + nomes_de(oferecidos_bits, false) +
                                      ", que o agente não faz com as credenciais que tem"};
    return Falha{Etapa::Rede, "o proxy pediu autenticação" + nomes_de(oferecidos_bits, false) +
                                  " e as configurações de proxy não trazem usuário e senha"};
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListaDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Lista = std::unique_ptr<curl_slist, ListaDeleter>;

// What one hop sends.
struct Passo {
    std::string metodo;
    std::string url;
    std::vector<std::string> cabecalhos;  // "Nome: valor"
    std::optional<std::string> corpo;
};

std::string em_unidades(size_t bytes) {
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string mensagem_limite_cabecalhos() {
    return "cabeçalhos da resposta maiores que o limite de " + em_unidades(LIMITE_CABECALHOS);
}

Resultado<Resposta> trocar(CURL* curl, const Passo& passo, const Requisicao& req) {
    curl_easy_reset(curl);
    auto proxy_ou_falha = proxy_do_pedido(passo.url);
    if (!proxy_ou_falha) return proxy_ou_falha.falha();
    const ProxyDoPedido& proxy = proxy_ou_falha.valor();
    const Segredos segredos = segredos_de(req.token, proxy.segredos);
    char erro[CURL_ERROR_SIZE] = {0};
    Troca troca;
    troca.limite = req.limite_corpo;
    troca.guardar = !req.descartar_corpo;
    Lista cabecalhos;
    for (const auto& c : passo.cabecalhos) {
        curl_slist* nova = curl_slist_append(cabecalhos.get(), c.c_str());
        if (!nova) return Falha{Etapa::Sistema, "sem memória"};
        cabecalhos.release();
        cabecalhos.reset(nova);
    }
    bool embutidas = req.ca_pem.empty() && raizes_embutidas();
    const std::string& raizes = req.ca_pem.empty() ? valores::ca_bundle() : req.ca_pem;
    curl_blob blob{const_cast<char*>(raizes.data()), raizes.size(), CURL_BLOB_COPY};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(curl, CURLOPT_URL, passo.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, PROTOCOLOS);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const long timeout_s =
        valores::timeout_maximo_s() > 0 ? std::min(req.timeout_s, valores::timeout_maximo_s()) : req.timeout_s;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout_s);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, CODIFICACOES_ACEITAS);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    // A TLS library without the context hook gets the PEM text instead.
    if (embutidas) embutidas = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, usar_raizes_embutidas) == CURLE_OK;
    if (!embutidas) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    // Always set: libcurl never reads the environment's proxy itself (see
    // net/proxy.h), but it still applies no_proxy.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.url.c_str());
    responder_ao_proxy(curl, proxy);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ao_progredir);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ao_receber_corpo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &troca);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ao_receber_cabecalho);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &troca);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cabecalhos.get());

    if (passo.metodo == "GET" && !passo.corpo) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (passo.metodo == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        if (passo.metodo != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, passo.metodo.c_str());
        if (passo.corpo || passo.metodo == "POST") {
            const std::string& corpo = passo.corpo ? *passo.corpo : std::string();
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, corpo.c_str());
        }
    }

    if (plataforma::sinal_recebido() != 0) return Falha{Etapa::Rede, MSG_INTERROMPIDO};
    CURLcode codigo = curl_easy_perform(curl);
    // The buffer and the header list live only in this call.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (troca.corpo_excedido) return Falha{Etapa::Http, mensagem_limite(req.limite_corpo)};
    if (troca.cabecalhos_excedidos) return Falha{Etapa::Http, mensagem_limite_cabecalhos()};
    long status_do_tunel = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &status_do_tunel);
    if (codigo != CURLE_OK && status_do_tunel == 407) return falha_do_proxy(curl, proxy);
    if (codigo != CURLE_OK) return falha_curl(codigo, erro, segredos);

    Resposta resposta;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resposta.status);
    // Only a proxy answers 407; without a tunnel its answer comes as the
    // response itself.
    if (resposta.status == 407 && !proxy.url.empty()) return falha_do_proxy(curl, proxy);
    char* efetiva = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &efetiva);
    resposta.url_final = efetiva ? efetiva : passo.url;
    resposta.cabecalhos = std::move(troca.cabecalhos);
    resposta.corpo = std::move(troca.corpo);
    return resposta;
}

bool e_redirecionamento(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool segue_para_outra_origem(const std::string& nome) {
    for (const char* permitido : CABECALHOS_PARA_OUTRA_ORIGEM)
        if (mesmo_nome(nome, permitido)) return true;
    return false;
}

// `na_origem`: every hop so far kept the request's origin (see
// autorizacao_pode_seguir). Once it is left, only the headers that say how to
// answer go on: a cookie, a key or the token of the caller never reach a
// server the caller did not name.
Passo montar_passo(const Requisicao& req, const std::string& url, const std::string& metodo, bool com_corpo,
                   bool na_origem) {
    Passo passo{metodo, url, {}, com_corpo ? req.corpo : std::nullopt};
    for (const auto& [nome, valor] : req.cabecalhos) {
        if (!na_origem && !segue_para_outra_origem(nome)) continue;
        if (mesmo_nome(nome, "Content-Type") && !com_corpo) continue;
        passo.cabecalhos.push_back(nome + ": " + valor);
    }
    if (req.token && na_origem) passo.cabecalhos.push_back("Authorization: Bearer " + *req.token);
    passo.cabecalhos.push_back("Expect:");  // no 100-continue round trip
    // Each step uses a connection of its own. Saying so lets the server close
    // it after the body, which also sends the body's last bytes at once: a
    // server that keeps the connection open and delays small segments (Nagle)
    // would stall the end of a large body against our delayed ACK.
    passo.cabecalhos.push_back("Connection: close");
    return passo;
}

std::optional<Falha> validar(const Requisicao& req) {
    if (req.token && tem_quebra(*req.token)) return Falha{Etapa::Config, "token com caracteres inválidos"};
    for (const auto& [nome, valor] : req.cabecalhos)
        if (tem_quebra(nome) || tem_quebra(valor) || nome.find(':') != std::string::npos)
            return Falha{Etapa::Config, "cabeçalho inválido: " + uma_linha(nome, segredos_de(req.token))};
    if (!esquema_permitido(req.url))
        return Falha{Etapa::Rede, "endereço inválido: " + uma_linha(req.url, segredos_de(req.token))};
    return std::nullopt;
}

}  // namespace

// --- public ------------------------------------------------------------------------

bool mesma_origem(const std::string& a, const std::string& b) {
    auto de = origem(a);
    auto para = origem(b);
    return de && para && *de == *para;
}

bool autorizacao_pode_seguir(const std::string& url_anterior, const std::string& destino) {
    auto de = origem(url_anterior);
    auto para = origem(destino);
    if (!de || !para) return false;
    if (*de == *para) return true;
    return de->host == para->host && de->esquema == "http" && de->porta == "80" && para->esquema == "https" &&
           para->porta == "443";
}

std::string metodo_apos_redirecionamento(long status, const std::string& metodo) {
    if (status == 303 && metodo != "HEAD") return "GET";
    if ((status == 301 || status == 302) && metodo == "POST") return "GET";
    return metodo;
}

std::string mensagem_limite(std::size_t limite) { return "resposta maior que o limite de " + em_unidades(limite); }

std::optional<std::string> resolver_redirecionamento(const std::string& base, const std::string& location) {
    auto proxima = resolver(base, location);
    if (!proxima || !esquema_permitido(*proxima)) return std::nullopt;
    return proxima;
}

std::optional<std::string> Resposta::cabecalho(const std::string& nome) const {
    std::string procurado = minusculas_ascii(nome);
    for (const auto& [n, v] : cabecalhos)
        if (n == procurado) return v;
    return std::nullopt;
}

std::string Resposta::texto() const { return decodificar(corpo, cabecalho("content-type").value_or("")); }

Resultado<Resposta> enviar(const Requisicao& req) {
    if (auto falha = validar(req)) return *falha;
    iniciar_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Falha{Etapa::Sistema, "não foi possível iniciar o cliente HTTP"};

    std::string url = req.url;
    std::string metodo = req.metodo;
    bool com_corpo = req.corpo.has_value();
    // Judged hop by hop: once a redirect has left the origin, the credentials
    // and the caller's other headers stay behind even if a later one comes
    // back.
    bool na_origem = true;
    for (int seguidos = 0;; ++seguidos) {
        auto resultado = trocar(curl.get(), montar_passo(req, url, metodo, com_corpo, na_origem), req);
        if (!resultado.ok()) return resultado;
        Resposta& resposta = resultado.valor();
        auto location = resposta.cabecalho("location");
        if (!e_redirecionamento(resposta.status) || !location) return resultado;
        if (seguidos == MAX_REDIRECIONAMENTOS)
            return Falha{Etapa::Http,
                         "redirecionamentos demais (limite de " + std::to_string(MAX_REDIRECIONAMENTOS) + ")"};
        auto proxima = resolver_redirecionamento(url, *location);
        if (!proxima)
            return Falha{Etapa::Http, "redirecionamento inválido: " + uma_linha(*location, segredos_de(req.token))};
        std::string novo_metodo = metodo_apos_redirecionamento(resposta.status, metodo);
        if (novo_metodo != metodo && novo_metodo == "GET") com_corpo = false;
        metodo = novo_metodo;
        na_origem = na_origem && autorizacao_pode_seguir(url, *proxima);
        url = *proxima;
    }
}

}  // namespace agente::net
