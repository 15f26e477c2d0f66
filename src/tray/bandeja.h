#pragma once
// The tray mode: the icon in the notification area, its menu, and the worker
// running the collection loop (tray/laco.h) beside the icon's event loop.

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "core/interpretador.h"
#include "log.h"
#include "resultado.h"
#include "tray/icone.h"
#include "tray/laco.h"

namespace agente {

inline constexpr const char* NOME_ICONE = "vuvizodude";
inline constexpr const char* TEXTO_COLETAR_AGORA = "Coletar agora";
inline constexpr const char* TEXTO_CONFIGURACOES = "Configurações...";
inline constexpr const char* TEXTO_SOBRE = "Sobre / Ajuda";
inline constexpr const char* TEXTO_SAIR = "Sair";

// "LORVA Print Agente v{BOOTSTRAP_VERSAO}".
QString titulo_bandeja();

// The icon with its menu. Menu actions only set events or start processes;
// they never wait for the worker.
class Bandeja : public QObject {
    Q_OBJECT
public:
    // `ao_sair` runs after "Sair" has set the events and hidden the icon.
    Bandeja(EstadoCompartilhado& compartilhado, Lancador relaunch, std::function<void()> ao_sair,
            QObject* pai = nullptr);
    ~Bandeja() override;

    QSystemTrayIcon& icone() { return *m_icone; }
    QMenu& menu() { return *m_menu; }
    QAction& acao_status() { return *m_status; }

    // Puts the current status text into the first entry.
    void atualizar_status();

private:
    EstadoCompartilhado& m_compartilhado;
    Lancador m_relaunch;
    std::function<void()> m_ao_sair;
    std::unique_ptr<QMenu> m_menu;  // a top-level widget: owned here, not by a parent
    QSystemTrayIcon* m_icone;
    QAction* m_status;
    QTimer m_relogio;
};

// What main_tray uses of the process, so that tests can run it whole.
struct OpcoesBandeja {
    DependenciasLaco laco = dependencias_padrao();
    // Whether a notification area exists; by default asks Qt, waiting a little
    // for a tray host that starts with the session.
    std::function<bool()> bandeja_disponivel;
    // Ends the process after "Sair" with this status, at once: a cycle in
    // progress is abandoned, the interpreter is not finalised.
    std::function<void(int)> encerrar_processo;
    // The main thread gives the interpreter's lock away while the event loop
    // runs, so that the worker and the core's threads can run.
    std::function<void()> liberar_gil;
    std::function<void()> retomar_gil;
    // Where the interpreter's pre-start is to run while the tray runs
    // (executar_pre_partida_com); given an empty executor when it ends.
    std::function<void(ExecutorDaPrePartida)> entregar_pre_partida;
};
OpcoesBandeja opcoes_padrao();

// Runs the tray mode. Returns 0 after "Sair" (when encerrar_processo
// returns) or the status the core asked the interpreter to end with. A Falha
// when the tray cannot start or fails while running; the worker has then
// been stopped, so no cycle runs any more. The first form collects as the
// machine's collector (coletor.h), logging with `log` a lock it cannot have;
// a `sucessor` goes on with the collection of the console loop that started
// it, and waits for its interval as one that took over.
Resultado<int> main_tray(const Lancador& relaunch, const FuncaoLog& log, bool sucessor);
Resultado<int> main_tray(const Lancador& relaunch, OpcoesBandeja opcoes);

}  // namespace agente
