// Linux side of the platform layer: the system's proxy.

#include "platform/plataforma.h"

namespace agente::plataforma {

std::optional<std::string> proxy_do_sistema(const std::string&) {
    // libcurl reads https_proxy, http_proxy and no_proxy itself.
    return std::nullopt;
}

}  // namespace agente::plataforma
