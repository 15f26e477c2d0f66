#pragma once
// The embedded Python interpreter as the agent sees it: one per process,
// in a module of its own (core/python.h) that the executable loads when the
// first cycle needs it, started then on the thread that runs that cycle and
// never finalised while the process runs. A process that never runs a core
// (the settings and about windows) never loads Python.

#include <functional>
#include <string>

#include "log.h"
#include "resultado.h"
#include "settings/config.h"

namespace agente {

struct ResultadoCiclo;

namespace python {
struct Interface;
}

// The interpreter to use instead of the module: a program or a test that
// links the interpreter in (python::interface()) names it before anything
// else runs.
void usar_interpretador(const python::Interface* interpretador);

// Loads the module when it is not loaded yet, starts the interpreter and
// imports pysnmp.hlapi. The calling thread holds the GIL afterwards.
ResultadoVazio preparar_interpretador();

// Installs the agent's handlers of Ctrl-C and termination (a signal asks the
// interpreter to raise KeyboardInterrupt in a running core, or ends the
// process: sinais_encerram_o_processo). Called once, first thing.
void preparar_sinais();

// Releases the GIL that preparar_interpretador left with the main thread
// (for the tray's event loop) and takes it back; nothing when the
// interpreter was not started that way.
void liberar_gil_principal();
void retomar_gil_principal();

// While the tray's event loop runs, nothing on the main thread runs Python,
// so Ctrl-C or SIGTERM could not interrupt anything: with `sim`, a signal ends
// the process at once (status 128 + signal), as "Sair" does.
void sinais_encerram_o_processo(bool sim);

// Flushes the interpreter's standard output and error, when it runs (the
// process ends without finalising the interpreter).
void esvaziar_saidas_python();

// Runs what it is given and returns when that is done.
using ExecutorDaPrePartida = std::function<void(const std::function<void()>&)>;

// How the interpreter's pre-start runs: the part of its start that sets the
// process's locale (and may set LC_CTYPE in the environment), which no other
// thread may read meanwhile. It always runs on the thread that needs the
// interpreter first (Python takes the thread that pre-starts it for its main
// thread, the one its signals reach). By default it just runs, which is
// sound where no other thread of the agent reads the locale (the console
// loop). The tray's executor makes its own thread, whose windows read the
// locale whenever it handles events, wait between two events meanwhile.
// Empty: the default again. The rest of the start reads the locale only, so
// it may run beside anything.
void executar_pre_partida_com(ExecutorDaPrePartida executor);

// A first cycle's start: when the interpreter has not been started yet,
// runs `tarefa` (the core's download) on a thread of its own while this
// thread loads the module and starts the interpreter, as executar_nucleo
// would, and returns when both are done; a failure to start is kept for
// executar_nucleo to report. Otherwise, and when no thread can be had,
// `tarefa` runs here. `tarefa` must not use the interpreter; what it throws
// is thrown here.
void iniciar_interpretador_durante(const std::function<void()>& tarefa);

// Compiles `codigo` as "agente_core", runs it in a fresh namespace, calls
// run_cycle(cfg, _log) and reads the result. On the first call the
// interpreter is loaded and started; when that cannot be done, each call logs
// "núcleo: interpretador Python indisponível ({motivo})" and the cycle's erro
// says so. A failure of the core is logged "Erro ao executar o núcleo: {erro}"
// and becomes erro.
ResultadoCiclo executar_nucleo(const std::string& codigo, const Configuracao& cfg, const FuncaoLog& _log);

}  // namespace agente
