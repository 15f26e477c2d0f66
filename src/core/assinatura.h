#pragma once
// minisign signatures (Ed25519): the prehashed "ED" and the legacy "Ed" form.

#include <optional>
#include <string>
#include <string_view>

namespace agente {

// True only when `assinatura` (the four lines of a minisign signature file)
// is a well-formed signature of `mensagem` made with the key whose public
// half is `chave_publica` (the base64 line beginning with "RW"), and its
// global signature covers signature plus trusted comment. Anything
// malformed gives false.
bool verificar_assinatura(std::string_view mensagem, std::string_view assinatura, std::string_view chave_publica);

// Standard base64 (with padding), platform/base64.h's; nothing when malformed
// or when libsodium cannot start.
std::optional<std::string> base64_decodificar(std::string_view texto);
std::string base64_codificar(std::string_view bytes);

}  // namespace agente
