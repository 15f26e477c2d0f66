#include "windows/aplicacao.h"

#include <QByteArray>
#include <QEvent>
#include <QEventLoop>
#include <QLibrary>
#include <QSysInfo>
#include <QWidget>
#include <QtGlobal>

#include <string>
#include <vector>

namespace agente::janelas {

namespace {

// What libxcb offers to open a connection; resolved at run time so that the
// check costs no link dependency and the xcb plugin's own library is used.
using XcbConnect = void* (*)(const char* display, int* tela);
using XcbHasError = int (*)(void* conexao);
using XcbDisconnect = void (*)(void* conexao);

// Opens and closes a connection to the X display the way Qt's xcb plugin
// will, because that plugin ends the process when the connection fails.
std::optional<std::string> motivo_sem_x() {
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return "DISPLAY não definido";
    QLibrary xcb(QStringLiteral("xcb"), 1);
    auto conectar = reinterpret_cast<XcbConnect>(xcb.resolve("xcb_connect"));
    auto com_erro = reinterpret_cast<XcbHasError>(xcb.resolve("xcb_connection_has_error"));
    auto desconectar = reinterpret_cast<XcbDisconnect>(xcb.resolve("xcb_disconnect"));
    if (!conectar || !com_erro || !desconectar) return "biblioteca xcb indisponível";
    void* conexao = conectar(display.constData(), nullptr);
    bool falhou = !conexao || com_erro(conexao) != 0;
    if (conexao) desconectar(conexao);
    if (falhou) return "não foi possível conectar ao display " + display.toStdString();
    return std::nullopt;
}

std::optional<std::string> motivo_sem_plataforma(const QByteArray& nome) {
    if (nome == "xcb") return motivo_sem_x();
    if (nome.startsWith("wayland")) {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return "WAYLAND_DISPLAY não definido";
        return std::nullopt;
    }
    // offscreen, minimal, vnc, eglfs, windows, cocoa...: nothing to connect to first.
    return std::nullopt;
}

// The platforms Qt will try, in order.
std::vector<QByteArray> plataformas_candidatas() {
    QByteArray pedida = qgetenv("QT_QPA_PLATFORM");
    std::vector<QByteArray> lista;
    if (!pedida.isEmpty()) {
        for (const QByteArray& p : pedida.split(';')) {
            QByteArray nome = p.trimmed();
            int dois_pontos = nome.indexOf(':');  // "vnc:size=800x600"
            if (dois_pontos >= 0) nome.truncate(dois_pontos);
            if (!nome.isEmpty()) lista.push_back(nome);
        }
        return lista;
    }
    QString sistema = QSysInfo::kernelType();
    if (sistema == QLatin1String("winnt")) return {"windows"};
    if (sistema == QLatin1String("darwin")) return {"cocoa"};
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) lista.push_back("wayland");
    lista.push_back("xcb");
    return lista;
}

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

std::optional<std::string> motivo_sem_tela() {
    std::string motivos;
    for (const QByteArray& nome : plataformas_candidatas()) {
        auto motivo = motivo_sem_plataforma(nome);
        if (!motivo) return std::nullopt;
        if (!motivos.empty()) motivos += "; ";
        motivos += nome.toStdString() + ": " + *motivo;
    }
    if (motivos.empty()) return "nenhuma plataforma gráfica";
    return "nenhuma janela pode ser exibida (" + motivos + ")";
}

Resultado<QApplication*> garantir_aplicacao() {
    if (auto* existente = qobject_cast<QApplication*>(QCoreApplication::instance())) return existente;
    if (QCoreApplication::instance())
        return Falha{Etapa::Sistema, "o processo já tem uma aplicação Qt sem janelas"};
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
