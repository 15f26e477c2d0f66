// Windows side of the platform layer: the proxy that the system's settings
// (WinHTTP's view of them) name for a URL.

#include "platform/plataforma.h"

#include <windows.h>
#include <winhttp.h>

#include <mutex>

#include "platform/comum_windows.h"
#include "platform/proxy_texto.h"

namespace agente::plataforma {

using windows::estreito;
using windows::largo;

namespace {

// One session for the whole process, never closed: WinHTTP keeps what
// automatic detection and proxy scripts found with it, so they run once, not
// at every request.
HINTERNET sessao_de_proxy() {
    static const HINTERNET sessao =
        WinHttpOpen(L"lorva-agente", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return sessao;
}

// Automatic detection or a proxy script that found nothing (no proxy script
// on this network, a script that cannot be fetched) is not tried again at
// every request: each try may wait on the network.
constexpr auto PAUSA_DETECCAO = std::chrono::minutes(10);

class Pausa {
public:
    bool em_curso() {
        std::lock_guard trava(m_mutex);
        return m_desde && std::chrono::steady_clock::now() - *m_desde < PAUSA_DETECCAO;
    }
    void iniciar() {
        std::lock_guard trava(m_mutex);
        m_desde = std::chrono::steady_clock::now();
    }

private:
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_desde;
};
Pausa g_pausa_deteccao;
Pausa g_pausa_script;

struct ConfiguracaoProxy {
    bool automatico = false;
    std::wstring script;
    std::string lista;
    std::string excecoes;
};

std::optional<ConfiguracaoProxy> configuracao_do_usuario() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&c)) return std::nullopt;
    ConfiguracaoProxy r;
    r.automatico = c.fAutoDetect;
    if (c.lpszAutoConfigUrl) r.script = c.lpszAutoConfigUrl;
    if (c.lpszProxy) r.lista = estreito(c.lpszProxy);
    if (c.lpszProxyBypass) r.excecoes = estreito(c.lpszProxyBypass);
    for (LPWSTR p : {c.lpszAutoConfigUrl, c.lpszProxy, c.lpszProxyBypass}) {
        if (p) GlobalFree(p);
    }
    return r;
}

// What the proxy script `script`, or automatic detection when `script` is
// null, answers for `url`: the proxy's URL, "" to go direct, or nothing when
// there is no answer.
std::optional<std::string> perguntar_proxy(const std::string& url, const wchar_t* script) {
    HINTERNET sessao = sessao_de_proxy();
    if (!sessao) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS opcoes{};
    if (script) {
        opcoes.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        opcoes.lpszAutoConfigUrl = script;
    } else {
        opcoes.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        opcoes.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // Fetching the script never answers a challenge with the user's sign-on:
    // whoever serves it (a host that answered detection on the network, or
    // the server the settings name) gets no credentials. The proxy the script
    // names is another matter (logon_integrado below).
    opcoes.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring url_larga = largo(url);
    if (!WinHttpGetProxyForUrl(sessao, url_larga.c_str(), &opcoes, &info)) return std::nullopt;
    std::string lista = info.lpszProxy ? estreito(info.lpszProxy) : "";
    std::string excecoes = info.lpszProxyBypass ? estreito(info.lpszProxyBypass) : "";
    const bool nomeado = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    if (!nomeado) return std::string();
    return proxy::escolher_proxy(url, lista, excecoes);
}

// What automatic detection, then the proxy script, answers for `url` (the
// order in which the system's own clients try them); nothing when neither
// gives an answer. A proxy that only detection named gets the user's sign-on
// only when the manual settings name the same proxy.
std::optional<ProxyDoSistema> proxy_automatico(const std::string& url, const ConfiguracaoProxy& config) {
    if (config.automatico && !g_pausa_deteccao.em_curso()) {
        if (auto detectado = perguntar_proxy(url, nullptr)) {
            auto partes = proxy::partes_da_url(url);
            auto manual = partes ? proxy::proxy_da_lista(config.lista, partes->esquema) : std::nullopt;
            return ProxyDoSistema{*detectado, manual && !detectado->empty() && *manual == *detectado};
        }
        g_pausa_deteccao.iniciar();
    }
    if (!config.script.empty() && !g_pausa_script.em_curso()) {
        if (auto do_script = perguntar_proxy(url, config.script.c_str()))
            return ProxyDoSistema{*do_script, !do_script->empty()};
        g_pausa_script.iniciar();
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The proxy variables that the HTTP library reads for `esquema` (names of
// the environment are case-insensitive on Windows).
bool proxy_no_ambiente(const std::string& esquema) {
    for (const std::string& nome : {esquema + "_proxy", std::string("all_proxy")}) {
        auto v = variavel_ambiente(nome.c_str());
        if (v && !v->empty()) return true;
    }
    return false;
}

}  // namespace

std::optional<ProxyDoSistema> proxy_do_sistema(const std::string& url) {
    auto partes = proxy::partes_da_url(url);
    // A proxy named in this process's environment comes first, as it does
    // for the core's own HTTP (Python's urllib): the HTTP client takes it.
    if (partes && proxy_no_ambiente(partes->esquema)) return std::nullopt;
    // Loopback goes direct, as the system's own rules have it (unless the
    // manual bypass list says "<-loopback>"), and is never asked of
    // detection or a proxy script.
    const bool local = partes && proxy::ignora_proxy("", *partes);
    auto config = configuracao_do_usuario();
    if (local && (!config || config->lista.empty())) return ProxyDoSistema{};
    if (!config) return std::nullopt;
    if (!local) {
        if (auto automatico = proxy_automatico(url, *config)) return automatico;
    }
    if (config->lista.empty()) return std::nullopt;
    // The manual proxy: the settings name it themselves.
    std::string manual = proxy::escolher_proxy(url, config->lista, config->excecoes);
    return ProxyDoSistema{manual, !manual.empty()};
}

}  // namespace agente::plataforma
