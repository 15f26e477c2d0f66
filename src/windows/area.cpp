// Whether a notification area is there, asked of the X display and the
// session bus themselves. Both libraries are resolved at run time, as the
// display check does: a machine without them has no such area.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/plataforma.h"
#include "windows/tela.h"

namespace agente::janelas {

namespace {

// The variable's value; unset and empty read alike, as Qt reads them.
std::string variavel(const char* nome) { return plataforma::variavel_ambiente(nome).value_or(""); }

template <typename F>
F funcao(plataforma::Modulo modulo, const char* nome) {
    // The cast checks nothing: F must match the C signature of the named symbol. Callers test the
    // pointer before they use it.
    return reinterpret_cast<F>(plataforma::simbolo(modulo, nome));
}

// --- X11: the tray's selection ------------------------------------------------
// The few xcb types used, as xcb's protocol headers lay them out.
struct CookieXcb {
    // xcb passes this structure by value, so its size must stay that of the library's own cookie.
    unsigned int sequencia;
};
struct RespostaAtomo {
    std::uint8_t tipo, pad;
    std::uint16_t sequencia;
    std::uint32_t tamanho;
    // The fields before this one are not read, but they put it at its offset of 8 bytes in the
    // reply.
    std::uint32_t atomo;
};
struct RespostaDono {
    std::uint8_t tipo, pad;
    std::uint16_t sequencia;
    std::uint32_t tamanho;
    std::uint32_t dono;
};

// A tray of the XEmbed kind announces itself by owning the X selection named after its screen. The
// function connects, turns that name into an atom and asks who owns it; a missing library, a
// failed connection or a missing reply all count as no tray.
bool bandeja_xembed() {
    const std::string display = variavel("DISPLAY");
    if (display.empty()) return false;
    auto xcb = plataforma::biblioteca_do_sistema("libxcb.so.1");
    if (!xcb) return false;
    auto conectar = funcao<void* (*)(const char*, int*)>(*xcb, "xcb_connect");
    auto com_erro = funcao<int (*)(void*)>(*xcb, "xcb_connection_has_error");
    auto desconectar = funcao<void (*)(void*)>(*xcb, "xcb_disconnect");
    auto atomo = funcao<CookieXcb (*)(void*, std::uint8_t, std::uint16_t, const char*)>(*xcb, "xcb_intern_atom");
    auto resposta_atomo = funcao<RespostaAtomo* (*)(void*, CookieXcb, void**)>(*xcb, "xcb_intern_atom_reply");
    auto dono = funcao<CookieXcb (*)(void*, std::uint32_t)>(*xcb, "xcb_get_selection_owner");
    auto resposta_dono = funcao<RespostaDono* (*)(void*, CookieXcb, void**)>(*xcb, "xcb_get_selection_owner_reply");
    // All symbols are checked before the connection is opened, so this return has nothing to
    // release.
    if (!conectar || !com_erro || !desconectar || !atomo || !resposta_atomo || !dono || !resposta_dono) return false;

    int tela = 0;
    // xcb_connect also writes the screen number taken from the display name: ":0.1" sets `tela` to
    // 1, and the selection asked for is _NET_SYSTEM_TRAY_S1.
    void* conexao = conectar(display.c_str(), &tela);
    bool presente = false;
    // xcb_connect reports failure through a connection object in an error state, not through null,
    // so the error query is the real test.
    if (conexao && com_erro(conexao) == 0) {
        const std::string nome = "_NET_SYSTEM_TRAY_S" + std::to_string(tela);
        // The 0 is only_if_exists: the server creates the atom when nobody has used the name yet,
        // so the owner query below still gets a valid atom.
        RespostaAtomo* a =
            resposta_atomo(conexao, atomo(conexao, 0, std::uint16_t(nome.size()), nome.c_str()), nullptr);
        if (a) {
            RespostaDono* d = resposta_dono(conexao, dono(conexao, a->atomo), nullptr);
            // Owner 0 is the X protocol's None: no client holds the selection.
            presente = d && d->dono != 0;
            // xcb allocates replies with malloc and leaves them to the caller. A null reply is
            // fine here, as free ignores it.
            std::free(d);
        }
        std::free(a);
    }
    // A connection in an error state still has to be released, hence the test on the pointer
    // alone.
    if (conexao) desconectar(conexao);
    return presente;
}

// --- D-Bus: a StatusNotifierWatcher with a host ---------------------------------
// libdbus's error and iterator are opaque structures the caller allocates:
// room enough for either, aligned as they are.
struct alignas(8) Opaco {
    unsigned char bytes[256];
};
// libdbus names its types by their signature characters. The 0 also ends the variable argument
// list of dbus_message_append_args.
constexpr int TIPO_INVALIDO = 0;
constexpr int TIPO_STRING = 's';
constexpr int TIPO_VARIANTE = 'v';
constexpr int TIPO_BOOLEANO = 'b';
// Upper limit for the wait on the watcher's reply, so a watcher that hangs holds the caller for
// about a second at that step.
constexpr int ESPERA_MS = 1000;

// The session bus's address, never one that would start a bus: the
// variable, or the user's bus socket where systemd keeps it.
std::string endereco_da_sessao() {
    std::string endereco = variavel("DBUS_SESSION_BUS_ADDRESS");
    if (!endereco.empty()) return endereco;
    const std::string runtime = variavel("XDG_RUNTIME_DIR");
    std::error_code erro;
    // With the error_code overload a path that cannot be examined counts as absent instead of
    // throwing.
    if (!runtime.empty() && std::filesystem::exists(runtime + "/bus", erro)) return "unix:path=" + runtime + "/bus";
    return {};
}

// The libdbus functions used, as pointers filled by carregar_dbus. libdbus's own boolean is a
// 32-bit integer, hence the int results; connections and messages are passed as void* because
// their contents are never touched here.
struct Dbus {
    void (*iniciar_erro)(Opaco*);
    void (*liberar_erro)(Opaco*);
    void* (*abrir)(const char*, Opaco*);
    int (*registrar)(void*, Opaco*);
    void (*sair_ao_desconectar)(void*, int);
    void (*fechar)(void*);
    void (*soltar_conexao)(void*);
    void* (*nova_chamada)(const char*, const char*, const char*, const char*);
    int (*argumentos)(void*, int, ...);
    void* (*enviar_e_esperar)(void*, void*, int, Opaco*);
    void (*soltar_mensagem)(void*);
    int (*iterador)(void*, Opaco*);
    int (*tipo)(Opaco*);
    void (*entrar)(Opaco*, Opaco*);
    void (*valor)(Opaco*, void*);
};

// All or nothing: a single missing symbol gives nullopt, so code that holds a Dbus can call each
// pointer without testing it.
std::optional<Dbus> carregar_dbus() {
    auto lib = plataforma::biblioteca_do_sistema("libdbus-1.so.3");
    if (!lib) return std::nullopt;
    Dbus d{};
    d.iniciar_erro = funcao<decltype(d.iniciar_erro)>(*lib, "dbus_error_init");
    d.liberar_erro = funcao<decltype(d.liberar_erro)>(*lib, "dbus_error_free");
    d.abrir = funcao<decltype(d.abrir)>(*lib, "dbus_connection_open_private");
    d.registrar = funcao<decltype(d.registrar)>(*lib, "dbus_bus_register");
    d.sair_ao_desconectar = funcao<decltype(d.sair_ao_desconectar)>(*lib, "dbus_connection_set_exit_on_disconnect");
    d.fechar = funcao<decltype(d.fechar)>(*lib, "dbus_connection_close");
    d.soltar_conexao = funcao<decltype(d.soltar_conexao)>(*lib, "dbus_connection_unref");
    d.nova_chamada = funcao<decltype(d.nova_chamada)>(*lib, "dbus_message_new_method_call");
    d.argumentos = funcao<decltype(d.argumentos)>(*lib, "dbus_message_append_args");
    d.enviar_e_esperar = funcao<decltype(d.enviar_e_esperar)>(*lib, "dbus_connection_send_with_reply_and_block");
    d.soltar_mensagem = funcao<decltype(d.soltar_mensagem)>(*lib, "dbus_message_unref");
    d.iterador = funcao<decltype(d.iterador)>(*lib, "dbus_message_iter_init");
    d.tipo = funcao<decltype(d.tipo)>(*lib, "dbus_message_iter_get_arg_type");
    d.entrar = funcao<decltype(d.entrar)>(*lib, "dbus_message_iter_recurse");
    d.valor = funcao<decltype(d.valor)>(*lib, "dbus_message_iter_get_basic");
    if (!d.iniciar_erro || !d.liberar_erro || !d.abrir || !d.registrar || !d.sair_ao_desconectar || !d.fechar ||
        !d.soltar_conexao || !d.nova_chamada || !d.argumentos || !d.enviar_e_esperar || !d.soltar_mensagem ||
        !d.iterador || !d.tipo || !d.entrar || !d.valor)
        return std::nullopt;
    return d;
}

// The watcher's IsStatusNotifierHostRegistered, false when there is no
// watcher (or no bus).
bool hospedeiro_registrado(const Dbus& d, void* conexao) {
    // Reads a property through the standard Properties interface. Get takes two strings, the
    // interface and the property name, and answers with a variant holding the value.
    void* pedido = d.nova_chamada("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.freedesktop.DBus.Properties", "Get");
    if (!pedido) return false;
    const char* interface = "org.kde.StatusNotifierWatcher";
    const char* propriedade = "IsStatusNotifierHostRegistered";
    bool registrado = false;
    // libdbus wants the address of each value, strings included, so the two names live in local
    // pointers and pointers to those are passed. The list must end with TIPO_INVALIDO.
    if (d.argumentos(pedido, TIPO_STRING, &interface, TIPO_STRING, &propriedade, TIPO_INVALIDO)) {
        Opaco erro;
        d.iniciar_erro(&erro);
        // Blocks until a reply, an error or the time-out. In the last two cases, a bus without a
        // watcher among them, the reply is null and `erro` is filled.
        void* resposta = d.enviar_e_esperar(conexao, pedido, ESPERA_MS, &erro);
        Opaco fora, dentro;
        // The iterator can be used only when its initialisation succeeds, which it does not for a
        // reply without arguments, so the order of these tests matters.
        if (resposta && d.iterador(resposta, &fora) && d.tipo(&fora) == TIPO_VARIANTE) {
            d.entrar(&fora, &dentro);
            if (d.tipo(&dentro) == TIPO_BOOLEANO) {
                // libdbus writes four bytes for a boolean, so the target must be 32 bits wide; a
                // C++ bool would be overrun.
                std::uint32_t valor = 0;
                d.valor(&dentro, &valor);
                registrado = valor != 0;
            }
        }
        if (resposta) d.soltar_mensagem(resposta);
        d.liberar_erro(&erro);
    }
    d.soltar_mensagem(pedido);
    return registrado;
}

bool bandeja_dbus() {
    const std::string endereco = endereco_da_sessao();
    if (endereco.empty()) return false;
    // Loaded once per process, on the first call that has an address. A failed load is remembered
    // as well and not tried again.
    static const std::optional<Dbus> dbus = carregar_dbus();
    if (!dbus) return false;
    const Dbus& d = *dbus;
    Opaco erro;
    d.iniciar_erro(&erro);
    // A private connection belongs to this function alone, so closing it below cannot disturb
    // another user of libdbus in the process.
    void* conexao = d.abrir(endereco.c_str(), &erro);
    bool presente = false;
    if (conexao) {
        // With 0, libdbus does not end the process when this connection drops.
        d.sair_ao_desconectar(conexao, 0);
        // The bus accepts no other message from a connection before it has registered, so the
        // query must follow it.
        if (d.registrar(conexao, &erro)) presente = hospedeiro_registrado(d, conexao);
        // A private connection must be closed before its last reference is given up.
        d.fechar(conexao);
        d.soltar_conexao(conexao);
    }
    d.liberar_erro(&erro);
    return presente;
}

}  // namespace

// The first candidate platform whose display variable is set decides, and later ones are not
// asked. With "wayland" then "xcb" and only DISPLAY set, the first is skipped and the xcb branch
// answers. No value means the question could not be answered, which differs from false, no area
// found.
std::optional<bool> area_de_notificacao() {
    for (const std::string& nome : plataformas_candidatas()) {
        if (nome == "xcb") {
            if (variavel("DISPLAY").empty()) continue;
            // The session bus is asked only when no XEmbed tray answers, as a desktop may offer
            // either kind.
            return bandeja_xembed() || bandeja_dbus();
        }
        if (nome.starts_with("wayland")) {
            if (variavel("WAYLAND_DISPLAY").empty()) continue;
            return bandeja_dbus();
        }
        // A platform that is neither xcb nor Wayland ends the search without an answer, even if
        // others follow it in the list.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace agente::janelas
