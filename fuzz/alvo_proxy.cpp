// The proxy texts of the system's settings: any URL, proxy list and bypass
// list (the input's three parts, split at NUL bytes) are read without a
// crash and without an exception; a URL that splits has a scheme and a host
// in lower case, a list names a proxy only as a URL, a "*" entry sends every
// URL direct, and the proxy chosen is the list's for a URL not sent direct.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/proxy_texto.h"

namespace proxy = agente::plataforma::proxy;

namespace {

bool tem_maiuscula(std::string_view s) {
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

std::string_view parte(std::string_view& resto) {
    const auto zero = resto.find('\0');
    const std::string_view r = resto.substr(0, zero);
    resto.remove_prefix(zero == std::string_view::npos ? resto.size() : zero + 1);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string_view resto(reinterpret_cast<const char*>(dados), tamanho);
    const std::string_view url = parte(resto);
    const std::string_view lista = parte(resto);
    const std::string_view excecoes = resto;

    try {
        for (std::string_view esquema : {"http", "https"}) {
            auto escolhido = proxy::proxy_da_lista(lista, esquema);
            if (escolhido && escolhido->find("://") == std::string::npos) std::abort();
        }
        const std::string direto = proxy::escolher_proxy(url, lista, excecoes);
        auto partes = proxy::partes_da_url(url);
        if (!partes) {
            if (!direto.empty()) std::abort();
            return 0;
        }
        if (partes->esquema.empty() || partes->host.empty()) std::abort();
        if (tem_maiuscula(partes->esquema) || tem_maiuscula(partes->host)) std::abort();

        const bool ignora = proxy::ignora_proxy(excecoes, *partes);
        if (!proxy::ignora_proxy(std::string(excecoes) + ";*", *partes)) std::abort();
        const std::string esperado = ignora ? "" : proxy::proxy_da_lista(lista, partes->esquema).value_or("");
        if (direto != esperado) std::abort();
    } catch (...) {
        std::abort();  // the proxy texts' rules never throw
    }
    return 0;
}
