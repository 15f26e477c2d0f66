/*
 * Shows error and warning boxes through one gate that records each request first and can answer it
 * without opening a dialog. The record and the prepared answer are static, so they are shared by
 * the whole process and have no lock.
 */
#include "windows/caixa_mensagem.h"

#include "windows/aplicacao.h"

namespace agente::janelas {

std::optional<QMessageBox::StandardButton> CaixaMensagem::s_proxima;
std::vector<MensagemMostrada> CaixaMensagem::s_mostradas;

std::optional<QMessageBox::StandardButton> CaixaMensagem::responder_antes(const QString& titulo, const QString& texto) {
    s_mostradas.push_back({titulo, texto});
    auto resposta = s_proxima;
    // A prepared answer serves one box; the next one is shown again unless another answer is set.
    s_proxima.reset();
    return resposta;
}

QMessageBox::StandardButton CaixaMensagem::erro(QWidget* pai, const QString& titulo, const QString& texto) {
    if (auto resposta = responder_antes(titulo, texto)) return *resposta;
    return QMessageBox::critical(pai, titulo, texto);
}

QMessageBox::StandardButton CaixaMensagem::aviso(QWidget* pai, const QString& titulo, const QString& texto) {
    if (auto resposta = responder_antes(titulo, texto)) return *resposta;
    return QMessageBox::warning(pai, titulo, texto);
}

void CaixaMensagem::definir_proxima_resposta(QMessageBox::StandardButton resposta) { s_proxima = resposta; }

const std::vector<MensagemMostrada>& CaixaMensagem::mostradas() { return s_mostradas; }

void CaixaMensagem::limpar() {
    s_mostradas.clear();
    s_proxima.reset();
}

ResultadoVazio mostrar_aviso(const std::string& texto) {
    // A message box is a widget and needs the QApplication first; when there can be none, its
    // failure is passed on and nothing is recorded.
    auto aplicacao = garantir_aplicacao();
    if (!aplicacao) return aplicacao.falha();
    CaixaMensagem::aviso(nullptr, QStringLiteral("LORVA Print Desktop"), QString::fromStdString(texto));
    return Nada{};
}

}  // namespace agente::janelas
