#pragma once
// The tests' bounds. AGENTE_TESTE_FATOR (1 when unset; a slower or busier
// machine raises it) makes every bound of the tests that many times longer,
// as in the Python and shell tests; each wait still fails at its bound.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace teste {

inline double fator_de_prazo() {
    static const double fator = [] {
        const char* texto = std::getenv("AGENTE_TESTE_FATOR");
        if (texto == nullptr || *texto == '\0') return 1.0;
        char* fim = nullptr;
        double lido = std::strtod(texto, &fim);
        if (*fim != '\0' || !(lido >= 1.0)) {
            std::fprintf(stderr, "AGENTE_TESTE_FATOR deve ser um número a partir de 1, não '%s'\n", texto);
            std::exit(2);
        }
        return lido;
    }();
    return fator;
}

// A bound of `base` on this machine.
inline std::chrono::milliseconds prazo_teste(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(base.count() * fator_de_prazo())));
}

// The same in whole milliseconds, for Qt Test's timeouts.
inline int prazo_teste_ms(int base_ms) {
    return static_cast<int>(prazo_teste(std::chrono::milliseconds(base_ms)).count());
}

}  // namespace teste
