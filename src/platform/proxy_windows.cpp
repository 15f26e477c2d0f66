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

// Detection that found nothing (no proxy script on this network) is not
// tried again at every request: each try may wait on the network.
constexpr auto PAUSA_DETECCAO = std::chrono::minutes(10);
std::mutex g_mutex_deteccao;
std::optional<std::chrono::steady_clock::time_point> g_deteccao_falhou;

bool deteccao_em_pausa() {
    std::lock_guard trava(g_mutex_deteccao);
    return g_deteccao_falhou && std::chrono::steady_clock::now() - *g_deteccao_falhou < PAUSA_DETECCAO;
}

void deteccao_falhou() {
    std::lock_guard trava(g_mutex_deteccao);
    g_deteccao_falhou = std::chrono::steady_clock::now();
}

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

// What automatic detection or the proxy script answers for `url`; nothing
// when neither gives an answer.
std::optional<std::string> proxy_automatico(const std::string& url, const ConfiguracaoProxy& config) {
    HINTERNET sessao = sessao_de_proxy();
    if (!sessao) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS opcoes{};
    if (!config.script.empty()) {
        opcoes.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        opcoes.lpszAutoConfigUrl = config.script.c_str();
    }
    if (config.automatico) {
        opcoes.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        opcoes.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    opcoes.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring url_larga = largo(url);
    if (!WinHttpGetProxyForUrl(sessao, url_larga.c_str(), &opcoes, &info)) {
        deteccao_falhou();
        return std::nullopt;
    }
    std::string lista = info.lpszProxy ? estreito(info.lpszProxy) : "";
    std::string excecoes = info.lpszProxyBypass ? estreito(info.lpszProxyBypass) : "";
    const bool nomeado = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    if (!nomeado) return std::string();
    return proxy::escolher_proxy(url, lista, excecoes);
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

std::optional<std::string> proxy_do_sistema(const std::string& url) {
    auto partes = proxy::partes_da_url(url);
    // A proxy named in this process's environment comes first, as it does
    // for the core's own HTTP (Python's urllib): the library applies it,
    // together with no_proxy.
    if (partes && proxy_no_ambiente(partes->esquema)) return std::nullopt;
    // Loopback goes direct, as the system's own rules have it, before any
    // detection is tried.
    if (partes && proxy::ignora_proxy("", *partes)) return std::string();

    auto config = configuracao_do_usuario();
    if (!config) return std::nullopt;
    if ((config->automatico || !config->script.empty()) && !deteccao_em_pausa()) {
        if (auto automatico = proxy_automatico(url, *config)) return automatico;
    }
    if (config->lista.empty()) return std::nullopt;
    return proxy::escolher_proxy(url, config->lista, config->excecoes);
}

}  // namespace agente::plataforma
