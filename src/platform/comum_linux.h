#pragma once
// Helpers the Linux files of the platform layer share: the system's text for
// an error number, the failure that carries it, and a whole write. Linux-only;
// included by the *_linux.cpp files alone.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "resultado.h"

namespace agente::plataforma::posix {

inline std::string erro_do_sistema(int codigo) { return std::strerror(codigo); }

inline Falha falha_sistema(const std::string& mensagem) { return Falha{Etapa::Sistema, mensagem}; }

// Writes all of `dados`, again after a signal; false with errno set otherwise.
inline bool escrever_tudo(int fd, std::string_view dados) {
    while (!dados.empty()) {
        const ssize_t n = ::write(fd, dados.data(), dados.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        dados.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace agente::plataforma::posix
