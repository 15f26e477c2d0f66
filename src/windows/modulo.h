#pragma once
// The tray and the windows live in a module of their own (a shared library
// beside the executable, holding Qt) that the agent loads only when it is
// about to show one: a console run, or a process without a display, never
// loads the GUI libraries. Plain C++: no Qt here.

#include "log.h"
#include "resultado.h"

namespace agente::modulo_gui {

// What the module offers; its entry point gives one instance.
struct Interface {
    ResultadoVazio (*janela_config)(const Lancador& relaunch);
    ResultadoVazio (*janela_sobre)();
    Resultado<int> (*main_tray)(const Lancador& relaunch);
};

// The entry point: an extern "C" function of this name and type.
inline constexpr const char* NOME_ENTRADA = "agente_modulo_gui";
using Entrada = const Interface* (*)();

// janela_config, janela_sobre and main_tray of the module. When no window
// can be shown they give the Falha saying why without loading anything; when
// the module cannot be loaded, a Falha saying so.
ResultadoVazio janela_config(const Lancador& relaunch);
ResultadoVazio janela_sobre();
Resultado<int> main_tray(const Lancador& relaunch);

}  // namespace agente::modulo_gui
