#pragma once
// The check-in that proves a token against the built-in server.

#include <string>

#include "desfecho.h"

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

// "Salvar e conectar": writes config.ini with `token` (trimmed), tests the
// connection with it and, when it works, raises the flag file so that the
// tray collects at once. An empty token writes nothing and asks for one.
Desfecho salvar_e_conectar(const std::string& token, const MostrarAndamento& andamento);

}  // namespace agente
