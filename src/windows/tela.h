#pragma once
// Whether a window can be shown at all, answered without Qt: the agent asks
// this before it loads its windows, so that a process that will never show
// one does not pay for the GUI libraries.

#include <optional>
#include <string>

namespace agente::janelas {

// Why no window can be shown with the platform Qt would pick now, or nothing
// when one can. Does not create anything.
std::optional<std::string> motivo_sem_tela();

}  // namespace agente::janelas
