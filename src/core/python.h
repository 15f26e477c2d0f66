#pragma once
// The embedded interpreter proper, the content of the lorva-agente-python
// module (modulos/python.h): one per process, started once and never
// finalised while the process runs. The agent calls it through
// core/interpretador.h.

#include <filesystem>
#include <optional>
#include <string>

#include "log.h"
#include "resultado.h"
#include "settings/config.h"

namespace agente {
struct ResultadoCiclo;
}

namespace agente::python {

// What the module offers; its entry point gives one instance.
struct Interface {
    // What starting the interpreter does first to the whole process (its
    // locale and environment), before other threads run beside the rest of
    // the start; preparar does it too when it was not done.
    ResultadoVazio (*pre_iniciar)();
    // Starts the interpreter and imports pysnmp.hlapi; the calling thread
    // holds the GIL afterwards.
    ResultadoVazio (*preparar)();
    // The GIL of the thread that called preparar, released and taken back.
    void (*liberar_gil)();
    void (*retomar_gil)();
    // Flushes the interpreter's standard output and error.
    void (*esvaziar_saidas)();
    // From a signal handler (async-signal-safe): raises KeyboardInterrupt in
    // a running core.
    void (*interromper)(int sinal);
    // Compiles and runs a core; takes the GIL itself.
    ResultadoCiclo (*executar_nucleo)(const std::string& codigo, const Configuracao& cfg, const FuncaoLog& _log);
};

inline constexpr const char* NOME_MODULO = "lorva-agente-python";
inline constexpr const char* NOME_ENTRADA = "agente_modulo_python";

const Interface* interface();

// What preparar does, with `casa` the folder of a Python runtime of the
// agent's own (plataforma::pasta_do_python_embutido) or nothing for the
// system's interpreter: there the interpreter is isolated, and a ._pth file
// beside its library ("python311._pth") makes sys.path exactly the folders it
// lists, with site only after an "import site" line.
ResultadoVazio preparar_em(const std::optional<std::filesystem::path>& casa);

}  // namespace agente::python
