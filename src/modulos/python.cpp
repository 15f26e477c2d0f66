// The executable's side of the interpreter module: core/interpretador.h
// served by the module (core/python.h), loaded and started when the first
// cycle needs it.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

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
    auto aberto = modulos::abrir(python::NOME_MODULO, python::NOME_ENTRADA, true);
    if (!aberto) return aberto.falha();
    return static_cast<const python::Interface*>(aberto.valor());
}

// Loads and starts the interpreter once; the caller holds e.trava. The
// interpreter's own signal handlers, set while it starts, give way to the
// agent's again.
Resultado<const python::Interface*> iniciar(Estado& e) {
    if (e.pronto) return *e.pronto;
    auto interpretador = obter(e);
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

ResultadoCiclo executar_nucleo(const std::string& codigo, const Configuracao& cfg, const FuncaoLog& _log) {
    Resultado<const python::Interface*> interpretador = Falha{Etapa::Python, ""};
    {
        Estado& e = estado();
        std::lock_guard trava(e.trava);
        bool novo = !e.pronto;
        interpretador = iniciar(e);
        // Started here, on whichever thread runs the first cycle: the GIL is
        // let go at once, and each run takes it for itself.
        if (novo && interpretador) interpretador.valor()->liberar_gil();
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
