// The executable's side of the interpreter module: core/interpretador.h
// served by the module (core/python.h), loaded and started when the first
// cycle needs it.

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/interpretador.h"
#include "core/nucleo.h"
#include "core/python.h"
#include "modulos/modulo.h"
#include "platform/plataforma.h"

namespace agente {

namespace {

std::atomic<bool> g_sinal_encerra{false};
// The running interpreter's interruption, once it runs.
std::atomic<void (*)(int)> g_interromper{nullptr};

// From the signal handler (async-signal-safe only).
void ao_sinal(int sinal) {
    if (g_sinal_encerra.load()) std::_Exit(plataforma::status_de_sinal(sinal));
    if (auto interromper = g_interromper.load()) interromper(sinal);
}

struct Estado {
    std::mutex trava;
    const python::Interface* escolhido = nullptr;  // usar_interpretador
    // The module loaded and the pre-start done, or why not; set once.
    std::optional<Resultado<const python::Interface*>> carregado;
    ExecutorDaPrePartida executor_da_pre_partida;
    // Loaded and started, or why not; set once.
    std::optional<Resultado<const python::Interface*>> pronto;
    bool gil_com_o_principal = false;
};
Estado& estado() {
    static Estado* e = new Estado;  // never destroyed: the interpreter outlives static destruction
    return *e;
}

Resultado<const python::Interface*> obter(Estado& e) {
    if (e.escolhido) return e.escolhido;
    // Without the runtime's library the module cannot load, and the loader
    // would only say that some module was not found.
    if (auto biblioteca = plataforma::biblioteca_do_python_embutido()) {
        std::error_code erro;
        if (!std::filesystem::exists(*biblioteca, erro)) {
            return Falha{Etapa::Sistema, plataforma::utf8_de_caminho(biblioteca->filename()) + " não encontrado em " +
                                             plataforma::utf8_de_caminho(biblioteca->parent_path())};
        }
    }
    auto aberto = modulos::abrir(python::NOME_MODULO, python::NOME_ENTRADA, true);
    if (!aberto) return aberto.falha();
    return static_cast<const python::Interface*>(aberto.valor());
}

// The module loaded and the interpreter's pre-start done (once, where
// executar_pre_partida_com says), or why not; the caller holds e.trava.
Resultado<const python::Interface*> carregar(Estado& e) {
    if (!e.carregado) {
        auto interpretador = obter(e);
        if (interpretador) {
            std::optional<ResultadoVazio> pre;
            const std::function<void()> pre_iniciar = [&] { pre = interpretador.valor()->pre_iniciar(); };
            if (e.executor_da_pre_partida) {
                e.executor_da_pre_partida(pre_iniciar);
            } else {
                pre_iniciar();
            }
            if (!pre) pre = Falha{Etapa::Python, "não foi possível iniciar o Python: a pré-partida não correu"};
            if (!*pre) interpretador = pre->falha();
        }
        e.carregado = interpretador;
    }
    return *e.carregado;
}

// Starts what carregar gave and keeps the outcome; the caller holds e.trava.
// The interpreter's own signal handlers, set while it starts, give way to
// the agent's again.
Resultado<const python::Interface*> completar(Estado& e, Resultado<const python::Interface*> interpretador) {
    if (interpretador) {
        if (auto iniciado = interpretador.valor()->preparar(); !iniciado) interpretador = iniciado.falha();
    }
    e.pronto = interpretador;
    if (interpretador) {
        g_interromper.store(interpretador.valor()->interromper);
        plataforma::instalar_tratamento_de_sinais(ao_sinal);
    }
    return interpretador;
}

// Loads and starts the interpreter once; the caller holds e.trava.
Resultado<const python::Interface*> iniciar(Estado& e) {
    if (e.pronto) return *e.pronto;
    return completar(e, carregar(e));
}

// Started for the cycles, on whichever thread runs the first one: the GIL is
// let go at once, and each run takes it for itself. The caller holds e.trava.
Resultado<const python::Interface*> iniciar_para_ciclos(Estado& e, Resultado<const python::Interface*> carregado) {
    auto interpretador = completar(e, std::move(carregado));
    if (interpretador) interpretador.valor()->liberar_gil();
    return interpretador;
}

// `tarefa` on a thread of its own, joined when this ends; here and at once
// when the system gives no thread. What it throws, aguardar throws again.
class AoLado {
public:
    explicit AoLado(const std::function<void()>& tarefa) : m_tarefa(tarefa) {
        try {
            m_thread = std::thread([this] { rodar_e_devolver(); });
        } catch (const std::system_error&) {
            rodar();
        }
    }
    AoLado(const AoLado&) = delete;
    AoLado& operator=(const AoLado&) = delete;
    ~AoLado() {
        if (m_thread.joinable()) m_thread.join();
    }

    void aguardar() {
        if (m_thread.joinable()) m_thread.join();
        if (m_falha) std::rethrow_exception(std::exchange(m_falha, nullptr));
    }

private:
    void rodar() {
        try {
            m_tarefa();
        } catch (...) {
            m_falha = std::current_exception();
        }
    }

    // On the thread of its own: what it freed is handed back before it ends,
    // since the other thread's allocations (the core's compiling) cannot reuse it.
    void rodar_e_devolver() {
        rodar();
        plataforma::devolver_memoria_livre();
    }

    const std::function<void()>& m_tarefa;
    std::exception_ptr m_falha;
    std::thread m_thread;
};

// The running interpreter, or nothing.
const python::Interface* em_execucao() {
    Estado& e = estado();
    std::lock_guard trava(e.trava);
    return e.pronto && *e.pronto ? e.pronto->valor() : nullptr;
}

}  // namespace

void usar_interpretador(const python::Interface* interpretador) {
    Estado& e = estado();
    std::lock_guard trava(e.trava);
    e.escolhido = interpretador;
}

void preparar_sinais() { plataforma::instalar_tratamento_de_sinais(ao_sinal); }

ResultadoVazio preparar_interpretador() {
    Estado& e = estado();
    std::lock_guard trava(e.trava);
    bool novo = !e.pronto;
    auto interpretador = iniciar(e);
    if (!interpretador) return interpretador.falha();
    if (novo) e.gil_com_o_principal = true;
    return Nada{};
}

void liberar_gil_principal() {
    Estado& e = estado();
    std::lock_guard trava(e.trava);
    if (e.gil_com_o_principal && e.pronto && *e.pronto) e.pronto->valor()->liberar_gil();
}

void retomar_gil_principal() {
    Estado& e = estado();
    std::lock_guard trava(e.trava);
    if (e.gil_com_o_principal && e.pronto && *e.pronto) e.pronto->valor()->retomar_gil();
}

void sinais_encerram_o_processo(bool sim) {
    g_sinal_encerra.store(sim);
    // A signal that came while the tray was starting ends the process now.
    if (int sinal = plataforma::sinal_recebido(); sim && sinal != 0) std::_Exit(plataforma::status_de_sinal(sinal));
}

void esvaziar_saidas_python() {
    if (auto interpretador = em_execucao()) interpretador->esvaziar_saidas();
}

void executar_pre_partida_com(ExecutorDaPrePartida executor) {
    Estado& e = estado();
    std::lock_guard trava(e.trava);
    e.executor_da_pre_partida = std::move(executor);
}

void iniciar_interpretador_durante(const std::function<void()>& tarefa) {
    Estado& e = estado();
    std::unique_lock trava(e.trava);
    if (e.pronto) {
        trava.unlock();
        tarefa();
        return;
    }
    // What the start does to the whole process comes before the other thread,
    // and so does the time zone's set-up, which both would otherwise do.
    plataforma::preparar_fuso_horario();
    auto carregado = carregar(e);
    if (!carregado) {
        e.pronto = carregado;
        trava.unlock();
        tarefa();
        return;
    }
    AoLado ao_lado(tarefa);
    // Meanwhile a signal reaches the other thread, and cuts its download
    // short, as it would on this one.
    struct Desvio {
        Desvio() { plataforma::desviar_sinais_desta_thread(); }
        ~Desvio() { plataforma::restaurar_sinais_desta_thread(); }
        Desvio(const Desvio&) = delete;
        Desvio& operator=(const Desvio&) = delete;
    } desvio;
    iniciar_para_ciclos(e, std::move(carregado));
    trava.unlock();
    ao_lado.aguardar();
}

ResultadoCiclo executar_nucleo(const std::string& codigo, const Configuracao& cfg, const FuncaoLog& _log) {
    Resultado<const python::Interface*> interpretador = Falha{Etapa::Python, ""};
    {
        Estado& e = estado();
        std::lock_guard trava(e.trava);
        interpretador = e.pronto ? *e.pronto : iniciar_para_ciclos(e, carregar(e));
    }
    if (!interpretador) {
        std::string motivo = "interpretador Python indisponível (" + interpretador.falha().mensagem + ")";
        _log("núcleo: " + motivo);
        ResultadoCiclo r;
        r.mapeamento = true;
        r.erro = motivo;
        return r;
    }
    return interpretador.valor()->executar_nucleo(codigo, cfg, _log);
}

}  // namespace agente
