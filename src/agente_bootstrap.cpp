// Entry point of the agent: chooses what this process is for, starts windows
// in new processes (relaunch), writes the console log and runs the console
// loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "arquivo_log.h"
#include "coletor.h"
#include "core/interpretador.h"
#include "core/nucleo.h"
#include "log.h"
#include "platform/plataforma.h"
#include "server/conexao.h"
#include "settings/config.h"
#include "tray/laco.h"
#include "valores.h"

#if defined(AGENTE_COM_GUI)
#include "modulos/gui.h"
#include "windows/tela.h"
#endif

namespace agente {

namespace {

// The argument of a tray agent started by a console loop that saw a
// notification area appear.
constexpr const char* FLAG_BANDEJA_TARDIA = "--bandeja-tardia";
// The argument that makes this process the machine's collection service.
constexpr const char* FLAG_SERVICO = "--servico";

int status_do_sinal() { return plataforma::status_de_sinal(plataforma::sinal_recebido()); }

}  // namespace

void log(const std::string& mensagem) {
    std::string linha =
        std::string("[").append(plataforma::hora_local("%H:%M:%S")).append("] ").append(mensagem).append("\n");
    // A windowed start has no useful standard output: failures are dropped,
    // and the line goes to the account's own log file as well.
    std::fwrite(linha.data(), 1, linha.size(), stdout);
    std::fflush(stdout);
    if (plataforma::saida_padrao_conectada()) return;
    if (auto pasta = plataforma::pasta_do_log_do_usuario()) gravar_no_arquivo_log(*pasta, linha);
}

void relaunch(const std::string& flag) {
    auto iniciado = plataforma::iniciar_processo(plataforma::executavel(), flag);
    if (!iniciado) log("falha ao abrir janela: " + iniciado.falha().mensagem);
}

namespace {

// How a wait between cycles ended: its time passed (or the flag file asked
// for a cycle), a signal, or a notification area appeared.
enum class FimDaEspera { Tempo, Sinal, Bandeja };

// The step of the console loop's waits: how often it looks at the flag file,
// asks whether a notification area has appeared and, standing by, tries the
// collector lock.
constexpr auto PASSO_DA_ESPERA = std::chrono::seconds(2);

// The wait, in steps. With `flag`, the flag file ends it (at its pace:
// `desde` is the time since the last cycle when the wait begins); with
// `bandeja_apareceu`, a notification area.
FimDaEspera aguardar(std::chrono::milliseconds duracao, VigiaFlag* flag, const std::function<bool()>& bandeja_apareceu,
                     std::chrono::milliseconds desde = std::chrono::milliseconds(0)) {
    const auto inicio = std::chrono::steady_clock::now();
    const auto fim = inicio + duracao;
    for (;;) {
        const auto agora = std::chrono::steady_clock::now();
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - agora);
        if (resta.count() <= 0) return FimDaEspera::Tempo;
        if (flag && flag->pede_ciclo(desde + std::chrono::duration_cast<std::chrono::milliseconds>(agora - inicio)))
            return FimDaEspera::Tempo;
        if (!plataforma::esperar(std::min<std::chrono::milliseconds>(resta, PASSO_DA_ESPERA)))
            return FimDaEspera::Sinal;
        if (bandeja_apareceu && bandeja_apareceu()) return FimDaEspera::Bandeja;
    }
}

// The wait's length: `intervalo` minutes of this build, none for an interval
// of zero or less.
std::chrono::milliseconds duracao_de(long intervalo) {
    if (intervalo <= 0) return std::chrono::milliseconds(0);
    return std::min(intervalo, INTERVALO_MAXIMO_MIN) * valores::duracao_minuto();
}

// "Aguardando {intervalo} min...", with the minutes rounded up.
void logar_espera(long minutos) { log("Aguardando " + std::to_string(minutos) + " min..."); }

// The status a tray shows after a cycle, which the console leaves for the
// other sessions, with its code and numbers.
EstadoColetor status_do_ciclo(const Resultado<ResultadoCiclo>& ciclo, long long fim, long intervalo) {
    EstadoColetor e{fim, intervalo, {}, CodigoStatus::Erro, std::nullopt, std::nullopt};
    if (!ciclo) {
        e.status = PREFIXO_ERRO + ciclo.falha().mensagem;
        e.etapa = ciclo.falha().etapa;
    } else if (ciclo.valor().erro) {
        e.status = PREFIXO_ERRO + *ciclo.valor().erro;
    } else {
        e.status = texto_enviadas(plataforma::hora_local("%H:%M"), ciclo.valor().enviados);
        e.codigo = CodigoStatus::Enviadas;
        e.enviados = numero_de_enviados(ciclo.valor().enviados);
    }
    return e;
}

}  // namespace

// Runs cycles with the settings of start-up until the interval in force is
// zero or negative; returns the exit status. Only as the machine's collector
// (coletor.h): while another process holds the lock it stands by, with one
// log line when it begins and one when it takes over, and then its first
// cycle comes when its interval has passed since the last holder's last
// known cycle; finding the lock free, it collects at once. The flag file
// ends a wait, at most once per INTERVALO_MINIMO_FLAG. With `bandeja_apareceu`, asked at each
// step: once it answers yes, the tray agent is started in a process of its
// own and this loop ends (status 0); the tray takes over the collection
// after it. If the tray cannot be started, the loop goes on as before and
// asks no more.
// As the machine's service (`como_servico`), it collects whatever the lock
// says, and reads config.ini again before each cycle (a token saved in any
// session's settings window is used from its next cycle on); in a session,
// it stands by while the service is installed and enabled.
int loop_console(const Configuracao& cfg, std::function<bool()> bandeja_apareceu = {}, bool como_servico = false) {
    long intervalo = INTERVALO_PADRAO_MIN;
    if (auto lido = cfg.inteiro("coleta", "intervalo_min", INTERVALO_PADRAO_MIN)) {
        intervalo = lido.valor();
    } else {
        log(lido.falha().mensagem + "; usando " + std::to_string(INTERVALO_PADRAO_MIN) + " min");
    }
    log("LORVA Print Desktop (bootstrapper) iniciado.");

    // How a wait ended, for the loop: nothing to carry on, a status to end with.
    auto depois_da_espera = [&bandeja_apareceu](FimDaEspera fim) -> std::optional<int> {
        switch (fim) {
            case FimDaEspera::Tempo:
                return std::nullopt;
            case FimDaEspera::Sinal:
                return status_do_sinal();
            case FimDaEspera::Bandeja: {
                auto iniciada = plataforma::iniciar_processo(plataforma::executavel(), FLAG_BANDEJA_TARDIA);
                if (iniciada) return 0;
                log("falha ao abrir a bandeja: " + iniciada.falha().mensagem);
                bandeja_apareceu = nullptr;
                return std::nullopt;
            }
        }
        return std::nullopt;
    };

    DependenciasColetor coletor = como_servico ? coletor_do_servico(log) : coletor_da_maquina(log);
    // Whether this process stood by before its first cycle, and the last end
    // of the holder's cycle seen meanwhile that was one to use.
    bool assumiu = false;
    std::optional<long long> lembrado;
    // Stands by while another process (or the machine's service) collects:
    // nothing to carry on, or a status to end with.
    auto aguardar_a_vez = [&]() -> std::optional<int> {
        if (coletor.coletar_aqui()) return std::nullopt;
        assumiu = true;
        const bool servico = coletor.servico() != plataforma::EstadoServico::Ausente;
        log(servico ? TEXTO_CONSOLE_PELO_SERVICO : TEXTO_CONSOLE_EM_ESPERA);
        do {
            if (auto fim = fim_conhecido(coletor.ler_estado(), coletor.agora())) lembrado = fim;
            if (auto fim = depois_da_espera(aguardar(PASSO_DA_ESPERA, nullptr, bandeja_apareceu))) return *fim;
        } while (!coletor.coletar_aqui());
        log(TEXTO_CONSOLE_ASSUMIU);
        return std::nullopt;
    };
    if (auto fim = aguardar_a_vez()) return *fim;

    VigiaFlag flag(caminho_flag());
    const long long agora = coletor.agora();
    const auto anterior = com_fim_lembrado(coletor.ler_estado(), lembrado, agora);
    EstadoColetor publicado = herdar_estado(anterior, agora);
    if (auto espera = espera_ao_assumir(anterior, agora, duracao_de(intervalo), duracao_de);
        assumiu && espera.count() > 0) {
        const auto minuto = valores::duracao_minuto().count();
        logar_espera(static_cast<long>((espera.count() + minuto - 1) / minuto));
        // fim_conhecido: 0 <= fim <= agora.
        const auto desde = std::chrono::milliseconds(agora - *fim_conhecido(anterior, agora));
        if (auto fim = depois_da_espera(aguardar(espera, &flag, bandeja_apareceu, desde))) return *fim;
    }

    Configuracao atual = cfg;
    for (;;) {
        // A collection service installed meanwhile takes over from here.
        if (auto fim = aguardar_a_vez()) return *fim;
        if (como_servico) {
            if (auto lida = ler_config_silencioso()) atual = std::move(*lida);
        }
        publicado.status = TEXTO_COLETANDO;
        publicado.codigo = CodigoStatus::Coletando;
        publicado.enviados.reset();
        publicado.etapa.reset();
        coletor.gravar_estado(publicado);
        auto ciclo = rodar_ciclo(atual, log);
        flag.ciclo_rodou();
        plataforma::devolver_memoria_livre();
        if (!ciclo) {
            log(PREFIXO_ERRO + ciclo.falha().mensagem);
        } else if (ciclo.valor().saida) {
            return *ciclo.valor().saida;
        } else if (const auto& novo = ciclo.valor().intervalo_min) {
            if (*novo) {
                intervalo = novo->valor();
            } else {
                log(PREFIXO_ERRO + novo->falha().mensagem);
            }
        }
        publicado = status_do_ciclo(ciclo, coletor.agora(), intervalo);
        coletor.gravar_estado(publicado);
        if (plataforma::sinal_recebido()) return status_do_sinal();
        if (intervalo <= 0) return 0;

        logar_espera(intervalo);
        if (auto fim = depois_da_espera(aguardar(duracao_de(intervalo), &flag, bandeja_apareceu))) return *fim;
    }
}

}  // namespace agente

namespace {

[[maybe_unused]] bool tem_argumento(int argc, char** argv, const std::string& flag) {
    return std::any_of(argv + 1, argv + argc, [&](const char* a) { return flag == a; });
}

// The argument after `flag`, when there is one.
[[maybe_unused]] std::optional<std::string> valor_de(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (flag == argv[i]) return std::string(argv[i + 1]);
    }
    return std::nullopt;
}

// Whether config.ini is there; a data folder that cannot even be examined
// counts as holding none.
[[maybe_unused]] bool config_existe() {
    std::error_code erro;
    return std::filesystem::exists(agente::caminho_config(), erro);
}

// A window process that cannot show its window says why on standard error
// (which a windowed start drops).
[[maybe_unused]] void relatar_sem_janela(const agente::ResultadoVazio& janela) {
    if (!janela) std::fprintf(stderr, "%s\n", janela.falha().mensagem.c_str());
}

// The administrator's command: the token from standard input (at most one
// byte more than the limit is read, so that a longer input is told apart),
// the outcome on standard output, or on standard error when nothing was saved.
int instalar_token_da_entrada() {
    std::string entrada;
    char bloco[512];
    while (entrada.size() <= agente::LIMITE_TOKEN_BYTES) {
        const std::size_t n = std::fread(bloco, 1, sizeof bloco, stdin);
        if (n == 0) break;
        entrada.append(bloco, n);
    }
    const agente::InstalacaoToken instalacao = agente::instalar_token(entrada);
    std::FILE* saida = instalacao.status == agente::StatusToken::NaoGravado ? stderr : stdout;
    std::fprintf(saida, "%s\n", instalacao.mensagem.c_str());
    std::fflush(saida);
    return static_cast<int>(instalacao.status);
}

// The service's loop: config.ini may come after the service has started
// (the settings window of any session, or the installer's TOKEN), so it is
// awaited; then the console loop, as the machine's collector. Never a window.
int laco_do_servico() {
    if (!config_existe()) {
        agente::log("config.ini não encontrado em " + agente::plataforma::utf8_de_caminho(agente::caminho_config()) +
                    "; aguardando.");
        do {
            if (!agente::plataforma::esperar(std::chrono::seconds(2))) return agente::status_do_sinal();
        } while (!config_existe());
    }
    return agente::loop_console(agente::carregar_config(agente::log), {}, true);
}

// `--servico` outside the service manager: one line, and a failure status.
int servico(const std::string& flag) {
    auto rodou = agente::plataforma::rodar_como_servico(agente::valores::NOME_SERVICO, laco_do_servico);
    if (rodou) return rodou.valor();
    const std::string linha = flag + " é só para o gerenciador de serviços do Windows (" + rodou.falha().mensagem +
                              "); para coletar numa sessão, rode o agente sem argumentos.";
    std::fprintf(stderr, "%s\n", linha.c_str());
    if (!agente::plataforma::saida_padrao_conectada()) agente::log(linha);
    return 2;
}

int iniciar(int argc, char** argv) {
    // Before anything that could show a window.
    if (tem_argumento(argc, argv, agente::FLAG_SERVICO)) return servico(agente::FLAG_SERVICO);
    const agente::FuncaoLog log = agente::log;
    const agente::Lancador relaunch = agente::relaunch;
#if defined(AGENTE_COM_GUI)
    // No Python runs while a window is open, so a signal has nothing to
    // interrupt: it ends the process, as closing the window would.
    agente::sinais_encerram_o_processo(true);
    if (tem_argumento(argc, argv, "--config")) {
        relatar_sem_janela(agente::modulo_gui::janela_config(relaunch));
        return 0;
    }
    if (tem_argumento(argc, argv, "--sobre")) {
        relatar_sem_janela(agente::modulo_gui::janela_sobre());
        return 0;
    }
#endif
    // No window and no display: run by an administrator's script or an
    // installer, as the data folder's owner.
    if (tem_argumento(argc, argv, agente::FLAG_INSTALAR_TOKEN)) return instalar_token_da_entrada();
    // The package's question, asked by its configuration script as root: the
    // answer is the status alone.
    if (tem_argumento(argc, argv, agente::FLAG_TEM_TOKEN)) return agente::config_tem_token() ? 0 : 1;
#if defined(AGENTE_COM_GUI)
    // The launcher's message to an account that cannot use the data folder,
    // when the agent was started from the desktop.
    if (auto texto = valor_de(argc, argv, "--aviso")) {
        relatar_sem_janela(agente::modulo_gui::aviso(*texto));
        return 0;
    }
    // First run: the settings window, in this process. Without a display
    // the window cannot open, and the strict read below reports the file.
    if (!config_existe()) {
        if (agente::modulo_gui::janela_config(relaunch) && !config_existe()) return 0;
    }
    agente::sinais_encerram_o_processo(false);
#else
    // Without windows the launcher's message has only standard error.
    if (auto texto = valor_de(argc, argv, "--aviso")) {
        std::fprintf(stderr, "%s\n", texto->c_str());
        return 0;
    }
#endif
    agente::Configuracao cfg = agente::carregar_config(log);

#if defined(AGENTE_COM_GUI)
    const bool tardia = tem_argumento(argc, argv, agente::FLAG_BANDEJA_TARDIA);
    auto bandeja = agente::modulo_gui::main_tray(relaunch, log, tardia);
    if (bandeja) return bandeja.valor();
    log("Bandeja indisponível (" + bandeja.falha().mensagem + "); rodando em modo console.");
    // A panel may start after the agent (at log-in, which comes first is
    // chance): where one can come later, the console loop watches for it and
    // hands over. A tray agent started that way does not watch again, so a
    // panel the tray cannot use never makes the two take turns.
    if (!tardia && agente::janelas::area_de_notificacao()) {
        return agente::loop_console(cfg, [] { return agente::janelas::area_de_notificacao().value_or(false); });
    }
#endif
    return agente::loop_console(cfg);
}

}  // namespace

int main(int argc, char** argv) {
    // The interpreter is loaded and started by the first cycle.
    agente::preparar_sinais();
    int status = iniciar(argc, argv);
    agente::esvaziar_saidas_python();
    std::fflush(stdout);
    return status;
}
