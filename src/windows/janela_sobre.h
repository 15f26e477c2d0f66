#pragma once
// The about window: product, versions, support, and whether the server holds
// a newer core.

#include <memory>

class QWidget;

#include "resultado.h"

namespace agente {

// Shows the about window and returns when it is closed. Fails only when no
// window can be shown.
ResultadoVazio janela_sobre();

namespace janelas {

// Builds the about window (not shown); the settings and the local core version
// are read here, once. Object names: "info", "status", "verificar".
// Needs the QApplication already made.
std::unique_ptr<QWidget> criar_janela_sobre();

}  // namespace janelas

}  // namespace agente
