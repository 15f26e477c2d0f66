#include "tray/laco.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/plataforma.h"

namespace agente {

namespace fs = std::filesystem;

std::string texto_enviadas(const std::string& hora_minuto, const std::string& enviados) {
    return hora_minuto + " — " + enviados + " enviada(s)";
}

std::string nota_intervalo_invalido() {
    return " (intervalo_min inválido; usando " + std::to_string(INTERVALO_PADRAO_MIN) + ")";
}

// --- Evento, Estado -----------------------------------------------------------

void Evento::definir() {
    {
        std::lock_guard trava(m_mutex);
        m_definido = true;
    }
    m_cv.notify_all();
}

void Evento::limpar() {
    std::lock_guard trava(m_mutex);
    m_definido = false;
}

bool Evento::definido() const {
    std::lock_guard trava(m_mutex);
    return m_definido;
}

bool Evento::esperar(std::chrono::milliseconds limite) {
    std::unique_lock trava(m_mutex);
    return m_cv.wait_for(trava, limite, [this] { return m_definido; });
}

std::string Estado::texto() const {
    std::lock_guard trava(m_mutex);
    return m_texto;
}

void Estado::definir_texto(std::string texto) {
    std::lock_guard trava(m_mutex);
    m_texto = std::move(texto);
}

namespace {

// --- One pass -------------------------------------------------------------------

struct DesfechoCiclo {
    std::string status;
    std::optional<long> intervalo;  // the core's, for this wait only
    std::optional<int> saida;
};

DesfechoCiclo interpretar(const Resultado<ResultadoCiclo>& resultado, const DependenciasLaco& deps) {
    if (!resultado) return {PREFIXO_ERRO + resultado.falha().mensagem, std::nullopt, std::nullopt};
    const ResultadoCiclo& r = resultado.valor();
    if (r.saida) return {{}, std::nullopt, r.saida};
    DesfechoCiclo desfecho;
    // A result that is not a mapping has neither erro nor intervalo_min and
    // enviados "0".
    desfecho.status = r.erro ? PREFIXO_ERRO + *r.erro : texto_enviadas(deps.hora_minuto(), r.enviados);
    if (r.intervalo_min) {
        if (*r.intervalo_min)
            desfecho.intervalo = r.intervalo_min->valor();
        else
            desfecho.status = PREFIXO_ERRO + r.intervalo_min->falha().mensagem;
    }
    return desfecho;
}

// The status of a holder: shown in the menu and left in the status file,
// with the end of the last cycle and the interval in force, for the others.
class Publicacao {
public:
    Publicacao(EstadoCompartilhado& c, const DependenciasColetor& coletor, std::optional<EstadoColetor> anterior)
        : m_c(c), m_coletor(coletor), m_estado(anterior.value_or(EstadoColetor{})) {}

    void status(std::string texto) {
        m_c.estado.definir_texto(texto);
        if (texto == m_estado.status) return;
        m_estado.status = std::move(texto);
        m_coletor.gravar_estado(m_estado);
    }

    void fim_do_ciclo(std::string texto, long intervalo) {
        m_estado.fim_ms = m_coletor.agora();
        m_estado.intervalo_min = intervalo;
        m_estado.status.clear();
        status(std::move(texto));
    }

private:
    EstadoCompartilhado& m_c;
    const DependenciasColetor& m_coletor;
    EstadoColetor m_estado;
};

DesfechoCiclo rodar_protegido(const Configuracao& cfg, Publicacao& publicacao, const DependenciasLaco& deps) {
    FuncaoLog status = [&publicacao](const std::string& linha) { publicacao.status(linha); };
    try {
        return interpretar(deps.rodar_ciclo(cfg, status), deps);
    } catch (const std::exception& e) {
        // A failed pass never ends the loop.
        return {PREFIXO_ERRO + std::string(e.what()), std::nullopt, std::nullopt};
    }
}

long segundos_de_espera(long intervalo) {
    if (intervalo <= 0) return 60;
    if (intervalo > std::numeric_limits<long>::max() / 60) return std::numeric_limits<long>::max();
    return intervalo * 60;
}

// Stands by while another process holds the lock. True once this one
// collects; false after `parar`.
bool aguardar_a_vez(EstadoCompartilhado& c, const DependenciasLaco& deps) {
    const DependenciasColetor& coletor = deps.coletor;
    while (!c.parar.definido()) {
        if (coletor.coletar_aqui()) return true;
        c.estado.definir_texto(texto_em_espera(coletor.ler_estado(), coletor.servico()));
        if (deps.aguardar_passo(c.coletar_agora)) {
            c.coletar_agora.limpar();
            if (!c.parar.definido()) coletor.pedir_coleta();
        }
    }
    return false;
}

// What is left of the last holder's interval, in whole seconds (rounded up).
long segundos_ao_assumir(const std::optional<EstadoColetor>& anterior, const DependenciasLaco& deps) {
    // Ten years: longer than any wait, short enough for the arithmetic.
    static constexpr long MAXIMO_S = 60L * 60 * 24 * 365 * 10;
    auto espera = espera_ao_assumir(anterior, deps.coletor.agora(), [](long intervalo) {
        return std::chrono::milliseconds(std::min(segundos_de_espera(intervalo), MAXIMO_S) * 1000LL);
    });
    return static_cast<long>((espera.count() + 999) / 1000);
}

void aguardar(EstadoCompartilhado& c, VigiaFlag& flag, long espera, const DependenciasLaco& deps) {
    for (long t = 0; t < espera && !c.parar.definido(); t += SEGUNDOS_POR_PASSO) {
        if (flag.consumir()) return;
        if (deps.aguardar_passo(c.coletar_agora)) {
            c.coletar_agora.limpar();
            return;
        }
    }
}

}  // namespace

std::optional<int> laco_bandeja(EstadoCompartilhado& c, const DependenciasLaco& deps) {
    if (!aguardar_a_vez(c, deps)) return std::nullopt;
    VigiaFlag flag(c.flag_path);
    // Until its own first cycle, this holder shows the last one's status.
    auto anterior = deps.coletor.ler_estado();
    if (anterior && !anterior->status.empty()) c.estado.definir_texto(anterior->status);
    Publicacao publicacao(c, deps.coletor, anterior);
    aguardar(c, flag, segundos_ao_assumir(anterior, deps), deps);

    while (!c.parar.definido()) {
        // A collection service installed meanwhile takes over from here.
        if (!aguardar_a_vez(c, deps)) return std::nullopt;
        auto cfg = deps.ler_config();
        if (!cfg) {
            publicacao.status(TEXTO_CONFIGURE);
            deps.pausar();
            continue;
        }
        auto intervalo_cfg = cfg->inteiro("coleta", "intervalo_min", INTERVALO_PADRAO_MIN);
        long intervalo = intervalo_cfg ? intervalo_cfg.valor() : INTERVALO_PADRAO_MIN;

        publicacao.status(TEXTO_COLETANDO);
        DesfechoCiclo desfecho = rodar_protegido(*cfg, publicacao, deps);
        if (desfecho.saida) return desfecho.saida;
        // Said only when 60 is what the wait uses: an interval from the core
        // takes its place.
        if (!intervalo_cfg && !desfecho.intervalo) desfecho.status += nota_intervalo_invalido();
        if (desfecho.intervalo) intervalo = *desfecho.intervalo;
        publicacao.fim_do_ciclo(desfecho.status, intervalo);

        aguardar(c, flag, segundos_de_espera(intervalo), deps);
    }
    return std::nullopt;
}

// --- Trabalhador ----------------------------------------------------------------

Trabalhador::Trabalhador(EstadoCompartilhado& compartilhado, DependenciasLaco deps,
                         std::function<void(int)> ao_pedir_saida)
    : m_compartilhado(compartilhado),
      m_thread([&compartilhado, deps = std::move(deps), ao_pedir_saida = std::move(ao_pedir_saida)] {
          auto saida = laco_bandeja(compartilhado, deps);
          if (saida && ao_pedir_saida) ao_pedir_saida(*saida);
      }) {}

Trabalhador::~Trabalhador() { parar_e_aguardar(); }

void Trabalhador::parar_e_aguardar() {
    m_compartilhado.parar.definir();
    m_compartilhado.coletar_agora.definir();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace agente
