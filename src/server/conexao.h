#pragma once
// The check-in that proves a token against the built-in server.

#include <cstddef>
#include <string>
#include <string_view>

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

// The administrator's command: one token on standard input (never on the
// command line, which every account can read), saved and tested as
// "Salvar e conectar" does, without a window.
inline constexpr const char* FLAG_INSTALAR_TOKEN = "--instalar-token";
// The most the command reads; a longer input is refused.
inline constexpr std::size_t LIMITE_TOKEN_BYTES = 4096;

// The command's exit statuses (documented in docs/administracao.md and the manual page).
enum class StatusToken {
    Aceito = 0,      // saved, and the server accepted it
    NaoGravado = 1,  // bad input or a data folder that cannot be written: nothing saved
    Recusado = 2,    // saved, but the server refused it or could not be reached
};

struct InstalacaoToken {
    StatusToken status;
    std::string mensagem;  // one line, never the token
};

// `entrada` is what standard input held: one line, with or without its line
// end (LF or CR LF); surrounding whitespace is dropped. Empty, more than one
// line or longer than LIMITE_TOKEN_BYTES: refused, nothing written.
InstalacaoToken instalar_token(std::string_view entrada);

}  // namespace agente
