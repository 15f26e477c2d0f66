// Linux side of the platform layer: the service manager is systemd, whose
// unit runs the console loop as it is (it takes turns on the collector lock
// with the sessions' agents), so nothing here runs or asks a service.

#include "platform/plataforma.h"

namespace agente::plataforma {

EstadoServico estado_do_servico(std::string_view) { return EstadoServico::Ausente; }

Resultado<int> rodar_como_servico(std::string_view, int (*)()) {
    return Falha{Etapa::Sistema, "este sistema não é o Windows; aqui a unidade do systemd roda o agente sem ele"};
}

}  // namespace agente::plataforma
