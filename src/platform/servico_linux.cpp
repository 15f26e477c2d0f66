// Linux side of the platform layer: the service manager is systemd, whose
// unit runs the console loop as it is (it takes turns on the collector lock
// with the sessions' agents), so nothing here runs or asks a service.

#include "platform/plataforma.h"

namespace agente::plataforma {

EstadoServico estado_do_servico(std::string_view) { return EstadoServico::Ausente; }

Resultado<int> rodar_como_servico(std::string_view, int (*)()) {
    return Falha{Etapa::Sistema, "no Linux o serviço é a unidade do systemd, que roda o agente sem argumentos"};
}

}  // namespace agente::plataforma
