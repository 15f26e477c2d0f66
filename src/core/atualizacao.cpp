/*
 * Runs a manual update as a chain of early returns, each giving the tone and the message to show.
 * Cheap local checks come first, then the version probe, and the download happens only when the
 * two versions differ. obter_core does the verification and the cache write; its result decides
 * which outcome is reported.
 */
#include "core/atualizacao.h"

#include "core/nucleo.h"
#include "core/versao.h"
#include "settings/config.h"

namespace agente {

namespace {

// "a versão v1.2 continua em uso", or that there is none.
std::string em_uso(const std::string& versao) {
    if (versao == VERSAO_SEM_CACHE) return "nenhum núcleo em uso";
    return "a versão v" + versao + " continua em uso";
}

}  // namespace

Desfecho verificar_e_atualizar(const MostrarAndamento& andamento) {
    if (auto pasta = verificar_pasta_de_dados(); !pasta) {
        return {Tom::Erro, "Não consegui atualizar (" + pasta.falha().mensagem + ")."};
    }
    const auto config = ler_config_silencioso();
    if (!config) return {Tom::Aviso, "Salve o token e conecte antes de atualizar."};
    andamento({Tom::Andamento, "Verificando atualização..."});
    const auto servidor = versao_core_servidor(*config);
    // Read before the download, which may replace the cache this version describes.
    const std::string local = versao_core_local();
    if (!servidor) return {Tom::Erro, "Não consegui verificar (sem conexão)."};
    // Compared for equality, not order, so an older version on the server also leads to a
    // download.
    if (*servidor == local) return {Tom::Sucesso, "Já está na versão mais nova (v" + local + ")."};

    auto obtido = obter_core(*config, [](const std::string&) {});
    if (!obtido) return {Tom::Erro, "Não consegui atualizar (" + obtido.falha().mensagem + "); " + em_uso(local) + "."};
    // obter_core succeeds even when it fell back to the cache, so success alone does not mean an
    // update.
    if (!obtido.valor().do_servidor) {
        return {Tom::Erro, "Não consegui atualizar: o núcleo do servidor foi recusado ou não chegou; " +
                               em_uso(versao_core_local()) + "."};
    }
    if (const auto& motivo = obtido.valor().cache_nao_gravado) {
        return {Tom::Erro, "Não consegui atualizar: o núcleo do servidor chegou, mas o cache não foi gravado (" +
                               *motivo + "); " + em_uso(versao_core_local()) + "."};
    }
    (void)gravar_flag();
    return {Tom::Sucesso, "Atualizado para a versão v" + versao_core_local() + ". \u2705"};
}

}  // namespace agente
