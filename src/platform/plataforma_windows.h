#pragma once
// Pieces of the Windows platform layer open to tests: the quoting of a
// command line, and the console-event handler. (The proxy texts' rules, which
// are portable, are in proxy_texto.h.)

#include <string>
#include <string_view>

namespace agente::plataforma::windows {

// One argument quoted so that the usual Windows command-line parsing
// (CommandLineToArgvW, the C runtime's) gives it back unchanged.
std::wstring argumento_citado(std::wstring_view argumento);

// The console-event handler that instalar_tratamento_de_sinais installs
// (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, ...). Returns whether
// the event was handled.
int ao_evento_do_console(unsigned long tipo);

}  // namespace agente::plataforma::windows
