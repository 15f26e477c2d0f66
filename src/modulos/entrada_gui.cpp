// The entry point of the tray and windows module (modulos/gui.h): the
// executable finds it by name after loading the module.

#include "modulos/gui.h"
#include "platform/plataforma.h"
#include "tray/bandeja.h"
#include "windows/caixa_mensagem.h"
#include "windows/janela_config.h"
#include "windows/janela_sobre.h"

AGENTE_ENTRADA_DE_MODULO const void* agente_modulo_gui() {
    static const agente::modulo_gui::Interface tabela{
        &agente::janela_config,
        &agente::janela_sobre,
        static_cast<agente::Resultado<int> (*)(const agente::Lancador&, const agente::FuncaoLog&, bool)>(
            &agente::main_tray),
        &agente::janelas::mostrar_aviso,
    };
    return &tabela;
}
