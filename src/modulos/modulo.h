#pragma once
// The executable's side of the agent's modules: the tray and windows
// (lorva-agente-gui, with Qt) and the embedded interpreter
// (lorva-agente-python, with Python) are shared libraries of their own that
// the executable loads only when it needs them, so that a process which
// never shows a window or runs a core never loads Qt or Python, and a PC
// whose Python runtime is missing still shows its tray and windows. Each
// module is linked against the executable that loads it and takes the rest
// of the agent from there: one copy of every piece of state in a process.

#include <string_view>

#include "resultado.h"

namespace agente::modulos {

// Loads the module `nome` ("lorva-agente-gui") from the executable's own
// folder, or from lib/lorva-agente/ beside an installation's bin/, and
// returns what its entry point `entrada` (an extern "C" function without
// arguments) gives. `partilhar_simbolos` as in plataforma::carregar_modulo.
// The failure says why, with the system's reason.
Resultado<const void*> abrir(std::string_view nome, const char* entrada, bool partilhar_simbolos = false);

}  // namespace agente::modulos
