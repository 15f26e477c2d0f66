/*
 * Decodes, repairs and encodes UTF-8 by hand. sequencia judges the bytes at one position, and both
 * decoders advance by the length it gives: decodificar gives up at the first negative length,
 * while com_substituicao writes a substitute and goes on. codificar is the way back from code
 * points, and espaco classifies a single code point. Nothing is shared between calls.
 */
#include "utf8.h"

namespace agente::utf8 {

// `bytes` must hold at least one byte, because the first is read before any size check; both
// callers loop only while bytes remain.
int sequencia(std::string_view bytes) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    int n;
    // Only the second byte can have a narrower range than 80..BF, depending on the first. E0 80
    // fails there and gives -1, so the 80 is then judged on its own.
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) min2 = 0xA0;  // overlong
        if (c == 0xED) max2 = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) min2 = 0x90;  // overlong
        if (c == 0xF4) max2 = 0x8F;  // past U+10FFFF
    } else {
        // 80..BF are continuation bytes with nothing to continue, C0 and C1 could only begin
        // overlong forms, and F5..FF begin nothing.
        return -1;
    }
    for (int k = 1; k < n; ++k) {
        // A cut-off sequence and a wrong byte both give the count of good bytes before them. E2 82
        // at the end of the text gives -2; so does E2 82 41, and the 41 is left to be read as "A".
        if (static_cast<std::size_t>(k) >= bytes.size()) return -k;
        const unsigned char seguinte = byte(k);
        const unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
        if (seguinte < lo || seguinte > hi) return -k;
    }
    return n;
}

std::optional<std::u32string> decodificar(std::string_view bytes, std::size_t& erro_em) {
    // Indexed by sequence length: the mask keeps the payload bits of the first byte. Slot 0 is a
    // filler, since a valid length is 1 to 4.
    static constexpr unsigned char MASCARA_INICIAL[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::u32string saida;
    saida.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequencia(bytes.substr(i));
        if (n < 0) {
            erro_em = i;
            return std::nullopt;
        }
        char32_t cp = static_cast<unsigned char>(bytes[i]) & MASCARA_INICIAL[n];
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        saida.push_back(cp);
        i += n;
    }
    return saida;
}

std::string com_substituicao(std::string_view bytes) {
    std::string saida;
    saida.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequencia(bytes.substr(i));
        if (n > 0) {
            saida.append(bytes.substr(i, n));
            i += n;
        } else {
            saida += SUBSTITUTO;
            // The negated length is at least 1, so the loop moves forward on bad input too.
            i += -n;
        }
    }
    return saida;
}

std::string codificar(std::u32string_view texto) {
    std::string s;
    s.reserve(texto.size());
    for (char32_t c : texto) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives C3 here (0xC0 | 3) and A9 on the next line (0x80 | 0x29).
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

bool espaco(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace agente::utf8
