// Standard base64: decoding any text is clean, encoding then decoding is the
// identity, and what decodes encodes back to a text that decodes the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/assinatura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string bytes(reinterpret_cast<const char*>(dados), tamanho);
    if (agente::base64_decodificar(agente::base64_codificar(bytes)) != bytes) std::abort();
    if (auto decodificado = agente::base64_decodificar(bytes)) {
        if (agente::base64_decodificar(agente::base64_codificar(*decodificado)) != decodificado) std::abort();
    }
    return 0;
}
