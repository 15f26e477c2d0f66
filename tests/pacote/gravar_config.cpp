// Saves config.ini through gravar_config, the writer of the settings window,
// without a display: the token comes on standard input (one line), the
// built-in server URL the settings would hold is the argument.
//   gravar_config URL < token
#include <cstdio>
#include <iostream>
#include <string>

#include "settings/config.h"
#include "valores_teste.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s URL < token\n", argv[0]);
        return 2;
    }
    std::string token;
    if (!std::getline(std::cin, token) || token.empty()) {
        std::fprintf(stderr, "token vazio\n");
        return 2;
    }
    agente::valores::definir_servidor_url_teste(argv[1]);
    auto gravado = agente::gravar_config(token);
    if (!gravado) {
        std::fprintf(stderr, "%s\n", gravado.falha().mensagem.c_str());
        return 1;
    }
    std::printf("%s\n", agente::caminho_config().c_str());
    return 0;
}
