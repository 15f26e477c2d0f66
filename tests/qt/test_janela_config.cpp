// The settings window, driven through its widgets on the offscreen platform.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <fstream>
#include <sstream>

#include "apoio/servidor_teste.h"
#include "core/nucleo.h"
#include "platform/plataforma.h"
#include "server/conexao.h"
#include "settings/config.h"
#include "valores_teste.h"
#include "windows/aplicacao.h"
#include "windows/caixa_mensagem.h"
#include "windows/janela_config.h"

namespace fs = std::filesystem;
using namespace agente;
using agente::janelas::CaixaMensagem;

namespace {

using teste::ler;

// Key for a scripted answer in roteiro(): method, one space, path. The requests the server records
// hold the two halves in separate fields, which is why pedidos() below compares them one by one.
const std::string ROTA_CHECKIN = std::string("POST ") + CAMINHO_CHECKIN;
const std::string ROTA_CORE = std::string("GET ") + CAMINHO_SCRIPT;
// Dot and two spaces that start the status line. The checks compare the label's whole text or its
// beginning, so a change in the spacing here or in the window breaks them all at once.
const QString PINO = QStringLiteral("\u25cf  ");

// Takes the text colour from the widget's palette, not from drawn pixels, so fonts and
// antialiasing have no say in the result.
QColor cor_de(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Minimal script that carries a version and a run_cycle. The same version gives the same bytes on
// each call, so a signature made from one call matches the text returned by another.
std::string core_com_versao(const std::string& versao) {
    return "VERSAO = \"" + versao + "\"\n\ndef run_cycle(cfg, log):\n    return {\"enviados\": 0}\n";
}

}  // namespace

// Drives the settings window against one local server shared by all the tests. init() gives each
// test, and each data row, a clean data folder and server; the test then prepares config, cache
// and scripted answers, calls abrir(), clicks, and reads the status line. The preparation comes
// before abrir() because the window shows the saved token and the core version as soon as it
// opens.
class TesteJanelaConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::ServidorTeste> m_servidor;
    // Owned here. Its launch callback captures this object, so the window must not outlive it.
    std::unique_ptr<QWidget> m_janela;
    // Flags the window asked to launch, in order. The callback only records them, so no second
    // process is started.
    std::vector<std::string> m_lancados;

    // Finds a part by object name and widget type together, so the names set in the window are a
    // contract with these tests. A missing part ends the whole run through qFatal, which lets
    // callers use the pointer without checking it.
    template <class W>
    W* parte(const char* nome) {
        auto* w = m_janela->findChild<W*>(QString::fromLatin1(nome));
        if (!w) qFatal("parte ausente: %s", nome);
        return w;
    }
    QLabel* pino() { return parte<QLabel>("pino"); }
    QString status() { return pino()->text(); }

    // Opens the window and waits until it is exposed, so that clicks and keys land on something
    // shown. A failed QVERIFY returns from this helper only, not from the test that called it.
    void abrir() {
        m_janela = janelas::criar_janela_config([this](const std::string& flag) { m_lancados.push_back(flag); });
        m_janela->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_janela.get(), teste::prazo_teste_ms(30000)));
    }
    // Sends the press and release directly to the button and comes back after its handler has run.
    // That is why the tests can compare the status on the very next line.
    void clicar(const char* nome) { QTest::mouseClick(parte<QPushButton>(nome), Qt::LeftButton); }
    // Counts the requests that match both method and path. The version probe and the core download
    // use the same path, so their number is what tells a check from an update.
    size_t pedidos(const std::string& metodo, const std::string& caminho) {
        size_t n = 0;
        for (const auto& p : m_servidor->pedidos())
            if (p["metodo"] == metodo && p["caminho"] == caminho) ++n;
        return n;
    }

private slots:
    // QtTest runs this once before the first init(), which already needs the server's address.
    void initTestCase() { m_servidor = std::make_unique<teste::ServidorTeste>(); }

    // Runs before each test and each data row. A new temporary folder stands in for PROGRAMDATA,
    // so config, cache and flag start out absent; several tests assert that they still are at the
    // end.
    void init() {
        teste::definir_ambiente("PROGRAMDATA", plataforma::utf8_de_caminho(teste::pasta_temporaria()));
        // Set again each time because some tests point the address at a port with no server.
        valores::definir_servidor_url_teste(m_servidor->url());
        m_servidor->limpar_roteiro();
        m_servidor->limpar_pedidos();
        // The record of shown boxes is static and would otherwise carry over;
        // token_vazio_pede_o_token() expects exactly one.
        CaixaMensagem::limpar();
        m_lancados.clear();
    }

    // QtTest calls this after a failed test too, so the window is gone before the next init()
    // changes the folder and the server under it.
    void cleanup() { m_janela.reset(); }

    // First opening, with neither config nor cache: the texts, colours and fixed size of an
    // untouched window.
    void aparencia() {
        abrir();
        QCOMPARE(m_janela->windowTitle(), QStringLiteral("LORVA Print Desktop"));
        QCOMPARE(parte<QLabel>("cabecalho")->text(), QStringLiteral("\U0001F5A8  LORVA Print"));
        QCOMPARE(cor_de(parte<QLabel>("cabecalho")), QColor("#22d3ee"));
        QCOMPARE(parte<QLabel>("subtitulo")->text(), QStringLiteral("Agente de coleta de contadores"));
        QCOMPARE(parte<QLabel>("rotulo_token")->text(), QStringLiteral("Token do agente"));
        QCOMPARE(parte<QLabel>("dica")->text(),
                 QStringLiteral("As redes a varrer são definidas no LORVA WEB. Se nenhuma for definida,\n"
                                "o agente varre automaticamente a rede local desta máquina."));
        QCOMPARE(status(), PINO + QStringLiteral("Não conectado"));
        // Grey means nothing has been tried yet. The other tests expect green #34d399 for success,
        // red #f87171 for failure and amber #fbbf24 when a token must be saved first.
        QCOMPARE(cor_de(pino()), QColor("#94a3b8"));
        // The long dash takes the place of the core version while there is no cache to read it
        // from.
        QCOMPARE(parte<QLabel>("versao")->text(), QStringLiteral("App v2.0  \u00b7  núcleo v\u2014"));
        QCOMPARE(parte<QPushButton>("salvar")->text(), QStringLiteral("Salvar e conectar"));
        QCOMPARE(parte<QPushButton>("fechar")->text(), QStringLiteral("Fechar"));
        QCOMPARE(parte<QPushButton>("ajuda")->text(), QStringLiteral("Ajuda"));
        QCOMPARE(parte<QPushButton>("verificar")->text(), QStringLiteral("Verificar atualização"));
        QCOMPARE(m_janela->palette().color(QPalette::Window), QColor("#0c1124"));
        // Size follows the content and cannot change.
        QCOMPARE(m_janela->minimumSize(), m_janela->maximumSize());
        auto* token = parte<QLineEdit>("token");
        // Room for 46 average characters, measured in the field's own font, so the check holds
        // whichever font the system supplies.
        QVERIFY(token->width() >= token->fontMetrics().averageCharWidth() * 46);
    }

    // The labels and "Salvar e conectar" ask for Segoe UI, whatever the
    // system then finds for it (wine has none and falls back).
    void fonte_pedida() {
        abrir();
        const auto rotulos = m_janela->findChildren<QLabel*>();
        // Without this the loop below would pass on a window with no labels at all.
        QVERIFY(!rotulos.isEmpty());
        // font().family() gives the family that was asked for, not the one the system resolved, so
        // a fallback does not fail the check.
        for (QLabel* r : rotulos) QVERIFY2(r->font().family() == QStringLiteral("Segoe UI"), qPrintable(r->text()));
        QCOMPARE(parte<QPushButton>("salvar")->font().family(), QStringLiteral("Segoe UI"));
        QVERIFY(parte<QPushButton>("salvar")->font().bold());
    }

    // The token has to be saved before the window opens, since both the field and the status line
    // are filled from it at that point.
    void token_salvo_aparece_mascarado() {
        QVERIFY(gravar_config("tok-salvo-123"));
        abrir();
        auto* token = parte<QLineEdit>("token");
        QCOMPARE(token->text(), QStringLiteral("tok-salvo-123"));
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        QVERIFY(!token->displayText().contains(QStringLiteral("tok")));
        // Typing after the load rules out an echo mode that masks the stored text but shows
        // letters while they are being entered.
        QTest::keyClicks(token, QStringLiteral("xyz"));
        QVERIFY(!token->displayText().contains(QStringLiteral("xyz")));
        QCOMPARE(status(), PINO + QStringLiteral("Token salvo — clique em \"Salvar e conectar\" para testar."));
        QCOMPARE(cor_de(pino()), QColor("#94a3b8"));
    }

    // Three kinds of answer: "{}" keeps the server's default, any other JSON is scripted as it
    // stands, and an empty string points the window at a port where no server answers.
    void salvar_e_conectar_data() {
        QTest::addColumn<QString>("resposta");  // scripted check-in answer; empty: no server
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("mensagem");
        QTest::addColumn<QString>("cor");
        QTest::newRow("aceito") << QStringLiteral("{}") << true << QStringLiteral("Conectado — Cliente Teste.")
                                << QStringLiteral("#34d399");
        QTest::newRow("401") << QStringLiteral(R"({"status": 401})") << false
                             << QStringLiteral("Token inválido ou cliente inativo.") << QStringLiteral("#f87171");
        // The expected text stops at the bracket because the error detail that follows depends on
        // the system; the test compares only the beginning.
        QTest::newRow("sem servidor") << QString() << false << QStringLiteral("Sem conexão com o servidor (")
                                      << QStringLiteral("#f87171");
    }

    // One click for each outcome, checking the status line, the file on disk, the flag and what
    // was sent. The token is saved in all three rows, but the flag is written only when the
    // check-in is accepted.
    void salvar_e_conectar() {
        QFETCH(QString, resposta);
        QFETCH(bool, ok);
        QFETCH(QString, mensagem);
        QFETCH(QString, cor);
        // Row "401" is neither empty nor "{}", so it is parsed and becomes the scripted reply. Row
        // "aceito" passes both branches by and gets the default one, which names Cliente Teste.
        if (resposta.isEmpty())
            valores::definir_servidor_url_teste("https://127.0.0.1:9");
        else if (resposta != QStringLiteral("{}"))
            m_servidor->roteiro(ROTA_CHECKIN, nlohmann::json::parse(resposta.toStdString()));
        abrir();
        // Two spaces before and one after: the value read back below must be exactly
        // "tok-novo-42", so the window has to trim what was typed.
        QTest::keyClicks(parte<QLineEdit>("token"), QStringLiteral("  tok-novo-42 "));
        clicar("salvar");

        QVERIFY2(status().startsWith(PINO + mensagem), qPrintable(status()));
        QCOMPARE(cor_de(pino()), QColor(cor));
        // Saved whatever the outcome, the token protected on disk.
        const std::string ini = ler(caminho_config());
        // The raw file must not contain the token as typed, while reading it through the config
        // functions must give it back unchanged.
        QVERIFY(ini.find("tok-novo-42") == std::string::npos);
        auto cfg = ler_config_silencioso();
        QVERIFY(cfg);
        QCOMPARE(cfg->valor("servidor", "token").value_or(""), std::string("tok-novo-42"));
        QCOMPARE(fs::exists(caminho_flag()), ok);
        if (ok) QCOMPARE(ler(caminho_flag()), std::string("1"));
        // The row with no server leaves no request to inspect. In the others the count is compared
        // first, so p[0] exists when its body is searched for the token.
        if (!resposta.isEmpty()) {
            auto p = m_servidor->pedidos();
            QCOMPARE(p.size(), size_t(1));
            QCOMPARE(p[0]["corpo"].get<std::string>().find("tok"), std::string::npos);
        }
    }

    // The window as a keyboard user drives it: the token field has the focus
    // when the window opens, one Tab reaches "Salvar e conectar" and the space
    // bar presses it; the further Tabs follow the window's reading order.
    void teclado_token_e_depois_salvar() {
        QVERIFY(gravar_config("tok-antigo"));
        abrir();
        // Focus is only reported for an active window; until then focusWidget() may be null and
        // the key events would have no target.
        m_janela->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_janela.get(), teste::prazo_teste_ms(30000)));
        QCOMPARE(QApplication::focusWidget(), parte<QLineEdit>("token"));
        // Selects the saved "tok-antigo" so that typing replaces it. Otherwise the two tokens
        // would be saved joined together.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("tok-teclado"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), parte<QPushButton>("salvar"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(status(), PINO + QStringLiteral("Conectado — Cliente Teste."));
        QCOMPARE(ler_config_silencioso()->valor("servidor", "token").value_or(""), std::string("tok-teclado"));
        // The first Tab starts from "salvar", so this also requires the button to keep the focus
        // through the check-in.
        for (const char* seguinte : {"fechar", "ajuda", "verificar"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), parte<QPushButton>(seguinte));
        }
    }

    // Blanks alone count as no token: a message box appears, and nothing is saved, sent or changed
    // in the status line.
    void token_vazio_pede_o_token() {
        abrir();
        QTest::keyClicks(parte<QLineEdit>("token"), QStringLiteral("   "));
        // Set before the click because the box is shown inside the handler, and clicar() does not
        // return until that handler is done.
        CaixaMensagem::definir_proxima_resposta(QMessageBox::Ok);
        clicar("salvar");
        QCOMPARE(CaixaMensagem::mostradas().size(), size_t(1));
        QCOMPARE(CaixaMensagem::mostradas()[0].titulo, QStringLiteral("Atenção"));
        QCOMPARE(CaixaMensagem::mostradas()[0].texto,
                 QStringLiteral("Informe o token do agente (você recebe da Tavessa Informática)."));
        QVERIFY(!fs::exists(caminho_config()));
        QVERIFY(m_servidor->pedidos().empty());
        QCOMPARE(status(), PINO + QStringLiteral("Não conectado"));
    }

    // When saving fails the window must stop there: a red line, no check-in sent and no flag
    // written. Each platform needs its own way to make the write fail.
    void falha_ao_gravar_aparece_em_vermelho() {
#if defined(_WIN32)
        // A folder at config.ini that another program holds: it cannot be
        // renamed aside.
        fs::create_directories(caminho_config());
        // The sharing mode leaves out FILE_SHARE_DELETE, so Windows refuses to rename the folder
        // while this handle is open. FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open
        // a folder.
        HANDLE presa = CreateFileW(caminho_config().c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        QVERIFY(presa != INVALID_HANDLE_VALUE);
        // Releases the folder on every way out, including the early return of a failed QVERIFY2.
        auto soltar = qScopeGuard([presa] { CloseHandle(presa); });
#else
        // A link in the data folder's place: nothing is written through it.
        const fs::path pasta = base_dir();
        const fs::path alvo = pasta.parent_path() / "alvo";
        // The real folder moves to "alvo" and a link takes its name. The path still resolves, so
        // only code that looks at the link itself can refuse it.
        fs::rename(pasta, alvo);
        fs::create_directory_symlink(alvo, pasta);
#endif
        abrir();
        QTest::keyClicks(parte<QLineEdit>("token"), QStringLiteral("tok"));
        clicar("salvar");
        QVERIFY2(status().startsWith(PINO + QStringLiteral("Não consegui salvar a configuração (")),
                 qPrintable(status()));
        QCOMPARE(cor_de(pino()), QColor("#f87171"));
        QVERIFY(m_servidor->pedidos().empty());
        QVERIFY(!fs::exists(caminho_flag()));
    }

    // A folder another account put where config.ini should be: renamed
    // aside, the settings saved, and the outcome says so.
    void pasta_no_lugar_de_config_ini_e_afastada() {
        // Makes config.ini itself a folder with "x" inside. Not being empty, it cannot simply be
        // removed as an empty folder could.
        fs::create_directories(caminho_config() / "x");
        abrir();
        QTest::keyClicks(parte<QLineEdit>("token"), QStringLiteral("tok"));
        clicar("salvar");
        // Looks for the notice anywhere in the line, since it accompanies the outcome of the
        // check-in, and stops before the suffix of the new name, which varies.
        QTRY_VERIFY2(status().contains(QStringLiteral("não era um arquivo e foi renomeado para config.ini.antigo-")),
                     qPrintable(status()));
        QCOMPARE(ler_config_silencioso()->valor("servidor", "token"), std::optional<std::string>("tok"));
    }

    // Return in the token field must not act as a click on "Salvar e conectar".
    void enter_nao_faz_nada() {
        abrir();
        auto* token = parte<QLineEdit>("token");
        QTest::keyClicks(token, QStringLiteral("tok"));
        QTest::keyClick(token, Qt::Key_Return);
        // Lets the event loop run, so that anything Return had queued would show up before the
        // checks that nothing happened.
        QTest::qWait(50);
        QVERIFY(!fs::exists(caminho_config()));
        QCOMPARE(status(), PINO + QStringLiteral("Não conectado"));
    }

    // A click that reaches the window while the check-in waits must not start
    // a second handler inside the first; the line already reads "Conectando...".
    void sem_reentrada_durante_a_chamada() {
        m_servidor->roteiro(ROTA_CHECKIN, {{"atraso", 0.5}, {"corpo", R"({"ok": true, "cliente": "A"})"}});
        abrir();
        QTest::keyClicks(parte<QLineEdit>("token"), QStringLiteral("tok"));
        QString visto;
        // Fires once the event loop runs, which happens while the click below waits for the
        // delayed answer. The value of visto proves that moment: it must already be
        // "Conectando...".
        QTimer::singleShot(0, m_janela.get(), [&] {
            visto = status();
            // Both clicks must have no effect, whether the buttons are disabled or the handler
            // turns them away. A single recorded request at the end shows that neither a second
            // check-in nor a version probe went out.
            parte<QPushButton>("salvar")->click();
            parte<QPushButton>("verificar")->click();
        });
        clicar("salvar");
        QCOMPARE(visto, PINO + QStringLiteral("Conectando..."));
        QCOMPARE(status(), PINO + QStringLiteral("Conectado — A."));
        QCOMPARE(m_servidor->pedidos().size(), size_t(1));
    }

    // With no saved token the check ends before any request, in amber because the user still has a
    // step to do.
    void verificar_sem_config() {
        abrir();
        clicar("verificar");
        QCOMPARE(status(), PINO + QStringLiteral("Salve o token e conecte antes de atualizar."));
        QCOMPARE(cor_de(pino()), QColor("#fbbf24"));
        QVERIFY(m_servidor->pedidos().empty());
    }

    // Cache and server hold the same 1.0, so the probe settles it: no download and no flag.
    void verificar_mesma_versao() {
        QVERIFY(gravar_config("tok"));
        // Binary mode keeps the line endings as they were signed. The stream is a temporary,
        // closed at the end of the statement, so the file is complete before the window opens.
        std::ofstream(caminho_cache(), std::ios::binary)
            << formatar_cache({core_com_versao("1.0"), teste::assinar(core_com_versao("1.0"))});
        m_servidor->servir_core(core_com_versao("1.0"), "1.0");
        abrir();
        clicar("verificar");
        QCOMPARE(status(), PINO + QStringLiteral("Já está na versão mais nova (v1.0)."));
        QCOMPARE(cor_de(pino()), QColor("#34d399"));
        QCOMPARE(pedidos("GET", CAMINHO_SCRIPT), size_t(1));  // the probe only
        QVERIFY(!fs::exists(caminho_flag()));
    }

    // Starts with no cache, so the version label goes from the dash to v2.5 in the open window,
    // and the flag is written because the core changed.
    void verificar_versao_nova_baixa() {
        QVERIFY(gravar_config("tok"));
        m_servidor->servir_core(core_com_versao("2.5"), "2.5");
        abrir();
        QCOMPARE(parte<QLabel>("versao")->text(), QStringLiteral("App v2.0  \u00b7  núcleo v\u2014"));
        clicar("verificar");
        QCOMPARE(status(), PINO + QStringLiteral("Atualizado para a versão v2.5. \u2705"));
        QCOMPARE(cor_de(pino()), QColor("#34d399"));
        QCOMPARE(parte<QLabel>("versao")->text(), QStringLiteral("App v2.0  \u00b7  núcleo v2.5"));
        QCOMPARE(pedidos("GET", CAMINHO_SCRIPT), size_t(2));  // probe, then download
        QCOMPARE(ler(caminho_flag()), std::string("1"));
    }

    void verificar_download_recusado_diz_que_nao_atualizou() {
        QVERIFY(gravar_config("tok"));
        // The older core must be in place first, as the refusal message names the version that
        // stays in use.
        std::ofstream(caminho_cache(), std::ios::binary)
            << formatar_cache({core_com_versao("1.0"), teste::assinar(core_com_versao("1.0"))});
        // Announces 2.0 but sends an unsigned body: the cache keeps 1.0, and
        // the window says so in the error colour, writing no flag.
        m_servidor->roteiro(ROTA_CORE, {{"corpo", core_com_versao("2.0")}, {"versao", "2.0"}});
        abrir();
        clicar("verificar");
        QCOMPARE(status(), PINO + QStringLiteral("Não consegui atualizar: o núcleo do servidor foi recusado ou não "
                                                 "chegou; a versão v1.0 continua em uso."));
        QCOMPARE(cor_de(pino()), QColor("#f87171"));
        QCOMPARE(parte<QLabel>("versao")->text(), QStringLiteral("App v2.0  \u00b7  núcleo v1.0"));
        QVERIFY(!fs::exists(caminho_flag()));
    }

    void verificar_sem_conexao() {
        valores::definir_servidor_url_teste("https://127.0.0.1:9");  // nothing listens there
        QVERIFY(gravar_config("tok"));
        abrir();
        clicar("verificar");
        QCOMPARE(status(), PINO + QStringLiteral("Não consegui verificar (sem conexão)."));
        QCOMPARE(cor_de(pino()), QColor("#f87171"));
        QVERIFY(!fs::exists(caminho_flag()));
    }

    // The help button opens nothing itself; it passes "--sobre" to the launch callback. Closing
    // only hides the window, and the object stays valid until cleanup(), so isVisible() can still
    // be asked.
    void ajuda_e_fechar() {
        abrir();
        clicar("ajuda");
        QCOMPARE(m_lancados, std::vector<std::string>{"--sobre"});
        clicar("fechar");
        QVERIFY(!m_janela->isVisible());
    }

    // Qt's xcb plugin ends the process when the display cannot be reached, so
    // the check must say so first.
    void sem_tela_e_uma_falha() {
        // One environment per row; a null pointer means the variable is unset, and tela says
        // whether a window could be shown. In "wayland;offscreen" the first entry has nothing to
        // connect to, but one usable entry in the list is enough.
        struct Ambiente {
            const char* qpa;
            const char* display;
            const char* wayland;
            bool tela;
        } casos[] = {
            {nullptr, nullptr, nullptr, false},    {nullptr, ":97", nullptr, false},  // no X server there
            {"xcb", ":97", nullptr, false},        {"wayland", nullptr, nullptr, false},
            {"offscreen", nullptr, nullptr, true}, {"wayland;offscreen", nullptr, nullptr, true},
        };
        // Turns a null pointer into nullopt, keeping an unset variable distinct from an empty one.
        auto definir = [](const char* nome, const char* valor) {
            teste::definir_ambiente(nome, valor ? std::optional<std::string>(valor) : std::nullopt);
        };
        // Where Qt's own default platform needs nothing to connect to (Windows),
        // the cases that name none can show a window.
        const auto padrao = plataforma::plataformas_graficas_padrao();
        const bool padrao_sem_conexao = padrao == std::vector<std::string>{"windows"};
        // Saved before the loop changes them. qgetenv gives a null array for an unset variable,
        // which isNull() uses further down to unset it again instead of leaving it empty.
        const QByteArray guardado[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY")};
        for (const auto& c : casos) {
            definir("QT_QPA_PLATFORM", c.qpa);
            definir("DISPLAY", c.display);
            definir("WAYLAND_DISPLAY", c.wayland);
            auto motivo = janelas::motivo_sem_tela();
            // On Windows the first two rows name no platform and so expect a screen, although
            // their tela is false. The "xcb" row names one and still expects none.
            const bool tela = c.tela || (!c.qpa && padrao_sem_conexao);
            // A reason is returned only when there is no screen, so the two values must differ.
            // The message names the row by its platform, else its display, else "nada".
            QVERIFY2(motivo.has_value() != tela, c.qpa ? c.qpa : (c.display ? c.display : "nada"));
        }
        definir("QT_QPA_PLATFORM", guardado[0].isNull() ? nullptr : guardado[0].constData());
        definir("DISPLAY", guardado[1].isNull() ? nullptr : guardado[1].constData());
        definir("WAYLAND_DISPLAY", guardado[2].isNull() ? nullptr : guardado[2].constData());
        // With an application already made, it is handed back.
        auto aplicacao = janelas::garantir_aplicacao();
        QVERIFY(aplicacao.ok());
        // Cast to the base class because QCOMPARE wants both sides of the same type; equal
        // pointers show that no second application was made.
        QCOMPARE(static_cast<QCoreApplication*>(aplicacao.valor()), QCoreApplication::instance());
    }
};

// Creates the application object before any test runs, the one garantir_aplicacao() must return.
// The .moc include below is needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TesteJanelaConfig)
#include "test_janela_config.moc"
