#pragma once
#include <string>

namespace agente::valores {
// Test binaries only: where servidor_url() points.
void definir_servidor_url_teste(const std::string& url);
}  // namespace agente::valores
