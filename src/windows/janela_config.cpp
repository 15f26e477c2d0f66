/*
 * Builds and runs the settings window, where the user enters the agent's token, connects and
 * checks for updates. Small helpers make the styled widgets, criar_janela_config lays them out and
 * wires the buttons, and janela_config runs the window until it closes. The two network flows run
 * on the window's own thread and report through one callback, which writes to the status line or
 * opens a message box. A shared busy flag keeps one flow from starting inside another.
 */
#include "windows/janela_config.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "core/atualizacao.h"
#include "core/versao.h"
#include "server/conexao.h"
#include "settings/config.h"
#include "valores.h"
#include "windows/aplicacao.h"
#include "windows/caixa_mensagem.h"
#include "windows/paleta.h"

namespace agente {

namespace janelas {

namespace {

inline constexpr const char* FONTE = "Segoe UI";
inline constexpr int LARGURA_TOKEN_CARACTERES = 46;
inline constexpr int PREENCHIMENTO_ACAO = 8;

QString q(const std::string& texto) { return QString::fromStdString(texto); }

QFont fonte(int pontos, bool negrito = false) {
    QFont f(QString::fromLatin1(FONTE), pontos);
    f.setBold(negrito);
    return f;
}

// Changes a single role in a copy of the widget's palette and sets it back, so roles coloured
// earlier keep their colours.
void colorir(QWidget* w, QPalette::ColorRole papel, const char* cor) {
    QPalette p = w->palette();
    p.setColor(papel, QColor(QString::fromLatin1(cor)));
    w->setPalette(p);
}

QLabel* rotulo(const QString& texto, const QFont& f, const char* cor, const char* nome) {
    auto* l = new QLabel(texto);
    l->setObjectName(QString::fromLatin1(nome));
    l->setFont(f);
    // Text is shown literally, so a status message containing "<" is not taken for markup by Qt's
    // automatic detection.
    l->setTextFormat(Qt::PlainText);
    colorir(l, QPalette::WindowText, cor);
    return l;
}

// One grid row spanning both columns, with its space above and below.
QBoxLayout* linha(QGridLayout* grade, int numero, int acima, int abaixo, QBoxLayout* caixa) {
    caixa->setContentsMargins(0, acima, 0, abaixo);
    grade->addLayout(caixa, numero, 0, 1, 2);
    return caixa;
}

QLineEdit* entrada_token(const std::string& token) {
    auto* e = new QLineEdit(q(token));
    e->setObjectName(QStringLiteral("token"));
    e->setEchoMode(QLineEdit::Password);
    e->setTextMargins(0, 3, 0, 3);
    colorir(e, QPalette::Text, paleta::TEXTO);
    colorir(e, QPalette::Base, paleta::FUNDO_ENTRADA);
    int moldura = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
    // Room for 46 average characters plus the frame and 2 pixels on either side. With 8-pixel
    // characters and a 1-pixel frame that is 368 + 6 = 374.
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * LARGURA_TOKEN_CARACTERES + 2 * (moldura + 2));
    return e;
}

QPushButton* botao(const QString& texto, const char* nome) {
    auto* b = new QPushButton(texto);
    b->setObjectName(QString::fromLatin1(nome));
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QPushButton* botao_acao(const QString& texto) {
    auto* b = botao(texto, "salvar");
    b->setFont(fonte(10, true));
    QFontMetrics fm(b->font());
    QSize minimo(fm.horizontalAdvance(texto) + 2 * PREENCHIMENTO_ACAO, fm.height() + 2 * PREENCHIMENTO_ACAO);
    // The minimum is the larger of the style's own size and the text with 8 pixels around it,
    // taken separately for width and height. A text 120 wide and 16 high asks for at least 136 by
    // 32.
    b->setMinimumSize(b->sizeHint().expandedTo(minimo));
    return b;
}

QFrame* regua() {
    auto* r = new QFrame;
    r->setObjectName(QStringLiteral("regua"));
    r->setFixedHeight(1);
    // The line is the widget's filled background; without this the Window colour set below would
    // not be painted by the frame itself.
    r->setAutoFillBackground(true);
    colorir(r, QPalette::Window, paleta::REGUA);
    return r;
}

// The flat look where Qt offers it, the default one otherwise. A widget's
// style does not pass to its children, so each one gets it.
void aplicar_estilo_plano(QWidget* janela) {
    QStyle* plano = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!plano) return;
    // setStyle does not take ownership, so the window is made the owner and the style is deleted
    // with it.
    plano->setParent(janela);
    janela->setStyle(plano);
    // The search covers the widgets that are children at this moment; one added later would keep
    // the default look.
    for (QWidget* filho : janela->findChildren<QWidget*>()) filho->setStyle(plano);
}

void aplicar_paleta_escura(QWidget* janela) {
    janela->setAutoFillBackground(true);
    QPalette p = janela->palette();
    p.setColor(QPalette::Window, QColor(QString::fromLatin1(paleta::FUNDO)));
    p.setColor(QPalette::WindowText, QColor(QString::fromLatin1(paleta::TEXTO)));
    janela->setPalette(p);
}

// Built anew on each call, so the label can be refreshed after an update has changed the local
// core.
QString texto_versao() {
    return QStringLiteral("App v%1  \u00b7  núcleo v%2")
        .arg(QString::fromLatin1(valores::BOOTSTRAP_VERSAO), q(versao_core_local()));
}

const char* cor_do_tom(Tom tom) {
    switch (tom) {
        case Tom::Sucesso:
            return paleta::VERDE;
        case Tom::Erro:
            return paleta::VERMELHO;
        case Tom::Andamento:
        case Tom::Aviso:
        case Tom::Atencao:
            break;
    }
    // Andamento and Aviso share amber. Atencao would get it too, but the window shows that tone in
    // a message box before any colour is chosen.
    return paleta::AMBAR;
}

// A missing token reads as an empty one, which the window treats as nothing saved.
std::string token_salvo(const Configuracao& cfg) { return cfg.valor("servidor", "token").value_or(""); }

// While a handler waits on the network it lets the window repaint but takes
// no user input; `ocupado` also keeps any other path from starting a second
// handler inside the first.
struct Guarda {
    // Sets the flag without looking at it, so the caller must have tested it first: a nested
    // Guarda would clear the flag while the outer handler is still running.
    explicit Guarda(bool& ocupado) : m_ocupado(ocupado) { m_ocupado = true; }
    // The destructor clears the flag on every way out of the handler, an exception included.
    ~Guarda() { m_ocupado = false; }
    Guarda(const Guarda&) = delete;
    Guarda& operator=(const Guarda&) = delete;
    bool& m_ocupado;
};

}  // namespace

std::unique_ptr<QWidget> criar_janela_config(const Lancador& relaunch) {
    // When no configuration can be read the window still opens, with an empty token field.
    const Configuracao cfg = ler_config_silencioso().value_or(Configuracao{});
    const std::string token = token_salvo(cfg);

    auto janela = std::make_unique<QWidget>();
    janela->setWindowTitle(q(valores::empresa().produto));
    aplicar_paleta_escura(janela.get());

    // Being the window's own layout, the grid makes the widgets placed in it children of the
    // window, which then deletes them. That is why the pointers below are plain.
    auto* grade = new QGridLayout(janela.get());
    grade->setContentsMargins(22, 18, 22, 18);
    grade->setSpacing(0);
    // The window keeps the size its contents ask for and cannot be resized by hand; a longer
    // status text widens it.
    grade->setSizeConstraint(QLayout::SetFixedSize);

    auto* cabecalho = rotulo(QStringLiteral("\U0001F5A8  LORVA Print"), fonte(14, true), paleta::AZUL, "cabecalho");
    linha(grade, 0, 0, 0, new QVBoxLayout)->addWidget(cabecalho, 0, Qt::AlignLeft);
    auto* subtitulo =
        rotulo(QStringLiteral("Agente de coleta de contadores"), fonte(9), paleta::TEXTO_DIM, "subtitulo");
    linha(grade, 1, 0, 14, new QVBoxLayout)->addWidget(subtitulo, 0, Qt::AlignLeft);
    auto* rotulo_token = rotulo(QStringLiteral("Token do agente"), fonte(10), paleta::TEXTO, "rotulo_token");
    linha(grade, 2, 0, 0, new QVBoxLayout)->addWidget(rotulo_token, 0, Qt::AlignLeft);
    auto* entrada = entrada_token(token);
    linha(grade, 3, 2, 8, new QVBoxLayout)->addWidget(entrada);
    auto* dica = rotulo(QStringLiteral("As redes a varrer são definidas no LORVA WEB. Se nenhuma for definida,\n"
                                       "o agente varre automaticamente a rede local desta máquina."),
                        fonte(9), paleta::TEXTO_DIM, "dica");
    linha(grade, 4, 0, 12, new QVBoxLayout)->addWidget(dica, 0, Qt::AlignLeft);
    auto* pino = rotulo(QStringLiteral("\u25cf  Não conectado"), fonte(10, true), paleta::CINZA, "pino");
    linha(grade, 5, 2, 10, new QVBoxLayout)->addWidget(pino, 0, Qt::AlignLeft);

    auto* botao_salvar = botao_acao(QStringLiteral("Salvar e conectar"));
    auto* fechar = botao(QStringLiteral("Fechar"), "fechar");
    auto* botoes = linha(grade, 6, 0, 0, new QHBoxLayout);
    botoes->addWidget(botao_salvar);
    botoes->addStretch(1);
    botoes->addWidget(fechar);

    linha(grade, 7, 14, 8, new QVBoxLayout)->addWidget(regua());

    auto* versao = rotulo(texto_versao(), fonte(9), paleta::TEXTO_DIM, "versao");
    auto* ajuda = botao(QStringLiteral("Ajuda"), "ajuda");
    auto* verificar = botao(QStringLiteral("Verificar atualização"), "verificar");
    auto* rodape = linha(grade, 8, 0, 0, new QHBoxLayout);
    rodape->setSpacing(0);
    rodape->addWidget(versao);
    rodape->addStretch(1);
    rodape->addWidget(ajuda);
    rodape->addSpacing(6);
    rodape->addWidget(verificar);

    // Must come after the last widget is in the grid, because it styles the children it finds.
    aplicar_estilo_plano(janela.get());

    // A keyboard user starts in the token field and reaches the main button
    // with one Tab, then the rest of the window in reading order.
    entrada->setFocus();
    // Each call places the second widget right after the first, so the chain has to be built in
    // this order: token, save, close, help, check.
    QWidget::setTabOrder(entrada, botao_salvar);
    QWidget::setTabOrder(botao_salvar, fechar);
    QWidget::setTabOrder(fechar, ajuda);
    QWidget::setTabOrder(ajuda, verificar);

    // The handlers keep a plain pointer because they are tied to the window and cannot run after
    // it is gone; ownership stays with the unique_ptr that is returned.
    QWidget* w = janela.get();
    // The handlers outlive this function, so the flag is on the heap and both lambdas share the
    // same one.
    auto ocupado = std::make_shared<bool>(false);

    // Shows what a flow decided: a step or an outcome in the status line, or
    // what the user must do first in a message box.
    auto mostrar = [w, pino](const Desfecho& d) {
        // A message that needs the user's attention leaves the status line as it was.
        if (d.tom == Tom::Atencao) {
            CaixaMensagem::erro(w, QStringLiteral("Atenção"), q(d.texto));
            return;
        }
        pino->setText(QStringLiteral("\u25cf  ") + q(d.texto));
        colorir(pino, QPalette::WindowText, cor_do_tom(d.tom));
        // The flow calls this between blocking steps on the window's thread, so the new text is
        // painted at once instead of waiting for the event loop. Clicks and keys made meanwhile
        // are held back, not dropped, and arrive when normal event handling resumes.
        w->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };

    auto salvar = [entrada, mostrar, ocupado] {
        // Tested before the Guarda is made; otherwise a second entry would clear the first one's
        // flag on leaving.
        if (*ocupado) return;
        Guarda guarda(*ocupado);
        // `mostrar` has two uses here: the flow calls it for its steps, and the outcome it returns
        // is shown last. Spaces around a pasted token are removed first.
        mostrar(salvar_e_conectar(entrada->text().trimmed().toStdString(), mostrar));
    };

    auto verificar_atualizar = [versao, mostrar, ocupado] {
        if (*ocupado) return;
        Guarda guarda(*ocupado);
        const Desfecho desfecho = verificar_e_atualizar(mostrar);
        // The version is refreshed before the outcome is shown, since showing it may open a
        // message box that blocks until it is closed.
        versao->setText(texto_versao());
        mostrar(desfecho);
    };

    // With `w` as context object, Qt drops these connections when the window is destroyed.
    QObject::connect(botao_salvar, &QPushButton::clicked, w, salvar);
    QObject::connect(verificar, &QPushButton::clicked, w, verificar_atualizar);
    // `relaunch` is captured by copy, because the reference passed in need not live as long as the
    // window.
    QObject::connect(ajuda, &QPushButton::clicked, w, [relaunch] { relaunch("--sobre"); });
    QObject::connect(fechar, &QPushButton::clicked, w, &QWidget::close);

    // A saved token has not been tested in this run, so the line stays grey until a flow reports
    // something.
    if (!token.empty()) {
        pino->setText(QStringLiteral("\u25cf  Token salvo — clique em \"Salvar e conectar\" para testar."));
        colorir(pino, QPalette::WindowText, paleta::CINZA);
    }
    return janela;
}

}  // namespace janelas

ResultadoVazio janela_config(const Lancador& relaunch) {
    // The application must exist before any widget is created, so a failure here returns before
    // the window is built.
    auto aplicacao = janelas::garantir_aplicacao();
    if (!aplicacao) return aplicacao.falha();
    auto janela = janelas::criar_janela_config(relaunch);
    // Closing only hides the window; it is deleted when `janela` goes out of scope, after the
    // local event loop has ended.
    janelas::rodar_ate_fechar(*janela);
    return Nada{};
}

}  // namespace agente
