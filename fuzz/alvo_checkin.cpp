// The check-in answer: any status, Content-Type and body give a yes or no
// with a message, never a failure that escapes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http.h"
#include "server/conexao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho < 2) return 0;
    agente::net::Resposta r;
    r.status = 100 + (dados[0] | (dados[1] << 8)) % 500;
    std::string_view resto(reinterpret_cast<const char*>(dados + 2), tamanho - 2);
    auto zero = resto.find('\0');
    if (zero != std::string_view::npos) {
        r.cabecalhos.emplace_back("content-type", std::string(resto.substr(0, zero)));
        resto.remove_prefix(zero + 1);
    }
    r.corpo = std::string(resto);
    agente::ResultadoConexao c;
    try {
        c = agente::interpretar_checkin(r);
    } catch (const std::exception&) {
        return 0;  // testar_conexao turns these into "Sem conexão com o servidor ({erro})."
    }
    if (c.mensagem.empty()) std::abort();
    return 0;
}
