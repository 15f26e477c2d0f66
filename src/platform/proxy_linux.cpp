// Linux side of the platform layer: the system's proxy.

#include "platform/plataforma.h"

namespace agente::plataforma {

std::optional<ProxyDoSistema> proxy_do_sistema(const std::string&) {
    // The system's proxy settings are the environment's *_proxy variables,
    // which the HTTP client reads itself.
    return std::nullopt;
}

}  // namespace agente::plataforma
