#pragma once
// Charsets other than UTF-8 and ISO-8859-1, through the system's converter
// (one file per OS: conversao_linux.cpp, conversao_windows.cpp).

#include <optional>
#include <string>

namespace agente::net {

// `bytes` in `charset` (lower case) as UTF-8, with U+FFFD for every byte that
// does not decode; nothing when the system does not know the charset.
std::optional<std::string> converter_para_utf8(const std::string& bytes, const std::string& charset);

}  // namespace agente::net
