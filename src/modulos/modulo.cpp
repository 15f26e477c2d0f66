/*
 * Looks for a module's file beside the executable, then in the installation's library folder, and
 * returns what the entry point of the first copy that loads gives.
 */
#include "modulos/modulo.h"

#include <filesystem>
#include <string>
#include <vector>

#include "platform/plataforma.h"

namespace agente::modulos {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> lugares(const std::string& arquivo) {
    fs::path pasta = plataforma::executavel().parent_path();
    return {pasta / arquivo, pasta / ".." / "lib" / "lorva-agente" / arquivo};
}

}  // namespace

Resultado<const void*> abrir(std::string_view nome, const char* entrada, bool partilhar_simbolos) {
    const std::string arquivo = plataforma::arquivo_de_modulo(nome);
    std::string erros;
    for (const fs::path& caminho : lugares(arquivo)) {
        std::error_code erro;
        // With the error_code overload nothing is thrown: a place that cannot be examined is
        // passed over like an absent one.
        if (!fs::exists(caminho, erro)) continue;
        auto modulo = plataforma::carregar_modulo(caminho, partilhar_simbolos);
        if (!modulo) {
            // A copy that fails to load does not end the search; its reason is kept in case the
            // next fails too.
            if (!erros.empty()) erros += "; ";
            erros += modulo.falha().mensagem;
            continue;
        }
        using Entrada = const void* (*)();
        auto funcao = reinterpret_cast<Entrada>(plataforma::simbolo(modulo.valor(), entrada));
        const void* interface = funcao ? funcao() : nullptr;
        // Here the search does end, even if another copy remains untried.
        if (!interface) return Falha{Etapa::Sistema, "módulo inválido: " + plataforma::utf8_de_caminho(caminho)};
        return interface;
    }
    if (erros.empty()) erros = arquivo + " não encontrado";
    return Falha{Etapa::Sistema, erros};
}

}  // namespace agente::modulos
