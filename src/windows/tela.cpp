#include "windows/tela.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/plataforma.h"
#include "texto.h"

namespace agente::janelas {

namespace {

// What libxcb offers to open a connection; resolved at run time so that the
// check costs no link dependency and the library Qt's xcb plugin uses is
// the one asked.
using XcbConnect = void* (*)(const char* display, int* tela);
using XcbHasError = int (*)(void* conexao);
using XcbDisconnect = void (*)(void* conexao);

// The variable's value; unset and empty read alike, as Qt reads them.
std::string variavel(const char* nome) {
    const char* valor = std::getenv(nome);
    return valor ? valor : "";
}

// Opens and closes a connection to the X display the way Qt's xcb plugin
// will, because that plugin ends the process when the connection fails.
std::optional<std::string> motivo_sem_x() {
    std::string display = variavel("DISPLAY");
    if (display.empty()) return "DISPLAY não definido";
    // Kept loaded, as Qt keeps it: the plugin will use it next.
    auto xcb = plataforma::biblioteca_do_sistema("libxcb.so.1");
    if (!xcb) return "biblioteca xcb indisponível";
    auto conectar = reinterpret_cast<XcbConnect>(plataforma::simbolo(*xcb, "xcb_connect"));
    auto com_erro = reinterpret_cast<XcbHasError>(plataforma::simbolo(*xcb, "xcb_connection_has_error"));
    auto desconectar = reinterpret_cast<XcbDisconnect>(plataforma::simbolo(*xcb, "xcb_disconnect"));
    if (!conectar || !com_erro || !desconectar) return "biblioteca xcb indisponível";
    void* conexao = conectar(display.c_str(), nullptr);
    bool falhou = !conexao || com_erro(conexao) != 0;
    if (conexao) desconectar(conexao);
    if (falhou) return "não foi possível conectar ao display " + display;
    return std::nullopt;
}

std::optional<std::string> motivo_sem_plataforma(const std::string& nome) {
    if (nome == "xcb") return motivo_sem_x();
    if (nome.starts_with("wayland")) {
        if (variavel("WAYLAND_DISPLAY").empty()) return "WAYLAND_DISPLAY não definido";
        return std::nullopt;
    }
    // offscreen, minimal, vnc, eglfs, windows, cocoa...: nothing to connect to first.
    return std::nullopt;
}

}  // namespace

std::vector<std::string> plataformas_candidatas() {
    std::string pedida = variavel("QT_QPA_PLATFORM");
    std::vector<std::string> lista;
    if (!pedida.empty()) {
        std::string_view resto = pedida;
        for (;;) {
            auto fim = resto.find(';');
            std::string nome = aparar_ascii(resto.substr(0, fim));
            auto dois_pontos = nome.find(':');  // "vnc:size=800x600"
            if (dois_pontos != std::string::npos) nome.resize(dois_pontos);
            if (!nome.empty()) lista.push_back(nome);
            if (fim == std::string_view::npos) break;
            resto.remove_prefix(fim + 1);
        }
        return lista;
    }
    return plataforma::plataformas_graficas_padrao();
}

std::optional<std::string> motivo_sem_tela() {
    std::string motivos;
    for (const std::string& nome : plataformas_candidatas()) {
        auto motivo = motivo_sem_plataforma(nome);
        if (!motivo) return std::nullopt;
        if (!motivos.empty()) motivos += "; ";
        motivos += nome + ": " + *motivo;
    }
    if (motivos.empty()) return "nenhuma plataforma gráfica";
    return "nenhuma janela pode ser exibida (" + motivos + ")";
}

}  // namespace agente::janelas
