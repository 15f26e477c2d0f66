#include "windows/caixa_mensagem.h"

namespace agente::janelas {

std::optional<QMessageBox::StandardButton> CaixaMensagem::s_proxima;
std::vector<MensagemMostrada> CaixaMensagem::s_mostradas;

QMessageBox::StandardButton CaixaMensagem::erro(QWidget* pai, const QString& titulo, const QString& texto) {
    s_mostradas.push_back({titulo, texto});
    if (s_proxima) {
        auto resposta = *s_proxima;
        s_proxima.reset();
        return resposta;
    }
    return QMessageBox::critical(pai, titulo, texto);
}

void CaixaMensagem::definir_proxima_resposta(QMessageBox::StandardButton resposta) { s_proxima = resposta; }

const std::vector<MensagemMostrada>& CaixaMensagem::mostradas() { return s_mostradas; }

void CaixaMensagem::limpar() {
    s_mostradas.clear();
    s_proxima.reset();
}

}  // namespace agente::janelas
