#pragma once
// The process's one QApplication; the check that a window can be shown at
// all before Qt is asked to show one is in windows/tela.h.

#include <QApplication>

#include <optional>
#include <string>

#include "resultado.h"
#include "windows/tela.h"

namespace agente::janelas {

// The QApplication of this process, created on the first call. When no window
// can be shown (no display to connect to) it gives a Falha saying why and
// creates nothing: Qt itself would end the process in that case.
Resultado<QApplication*> garantir_aplicacao();

// Shows `janela` and returns when it is closed.
void rodar_ate_fechar(QWidget& janela);

}  // namespace agente::janelas
