#include "windows/modulo.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/plataforma.h"
#include "windows/tela.h"

namespace agente::modulo_gui {

namespace {

namespace fs = std::filesystem;

// The module's file name, set by the build.
constexpr const char* ARQUIVO = AGENTE_ARQUIVO_MODULO_GUI;

// Where the module is looked for: beside the executable, then in the
// library folder of an installation beside its bin/.
std::vector<fs::path> lugares() {
    fs::path pasta = plataforma::executavel().parent_path();
    return {pasta / ARQUIVO, pasta / ".." / "lib" / "lorva-agente" / ARQUIVO};
}

Resultado<const Interface*> abrir() {
    std::string erros;
    for (const fs::path& caminho : lugares()) {
        // Never unloaded: Qt cannot be unloaded once started.
        void* modulo = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!modulo) {
            const char* erro = dlerror();
            if (!erros.empty()) erros += "; ";
            erros += erro ? erro : caminho.string();
            continue;
        }
        auto entrada = reinterpret_cast<Entrada>(dlsym(modulo, NOME_ENTRADA));
        const Interface* interface = entrada ? entrada() : nullptr;
        if (!interface) return Falha{Etapa::Sistema, "módulo de janelas inválido: " + caminho.string()};
        return interface;
    }
    return Falha{Etapa::Sistema, "módulo de janelas indisponível (" + erros + ")"};
}

// The module, loaded on the first call that can show a window; once it is
// loaded, the module itself judges the display, as it always has. Called on
// the main thread only.
Resultado<const Interface*> carregar() {
    static std::optional<Resultado<const Interface*>> carregado;
    if (carregado) return *carregado;
    if (auto motivo = janelas::motivo_sem_tela()) return Falha{Etapa::Sistema, *motivo};
    carregado = abrir();
    return *carregado;
}

}  // namespace

ResultadoVazio janela_config(const Lancador& relaunch) {
    auto modulo = carregar();
    if (!modulo) return modulo.falha();
    return modulo.valor()->janela_config(relaunch);
}

ResultadoVazio janela_sobre() {
    auto modulo = carregar();
    if (!modulo) return modulo.falha();
    return modulo.valor()->janela_sobre();
}

Resultado<int> main_tray(const Lancador& relaunch) {
    auto modulo = carregar();
    if (!modulo) return modulo.falha();
    return modulo.valor()->main_tray(relaunch);
}

}  // namespace agente::modulo_gui
