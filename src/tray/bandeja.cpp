#include "tray/bandeja.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QIcon>
#include <QPixmap>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/interpretador.h"
#include "settings/config.h"
#include "valores.h"
#include "windows/aplicacao.h"
#include "windows/tela.h"

namespace agente {

namespace {

// How long a tray host that starts with the session may take to appear.
constexpr auto ESPERA_PELA_BANDEJA = std::chrono::seconds(5);
// How often the agent asks again whether the notification area is there.
constexpr unsigned long PASSO_DA_ESPERA_MS = 250;
// How often the status entry is refreshed while the menu may be open: some
// tray hosts draw the menu themselves (over D-Bus) and never ask again.
constexpr auto PERIODO_STATUS = std::chrono::milliseconds(1000);

bool esperar_bandeja() {
    QDeadlineTimer prazo(ESPERA_PELA_BANDEJA);
    // Qt asks the session bus once whether a notification area is there and
    // keeps the answer for the life of the process: where the agent can ask
    // for itself, it waits for the area first, so that Qt's one question
    // comes after a panel starting with the session is up.
    for (auto area = janelas::area_de_notificacao(); area && !*area; area = janelas::area_de_notificacao()) {
        if (prazo.hasExpired()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(PASSO_DA_ESPERA_MS);
    }
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (prazo.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
    return true;
}

[[noreturn]] void encerrar_ja(int status) {
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(status);
}

// The interpreter's pre-start, asked for by the worker and run there (the
// thread that starts the interpreter is the one whose signals reach a running
// core) while the tray's own thread waits, parked between two of its events:
// the pre-start sets the process's locale, which that thread reads (its
// windows, X11's input methods). Once the event loop has ended, that thread
// only waits for the worker, and the pre-start runs without it parked.
class PrePartidaNaBandeja {
public:
    explicit PrePartidaNaBandeja(QObject* contexto) : m_contexto(contexto) {}

    void executar(const std::function<void()>& tarefa) {
        if (QThread::currentThread() == m_contexto->thread()) return tarefa();
        auto pedido = std::make_shared<Fase>(Fase::Posto);
        QMetaObject::invokeMethod(
            m_contexto,
            [comum = m_comum, pedido] {
                std::unique_lock trava(comum->trava);
                if (*pedido != Fase::Posto) return;
                *pedido = Fase::Parada;
                comum->mudou.notify_all();
                comum->mudou.wait(trava, [&] { return *pedido == Fase::Feito; });
            },
            Qt::QueuedConnection);
        {
            std::unique_lock trava(m_comum->trava);
            m_comum->mudou.wait(trava, [&] { return *pedido == Fase::Parada || m_comum->encerrada; });
            if (*pedido == Fase::Posto) *pedido = Fase::Feito;  // the loop has ended: nobody to park
        }
        // Whatever happens, the tray's thread goes on afterwards.
        struct Liberar {
            Comum& comum;
            std::shared_ptr<Fase>& pedido;
            ~Liberar() {
                std::lock_guard trava(comum.trava);
                *pedido = Fase::Feito;
                comum.mudou.notify_all();
            }
        } liberar{*m_comum, pedido};
        tarefa();
    }

    // The event loop has ended.
    void encerrar() {
        std::lock_guard trava(m_comum->trava);
        m_comum->encerrada = true;
        m_comum->mudou.notify_all();
    }

private:
    enum class Fase { Posto, Parada, Feito };
    struct Comum {
        std::mutex trava;
        std::condition_variable mudou;
        bool encerrada = false;
    };

    QObject* m_contexto;
    std::shared_ptr<Comum> m_comum = std::make_shared<Comum>();
};

}  // namespace

QString titulo_bandeja() {
    return QStringLiteral("LORVA Print Agente v") + QString::fromUtf8(valores::BOOTSTRAP_VERSAO);
}

// --- Bandeja ----------------------------------------------------------------------

Bandeja::Bandeja(EstadoCompartilhado& compartilhado, Lancador relaunch, std::function<void()> ao_sair, QObject* pai)
    : QObject(pai),
      m_compartilhado(compartilhado),
      m_relaunch(std::move(relaunch)),
      m_ao_sair(std::move(ao_sair)),
      m_menu(std::make_unique<QMenu>()),
      m_icone(new QSystemTrayIcon(this)) {
    m_status = m_menu->addAction(QString());
    m_status->setEnabled(false);
    atualizar_status();

    connect(m_menu->addAction(QString::fromUtf8(TEXTO_COLETAR_AGORA)), &QAction::triggered, this,
            [this] { m_compartilhado.coletar_agora.definir(); });
    m_menu->addSeparator();
    connect(m_menu->addAction(QString::fromUtf8(TEXTO_CONFIGURACOES)), &QAction::triggered, this,
            [this] { m_relaunch("--config"); });
    connect(m_menu->addAction(QString::fromUtf8(TEXTO_SOBRE)), &QAction::triggered, this,
            [this] { m_relaunch("--sobre"); });
    m_menu->addSeparator();
    connect(m_menu->addAction(QString::fromUtf8(TEXTO_SAIR)), &QAction::triggered, this, [this] {
        m_compartilhado.parar.definir();
        m_compartilhado.coletar_agora.definir();
        m_icone->hide();
        if (m_ao_sair) m_ao_sair();
    });

    connect(m_menu.get(), &QMenu::aboutToShow, this, &Bandeja::atualizar_status);
    connect(&m_relogio, &QTimer::timeout, this, &Bandeja::atualizar_status);
    m_relogio.start(PERIODO_STATUS);

    // No entry is the default one, and activation (a left click) is left
    // unconnected: only the menu runs anything.
    m_icone->setObjectName(QString::fromUtf8(NOME_ICONE));
    m_icone->setToolTip(titulo_bandeja());
    m_icone->setIcon(QIcon(QPixmap::fromImage(criar_icone())));
    m_icone->setContextMenu(m_menu.get());
}

Bandeja::~Bandeja() {
    // The icon refers to the menu; it goes first.
    delete m_icone;
}

void Bandeja::atualizar_status() {
    QString texto = QString::fromStdString(m_compartilhado.estado.texto());
    if (m_status->text() != texto) m_status->setText(texto);
}

// --- main_tray ------------------------------------------------------------------

OpcoesBandeja opcoes_padrao() {
    OpcoesBandeja opcoes;
    opcoes.bandeja_disponivel = esperar_bandeja;
    opcoes.encerrar_processo = encerrar_ja;
    opcoes.liberar_gil = liberar_gil_principal;
    opcoes.retomar_gil = retomar_gil_principal;
    opcoes.entregar_pre_partida = executar_pre_partida_com;
    return opcoes;
}

Resultado<int> main_tray(const Lancador& relaunch, const FuncaoLog& log, bool sucessor) {
    OpcoesBandeja opcoes = opcoes_padrao();
    opcoes.laco.coletor = coletor_da_maquina(log);
    opcoes.laco.coletor.sucessor = sucessor;
    return main_tray(relaunch, std::move(opcoes));
}

Resultado<int> main_tray(const Lancador& relaunch, OpcoesBandeja opcoes) {
    auto aplicacao = janelas::garantir_aplicacao();
    if (!aplicacao) return aplicacao.falha();
    QApplication* app = aplicacao.valor();
    app->setQuitOnLastWindowClosed(false);
    if (!opcoes.bandeja_disponivel()) return Falha{Etapa::Sistema, "nenhuma área de notificação disponível"};

    EstadoCompartilhado compartilhado;
    compartilhado.flag_path = caminho_flag();

    // How the event loop ended: by "Sair" or by the core; otherwise it failed.
    std::optional<int> fim;
    Bandeja bandeja(compartilhado, relaunch, [&] {
        fim = 0;
        opcoes.encerrar_processo(0);
        QCoreApplication::exit(0);
    });

    // The first cycle starts the interpreter beside its download, as the
    // console's does; this thread waits while the worker does the pre-start.
    PrePartidaNaBandeja pre_partida(app);
    if (opcoes.entregar_pre_partida) {
        opcoes.entregar_pre_partida([&pre_partida](const std::function<void()>& f) { pre_partida.executar(f); });
    }
    struct Devolver {
        std::function<void(ExecutorDaPrePartida)>& entregar;
        ~Devolver() {
            if (entregar) entregar({});
        }
    } devolver{opcoes.entregar_pre_partida};

    opcoes.liberar_gil();
    std::optional<Trabalhador> trabalhador;
    try {
        trabalhador.emplace(compartilhado, std::move(opcoes.laco), [&bandeja, &fim](int status) {
            // From the worker: the icon goes away on the tray's own thread.
            QMetaObject::invokeMethod(
                &bandeja,
                [&bandeja, &fim, status] {
                    fim = status;
                    bandeja.icone().hide();
                    QCoreApplication::exit(status);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
        opcoes.retomar_gil();
        return Falha{Etapa::Sistema, std::string("não foi possível iniciar a coleta: ") + e.what()};
    }

    std::optional<Falha> falha;
    try {
        bandeja.icone().show();
        // A StatusNotifierItem's title is the application's name (a panel
        // shows it for the item); set after the icon's own window, if any,
        // has taken its window class from the program's name, so that the
        // windows stay what they are.
        QCoreApplication::setApplicationName(titulo_bandeja());
        sinais_encerram_o_processo(true);
        int status = app->exec();
        sinais_encerram_o_processo(false);
        if (!fim)
            falha =
                Falha{Etapa::Sistema, "o laço de eventos da bandeja terminou (status " + std::to_string(status) + ")"};
    } catch (const std::exception& e) {
        sinais_encerram_o_processo(false);
        falha = Falha{Etapa::Sistema, std::string("falha na bandeja: ") + e.what()};
    }
    bandeja.icone().hide();
    pre_partida.encerrar();
    // The worker must not go on collecting beside the console loop; a cycle
    // in progress needs the interpreter's lock to end, so it is still free.
    trabalhador->parar_e_aguardar();
    opcoes.retomar_gil();
    if (falha) return *falha;
    return *fim;
}

}  // namespace agente
