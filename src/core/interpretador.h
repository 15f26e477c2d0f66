#pragma once
// The embedded Python interpreter: one per process, started on the main
// thread before anything else and never finalised while the process runs.

#include <string>

#include "log.h"
#include "resultado.h"
#include "settings/config.h"

namespace agente {

struct ResultadoCiclo;

// Starts the interpreter and imports pysnmp.hlapi. The calling thread holds
// the GIL afterwards.
ResultadoVazio preparar_interpretador();

// Releases the GIL held by the main thread (for the tray's event loop) and
// takes it back.
void liberar_gil_principal();
void retomar_gil_principal();

// Compiles `codigo` as "agente_core", runs it in a fresh namespace, calls
// run_cycle(cfg, _log) and reads the result. Takes the GIL itself. A failure
// of the core is logged "Erro ao executar o núcleo: {erro}" and becomes erro.
// While the tray's event loop runs, nothing on the main thread runs Python,
// so Ctrl-C or SIGTERM could not interrupt anything: with `sim`, a signal ends
// the process at once (status 128 + signal), as "Sair" does.
void sinais_encerram_o_processo(bool sim);

// Flushes the interpreter's standard output and error (the process ends
// without finalising the interpreter).
void esvaziar_saidas_python();

ResultadoCiclo executar_nucleo(const std::string& codigo, const Configuracao& cfg, const FuncaoLog& _log);

}  // namespace agente
