#pragma once

#include <functional>
#include <string>

namespace agente {

// How both collection loops report a failure that reaches them:
// "Erro: {erro}".
inline constexpr const char* PREFIXO_ERRO = "Erro: ";

// Anything that takes one line of text: the console log, the tray's status
// setter, or a function that drops its argument.
using FuncaoLog = std::function<void(const std::string&)>;

}  // namespace agente

namespace agente {

// Starts a window in a new process of the agent ("--config" or "--sobre").
using Lancador = std::function<void(const std::string& flag)>;

}  // namespace agente
