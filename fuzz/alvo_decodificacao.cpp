// Content-Type and charset decoding of response bodies, and the UTF-8 module.
// Input: "Content-Type value \0 body". Every decoded body is valid UTF-8; the
// strict decoder and the encoder are inverse; replacement leaves valid text
// alone.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http.h"
#include "utf8.h"

namespace {

bool utf8_valido(std::string_view s) {
    size_t erro = 0;
    return agente::utf8::decodificar(s, erro).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string_view tudo(reinterpret_cast<const char*>(dados), tamanho);
    auto zero = tudo.find('\0');
    std::string tipo(zero == std::string_view::npos ? std::string_view() : tudo.substr(0, zero));
    std::string corpo(zero == std::string_view::npos ? tudo : tudo.substr(zero + 1));

    if (!utf8_valido(agente::net::decodificar(corpo, tipo))) std::abort();

    const std::string substituido = agente::utf8::com_substituicao(corpo);
    if (!utf8_valido(substituido)) std::abort();
    if (agente::utf8::com_substituicao(substituido) != substituido) std::abort();
    size_t erro = 0;
    if (auto pontos = agente::utf8::decodificar(corpo, erro)) {
        if (agente::utf8::codificar(*pontos) != corpo) std::abort();
        if (substituido != corpo) std::abort();
    } else if (erro >= corpo.size()) {
        std::abort();
    }
    for (size_t i = 0; i < corpo.size();) {
        int n = agente::utf8::sequencia(std::string_view(corpo).substr(i));
        size_t passo = static_cast<size_t>(n < 0 ? -n : n);
        if (passo == 0 || passo > 4 || passo > corpo.size() - i) std::abort();
        i += passo;
    }
    return 0;
}
