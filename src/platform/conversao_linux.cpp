// Charset conversion through iconv.

#include "platform/plataforma.h"

#include <iconv.h>

#include <cerrno>

#include "utf8.h"

namespace agente::plataforma {

// Nothing comes back only when iconv_open refuses the charset; bad input still converts, with a
// substitute for what cannot be read. Bytes "a", 0xFF, "b" read as UTF-8 give "a", the substitute
// and "b".
std::optional<std::string> converter_para_utf8(const std::string& bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string saida;
    std::string entrada = bytes;
    char* in = entrada.data();
    size_t resta = entrada.size();
    char bloco[4096];
    while (true) {
        char* out = bloco;
        size_t livre = sizeof bloco;
        size_t r = resta > 0 ? iconv(cd, &in, &resta, &out, &livre) : iconv(cd, nullptr, nullptr, &out, &livre);
        // Kept before the append, which may change errno.
        int erro = errno;
        // Output made before an error is kept, so this comes ahead of the checks.
        saida.append(bloco, out - bloco);
        if (r != static_cast<size_t>(-1)) {
            if (resta == 0) {
                // Flush any shift state, then done.
                out = bloco;
                livre = sizeof bloco;
                iconv(cd, nullptr, nullptr, &out, &livre);
                saida.append(bloco, out - bloco);
                break;
            }
            continue;
        }
        // The block is full; `in` and `resta` already stand where the next round resumes.
        if (erro == E2BIG) continue;
        // EILSEQ: a bad byte; EINVAL: a sequence cut off at the end.
        saida += utf8::SUBSTITUTO;
        if (erro == EINVAL) break;
        ++in;
        --resta;
        if (resta == 0) break;
    }
    iconv_close(cd);
    return saida;
}

}  // namespace agente::plataforma
