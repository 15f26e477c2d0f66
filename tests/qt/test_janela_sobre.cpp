// The about window, driven through its widgets on the offscreen platform.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <fstream>

#include "apoio/servidor_teste.h"
#include "core/nucleo.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "valores_teste.h"
#include "windows/janela_sobre.h"

namespace fs = std::filesystem;
using namespace agente;

namespace {

// Returns the same bytes each time for a version, which gravar_cache() relies on: it calls this
// twice, once for the text and once for the signature.
std::string core_com_versao(const std::string& versao) {
    return "VERSAO = '" + versao + "'\n\ndef run_cycle(cfg, log):\n    return {}\n";
}

// Writes a signed cache straight to disk, replacing any earlier one. Binary mode keeps the signed
// bytes intact, and the temporary stream is closed before the function returns.
void gravar_cache(const std::string& versao) {
    std::ofstream(caminho_cache(), std::ios::binary)
        << formatar_cache({core_com_versao(versao), teste::assinar(core_com_versao(versao))});
}

// The whole information text, with the local core version as its one variable part. Comparing it
// in full also catches a lost blank line or a changed order.
QString linhas_esperadas(const QString& versao_local) {
    return QStringLiteral(
               "LORVA Print Desktop\n"
               "Tavessa Informática\n"
               "\n"
               "Versão do app: 2.0\n"
               "Versão do núcleo de coleta: %1\n"
               "\n"
               "Suporte: suporte@teste.example\n"
               "Telefone: (11) 5555-0000\n"
               "\n"
               "O núcleo de coleta é atualizado automaticamente pelo servidor a cada coleta.")
        .arg(versao_local);
}

}  // namespace

// Checks the about window against a shared local server. Each test or data row starts from the
// empty folder and cleared server that init() sets up, writes config and cache as needed, then
// opens the window and may click the check button. The cache must be written before abrir(),
// because the window keeps the version it read on opening.
class TesteJanelaSobre : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::ServidorTeste> m_servidor;
    // Owned here and destroyed in cleanup(), before the next row changes the data folder.
    std::unique_ptr<QWidget> m_janela;

    // Gives null when no label has that name; abrir() checks the two names used here, so the tests
    // can use the result directly.
    QLabel* rotulo(const char* nome) { return m_janela->findChild<QLabel*>(QString::fromLatin1(nome)); }
    void abrir() {
        m_janela = janelas::criar_janela_sobre();
        m_janela->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_janela.get(), teste::prazo_teste_ms(30000)));
        QVERIFY(rotulo("info") && rotulo("status"));
    }
    // Returns after the button's handler has finished, so the status label can be compared at
    // once.
    void clicar_verificar() {
        QTest::mouseClick(m_janela->findChild<QPushButton*>(QStringLiteral("verificar")), Qt::LeftButton);
    }
    QColor cor_status() { return rotulo("status")->palette().color(QPalette::WindowText); }

private slots:
    void initTestCase() { m_servidor = std::make_unique<teste::ServidorTeste>(); }

    // Points PROGRAMDATA at a new temporary folder, so a row that writes no config or cache really
    // runs without one.
    void init() {
        teste::definir_ambiente("PROGRAMDATA", plataforma::utf8_de_caminho(teste::pasta_temporaria()));
        valores::definir_servidor_url_teste(m_servidor->url());
        m_servidor->limpar_roteiro();
        m_servidor->limpar_pedidos();
    }

    void cleanup() { m_janela.reset(); }

    void dez_linhas_data() {
        QTest::addColumn<QString>("cache");  // version in the cache; empty: no cache
        QTest::addColumn<QString>("mostrada");
        QTest::newRow("sem cache") << QString() << QStringLiteral("\u2014");
        QTest::newRow("com cache") << QStringLiteral("1.7") << QStringLiteral("1.7");
    }

    // Opens the window with and without a cache. The dash stands in for the version when there is
    // none, and the status label stays empty until a check is asked for.
    void dez_linhas() {
        QFETCH(QString, cache);
        QFETCH(QString, mostrada);
        if (!cache.isEmpty()) gravar_cache(cache.toStdString());
        abrir();
        QCOMPARE(m_janela->windowTitle(), QStringLiteral("Sobre / Ajuda"));
        QCOMPARE(rotulo("info")->text(), linhas_esperadas(mostrada));
        QCOMPARE(rotulo("status")->text(), QString());
        QCOMPARE(m_janela->findChild<QPushButton*>(QStringLiteral("verificar"))->text(),
                 QStringLiteral("Verificar atualização"));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(m_janela->minimumSize(), m_janela->maximumSize());
    }

    void checar_data() {
        QTest::addColumn<bool>("com_config");
        QTest::addColumn<QString>("cache");     // empty: no cache
        QTest::addColumn<QString>("servidor");  // version the server announces
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("cor");
        // Both versions are 1.0, yet the answer is not "up to date": without config.ini there is
        // no token to ask with.
        QTest::newRow("sem config.ini") << false << QStringLiteral("1.0") << QStringLiteral("1.0")
                                        << QStringLiteral("Não foi possível verificar (sem conexão ou token).")
                                        << QStringLiteral("#a00");
        QTest::newRow("mesma versão") << true << QStringLiteral("1.0") << QStringLiteral("1.0")
                                      << QStringLiteral("\u2714 Atualizado (v1.0).") << QStringLiteral("#0a0");
        QTest::newRow("versão nova") << true << QStringLiteral("1.0") << QStringLiteral("1.1")
                                     << QStringLiteral(
                                            "\u2b06 Atualização disponível: servidor v1.1 (local v1.0).\n"
                                            "Será aplicada automaticamente na próxima coleta.")
                                     << QStringLiteral("#b60");
        // A missing local version counts as older than whatever the server announces, and the
        // message shows the dash in its place.
        QTest::newRow("sem cache") << true << QString() << QStringLiteral("1.0")
                                   << QStringLiteral(
                                          "\u2b06 Atualização disponível: servidor v1.0 (local v\u2014).\n"
                                          "Será aplicada automaticamente na próxima coleta.")
                                   << QStringLiteral("#b60");
    }

    // Sets up one row, clicks once and compares text and colour. In the "versão nova" row, for
    // example, the cache holds 1.0 and the server announces 1.1: the window reports both versions,
    // while the cache is left for the next collection to update.
    void checar() {
        QFETCH(bool, com_config);
        QFETCH(QString, cache);
        QFETCH(QString, servidor);
        QFETCH(QString, texto);
        QFETCH(QString, cor);
        if (com_config) QVERIFY(gravar_config("tok"));
        if (!cache.isEmpty()) gravar_cache(cache.toStdString());
        m_servidor->servir_core(core_com_versao(servidor.toStdString()), servidor.toStdString());
        abrir();
        clicar_verificar();
        QCOMPARE(rotulo("status")->text(), texto);
        QCOMPARE(cor_status(), QColor(cor));
        // It only asks: nothing downloaded into the cache, no flag.
        QCOMPARE(fs::exists(caminho_cache()), !cache.isEmpty());
        // The flag marks a core that was changed or a check-in that was accepted in the settings
        // window; a mere question here must leave none.
        QVERIFY(!fs::exists(caminho_flag()));
    }

    // The tray agent may update the cache while the window is open; the
    // window compares against what it read when it opened.
    void compara_com_a_versao_da_abertura() {
        QVERIFY(gravar_config("tok"));
        gravar_cache("1.0");
        m_servidor->servir_core(core_com_versao("2.0"), "2.0");
        abrir();
        // Cache and server now both hold 2.0. A window that read the file again on the click would
        // say it is up to date; the expected text still names 1.0 as the local version.
        gravar_cache("2.0");
        clicar_verificar();
        QCOMPARE(rotulo("status")->text(), QStringLiteral("\u2b06 Atualização disponível: servidor v2.0 (local v1.0).\n"
                                                          "Será aplicada automaticamente na próxima coleta."));
        // The information text must agree with the status line, so it too keeps the version from
        // the opening.
        QVERIFY(rotulo("info")->text().contains(QStringLiteral("Versão do núcleo de coleta: 1.0\n")));
    }
};

QTEST_MAIN(TesteJanelaSobre)
#include "test_janela_sobre.moc"
