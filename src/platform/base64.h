#pragma once
// libsodium's pieces that several layers share: its start-up, once for the
// process, and its standard base64 (RFC 4648, with padding). Portable; built
// on every system.

#include <optional>
#include <string>
#include <string_view>

namespace agente::plataforma {

// Starts libsodium on the first call; whether it could start. Its
// cryptography needs it; its base64 below does not.
bool sodium_pronto();

// `bytes` in standard base64, with padding.
std::string base64_codificar(std::string_view bytes);

// The bytes of standard base64 text, read strictly: canonical padding and
// nothing else in the text (no whitespace, no line breaks, nothing after the
// padding); "" reads as no bytes. Nothing when the text is not that.
std::optional<std::string> base64_decodificar(std::string_view texto);

}  // namespace agente::plataforma
