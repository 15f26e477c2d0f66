#pragma once
// The log file. Where standard output leads nowhere (on Windows, the
// windowed program started without a console), the console log's lines also
// go to agente.log in the folder of the account's own log
// (plataforma::pasta_do_log_do_usuario), for support to read: each account
// has its own, and no account writes another's. The file is kept to about
// LIMITE_ARQUIVO_LOG_BYTES: the line that would take it past the limit starts
// a new file, and the full one becomes agente.log.1, replacing the one before
// it.

#include <chrono>
#include <filesystem>
#include <string>

namespace agente {

inline constexpr const char* NOME_ARQUIVO_LOG = "agente.log";
inline constexpr const char* NOME_ARQUIVO_LOG_ANTERIOR = "agente.log.1";
inline constexpr unsigned long long LIMITE_ARQUIVO_LOG_BYTES = 1024 * 1024;
// The longest a line waits for another writer's turn (another agent of the
// same account, or a program holding the file's lock); then it is dropped.
inline constexpr std::chrono::milliseconds ESPERA_TRAVA_LOG{200};

// Appends one line of the log (UTF-8; each "\n" in it, and its end, written
// as the platform's line end) to agente.log in `pasta`, rotating the file at
// the limit. Several processes may write at once: each line lands whole.
// Never fails and never creates `pasta`: when the folder is missing or a
// link, the file is not one to write (a link, a folder, a file with another
// name, ...), its lock is not had within ESPERA_TRAVA_LOG or it cannot be
// written, the line is dropped.
void gravar_no_arquivo_log(const std::filesystem::path& pasta, const std::string& linha);

}  // namespace agente
