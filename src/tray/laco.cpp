#include "tray/laco.h"

#include <algorithm>
#include <charconv>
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
    CodigoStatus codigo = CodigoStatus::Erro;
    std::optional<long long> enviados;
    std::optional<Etapa> etapa;
};

DesfechoCiclo falhou(const Falha& falha) {
    return {PREFIXO_ERRO + falha.mensagem, std::nullopt, std::nullopt, CodigoStatus::Erro, std::nullopt, falha.etapa};
}

DesfechoCiclo interpretar(const Resultado<ResultadoCiclo>& resultado, const DependenciasLaco& deps) {
    if (!resultado) return falhou(resultado.falha());
    const ResultadoCiclo& r = resultado.valor();
    if (r.saida) {
        DesfechoCiclo fim;
        fim.saida = r.saida;
        return fim;
    }
    DesfechoCiclo desfecho;
    // A result that is not a mapping has neither erro nor intervalo_min and
    // enviados "0".
    if (r.erro) {
        desfecho.status = PREFIXO_ERRO + *r.erro;
    } else {
        desfecho.status = texto_enviadas(deps.hora_minuto(), r.enviados);
        desfecho.codigo = CodigoStatus::Enviadas;
        desfecho.enviados = numero_de_enviados(r.enviados);
    }
    if (r.intervalo_min) {
        if (*r.intervalo_min)
            desfecho.intervalo = r.intervalo_min->valor();
        else
            desfecho = falhou(r.intervalo_min->falha());
    }
    return desfecho;
}

// The status of a holder: shown in the menu and left in the status file,
// with the end of the last cycle and the interval in force, for the others.
class Publicacao {
public:
    Publicacao(EstadoCompartilhado& c, const DependenciasColetor& coletor, std::optional<EstadoColetor> anterior)
        : m_c(c), m_coletor(coletor), m_estado(herdar_estado(anterior, coletor.agora())) {}

    void status(std::string texto, CodigoStatus codigo) {
        m_c.estado.definir_texto(texto);
        if (texto == m_estado.status && codigo == m_estado.codigo) return;
        m_estado.status = std::move(texto);
        m_estado.codigo = codigo;
        if (codigo != CodigoStatus::Enviadas) m_estado.enviados.reset();
        if (codigo != CodigoStatus::Erro) m_estado.etapa.reset();
        m_coletor.gravar_estado(m_estado);
    }

    void fim_do_ciclo(const DesfechoCiclo& desfecho, long intervalo) {
        m_estado.fim_ms = m_coletor.agora();
        m_estado.intervalo_min = intervalo;
        m_estado.status.clear();
        m_estado.enviados = desfecho.enviados;
        m_estado.etapa = desfecho.etapa;
        m_estado.codigo.reset();
        status(desfecho.status, desfecho.codigo);
    }

private:
    EstadoCompartilhado& m_c;
    const DependenciasColetor& m_coletor;
    EstadoColetor m_estado;
};

DesfechoCiclo rodar_protegido(const Configuracao& cfg, Publicacao& publicacao, const DependenciasLaco& deps) {
    FuncaoLog status = [&publicacao](const std::string& linha) { publicacao.status(linha, CodigoStatus::Coletando); };
    try {
        return interpretar(deps.rodar_ciclo(cfg, status), deps);
    } catch (const std::exception& e) {
        // A failed pass never ends the loop.
        DesfechoCiclo desfecho;
        desfecho.status = PREFIXO_ERRO + std::string(e.what());
        return desfecho;
    }
}

// Ten years: longer than any wait, short enough for the arithmetic.
constexpr long MAXIMO_S = INTERVALO_MAXIMO_MIN * 60;

long segundos_de_espera(long intervalo) {
    if (intervalo <= 0) return 60;
    if (intervalo > INTERVALO_MAXIMO_MIN) return MAXIMO_S;
    return intervalo * 60;
}

// How the wait for the lock ended.
enum class Vez { Livre, Assumida, Parada };

// Stands by while another process holds the lock: Livre when it was free at
// once, Assumida when this one took it over after standing by, Parada after
// `parar`. `lembrado`: the last end of the holder's cycle seen that was one
// to use.
Vez aguardar_a_vez(EstadoCompartilhado& c, const DependenciasLaco& deps, std::optional<long long>& lembrado) {
    const DependenciasColetor& coletor = deps.coletor;
    bool esperou = false;
    while (!c.parar.definido()) {
        if (coletor.coletar_aqui()) return esperou ? Vez::Assumida : Vez::Livre;
        esperou = true;
        const auto dono = coletor.ler_estado();
        if (auto fim = fim_conhecido(dono, coletor.agora())) lembrado = fim;
        c.estado.definir_texto(texto_em_espera(dono, deps.hora_minuto_em, coletor.servico()));
        if (deps.aguardar_passo(c.coletar_agora)) {
            c.coletar_agora.limpar();
            if (!c.parar.definido()) coletor.pedir_coleta();
        }
    }
    return Vez::Parada;
}

// The interval of the settings, or the default when they give none.
long intervalo_das_configuracoes(const std::optional<Configuracao>& cfg) {
    if (!cfg) return INTERVALO_PADRAO_MIN;
    auto lido = cfg->inteiro("coleta", "intervalo_min", INTERVALO_PADRAO_MIN);
    return lido ? lido.valor() : INTERVALO_PADRAO_MIN;
}

// What is left of this agent's own interval since the last holder's last
// cycle, in whole seconds (rounded up).
long segundos_ao_assumir(const std::optional<EstadoColetor>& anterior, const DependenciasLaco& deps) {
    auto em_ms = [](long intervalo) { return std::chrono::milliseconds(segundos_de_espera(intervalo) * 1000LL); };
    const auto propria = em_ms(intervalo_das_configuracoes(deps.ler_config()));
    auto espera = espera_ao_assumir(anterior, deps.coletor.agora(), propria, em_ms);
    return static_cast<long>((espera.count() + 999) / 1000);
}

// The seconds since the last holder's last cycle, for the flag's pace; as
// good as forever when it is not known.
long segundos_desde(const std::optional<EstadoColetor>& anterior, const DependenciasLaco& deps) {
    const long long agora = deps.coletor.agora();
    const auto fim = fim_conhecido(anterior, agora);
    if (!fim) return MAXIMO_S;
    return static_cast<long>(std::min<long long>((agora - *fim) / 1000, MAXIMO_S));
}

// The wait after a cycle that ended `desde` seconds ago.
void aguardar(EstadoCompartilhado& c, VigiaFlag& flag, long espera, long desde, const DependenciasLaco& deps) {
    for (long t = 0; t < espera && !c.parar.definido(); t += SEGUNDOS_POR_PASSO) {
        if (flag.pede_ciclo(std::chrono::seconds(std::min(desde + t, MAXIMO_S)))) return;
        if (deps.aguardar_passo(c.coletar_agora)) {
            c.coletar_agora.limpar();
            return;
        }
    }
}

}  // namespace

std::optional<long long> numero_de_enviados(const std::string& enviados) {
    long long n = 0;
    auto [fim, erro] = std::from_chars(enviados.data(), enviados.data() + enviados.size(), n);
    if (erro != std::errc{} || fim != enviados.data() + enviados.size() || n < 0 || n > MAXIMO_ENVIADOS)
        return std::nullopt;
    return n;
}

std::optional<int> laco_bandeja(EstadoCompartilhado& c, const DependenciasLaco& deps) {
    std::optional<long long> lembrado;
    const Vez vez = aguardar_a_vez(c, deps, lembrado);
    if (vez == Vez::Parada) return std::nullopt;
    VigiaFlag flag(c.flag_path);
    auto anterior = com_fim_lembrado(deps.coletor.ler_estado(), lembrado, deps.coletor.agora());
    // Until its own first cycle, this holder shows the last one's status.
    if (auto status = status_do_dono(anterior, deps.hora_minuto_em)) c.estado.definir_texto(*status);
    Publicacao publicacao(c, deps.coletor, anterior);
    // Only a take-over waits for the last holder's interval; a start that
    // finds the lock free collects at once.
    if (vez == Vez::Assumida || deps.coletor.sucessor)
        aguardar(c, flag, segundos_ao_assumir(anterior, deps), segundos_desde(anterior, deps), deps);

    while (!c.parar.definido()) {
        // A collection service installed meanwhile takes over from here.
        if (aguardar_a_vez(c, deps, lembrado) == Vez::Parada) return std::nullopt;
        auto cfg = deps.ler_config();
        if (!cfg) {
            publicacao.status(TEXTO_CONFIGURE, CodigoStatus::Configure);
            deps.pausar();
            continue;
        }
        auto intervalo_cfg = cfg->inteiro("coleta", "intervalo_min", INTERVALO_PADRAO_MIN);
        long intervalo = intervalo_cfg ? intervalo_cfg.valor() : INTERVALO_PADRAO_MIN;

        publicacao.status(TEXTO_COLETANDO, CodigoStatus::Coletando);
        DesfechoCiclo desfecho = rodar_protegido(*cfg, publicacao, deps);
        flag.ciclo_rodou();
        if (desfecho.saida) return desfecho.saida;
        // Said only when 60 is what the wait uses: an interval from the core
        // takes its place.
        if (!intervalo_cfg && !desfecho.intervalo) desfecho.status += nota_intervalo_invalido();
        if (desfecho.intervalo) intervalo = *desfecho.intervalo;
        publicacao.fim_do_ciclo(desfecho, intervalo);

        aguardar(c, flag, segundos_de_espera(intervalo), 0, deps);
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
