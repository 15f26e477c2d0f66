// The version search of the core's text: any bytes give "?" or a non-empty
// version without quotes, found in the text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/versao.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
    const std::string v = agente::versao_do_texto(texto);
    if (v == agente::VERSAO_DESCONHECIDA) return 0;
    if (v.empty() || v.find_first_of("\"'") != std::string::npos) std::abort();
    if (agente::utf8::com_substituicao(texto).find(v) == std::string::npos) std::abort();
    return 0;
}
