// minisign signature and key parsing with verification. The input is
// "key line \0 signature file \0 message"; the seeds are real signatures, so
// the fuzzer mutates from inputs that verify. A verified message must stop
// verifying when one byte of it changes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/assinatura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string_view tudo(reinterpret_cast<const char*>(dados), tamanho);
    auto a = tudo.find('\0');
    if (a == std::string_view::npos) return 0;
    auto b = tudo.find('\0', a + 1);
    if (b == std::string_view::npos) return 0;
    std::string_view chave = tudo.substr(0, a);
    std::string_view assinatura = tudo.substr(a + 1, b - a - 1);
    std::string mensagem(tudo.substr(b + 1));
    if (agente::verificar_assinatura(mensagem, assinatura, chave)) {
        if (mensagem.empty()) return 0;
        mensagem[mensagem.size() / 2] ^= 0x01;
        if (agente::verificar_assinatura(mensagem, assinatura, chave)) std::abort();
    }
    return 0;
}
