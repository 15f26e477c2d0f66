/*
 * Encodes and decodes base64 with libsodium, each way sizing a buffer for the worst case and then
 * shrinking it to what was written.
 */
#include "platform/base64.h"

#include <sodium.h>

#include <cstring>

namespace agente::plataforma {

bool sodium_pronto() {
    // A failed start is remembered too.
    static const bool pronto = sodium_init() >= 0;
    return pronto;
}

std::string base64_codificar(std::string_view bytes) {
    const int variante = sodium_base64_VARIANT_ORIGINAL;
    // The length counts the closing NUL: 3 bytes give 5, of which 4 stay after the resize.
    std::string r(sodium_base64_encoded_len(bytes.size(), variante), '\0');
    sodium_bin2base64(r.data(), r.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variante);
    r.resize(std::strlen(r.c_str()));
    return r;
}

std::optional<std::string> base64_decodificar(std::string_view texto) {
    if (texto.empty()) return std::string();  // libsodium takes no null buffer
    std::string r(texto.size(), '\0');
    size_t tamanho = 0;
    const char* fim = nullptr;
    // Given `fim`, libsodium reports success even when it stops before the end of the text, so the
    // end must be compared too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(r.data()), r.size(), texto.data(), texto.size(), nullptr,
                          &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size()) {
        return std::nullopt;
    }
    r.resize(tamanho);
    return r;
}

}  // namespace agente::plataforma
