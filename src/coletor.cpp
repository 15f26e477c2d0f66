#include "coletor.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include "settings/config.h"
#include "utf8.h"
#include "valores.h"

namespace agente {

namespace fs = std::filesystem;

// --- The status file ------------------------------------------------------------

namespace {

constexpr std::string_view CHAVE_FIM = "fim_ms=";
constexpr std::string_view CHAVE_INTERVALO = "intervalo_min=";
constexpr std::string_view CHAVE_STATUS = "status=";

// `texto` on one line, cut at `limite` bytes, valid UTF-8 (a character cut
// there, or a byte that is not UTF-8, becomes U+FFFD): another account may
// have written the file.
std::string em_uma_linha(std::string_view texto, std::size_t limite) {
    std::string linha = utf8::com_substituicao(texto.substr(0, limite));
    std::replace_if(
        linha.begin(), linha.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return linha;
}

template <class T>
std::optional<T> numero(std::string_view texto) {
    T valor{};
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc{} || fim != texto.data() + texto.size()) return std::nullopt;
    return valor;
}

}  // namespace

std::string texto_do_estado(const EstadoColetor& estado) {
    std::string texto;
    if (estado.fim_ms) texto.append(CHAVE_FIM).append(std::to_string(*estado.fim_ms)).append("\n");
    if (estado.intervalo_min) texto.append(CHAVE_INTERVALO).append(std::to_string(*estado.intervalo_min)).append("\n");
    texto.append(CHAVE_STATUS).append(em_uma_linha(estado.status, LIMITE_STATUS_BYTES)).append("\n");
    return texto;
}

EstadoColetor estado_do_texto(std::string_view texto) {
    EstadoColetor estado;
    while (!texto.empty()) {
        const std::size_t quebra = texto.find('\n');
        std::string_view linha = texto.substr(0, quebra);
        texto.remove_prefix(quebra == std::string_view::npos ? texto.size() : quebra + 1);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        if (linha.starts_with(CHAVE_FIM)) {
            estado.fim_ms = numero<long long>(linha.substr(CHAVE_FIM.size()));
        } else if (linha.starts_with(CHAVE_INTERVALO)) {
            estado.intervalo_min = numero<long>(linha.substr(CHAVE_INTERVALO.size()));
        } else if (linha.starts_with(CHAVE_STATUS)) {
            estado.status = em_uma_linha(linha.substr(CHAVE_STATUS.size()), LIMITE_STATUS_BYTES);
        }
    }
    return estado;
}

std::string texto_em_espera(const std::optional<EstadoColetor>& dono, plataforma::EstadoServico servico) {
    using plataforma::EstadoServico;
    std::string texto = servico == EstadoServico::Ausente ? TEXTO_OUTRA_SESSAO : TEXTO_PELO_SERVICO;
    if (servico == EstadoServico::Parado) return texto.append(": ").append(TEXTO_SERVICO_PARADO);
    if (dono && !dono->status.empty()) texto.append(": ").append(dono->status);
    return texto;
}

std::chrono::milliseconds espera_ao_assumir(const std::optional<EstadoColetor>& anterior, long long agora,
                                            const std::function<std::chrono::milliseconds(long)>& duracao) {
    using std::chrono::milliseconds;
    if (!anterior || !anterior->fim_ms || !anterior->intervalo_min) return milliseconds(0);
    const milliseconds intervalo = duracao(*anterior->intervalo_min);
    const long long passado = std::max(0LL, agora - *anterior->fim_ms);
    if (passado >= intervalo.count()) return milliseconds(0);
    return milliseconds(intervalo.count() - passado);
}

long long agora_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// --- The machine's collector ------------------------------------------------------

namespace {

class TravaColetor {
public:
    TravaColetor(fs::path caminho, FuncaoLog log) : m_caminho(std::move(caminho)), m_log(std::move(log)) {}

    bool coletar_aqui() {
        if (m_coletando) return true;
        auto tentativa = plataforma::travar_arquivo(m_caminho);
        if (!tentativa) {
            // A duplicate reading is better than none.
            if (m_log) m_log("Sem a trava do coletor (" + tentativa.falha().mensagem + "); coletando assim mesmo.");
        } else if (!tentativa.valor()) {
            return false;
        } else {
            m_trava = std::move(*tentativa.valor());
        }
        m_coletando = true;
        return true;
    }

private:
    fs::path m_caminho;
    FuncaoLog m_log;
    plataforma::TravaDeArquivo m_trava;
    bool m_coletando = false;
};

}  // namespace

namespace {

// The lock and the status file, without a word about the service.
DependenciasColetor coletor_da_pasta(FuncaoLog log) {
    auto trava = std::make_shared<TravaColetor>(caminho_trava_coletor(), std::move(log));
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
    d.coletar_aqui = [na_pasta = d.coletar_aqui, servico = d.servico] {
        return servico() == plataforma::EstadoServico::Ausente && na_pasta();
    };
    return d;
}

DependenciasColetor coletor_do_servico(FuncaoLog log) {
    DependenciasColetor d = coletor_da_pasta(std::move(log));
    d.coletar_aqui = [na_pasta = d.coletar_aqui] {
        (void)na_pasta();
        return true;
    };
    return d;
}

// --- The flag file ----------------------------------------------------------------

bool VigiaFlag::consumir() {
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

}  // namespace agente
