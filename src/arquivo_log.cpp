#include "arquivo_log.h"

#include "platform/plataforma.h"

namespace agente {

namespace {

// The line as standard output shows it: "\n" is the line end, written the
// platform's way; a line without one gets one.
std::string com_fim_de_linha(const std::string& linha) {
    std::string texto;
    texto.reserve(linha.size() + 2);
    for (char c : linha) {
        if (c == '\n') {
            texto += plataforma::FIM_DE_LINHA;
        } else {
            texto += c;
        }
    }
    if (linha.empty() || linha.back() != '\n') texto += plataforma::FIM_DE_LINHA;
    return texto;
}

}  // namespace

void gravar_no_arquivo_log(const std::filesystem::path& pasta, const std::string& linha) {
    // A failure has nowhere to be reported: the log is where it would go.
    (void)plataforma::acrescentar_com_rodizio(pasta / NOME_ARQUIVO_LOG, pasta / NOME_ARQUIVO_LOG_ANTERIOR,
                                              com_fim_de_linha(linha), LIMITE_ARQUIVO_LOG_BYTES, ESPERA_TRAVA_LOG);
}

}  // namespace agente
