// Modules and the display check's libraries on Linux.

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>

#include "platform/plataforma.h"

namespace agente::plataforma {

namespace {

// Never unloaded: Qt and the interpreter cannot be unloaded once started.
constexpr int MODO = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// dlerror gives the latest failure's text once and then clears it, so this must run right after
// the failed call; with no text pending, `alternativa` stands in.
std::string ultimo_erro(const std::string& alternativa) {
    const char* erro = dlerror();
    return erro ? erro : alternativa;
}

}  // namespace

Resultado<Modulo> carregar_modulo(const std::filesystem::path& caminho, bool partilhar_simbolos) {
    // Global symbols can be resolved by libraries loaded later; local ones are not offered to
    // them.
    void* alca = dlopen(caminho.c_str(), partilhar_simbolos ? (MODO & ~RTLD_LOCAL) | RTLD_GLOBAL : MODO);
    if (!alca) return Falha{Etapa::Sistema, ultimo_erro(caminho.string())};
    return Modulo{alca};
}

std::optional<Modulo> biblioteca_do_sistema(const char* nome) {
    void* alca = dlopen(nome, MODO);
    if (!alca) return std::nullopt;
    return Modulo{alca};
}

// A null handle is stopped here because dlsym would take it as RTLD_DEFAULT and search the whole
// process.
void* simbolo(Modulo modulo, const char* nome) { return modulo.alca ? dlsym(modulo.alca, nome) : nullptr; }

std::string arquivo_de_modulo(std::string_view nome) { return std::string(nome) + ".so"; }

std::optional<std::filesystem::path> pasta_do_python_embutido() { return std::nullopt; }

std::optional<std::filesystem::path> biblioteca_do_python_embutido() { return std::nullopt; }

std::filesystem::path executavel_do_python() { return "/usr/bin/python3"; }

std::vector<std::string> plataformas_graficas_padrao() {
    std::vector<std::string> lista;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to empty counts as unset; "xcb" is listed either way, after "wayland" when
    // both are.
    if (wayland && *wayland) lista.push_back("wayland");
    lista.push_back("xcb");
    return lista;
}

// Zero asks glibc to keep no spare space at the top of the heap.
void devolver_memoria_livre() { malloc_trim(0); }

}  // namespace agente::plataforma
