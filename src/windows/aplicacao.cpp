#include "windows/aplicacao.h"

#include <QEvent>
#include <QEventLoop>
#include <QWidget>

namespace agente::janelas {

namespace {

// Ends a local event loop when its window is closed.
class FimDoLaco : public QObject {
public:
    explicit FimDoLaco(QEventLoop& laco) : m_laco(laco) {}
    bool eventFilter(QObject*, QEvent* evento) override {
        if (evento->type() == QEvent::Close) m_laco.quit();
        return false;
    }

private:
    QEventLoop& m_laco;
};

}  // namespace

Resultado<QApplication*> garantir_aplicacao() {
    if (auto* existente = qobject_cast<QApplication*>(QCoreApplication::instance())) return existente;
    if (QCoreApplication::instance()) return Falha{Etapa::Sistema, "o processo já tem uma aplicação Qt sem janelas"};
    if (auto motivo = motivo_sem_tela()) return Falha{Etapa::Sistema, *motivo};
    // QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char nome[] = "lorva-agente";
    static char* argv[] = {nome, nullptr};
    static QApplication* aplicacao = new QApplication(argc, argv);
    return aplicacao;
}

// A loop of its own rather than QApplication::exec(): on first run the tray
// starts the application's loop after this window has closed.
void rodar_ate_fechar(QWidget& janela) {
    QEventLoop laco;
    FimDoLaco fim(laco);
    janela.installEventFilter(&fim);
    janela.show();
    laco.exec();
    janela.removeEventFilter(&fim);
}

}  // namespace agente::janelas
