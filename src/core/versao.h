#pragma once
// The core's version: in the cache, and on the server.

#include <optional>
#include <string>

#include "settings/config.h"

namespace agente {

inline constexpr const char* VERSAO_SEM_CACHE = "\u2014";  // "—": no readable cache
inline constexpr const char* VERSAO_DESCONHECIDA = "?";    // the text names no version

// The version that the cached core's text assigns to VERSAO, when the cache
// verifies against the built-in key (the core that would run); "—" when it
// does not, or cannot be read. Never fails.
std::string versao_core_local();
// The version named by the first VERSAO assignment of `texto`, or "?".
std::string versao_do_texto(const std::string& texto);

// The version the server would deliver now (X-Agente-Versao, "?" without the
// header), or nothing when the server cannot be asked or answers a failure
// status. Never fails.
std::optional<std::string> versao_core_servidor(const Configuracao& cfg);

}  // namespace agente
