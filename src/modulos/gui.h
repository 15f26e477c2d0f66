#pragma once
// The executable's side of the tray and windows module (lorva-agente-gui):
// plain C++, no Qt here.

#include <string>

#include "log.h"
#include "resultado.h"

namespace agente::modulo_gui {

inline constexpr const char* NOME = "lorva-agente-gui";

// What the module offers; its entry point gives one instance.
struct Interface {
    ResultadoVazio (*janela_config)(const Lancador& relaunch);
    ResultadoVazio (*janela_sobre)();
    Resultado<int> (*main_tray)(const Lancador& relaunch, const FuncaoLog& log, bool sucessor);
    ResultadoVazio (*aviso)(const std::string& texto);
};

// The entry point: an extern "C" function of this name, without arguments,
// returning a pointer to the Interface.
inline constexpr const char* NOME_ENTRADA = "agente_modulo_gui";

// janela_config, janela_sobre and main_tray of the module. When no window
// can be shown they give the Falha saying why without loading anything; when
// the module cannot be loaded, a Falha saying so. A `sucessor` tray goes on
// with the collection of the console loop that started it.
ResultadoVazio janela_config(const Lancador& relaunch);
ResultadoVazio janela_sobre();
Resultado<int> main_tray(const Lancador& relaunch, const FuncaoLog& log, bool sucessor);
// A message in a box of its own (the launcher's, for a desktop start).
ResultadoVazio aviso(const std::string& texto);

}  // namespace agente::modulo_gui
