/*
 * Settles which process on the machine collects, and carries the collector's state between
 * processes as a small text file. An EstadoColetor becomes key=value lines and back; from what was
 * read come the words a process standing by shows and the wait of one that takes over. The
 * platform lock, the status file and the flag file are then bundled as the callbacks of
 * DependenciasColetor, whose copies share one lock object. Last, a watcher turns appearances of
 * the flag file into spaced requests for a cycle. An end time read from the file is held against
 * the clock where it is used, not where it is parsed.
 */
#include "coletor.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "settings/config.h"
#include "tray/laco.h"
#include "utf8.h"
#include "valores.h"

namespace agente {

namespace fs = std::filesystem;

// --- The status file ------------------------------------------------------------

namespace {

// The "=" belongs to each key, so a line is matched by its prefix and the value is whatever
// follows the key's length. Writer and reader share these constants; a process still using an old
// spelling would skip the line.
constexpr std::string_view CHAVE_FIM = "fim_ms=";
constexpr std::string_view CHAVE_INTERVALO = "intervalo_min=";
constexpr std::string_view CHAVE_CODIGO = "codigo=";
constexpr std::string_view CHAVE_ENVIADOS = "enviados=";
constexpr std::string_view CHAVE_ETAPA = "etapa=";
constexpr std::string_view CHAVE_STATUS = "status=";

// The codes as the file writes them.
constexpr std::pair<CodigoStatus, std::string_view> CODIGOS[] = {
    {CodigoStatus::Coletando, "coletando"},
    {CodigoStatus::Enviadas, "enviadas"},
    {CodigoStatus::Erro, "erro"},
    {CodigoStatus::Configure, "configure"},
};

// The steps of a failure as the file writes them, and as a tray standing by
// words them.
struct NomeEtapa {
    Etapa etapa;
    std::string_view nome;
    // Shown to the user in parentheses, while `nome` is the token in the file, which other
    // processes must be able to match.
    const char* texto;
};
// An Etapa without a row here is written without an "etapa=" line and shown without parentheses.
constexpr NomeEtapa ETAPAS[] = {
    {Etapa::Config, "config", "configuração"},
    {Etapa::Rede, "rede", "rede"},
    {Etapa::Tls, "tls", "TLS"},
    {Etapa::Http, "http", "servidor"},
    {Etapa::Assinatura, "assinatura", "assinatura do núcleo"},
    {Etapa::Cache, "cache", "cache do núcleo"},
    {Etapa::Python, "python", "núcleo"},
    {Etapa::Sistema, "sistema", "sistema"},
};

// `texto` on one line, cut at `limite` bytes, valid UTF-8 (a character cut
// there, or a byte that is not UTF-8, becomes U+FFFD).
std::string em_uma_linha(std::string_view texto, std::size_t limite) {
    // The cut comes first so that the substitution can repair a character it splits: "ã" takes two
    // bytes, and a limit falling between them leaves a stray byte for U+FFFD to replace.
    std::string linha = utf8::com_substituicao(texto.substr(0, limite));
    // A line break left in the text would end the "status=" line early and let the rest be read as
    // another key: "a\nfim_ms=5" has to become "a fim_ms=5".
    std::replace_if(
        linha.begin(), linha.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return linha;
}

// A decimal number within [minimo, maximo], or nothing.
template <class T>
std::optional<T> numero(std::string_view texto, T minimo, T maximo) {
    T valor{};
    // from_chars reports overflow through `erro` and stops at the first character that does not
    // fit, so the end must be checked too: "12" reads, while "12x", " 12" and an empty text give
    // nothing.
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc{} || fim != texto.data() + texto.size()) return std::nullopt;
    if (valor < minimo || valor > maximo) return std::nullopt;
    return valor;
}

std::optional<CodigoStatus> codigo_de(std::string_view nome) {
    for (const auto& [codigo, texto] : CODIGOS)
        if (texto == nome) return codigo;
    return std::nullopt;
}

std::string_view nome_do_codigo(CodigoStatus codigo) {
    for (const auto& [c, texto] : CODIGOS)
        if (c == codigo) return texto;
    return {};
}

// The pointer goes into the constant table, so it stays valid and nobody frees it; null means the
// name is unknown.
const NomeEtapa* etapa_de(std::string_view nome) {
    for (const auto& e : ETAPAS)
        if (e.nome == nome) return &e;
    return nullptr;
}

const NomeEtapa* nome_da_etapa(Etapa etapa) {
    for (const auto& e : ETAPAS)
        if (e.etapa == etapa) return &e;
    return nullptr;
}

// The interval of the status file when it is one the loops would use.
bool intervalo_valido(long minutos) { return minutos >= 1 && minutos <= INTERVALO_MAXIMO_MIN; }

}  // namespace

// Empty members leave no line, but "status=" is written even when blank. An end of 1000, the code
// Enviadas and 3 readings give "fim_ms=1000", "codigo=enviadas", "enviados=3" and "status=".
std::string texto_do_estado(const EstadoColetor& estado) {
    std::string texto;
    if (estado.fim_ms) texto.append(CHAVE_FIM).append(std::to_string(*estado.fim_ms)).append("\n");
    if (estado.intervalo_min) texto.append(CHAVE_INTERVALO).append(std::to_string(*estado.intervalo_min)).append("\n");
    if (estado.codigo) texto.append(CHAVE_CODIGO).append(nome_do_codigo(*estado.codigo)).append("\n");
    if (estado.enviados) texto.append(CHAVE_ENVIADOS).append(std::to_string(*estado.enviados)).append("\n");
    if (estado.etapa) {
        if (const NomeEtapa* e = nome_da_etapa(*estado.etapa)) texto.append(CHAVE_ETAPA).append(e->nome).append("\n");
    }
    texto.append(CHAVE_STATUS).append(em_uma_linha(estado.status, LIMITE_STATUS_BYTES)).append("\n");
    return texto;
}

// Lines may come in any order and unknown keys are skipped. A repeated key takes its last line
// even when that one is bad: "enviados=5" followed by "enviados=x" leaves the count empty.
EstadoColetor estado_do_texto(std::string_view texto) {
    EstadoColetor estado;
    while (!texto.empty()) {
        const std::size_t quebra = texto.find('\n');
        std::string_view linha = texto.substr(0, quebra);
        // Without a final line break `quebra` is npos, and npos + 1 would wrap to 0: nothing would
        // be removed and the loop would never end.
        texto.remove_prefix(quebra == std::string_view::npos ? texto.size() : quebra + 1);
        // A "\r" left by a Windows line end would make numero refuse the value and the code and
        // step names fail to match.
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        auto valor = [&linha](std::string_view chave) { return linha.substr(chave.size()); };
        if (linha.starts_with(CHAVE_FIM)) {
            estado.fim_ms = numero<long long>(valor(CHAVE_FIM), 0, std::numeric_limits<long long>::max());
        } else if (linha.starts_with(CHAVE_INTERVALO)) {
            // Any number that fits is kept here; herdar_estado and espera_ao_assumir apply
            // intervalo_valido before using it.
            estado.intervalo_min = numero<long>(valor(CHAVE_INTERVALO), std::numeric_limits<long>::min(),
                                                std::numeric_limits<long>::max());
        } else if (linha.starts_with(CHAVE_CODIGO)) {
            estado.codigo = codigo_de(valor(CHAVE_CODIGO));
        } else if (linha.starts_with(CHAVE_ENVIADOS)) {
            estado.enviados = numero<long long>(valor(CHAVE_ENVIADOS), 0, MAXIMO_ENVIADOS);
        } else if (linha.starts_with(CHAVE_ETAPA)) {
            const NomeEtapa* e = etapa_de(valor(CHAVE_ETAPA));
            estado.etapa = e ? std::optional<Etapa>(e->etapa) : std::nullopt;
        } else if (linha.starts_with(CHAVE_STATUS)) {
            estado.status = em_uma_linha(valor(CHAVE_STATUS), LIMITE_STATUS_BYTES);
        }
    }
    return estado;
}

// The result lies between 0 and `agora`, which the subtraction in espera_ao_assumir relies on.
// With `agora` at 1000, an end of 1000 is accepted and 1001 is not.
std::optional<long long> fim_conhecido(const std::optional<EstadoColetor>& dono, long long agora) {
    if (!dono || !dono->fim_ms || *dono->fim_ms < 0 || *dono->fim_ms > agora) return std::nullopt;
    return *dono->fim_ms;
}

std::optional<EstadoColetor> com_fim_lembrado(std::optional<EstadoColetor> atual, std::optional<long long> lembrado,
                                              long long agora) {
    // A usable end in the file wins over the remembered one. With `agora` at 1000, a file end of
    // 5000 and a remembered 900 give 900, the other members staying as read.
    if (fim_conhecido(atual, agora) || !lembrado || *lembrado < 0 || *lembrado > agora) return atual;
    if (!atual) atual = EstadoColetor{};
    atual->fim_ms = lembrado;
    return atual;
}

EstadoColetor herdar_estado(const std::optional<EstadoColetor>& anterior, long long agora) {
    EstadoColetor e;
    e.fim_ms = fim_conhecido(anterior, agora);
    // An interval out of range is dropped, not clamped, so it is not passed on in the new holder's
    // state.
    if (anterior && anterior->intervalo_min && intervalo_valido(*anterior->intervalo_min))
        e.intervalo_min = anterior->intervalo_min;
    return e;
}

std::optional<std::string> status_do_dono(const std::optional<EstadoColetor>& dono,
                                          const std::function<std::string(long long)>& hora_minuto) {
    if (!dono || !dono->codigo) return std::nullopt;
    switch (*dono->codigo) {
        case CodigoStatus::Coletando:
            return TEXTO_COLETANDO;
        case CodigoStatus::Configure:
            return TEXTO_CONFIGURE;
        case CodigoStatus::Enviadas: {
            // The end is checked against the system clock, read here and not passed in by the
            // caller.
            const auto fim = fim_conhecido(dono, agora_ms());
            // The phrase states both the time and the count, so lacking either one gives no status
            // at all.
            if (!fim || !dono->enviados) return std::nullopt;
            return texto_enviadas(hora_minuto(*fim), std::to_string(*dono->enviados));
        }
        case CodigoStatus::Erro: {
            std::string texto = TEXTO_ERRO_EM_OUTRA_SESSAO;
            if (dono->etapa) {
                if (const NomeEtapa* e = nome_da_etapa(*dono->etapa)) texto.append(" (").append(e->texto).append(")");
            }
            return texto;
        }
    }
    return std::nullopt;
}

std::string texto_em_espera(const std::optional<EstadoColetor>& dono,
                            const std::function<std::string(long long)>& hora_minuto,
                            plataforma::EstadoServico servico) {
    using plataforma::EstadoServico;
    std::string texto = servico == EstadoServico::Ausente ? TEXTO_OUTRA_SESSAO : TEXTO_PELO_SERVICO;
    // Decided before the status file is consulted, so that a "coletando" left in it is not shown
    // as a collection still going on beside a stopped service.
    if (servico == EstadoServico::Parado) return texto.append(": ").append(TEXTO_SERVICO_PARADO);
    if (auto status = status_do_dono(dono, hora_minuto)) texto.append(": ").append(*status);
    return texto;
}

std::chrono::milliseconds espera_ao_assumir(const std::optional<EstadoColetor>& anterior, long long agora,
                                            std::chrono::milliseconds propria,
                                            const std::function<std::chrono::milliseconds(long)>& duracao) {
    using std::chrono::milliseconds;
    const auto fim = fim_conhecido(anterior, agora);
    if (!fim) return milliseconds(0);
    milliseconds intervalo = propria;
    // The shorter interval rules: with 60 minutes of its own, 15 of the holder's and a cycle that
    // ended 10 minutes ago, the wait is 5 minutes. A longer interval in the file cannot stretch
    // the wait.
    if (anterior->intervalo_min && intervalo_valido(*anterior->intervalo_min))
        intervalo = std::min(intervalo, duracao(*anterior->intervalo_min));
    // 0 <= fim <= agora: no overflow.
    const long long passado = agora - *fim;
    if (passado >= intervalo.count()) return milliseconds(0);
    return milliseconds(intervalo.count() - passado);
}

long long agora_ms() {
    using namespace std::chrono;
    // The wall clock, because the value is compared by other processes and after restarts. It can
    // be set back, which makes a stored end lie in the future; fim_conhecido treats that as
    // unknown.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// --- The machine's collector ------------------------------------------------------

namespace {

// Tries the lock at each call until collecting is allowed, then stays with that answer. Its
// members are unsynchronised, so calls must not overlap.
class TravaColetor {
public:
    TravaColetor(fs::path pasta, FuncaoLog log) : m_pasta(std::move(pasta)), m_log(std::move(log)) {}

    bool coletar_aqui() {
        if (m_coletando) return true;
        using D = plataforma::TravaDoColetor::Desfecho;
        plataforma::TravaDoColetor tentativa = plataforma::travar_coletor(m_pasta, TRAVA_COLETOR);
        switch (tentativa.desfecho) {
            case D::Ocupada:
                // Forgets the reason, so that a lock that turns busy and then unusable again is
                // reported anew.
                m_dito.clear();
                return false;
            case D::Inutilizavel:
                // Another account's doing, not a fault of the system: a
                // second collector would double the readings.
                if (tentativa.motivo != m_dito && m_log) m_log(texto_trava_inutilizavel(tentativa.motivo));
                // Repeated attempts with the same reason stay silent: reasons A, A, B log two
                // lines.
                m_dito = tentativa.motivo;
                return false;
            case D::SemSuporte:
                // A duplicate reading is better than none.
                if (m_log) m_log("Sem a trava do coletor (" + tentativa.motivo + "); coletando assim mesmo.");
                // Goes on to set m_coletando without a lock held, so later calls return at the top
                // and the line is logged once.
                break;
            case D::Obtida:
                // Moved into the member because `tentativa` ends with this call, while the lock
                // must outlast it.
                m_trava = std::move(tentativa);
                break;
        }
        m_coletando = true;
        return true;
    }

private:
    fs::path m_pasta;
    FuncaoLog m_log;
    plataforma::TravaDoColetor m_trava;
    std::string m_dito;  // the reason last said for an unusable lock
    bool m_coletando = false;
};

}  // namespace

std::string texto_trava_inutilizavel(const std::string& motivo) {
    return "A trava do coletor não pode ser usada (" + motivo + "); aguardando até que possa.";
}

namespace {

// The lock and the status file, without a word about the service.
DependenciasColetor coletor_da_pasta(FuncaoLog log) {
    // std::function copies its callable; through the shared pointer every copy of the dependencies
    // uses the same lock and the same last reason.
    auto trava = std::make_shared<TravaColetor>(base_dir(), std::move(log));
    const fs::path estado = caminho_estado_coletor();
    DependenciasColetor d;
    d.coletar_aqui = [trava] { return trava->coletar_aqui(); };
    d.ler_estado = [estado]() -> std::optional<EstadoColetor> {
        // Another account writes it: a link or a second name at its place is not read.
        auto texto = plataforma::ler_arquivo_compartilhado(estado, LIMITE_ESTADO_COLETOR_BYTES);
        if (!texto) return std::nullopt;
        return estado_do_texto(texto.valor());
    };
    // A status that cannot be written leaves the others without it; the
    // collection goes on.
    d.gravar_estado = [estado](const EstadoColetor& e) {
        (void)plataforma::substituir_arquivo(estado, texto_do_estado(e));
    };
    d.pedir_coleta = [] { (void)gravar_flag(); };
    return d;
}

}  // namespace

DependenciasColetor coletor_da_maquina(FuncaoLog log) {
    DependenciasColetor d = coletor_da_pasta(std::move(log));
    d.servico = [] { return plataforma::estado_do_servico(valores::NOME_SERVICO); };
    // The service is asked first, and && then keeps this process from even trying the lock unless
    // the service is absent. Both functions are captured as copies, so replacing d.servico
    // afterwards does not change this one.
    d.coletar_aqui = [na_pasta = d.coletar_aqui, servico = d.servico] {
        return servico() == plataforma::EstadoServico::Ausente && na_pasta();
    };
    return d;
}

DependenciasColetor coletor_do_servico(FuncaoLog log) {
    DependenciasColetor d = coletor_da_pasta(std::move(log));
    // The attempt is made for its effect alone: each call tries again until the lock is had, and
    // the answer is true either way.
    d.coletar_aqui = [na_pasta = d.coletar_aqui] {
        (void)na_pasta();
        return true;
    };
    return d;
}

// --- The flag file ----------------------------------------------------------------

bool VigiaFlag::consumir() {
    // In the folder as it was checked: a link in the data folder's place
    // leads nowhere.
    auto entrada = plataforma::examinar_entrada(m_caminho);
    if (!entrada) {
        // Once the path is seen empty, a later file counts as a request whatever its identity.
        m_ignorada.reset();
        return false;
    }
    // Still the file that already ended a wait, so it is not a new request.
    if (m_ignorada && entrada->identidade == *m_ignorada) return false;
    m_ignorada.reset();
    // Only a regular file (or a link) is deleted; a pipe, a device or a
    // folder at the path ends one wait, as an undeletable file does.
    if (!entrada->comum || (!plataforma::remover_entrada(m_caminho) && plataforma::examinar_entrada(m_caminho)))
        m_ignorada = entrada->identidade;
    return true;
}

bool VigiaFlag::pede_ciclo(std::chrono::milliseconds desde_o_ciclo) {
    // Consumed even when it is too early for a cycle: a flag found 20 seconds after the last one
    // sets m_pendente, and the call made at 60 seconds returns true though the file is gone. Flags
    // found in between merge into that single cycle.
    if (consumir()) m_pendente = true;
    if (!m_pendente || desde_o_ciclo < INTERVALO_MINIMO_FLAG) return false;
    m_pendente = false;
    return true;
}

}  // namespace agente
