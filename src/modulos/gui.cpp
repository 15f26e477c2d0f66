#include "modulos/gui.h"

#include <optional>

#include "modulos/modulo.h"
#include "windows/tela.h"

namespace agente::modulo_gui {

namespace {

// The module, loaded on the first call that can show a window; once it is
// loaded, the module itself judges the display, as it always has. Called on
// the main thread only.
Resultado<const Interface*> carregar() {
    static std::optional<Resultado<const Interface*>> carregado;
    if (carregado) return *carregado;
    if (auto motivo = janelas::motivo_sem_tela()) return Falha{Etapa::Sistema, *motivo};
    auto aberto = modulos::abrir(NOME, NOME_ENTRADA);
    if (aberto) {
        carregado = static_cast<const Interface*>(aberto.valor());
    } else {
        carregado = Falha{Etapa::Sistema, "módulo de janelas indisponível (" + aberto.falha().mensagem + ")"};
    }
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

Resultado<int> main_tray(const Lancador& relaunch, const FuncaoLog& log, bool sucessor) {
    auto modulo = carregar();
    if (!modulo) return modulo.falha();
    return modulo.valor()->main_tray(relaunch, log, sucessor);
}

ResultadoVazio aviso(const std::string& texto) {
    auto modulo = carregar();
    if (!modulo) return modulo.falha();
    return modulo.valor()->aviso(texto);
}

}  // namespace agente::modulo_gui
