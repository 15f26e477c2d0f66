#pragma once
// Values fixed when the agent is built. The functions are defined in a small
// generated translation unit (valores.cpp.in), one per build or test binary.

#include <chrono>
#include <string>

namespace agente::valores {

inline constexpr const char* BOOTSTRAP_VERSAO = "2.0";

// The name of the Windows service that collects for the machine (the MSI
// installs it; its account is NT SERVICE\ followed by this name).
inline constexpr const char* NOME_SERVICO = "lorva-agente";

struct Empresa {
    std::string nome;
    std::string produto;
    std::string suporte;   // support e-mail
    std::string telefone;  // support telephone
};

// The service's base URL: https, no trailing slash.
const std::string& servidor_url();
// The service's minisign public key, the base64 line beginning with "RW".
const std::string& chave_publica();
// PEM text of the only root certificates the agent trusts.
const std::string& ca_bundle();
const Empresa& empresa();

// How long one minute of the console loop's wait lasts: 60 seconds. Only the
// soak build of the tests (lorva-agente-soak) makes it shorter, so that an
// agent with intervalo_min 1 runs thousands of cycles.
std::chrono::milliseconds duracao_minuto();
// A cap on every request's time-out, in seconds; 0 leaves each request its
// own. Only the soak build sets one.
long timeout_maximo_s();

}  // namespace agente::valores
