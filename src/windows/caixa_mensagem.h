#pragma once
// The only way the windows show a message box. Tests answer the next box in
// advance instead of waiting on a modal dialog, and read what was shown.

#include <QMessageBox>
#include <QString>

#include <optional>
#include <vector>

namespace agente::janelas {

struct MensagemMostrada {
    QString titulo;
    QString texto;
};

class CaixaMensagem {
public:
    static QMessageBox::StandardButton erro(QWidget* pai, const QString& titulo, const QString& texto);

    // Tests: the next box is not shown; it answers `resposta` at once.
    static void definir_proxima_resposta(QMessageBox::StandardButton resposta);
    // Every box asked for so far, shown or answered in advance.
    static const std::vector<MensagemMostrada>& mostradas();
    static void limpar();

private:
    static std::optional<QMessageBox::StandardButton> s_proxima;
    static std::vector<MensagemMostrada> s_mostradas;
};

}  // namespace agente::janelas
