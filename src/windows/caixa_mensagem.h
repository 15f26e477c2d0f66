#pragma once
// The only way the windows show a message box. Tests answer the next box in
// advance instead of waiting on a modal dialog, and read what was shown.

#include <QMessageBox>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "resultado.h"

namespace agente::janelas {

struct MensagemMostrada {
    QString titulo;
    QString texto;
};

class CaixaMensagem {
public:
    static QMessageBox::StandardButton erro(QWidget* pai, const QString& titulo, const QString& texto);
    static QMessageBox::StandardButton aviso(QWidget* pai, const QString& titulo, const QString& texto);

    // Tests: the next box is not shown; it answers `resposta` at once.
    static void definir_proxima_resposta(QMessageBox::StandardButton resposta);
    // Every box asked for so far, shown or answered in advance.
    static const std::vector<MensagemMostrada>& mostradas();
    static void limpar();

private:
    static std::optional<QMessageBox::StandardButton> responder_antes(const QString& titulo, const QString& texto);

    static std::optional<QMessageBox::StandardButton> s_proxima;
    static std::vector<MensagemMostrada> s_mostradas;
};

// A message of the agent in a box of its own, titled with the agent's name,
// until it is closed: for a process started from the desktop, whose standard
// error nobody reads. Fails when no window can be shown.
ResultadoVazio mostrar_aviso(const std::string& texto);

}  // namespace agente::janelas
