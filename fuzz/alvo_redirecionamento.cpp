// Redirect Location resolution: any base and Location resolve to an http or
// https URL or to nothing, and the Authorization rule never lets the token go
// to a URL that does not parse.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string_view tudo(reinterpret_cast<const char*>(dados), tamanho);
    auto zero = tudo.find('\0');
    std::string base = "https://127.0.0.1:8443/api/print/agente/script";
    std::string location(tudo);
    if (zero != std::string_view::npos) {
        base = std::string(tudo.substr(0, zero));
        location = std::string(tudo.substr(zero + 1));
    }
    auto destino = agente::net::resolver_redirecionamento(base, location);
    if (destino) {
        if (!destino->starts_with("http://") && !destino->starts_with("https://")) std::abort();
        if (destino->find_first_of("\r\n") != std::string::npos) std::abort();
        (void)agente::net::autorizacao_pode_seguir(base, *destino);
    }
    if (agente::net::autorizacao_pode_seguir(base, "nada de url")) std::abort();
    return 0;
}
