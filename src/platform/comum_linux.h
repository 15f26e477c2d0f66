#pragma once
// Helpers the Linux files of the platform layer share: the system's text for
// an error number and the failure that carries it. Linux-only; included by
// the *_linux.cpp files alone.

#include <cstring>
#include <string>

#include "resultado.h"

namespace agente::plataforma::posix {

inline std::string erro_do_sistema(int codigo) { return std::strerror(codigo); }

inline Falha falha_sistema(const std::string& mensagem) { return Falha{Etapa::Sistema, mensagem}; }

}  // namespace agente::plataforma::posix
