/*
 * Checks that a signed text is accepted only with a fitting signature and key, and that base64
 * survives a round trip. Signatures are made by the test helper at run time; the refusal cases
 * then cut or splice the lines of a good one, or change the message or the key beside it.
 * Signature lines count from 0: untrusted comment, signature, trusted comment, global signature.
 * Accepting both minisign forms first shows that the refusals do not come from a verifier that
 * refuses everything.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "apoio/servidor_teste.h"
#include "core/assinatura.h"
#include "valores.h"

namespace {

// Finds the key line by its "RW" prefix, skipping the comment above it. A missing file or one
// without such a line gives an empty string, not an error.
std::string chave_de(const std::string& nome) {
    std::ifstream in(std::string(AGENTE_MATERIAL_DIR) + "/" + nome + ".pub");
    std::string linha;
    while (std::getline(in, linha))
        if (linha.rfind("RW", 0) == 0) return linha;
    return {};
}

// Replaces one line, counted from 0, and keeps the line breaks: "a\nb\n" with index 1 and "X"
// gives "a\nX\n". An index past the end leaves the text as it was.
std::string trocar_linha(const std::string& texto, int indice, const std::string& nova) {
    std::string saida;
    int i = 0;
    std::size_t pos = 0;
    while (pos <= texto.size()) {
        auto fim = texto.find('\n', pos);
        std::string linha = texto.substr(pos, fim == std::string::npos ? std::string::npos : fim - pos);
        saida += (i == indice ? nova : linha);
        if (fim == std::string::npos) break;
        saida += '\n';
        pos = fim + 1;
        ++i;
    }
    return saida;
}

const std::string MENSAGEM =
    "VERSAO = \"1.0\"\ndef run_cycle(cfg, _log):\n    return {\"enviados\": 1}\r\n"
    "# acentuação çã\n";

TEST(Assinatura, AceitaAsDuasFormasDoMinisign) {
    for (bool legado : {false, true}) {
        SCOPED_TRACE(legado ? "Ed (legado)" : "ED (prehash)");
        std::string sig = teste::assinar(MENSAGEM, "minisign", legado);
        EXPECT_TRUE(agente::verificar_assinatura(MENSAGEM, sig, agente::valores::chave_publica()));
        // The whole .pub file works as well as its key line.
        EXPECT_TRUE(agente::verificar_assinatura(
            MENSAGEM, sig, "untrusted comment: minisign public key\n" + chave_de("minisign") + "\n"));
    }
}

TEST(Assinatura, RecusaTudoQueNaoProvaAOrigem) {
    const std::string boa = teste::assinar(MENSAGEM);
    const std::string outra_chave = teste::assinar(MENSAGEM, "outra_minisign");
    std::string comentario_alterado = trocar_linha(boa, 2, "trusted comment: outra coisa");
    std::string sig_linha = boa.substr(boa.find('\n') + 1);
    sig_linha = sig_linha.substr(0, sig_linha.find('\n'));
    // Eight characters are two whole base64 groups, so the rest still decodes and is merely too
    // short.
    std::string sig_truncada = trocar_linha(boa, 1, sig_linha.substr(0, sig_linha.size() - 8));
    std::string global_de_outra = trocar_linha(boa, 3, [&] {
        std::string l = outra_chave;
        for (int i = 0; i < 3; ++i) l = l.substr(l.find('\n') + 1);
        return l.substr(0, l.find('\n'));
    }());

    struct Caso {
        const char* nome;
        std::string mensagem;
        std::string assinatura;
        std::string chave;
    };
    // The first line of MENSAGEM takes 15 bytes with its \n, so substr(15) lets one case swap just
    // that ending for \r\n.
    const Caso casos[] = {
        {"outra chave assinou", MENSAGEM, outra_chave, agente::valores::chave_publica()},
        {"chave de verificação errada", MENSAGEM, boa, chave_de("outra_minisign")},
        {"corpo alterado", MENSAGEM + " ", boa, agente::valores::chave_publica()},
        {"fim de linha trocado", "VERSAO = \"1.0\"\r\n" + MENSAGEM.substr(15), boa, agente::valores::chave_publica()},
        {"comentário confiável alterado", MENSAGEM, comentario_alterado, agente::valores::chave_publica()},
        {"assinatura global de outra chave", MENSAGEM, global_de_outra, agente::valores::chave_publica()},
        {"assinatura truncada", MENSAGEM, sig_truncada, agente::valores::chave_publica()},
        {"só duas linhas", MENSAGEM, boa.substr(0, boa.find('\n', boa.find('\n') + 1)),
         agente::valores::chave_publica()},
        {"lixo", MENSAGEM, "isto não é uma assinatura", agente::valores::chave_publica()},
        {"vazia", MENSAGEM, "", agente::valores::chave_publica()},
        {"chave vazia", MENSAGEM, boa, ""},
        {"chave lixo", MENSAGEM, boa, "RWxxxx"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_FALSE(agente::verificar_assinatura(c.mensagem, c.assinatura, c.chave));
    }
}

TEST(Base64, IdaEVoltaERecusaMalFormado) {
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    std::string bytes("\x00\xff\x10 abc", 7);
    auto texto = agente::base64_codificar(bytes);
    EXPECT_EQ(agente::base64_decodificar(texto), bytes);
    EXPECT_FALSE(agente::base64_decodificar("não é base64!"));
    // With padding, 7 bytes fill 12 characters; one more makes 13, which is no multiple of four.
    EXPECT_FALSE(agente::base64_decodificar(texto + "A"));
}

}  // namespace
