// The entry point of the GUI module (windows/modulo.h): the agent's
// executable finds it by name after loading the module.

#include "tray/bandeja.h"
#include "windows/janela_config.h"
#include "windows/janela_sobre.h"
#include "windows/modulo.h"

extern "C" __attribute__((visibility("default"))) const agente::modulo_gui::Interface* agente_modulo_gui() {
    static const agente::modulo_gui::Interface interface{
        &agente::janela_config,
        &agente::janela_sobre,
        static_cast<agente::Resultado<int> (*)(const agente::Lancador&)>(&agente::main_tray),
    };
    return &interface;
}
