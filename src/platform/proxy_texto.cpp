// The proxy texts of the system's settings, read the way Windows reads them:
// a proxy list, a bypass list and the URL they apply to. Plain text work,
// built on every system so that its tests and its fuzzer run everywhere;
// proxy_windows.cpp feeds it what WinHTTP reports.

#include "platform/proxy_texto.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "texto.h"

namespace agente::plataforma::proxy {

namespace {

std::string minusculas(std::string_view s) { return minusculas_ascii(std::string(s)); }

// Cuts the list at any one of the separator characters and drops empty pieces, so "a;;b" gives "a"
// and "b". The pieces are views into `lista`, whose text must outlive them.
std::vector<std::string_view> itens(std::string_view lista, std::string_view separadores) {
    std::vector<std::string_view> r;
    size_t i = 0;
    while (i < lista.size()) {
        size_t fim = lista.find_first_of(separadores, i);
        if (fim == std::string_view::npos) fim = lista.size();
        if (fim > i) r.push_back(lista.substr(i, fim - i));
        i = fim + 1;
    }
    return r;
}

// An unlisted scheme without a port ends up with 0, so a bypass entry that names port 8080, say,
// does not match it.
int porta_padrao(std::string_view esquema) {
    if (esquema == "http") return 80;
    if (esquema == "https") return 443;
    return 0;
}

// "*" any run of characters, "?" one; ASCII case-insensitive.
bool casa(std::string_view padrao, std::string_view texto) {
    // `estrela` is the latest "*" met and `volta` the text position from which its run is being
    // tried. On a mismatch the run grows by one character and matching resumes just after the
    // star. With "*b" and "abb", the run grows from "" to "a" to "ab", and only then does "b"
    // reach the end of the text. Earlier stars need no second try, because the latest one can
    // absorb whatever they would.
    size_t p = 0, t = 0, estrela = std::string_view::npos, volta = 0;
    auto igual = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (t < texto.size()) {
        if (p < padrao.size() && (padrao[p] == '?' || (padrao[p] != '*' && igual(padrao[p], texto[t])))) {
            ++p;
            ++t;
        } else if (p < padrao.size() && padrao[p] == '*') {
            estrela = p++;
            volta = t;
        } else if (estrela != std::string_view::npos) {
            p = estrela + 1;
            t = ++volta;
        } else {
            return false;
        }
    }
    while (p < padrao.size() && padrao[p] == '*') ++p;
    // The text is used up here; trailing stars match nothing, but any other leftover in the
    // pattern means failure.
    return p == padrao.size();
}

// Compares exactly, so it needs the host as partes_da_url leaves it: lower case and without
// brackets.
bool loopback(const std::string& host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
    // The prefix alone would also accept a name such as "127.example.com"; the character check
    // below rejects it.
    if (!host.starts_with("127.")) return false;
    // 127.x.y.z, digits and dots only.
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool entrada_casa(std::string_view entrada, const PartesUrl& url) {
    if (entrada == "<local>") {
        // The colon test keeps IPv6 addresses out, since they have no dot either.
        return url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos;
    }
    if (auto p = entrada.find("://"); p != std::string_view::npos) {
        if (minusculas(entrada.substr(0, p)) != url.esquema) return false;
        entrada.remove_prefix(p + 3);
    }
    while (!entrada.empty() && entrada.back() == '/') entrada.remove_suffix(1);
    std::string_view host = entrada;
    std::optional<int> porta;
    if (host.starts_with("[")) {
        // Brackets are removed because `url.host` carries none: "[::1]:8080" becomes "::1" and
        // port 8080.
        auto fecha = host.find(']');
        if (fecha == std::string_view::npos) return false;
        std::string_view resto = host.substr(fecha + 1);
        host = host.substr(1, fecha - 1);
        if (resto.starts_with(":")) {
            resto.remove_prefix(1);
            if (resto != "*") porta = std::atoi(std::string(resto).c_str());
        }
    } else if (auto dois = host.rfind(':'); dois != std::string_view::npos && host.find(':') == dois) {
        // Reached only with exactly one colon; an unbracketed IPv6 address has several and stays
        // whole as the host.
        std::string_view resto = host.substr(dois + 1);
        host = host.substr(0, dois);
        if (resto != "*") porta = std::atoi(std::string(resto).c_str());
    }
    if (porta && *porta != url.porta) return false;
    return casa(host, url.host);
}

}  // namespace

std::optional<PartesUrl> partes_da_url(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos || p == 0) return std::nullopt;
    PartesUrl r;
    r.esquema = minusculas(url.substr(0, p));
    std::string_view autoridade = url.substr(p + 3);
    autoridade = autoridade.substr(0, std::min(autoridade.find_first_of("/?#"), autoridade.size()));
    // User information goes before the port is looked for: in "u:p@h:80" the first colon would
    // otherwise end the host at "u". The path is already cut off, so an "@" there does not count.
    if (auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos) autoridade.remove_prefix(arroba + 1);
    std::string_view host = autoridade, porta;
    if (autoridade.starts_with("[")) {
        auto fecha = autoridade.find(']');
        if (fecha == std::string_view::npos) return std::nullopt;
        host = autoridade.substr(1, fecha - 1);
        if (autoridade.substr(fecha + 1).starts_with(":")) porta = autoridade.substr(fecha + 2);
    } else if (auto dois = autoridade.find(':'); dois != std::string_view::npos) {
        host = autoridade.substr(0, dois);
        porta = autoridade.substr(dois + 1);
    }
    if (host.empty()) return std::nullopt;
    r.host = minusculas(host);
    r.porta = porta.empty() ? porta_padrao(r.esquema) : std::atoi(std::string(porta).c_str());
    return r;
}

std::optional<std::string> proxy_da_lista(std::string_view lista, std::string_view esquema) {
    // `geral` holds the first entry without "=" until an entry for the scheme replaces it; `socks`
    // is used only if `geral` stays empty.
    std::optional<std::string> geral, socks;
    for (std::string_view item : itens(lista, "; \t\r\n")) {
        auto igual = item.find('=');
        if (igual == std::string_view::npos) {
            if (!geral) geral = std::string(item);
            continue;
        }
        const std::string nome = minusculas(item.substr(0, igual));
        std::string_view valor = item.substr(igual + 1);
        // "https=" with no value counts as absent, so a general entry can still apply.
        if (valor.empty()) continue;
        if (nome == esquema) {
            geral = std::string(valor);
            break;
        }
        if (nome == "socks" && !socks) socks = "socks4://" + std::string(valor);
    }
    if (!geral) return socks;
    if (geral->find("://") == std::string::npos) return "http://" + *geral;
    return geral;
}

bool ignora_proxy(std::string_view lista_excecoes, const PartesUrl& url) {
    const auto entradas = itens(lista_excecoes, "; \t\r\n,");
    // The whole list is searched first, so the position of "<-loopback>" does not matter.
    const bool com_loopback = std::any_of(entradas.begin(), entradas.end(),
                                          [](std::string_view e) { return minusculas(e) == "<-loopback>"; });
    if (!com_loopback && loopback(url.host)) return true;
    return std::any_of(entradas.begin(), entradas.end(), [&](std::string_view e) { return entrada_casa(e, url); });
}

std::string escolher_proxy(std::string_view url, std::string_view lista, std::string_view lista_excecoes) {
    auto partes = partes_da_url(url);
    // A URL that cannot be split gives "", the same answer as going direct.
    if (!partes || ignora_proxy(lista_excecoes, *partes)) return "";
    return proxy_da_lista(lista, partes->esquema).value_or("");
}

}  // namespace agente::plataforma::proxy
