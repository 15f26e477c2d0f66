#include "tray/laco.h"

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

// --- The flag file --------------------------------------------------------------

namespace {

// A flag file that cannot be deleted is remembered by its identity, so that it
// ends one wait only; a new file (gravar_flag replaces the file) counts again.
class VigiaFlag {
public:
    explicit VigiaFlag(fs::path caminho) : m_caminho(std::move(caminho)) {}

    // True when the flag file was found (and deleted, or found undeletable
    // for the first time): the wait ends.
    bool consumir() {
        std::error_code ec;
        if (!fs::exists(m_caminho, ec)) {
            m_ignorada.reset();
            return false;
        }
        auto atual = plataforma::identidade_arquivo(m_caminho);
        if (m_ignorada && atual == m_ignorada) return false;
        m_ignorada.reset();
        // Only a regular file is deleted; a pipe, a device or a folder at the
        // path ends one wait, as an undeletable file does.
        if (!fs::is_regular_file(m_caminho, ec)) {
            m_ignorada = atual;
            return true;
        }
        fs::remove(m_caminho, ec);
        std::error_code ainda;
        if (ec && fs::exists(m_caminho, ainda)) m_ignorada = atual;
        return true;
    }

private:
    fs::path m_caminho;
    std::optional<plataforma::IdentidadeArquivo> m_ignorada;
};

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

DesfechoCiclo rodar_protegido(const Configuracao& cfg, EstadoCompartilhado& c, const DependenciasLaco& deps) {
    FuncaoLog status = [&c](const std::string& linha) { c.estado.definir_texto(linha); };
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
    VigiaFlag flag(c.flag_path);
    while (!c.parar.definido()) {
        auto cfg = deps.ler_config();
        if (!cfg) {
            c.estado.definir_texto(TEXTO_CONFIGURE);
            deps.pausar();
            continue;
        }
        auto intervalo_cfg = cfg->inteiro("coleta", "intervalo_min", INTERVALO_PADRAO_MIN);
        long intervalo = intervalo_cfg ? intervalo_cfg.valor() : INTERVALO_PADRAO_MIN;

        c.estado.definir_texto(TEXTO_COLETANDO);
        DesfechoCiclo desfecho = rodar_protegido(*cfg, c, deps);
        if (desfecho.saida) return desfecho.saida;
        // Said only when 60 is what the wait uses: an interval from the core
        // takes its place.
        if (!intervalo_cfg && !desfecho.intervalo) desfecho.status += nota_intervalo_invalido();
        c.estado.definir_texto(desfecho.status);
        if (desfecho.intervalo) intervalo = *desfecho.intervalo;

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
