#pragma once
// The check-in that proves a token against the built-in server.

#include <string>

namespace agente {

namespace net {
struct Resposta;
}

inline constexpr const char* CAMINHO_CHECKIN = "/api/print/checkin";

struct ResultadoConexao {
    bool ok = false;
    std::string mensagem;  // for the status line, in Portuguese
};

// Never fails and writes nothing.
ResultadoConexao testar_conexao(const std::string& token);

// The outcome of one check-in answer (status, headers, body).
ResultadoConexao interpretar_checkin(const net::Resposta& resposta);

}  // namespace agente
