#pragma once
// The settings window: the agent token, its check-in, and the core update.

#include <memory>

class QWidget;

#include "log.h"
#include "resultado.h"

namespace agente {

// Shows the settings window and returns when it is closed. Fails only when no
// window can be shown.
ResultadoVazio janela_config(const Lancador& relaunch);

namespace janelas {

// Builds the settings window (not shown). The object names of its parts:
// "token", "pino", "salvar", "fechar", "versao", "ajuda", "verificar".
// Needs the QApplication already made.
std::unique_ptr<QWidget> criar_janela_config(const Lancador& relaunch);

}  // namespace janelas

}  // namespace agente
