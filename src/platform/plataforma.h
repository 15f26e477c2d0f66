#pragma once
// Everything that differs between operating systems. One implementation file
// per OS (plataforma_linux.cpp, plataforma_windows.cpp); nothing else in the
// agent asks which OS it runs on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "resultado.h"

namespace agente::plataforma {

// The platform's text line end, used when the agent writes text files.
extern const char* const FIM_DE_LINHA;

// Value of an environment variable in UTF-8, or nothing when it is unset.
std::optional<std::string> variavel_ambiente(const char* nome);

// Paths from and to the agent's texts, which are UTF-8 everywhere. Never
// std::filesystem::path(std::string) or path::string(): on Windows those go
// through the ANSI code page, which cannot hold every name.
std::filesystem::path caminho_de_utf8(std::string_view texto);
std::string utf8_de_caminho(const std::filesystem::path& caminho);

// Absolute path of the running executable, from the running process itself
// (not from argv[0] or PATH).
std::filesystem::path executavel();

// This computer's host name, in UTF-8.
std::string nome_do_computador();

// The local time now, formatted with strftime's `formato` ("%H:%M:%S").
// Safe to call from several threads.
std::string hora_local(const char* formato);

// Replaces `destino` with `conteudo` so that a concurrent reader sees the old
// file or the new one, never a partial one: written to a temporary file in the
// same folder, flushed to disk, then renamed over the target. On failure the
// old file is left as it was and the temporary file removed.
ResultadoVazio substituir_arquivo(const std::filesystem::path& destino, std::string_view conteudo);

// The whole content of a file, or nothing when it cannot be opened or read or
// is not a regular file (a pipe, a device, a folder), without waiting on it.
// The file is opened so that a concurrent substituir_arquivo is not refused
// because of this reader (on Windows: shared for deletion too), and a
// passing refusal by another program is tried again briefly.
std::optional<std::string> ler_arquivo_inteiro(const std::filesystem::path& caminho);

// Which file stands at a path: a file replaced or rewritten gets another
// identity. Nothing when the path cannot be examined.
struct IdentidadeArquivo {
    unsigned long long dispositivo = 0;
    unsigned long long numero = 0;      // inode, or the file index
    long long modificado_ns = 0;
    bool operator==(const IdentidadeArquivo&) const = default;
};
std::optional<IdentidadeArquivo> identidade_arquivo(const std::filesystem::path& caminho);

// Token protection with the machine's data-protection facility: any account
// on this machine can unprotect, another machine cannot.
Resultado<std::string> proteger(std::string_view texto);
// True when `valor` is in the protected form (a fixed prefix).
bool esta_protegido(std::string_view valor);
// The plain text, or nothing when it cannot be unprotected (another machine).
std::optional<std::string> desproteger(std::string_view valor);

// Starts `programa` with one argument, without waiting; the child outlives
// its parent and leaves no zombie behind.
ResultadoVazio iniciar_processo(const std::filesystem::path& programa, const std::string& argumento);

// The proxy that the system's settings name for `url`: the proxy's URL, ""
// when the settings send `url` direct (a bypassed host, loopback, a proxy
// script that answers DIRECT), or nothing when the system names no proxy at
// all, or when this process's environment names one (https_proxy, ...),
// to let the HTTP library apply its own rules (the usual *_proxy variables
// and no_proxy; on Linux that is always the answer).
std::optional<std::string> proxy_do_sistema(const std::string& url);

// --- Ctrl-C and termination -------------------------------------------------
// Installs handlers for SIGINT and SIGTERM (on Windows: Ctrl-C and
// Ctrl-Break count as SIGINT; closing the console, logging off and shutting
// down as SIGTERM). A received signal is remembered, interrupts esperar(),
// and calls the hook set with ao_receber_sinal() (from the signal handler:
// it must be async-signal-safe).
void instalar_tratamento_de_sinais(void (*ao_receber_sinal)(int sinal));
// The signal received, or 0.
int sinal_recebido();
// Sleeps for `duracao`; returns early, with false, when a signal arrives.
bool esperar(std::chrono::milliseconds duracao);

}  // namespace agente::plataforma
