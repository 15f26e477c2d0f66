// The tray icon, its menu and the tray mode as a whole, on the offscreen
// platform, with the launcher, the cycle and the end of the process replaced.

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/servidor_teste.h"
#include "platform/plataforma.h"
#include "tray/bandeja.h"

using namespace agente;

namespace {

// A tray icon with its menu but without main_tray: the launcher only notes the flag it was given
// and the exit callback only counts, so a test can trigger entries and then look at what happened.
struct Mundo {
    EstadoCompartilhado c;
    std::vector<std::string> lancados;
    int saidas = 0;
    // Declared last on purpose: it is built after the members its callbacks use and destroyed
    // before them. The callbacks hold `this`, so a Mundo has to stay where it was built.
    std::unique_ptr<Bandeja> bandeja = std::make_unique<Bandeja>(
        c, [this](const std::string& flag) { lancados.push_back(flag); }, [this] { ++saidas; });

    // The text has to match exactly, dots and accents included; nullptr when no entry has it.
    QAction* acao(const char* texto) {
        for (QAction* a : bandeja->menu().actions())
            if (a->text() == QString::fromUtf8(texto)) return a;
        return nullptr;
    }
};

// The tray mode with a scripted cycle; `ciclo` runs on the worker.
struct Modo {
    // Order of the release and retake calls; a normal run leaves {"liberar", "retomar"}.
    std::vector<std::string> gil;
    // Statuses handed to the replaced end of the process, which here returns instead of ending
    // anything.
    std::vector<int> encerrado;
    // Atomic because the worker counts while the test thread reads it from the event loop.
    std::atomic<int> ciclos{0};
    std::function<ResultadoCiclo()> ciclo = [] { return ResultadoCiclo{}; };
    bool bandeja_disponivel = true;
    // What the tray hands over for the interpreter's pre-start, in order.
    std::vector<bool> executores;
    // The last non-empty executor handed over. The empty one that comes at the end is noted in
    // `executores` but does not overwrite this.
    ExecutorDaPrePartida executor;

    // Runs main_tray on the calling thread and returns when it does. The options hold `this`, and
    // anything to happen meanwhile must be arranged beforehand, with quando() or inside `ciclo`.
    Resultado<int> rodar() {
        OpcoesBandeja o = opcoes_padrao();
        o.laco.ler_config = [] {
            Configuracao cfg;
            // Gives the loop a settings object with a service in it; the replaced rodar_ciclo
            // ignores it, so this address is not contacted by the cycle.
            cfg.definir("servidor", "url", "https://127.0.0.1:1");
            return std::optional<Configuracao>(cfg);
        };
        o.laco.rodar_ciclo = [this](const Configuracao&, const FuncaoLog&) -> Resultado<ResultadoCiclo> {
            ++ciclos;
            return ciclo();
        };
        o.bandeja_disponivel = [this] { return bandeja_disponivel; };
        o.encerrar_processo = [this](int status) { encerrado.push_back(status); };
        o.liberar_gil = [this] { gil.push_back("liberar"); };
        o.retomar_gil = [this] { gil.push_back("retomar"); };
        o.entregar_pre_partida = [this](ExecutorDaPrePartida e) {
            // Noted before the move, since a moved-from function no longer tells whether it was
            // set.
            executores.push_back(static_cast<bool>(e));
            if (e) executor = std::move(e);
        };
        return main_tray([](const std::string&) {}, std::move(o));
    }
};

QMenu* menu_da_bandeja() {
    // Reaches the menu that main_tray keeps to itself. Hidden top-level widgets are listed too, so
    // the menu need not be open; nullptr means that no tray menu exists, before it is built or
    // after it is gone.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w)) return menu;
    return nullptr;
}

// Runs `acao` on the event loop once `pronto` holds; ends the test binary
// when it still does not hold after a minute (times AGENTE_TESTE_FATOR).
void quando(std::function<bool()> pronto, std::function<void()> acao) {
    // The timer ticks only while an event loop runs, so quando() is called before rodar() and acts
    // inside it. The time limit already counts from this call. Both functions are copied, but what
    // they capture by reference must live until `acao` has run.
    auto* relogio = new QTimer(qApp);
    QDeadlineTimer prazo(teste::prazo_teste_ms(60000));
    QObject::connect(relogio, &QTimer::timeout, qApp, [relogio, pronto, acao, prazo] {
        if (!pronto()) {
            if (prazo.hasExpired()) qFatal("quando(): o estado esperado não chegou no prazo");
            return;
        }
        // Stopped before `acao`, so it runs once even if it spins an event loop of its own.
        // deleteLater, because the timer is still emitting its signal here.
        relogio->stop();
        relogio->deleteLater();
        acao();
    });
    relogio->start(5);
}

}  // namespace

// Qt Test runs the slots in order, in one process with one QApplication. Tests build their own
// Mundo or Modo, so events, counters and menus do not carry over.
class TesteBandeja : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Done before the first test, so code that looks up PROGRAMDATA finds a fresh folder of
        // this run and not the machine's own.
        teste::definir_ambiente("PROGRAMDATA", agente::plataforma::utf8_de_caminho(teste::pasta_temporaria()));
    }

    // Each row is one pixel at an edge or just outside it. Together they fix three rectangles with
    // both ends included: the sheet from x 20 to 44 starting at y 12, the body x 12 to 52 and y 22
    // to 44, the printed sheet x 20 to 44 and y 44 to 54. The body is thus 41 wide (52 - 12 + 1)
    // and 23 high.
    void icone_pixels_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<QColor>("cor");
        const QColor fundo(12, 17, 36), entrada(148, 163, 184), corpo(34, 211, 238), impressa(226, 232, 240);
        QTest::newRow("canto do fundo") << 0 << 0 << fundo;
        QTest::newRow("ultimo pixel") << 63 << 63 << fundo;
        QTest::newRow("folha: canto superior esquerdo") << 20 << 12 << entrada;
        QTest::newRow("folha: canto superior direito") << 44 << 12 << entrada;
        QTest::newRow("acima da folha") << 20 << 11 << fundo;
        QTest::newRow("esquerda da folha") << 19 << 12 << fundo;
        QTest::newRow("direita da folha") << 45 << 12 << fundo;
        QTest::newRow("folha: linha 21") << 44 << 21 << entrada;
        // Here the order of painting shows: the sheet's columns take the body's colour from this
        // line down, so the body has to be painted over the sheet.
        QTest::newRow("linha 22: corpo cobre a folha") << 20 << 22 << corpo;
        QTest::newRow("corpo: canto superior esquerdo") << 12 << 22 << corpo;
        QTest::newRow("corpo: canto superior direito") << 52 << 22 << corpo;
        QTest::newRow("esquerda do corpo") << 11 << 30 << fundo;
        QTest::newRow("direita do corpo") << 53 << 30 << fundo;
        QTest::newRow("linha 44: folha impressa cobre o corpo") << 20 << 44 << impressa;
        QTest::newRow("linha 44: fim da folha impressa") << 44 << 44 << impressa;
        QTest::newRow("linha 44: corpo fora da folha") << 45 << 44 << corpo;
        QTest::newRow("corpo: canto inferior esquerdo") << 12 << 44 << corpo;
        QTest::newRow("corpo: canto inferior direito") << 52 << 44 << corpo;
        QTest::newRow("abaixo do corpo, fora da folha") << 12 << 45 << fundo;
        QTest::newRow("folha impressa: canto inferior esquerdo") << 20 << 54 << impressa;
        QTest::newRow("folha impressa: canto inferior direito") << 44 << 54 << impressa;
        QTest::newRow("abaixo da folha impressa") << 20 << 55 << fundo;
        QTest::newRow("direita da folha impressa") << 45 << 50 << fundo;
    }

    void icone_pixels() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(QColor, cor);
        const QImage imagem = criar_icone();
        QCOMPARE(imagem.size(), QSize(64, 64));
        QCOMPARE(imagem.format(), QImage::Format_RGB32);
        // QColor built from a pixel value ignores its alpha and is opaque, like the expected
        // colours.
        QCOMPARE(QColor(imagem.pixel(x, y)), cor);
    }

    void icone_nome_titulo_e_imagem() {
        Mundo m;
        QSystemTrayIcon& icone = m.bandeja->icone();
        QCOMPARE(icone.objectName(), QStringLiteral("vuvizodude"));
        QCOMPARE(icone.toolTip(), QStringLiteral("LORVA Print Agente v2.0"));
        QCOMPARE(icone.contextMenu(), &m.bandeja->menu());
        // A pixmap may come back in another pixel format, and images of different formats do not
        // compare equal, hence the conversion.
        QCOMPARE(icone.icon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_RGB32), criar_icone());
    }

    void menu_entradas_em_ordem() {
        Mundo m;
        QStringList vistas;
        // Separators have no text of their own, so they are shown as a dash and their position is
        // compared as well.
        for (QAction* a : m.bandeja->menu().actions()) vistas << (a->isSeparator() ? QStringLiteral("—") : a->text());
        QCOMPARE(vistas,
                 (QStringList{"Iniciando...", "Coletar agora", "—", "Configurações...", "Sobre / Ajuda", "—", "Sair"}));
        QAction* status = m.bandeja->menu().actions().first();
        QVERIFY(!status->isEnabled());
        // No entry is the default one, the one a menu would show as its main action.
        QCOMPARE(m.bandeja->menu().defaultAction(), nullptr);
    }

    void status_ao_abrir_e_com_o_menu_aberto() {
        Mundo m;
        m.c.estado.definir_texto("Coletando...");
        emit m.bandeja->menu().aboutToShow();
        // No events are processed since the signal, so the text has to be refreshed directly by
        // the handler of aboutToShow.
        QCOMPARE(m.bandeja->acao_status().text(), QStringLiteral("Coletando..."));
        // The menu stays open (or is drawn by the tray host): the entry follows.
        m.c.estado.definir_texto("09:05 — 3 enviada(s)");
        // This time nothing signals an opening; the new text must arrive while QTRY runs the event
        // loop.
        QTRY_COMPARE_WITH_TIMEOUT(m.bandeja->acao_status().text(), QStringLiteral("09:05 — 3 enviada(s)"),
                                  teste::prazo_teste_ms(30000));
    }

    void acoes_do_menu() {
        Mundo m;
        m.acao("Coletar agora")->trigger();
        QVERIFY(m.c.coletar_agora.definido());
        QVERIFY(!m.c.parar.definido());
        QVERIFY(m.lancados.empty());

        m.acao("Configurações...")->trigger();
        // Triggered twice to show that each use launches again: the list below has "--config" two
        // times.
        m.acao("Configurações...")->trigger();
        m.acao("Sobre / Ajuda")->trigger();
        QCOMPARE(m.lancados, (std::vector<std::string>{"--config", "--config", "--sobre"}));
        QCOMPARE(m.saidas, 0);

        // Cleared after the first entry set it, so that finding it set below proves that "Sair"
        // sets it too.
        m.c.coletar_agora.limpar();
        // Shown first; otherwise the check that "Sair" hides the icon would pass without it doing
        // anything.
        m.bandeja->icone().show();
        m.acao("Sair")->trigger();
        QVERIFY(m.c.parar.definido());
        QVERIFY(m.c.coletar_agora.definido());
        QVERIFY(!m.bandeja->icone().isVisible());
        QCOMPARE(m.saidas, 1);
    }

    void clique_no_icone_nao_roda_nada() {
        Mundo m;
        for (auto motivo : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick})
            emit m.bandeja->icone().activated(motivo);
        // Lets any queued handler run before checking that nothing happened.
        QCoreApplication::processEvents();
        QVERIFY(!m.c.coletar_agora.definido());
        QVERIFY(!m.c.parar.definido());
        QVERIFY(m.lancados.empty());
        QCOMPARE(m.saidas, 0);
    }

    void sem_area_de_notificacao_falha_sem_coletar() {
        Modo modo;
        modo.bandeja_disponivel = false;
        auto r = modo.rodar();
        QVERIFY(!r.ok());
        QCOMPARE(QString::fromStdString(r.falha().mensagem), QStringLiteral("nenhuma área de notificação disponível"));
        QCOMPARE(modo.ciclos.load(), 0);
        // The failure comes before the GIL is released, so there is nothing to retake.
        QVERIFY(modo.gil.empty());
    }

    void sair_encerra_com_status_zero() {
        Modo modo;
        // Waits for a cycle as well as the menu, so "Sair" is chosen with the worker already at
        // work.
        quando([&] { return modo.ciclos > 0 && menu_da_bandeja(); },
               [] {
                   for (QAction* a : menu_da_bandeja()->actions())
                       if (a->text() == QStringLiteral("Sair")) a->trigger();
               });
        auto r = modo.rodar();
        QVERIFY(r.ok());
        QCOMPARE(r.valor(), 0);
        // The status goes to the end of the process once, and since the replacement returns,
        // main_tray also returns it.
        QCOMPARE(modo.encerrado, std::vector<int>{0});
        QCOMPARE(modo.gil, (std::vector<std::string>{"liberar", "retomar"}));
    }

    void core_que_pede_saida_encerra_com_seu_status() {
        Modo modo;
        modo.ciclo = [] {
            ResultadoCiclo r;
            r.saida = 3;
            return r;
        };
        auto r = modo.rodar();
        QVERIFY(r.ok());
        QCOMPARE(r.valor(), 3);
        QCOMPARE(modo.ciclos.load(), 1);
        // Unlike "Sair", this way out does not end the process itself: the status 3 is only
        // returned to the caller.
        QVERIFY(modo.encerrado.empty());
        QVERIFY(menu_da_bandeja() == nullptr);
    }

    // The interpreter's pre-start, asked for by the first cycle, runs on the
    // worker while the tray's thread waits, parked between two events: none
    // of its timers fire meanwhile. Once the event loop has ended, a
    // pre-start asked for runs at once. The tray hands an empty executor back
    // when it ends.
    void pre_partida_com_a_thread_da_bandeja_parada() {
        struct Caso {
            const char* nome;
            bool laco_encerrado;
        };
        for (const Caso caso : {Caso{"laço rodando", false}, Caso{"laço encerrado", true}}) {
            Modo modo;
            // Ticks of a timer on the test thread, which is also the tray's: they grow only while
            // that thread handles events, so they show whether it is parked.
            std::atomic<int> batidas{0};
            QTimer relogio;
            QObject::connect(&relogio, &QTimer::timeout, [&] { ++batidas; });
            relogio.start(1);
            Evento no_ciclo, encerrado;
            std::thread::id thread_da_tarefa;
            int antes = -1, depois = -1;
            modo.ciclo = [&] {
                no_ciclo.definir();
                // Bounded, so that a loop that never ticks makes the check on `batidas` fail
                // instead of hanging the test.
                const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (batidas < 3 && std::chrono::steady_clock::now() < prazo)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (caso.laco_encerrado) encerrado.esperar(std::chrono::seconds(30));
                // With the loop running, a 1 ms timer would tick many times during the 100 ms
                // sleep; equal counts before and after mean the tray's thread stood still.
                modo.executor([&] {
                    thread_da_tarefa = std::this_thread::get_id();
                    antes = batidas;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    depois = batidas;
                });
                ResultadoCiclo r;
                // Makes this cycle the last one: without a requested exit the tray would keep
                // running.
                r.saida = 3;
                return r;
            };
            if (caso.laco_encerrado) {
                // Waits for the three ticks too: ended sooner, the loop would give no more of them
                // and the cycle would sit out its whole 30 seconds.
                quando([&] { return no_ciclo.definido() && batidas >= 3; },
                       [&] {
                           QCoreApplication::exit(7);
                           // Set only after exit(), so the cycle asks for the pre-start when the
                           // loop has already been told to end.
                           encerrado.definir();
                       });
            }
            auto r = modo.rodar();
            QVERIFY2(batidas >= 3, caso.nome);
            // A default id means that the task never ran; the second half rules out the tray's own
            // thread.
            QVERIFY2(thread_da_tarefa != std::thread::id() && thread_da_tarefa != std::this_thread::get_id(),
                     caso.nome);
            if (!caso.laco_encerrado) {
                QVERIFY2(r.ok() && r.valor() == 3, caso.nome);
                QVERIFY2(
                    antes == depois,
                    qPrintable(
                        QString("%1: %2 batidas do relógio durante a pré-partida").arg(caso.nome).arg(depois - antes)));
            }
            QCOMPARE(modo.executores, (std::vector<bool>{true, false}));
        }
    }

    // The event loop ends on its own while a cycle runs: a failure, returned
    // only once that cycle has ended, and no other cycle starts.
    void falha_durante_a_execucao_para_o_trabalhador() {
        Modo modo;
        Evento no_ciclo, liberar;
        std::atomic<bool> terminou{false};
        modo.ciclo = [&] {
            no_ciclo.definir();
            // Holds the cycle open while the loop ends. The long limit only keeps a broken run
            // from waiting forever.
            liberar.esperar(teste::prazo_teste(std::chrono::minutes(5)));
            terminou = true;
            return ResultadoCiclo{};
        };
        std::thread liberador;
        quando([&] { return no_ciclo.definido(); },
               [&] {
                   // Ends the loop without "Sair" and without a status from the core, which
                   // main_tray has to report as a failure.
                   QCoreApplication::exit(7);
                   // Released from another thread, because this one has to go back into main_tray
                   // and wait there for the cycle. The 50 ms give it time to get that far.
                   liberador = std::thread([&] {
                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                       liberar.definir();
                   });
               });
        auto r = modo.rodar();
        // Needed on the way out: destroying a thread that was not joined terminates the process.
        // It was started before the loop could end, so it is joinable here.
        liberador.join();
        QVERIFY(!r.ok());
        // Set at the very end of the cycle, so finding it true shows that main_tray waited for the
        // worker before returning.
        QVERIFY(terminou);
        QCOMPARE(modo.ciclos.load(), 1);
        QCOMPARE(modo.gil, (std::vector<std::string>{"liberar", "retomar"}));
    }
};

// Supplies main() with a QApplication, which the menu and icon need. The moc output is included
// below because the Q_OBJECT class lives in this source file.
QTEST_MAIN(TesteBandeja)
#include "test_bandeja.moc"
