/*
 * Builds and runs a window of fixed texts plus one button that compares the local core version
 * with the server's. criar_janela_sobre lays out the information text, an empty status line and
 * the button, whose click handler holds its own copies of the settings and the local version. The
 * server is asked nothing until a click; the answer then reaches the status line as text and
 * colour. janela_sobre secures the application before it builds the window, then blocks until the
 * window is closed.
 */
#include "windows/janela_sobre.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/versao.h"
#include "settings/config.h"
#include "valores.h"
#include "windows/aplicacao.h"

namespace agente {

namespace janelas {

namespace {

inline constexpr const char* COR_VERIFICANDO = "#555";
inline constexpr const char* COR_SEM_RESPOSTA = "#a00";
inline constexpr const char* COR_ATUALIZADO = "#0a0";
inline constexpr const char* COR_DISPONIVEL = "#b60";

QString q(const std::string& texto) { return QString::fromStdString(texto); }

QString texto_informacao(const std::string& versao_local) {
    const auto& empresa = valores::empresa();
    // The empty strings become blank lines once joined, which separates the names, the versions,
    // the contacts and the closing note.
    QStringList linhas{
        q(empresa.produto),
        q(empresa.nome),
        QString(),
        QStringLiteral("Versão do app: %1").arg(QString::fromLatin1(valores::BOOTSTRAP_VERSAO)),
        QStringLiteral("Versão do núcleo de coleta: %1").arg(q(versao_local)),
        QString(),
        QStringLiteral("Suporte: %1").arg(q(empresa.suporte)),
        QStringLiteral("Telefone: %1").arg(q(empresa.telefone)),
        QString(),
        QStringLiteral("O núcleo de coleta é atualizado automaticamente pelo servidor a cada coleta."),
    };
    return linhas.join(QLatin1Char('\n'));
}

QLabel* rotulo_esquerda(const QString& texto, const char* nome) {
    auto* l = new QLabel(texto);
    l->setObjectName(QString::fromLatin1(nome));
    // Plain text, so that a "<" in a configured name or in a version from the server is shown as
    // it is, not taken as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

void colorir(QLabel* l, const char* cor) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(QString::fromLatin1(cor)));
    l->setPalette(p);
}

// One item of the column with its own margins.
void item(QVBoxLayout* coluna, QWidget* w, QMargins margens, Qt::Alignment alinhamento, int fator = 0) {
    // QBoxLayout has one set of margins for all its items, so each widget gets a small layout of
    // its own; the window ends up owning both.
    auto* caixa = new QVBoxLayout;
    caixa->setContentsMargins(margens);
    caixa->addWidget(w, 0, alinhamento);
    coluna->addLayout(caixa, fator);
}

}  // namespace

std::unique_ptr<QWidget> criar_janela_sobre() {
    // Settings as of opening: what the about window asks the server with.
    const Configuracao cfg = ler_config_silencioso().value_or(Configuracao{});
    const std::string local = versao_core_local();

    auto janela = std::make_unique<QWidget>();
    janela->setWindowTitle(QStringLiteral("Sobre / Ajuda"));

    auto* coluna = new QVBoxLayout(janela.get());
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);
    // The window follows its size hint: it grows when the status takes two lines, and the user
    // cannot resize it.
    coluna->setSizeConstraint(QLayout::SetFixedSize);

    auto* info = rotulo_esquerda(texto_informacao(local), "info");
    item(coluna, info, {16, 12, 16, 12}, Qt::Alignment(), 1);
    auto* status = rotulo_esquerda(QString(), "status");
    item(coluna, status, {16, 0, 16, 0}, Qt::AlignLeft);
    auto* verificar = new QPushButton(QStringLiteral("Verificar atualização"));
    verificar->setObjectName(QStringLiteral("verificar"));
    verificar->setAutoDefault(false);
    item(coluna, verificar, {0, 10, 0, 10}, Qt::AlignHCenter);

    QWidget* w = janela.get();
    auto checar = [w, status, cfg, local] {
        status->setText(QStringLiteral("Verificando atualização..."));
        colorir(status, COR_VERIFICANDO);
        w->repaint();
        // The server call below holds this thread, so the "checking" text must be painted first.
        // User input is left out, since a second click handled here would enter this lambda again.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto servidor = versao_core_servidor(cfg);
        if (!servidor) {
            status->setText(QStringLiteral("Não foi possível verificar (sem conexão ou token)."));
            colorir(status, COR_SEM_RESPOSTA);
        } else if (*servidor == local) {
            status->setText(QStringLiteral("\u2714 Atualizado (v%1).").arg(q(local)));
            colorir(status, COR_ATUALIZADO);
        } else {
            // Reached on any difference, as versions are compared as text and not by order. The
            // two-argument arg() fills both places in one pass.
            status->setText(QStringLiteral("\u2b06 Atualização disponível: servidor v%1 (local v%2).\n"
                                           "Será aplicada automaticamente na próxima coleta.")
                                .arg(q(*servidor), q(local)));
            colorir(status, COR_DISPONIVEL);
        }
    };
    QObject::connect(verificar, &QPushButton::clicked, w, checar);
    return janela;
}

}  // namespace janelas

ResultadoVazio janela_sobre() {
    auto aplicacao = janelas::garantir_aplicacao();
    if (!aplicacao) return aplicacao.falha();
    auto janela = janelas::criar_janela_sobre();
    janelas::rodar_ate_fechar(*janela);
    return Nada{};
}

}  // namespace agente
