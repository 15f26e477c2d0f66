#pragma once
// The process's one QApplication, and the check that a window can be shown
// at all before Qt is asked to show one.

#include <QApplication>

#include <optional>
#include <string>

#include "resultado.h"

namespace agente::janelas {

// The QApplication of this process, created on the first call. When no window
// can be shown (no display to connect to) it gives a Falha saying why and
// creates nothing: Qt itself would end the process in that case.
Resultado<QApplication*> garantir_aplicacao();

// Why no window can be shown with the platform Qt would pick now, or nothing
// when one can. Does not create anything.
std::optional<std::string> motivo_sem_tela();

// Shows `janela` and returns when it is closed.
void rodar_ate_fechar(QWidget& janela);

}  // namespace agente::janelas
