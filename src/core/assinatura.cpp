/*
 * Checks a minisign signature over a message against one public key, using libsodium. The texts
 * are split into lines, their base64 is decoded into fixed-size structs, and two Ed25519 checks
 * follow: one over the message or its hash, one over the signature joined with the trusted
 * comment. Parse failures travel as an empty optional and end as false, so callers see no reason
 * for a rejection.
 */
#include "core/assinatura.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base64.h"

namespace agente {

namespace {

constexpr std::size_t TAM_ID = 8;
constexpr std::string_view PREFIXO_CONFIAVEL = "trusted comment: ";
constexpr std::string_view PREFIXO_NAO_CONFIAVEL = "untrusted comment: ";

struct ChavePublica {
    std::array<unsigned char, TAM_ID> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> chave;
};

struct Assinatura {
    bool prehash = false;
    std::array<unsigned char, TAM_ID> id;
    std::array<unsigned char, crypto_sign_BYTES> assinatura;
    std::string comentario;  // text after "trusted comment: "
    std::array<unsigned char, crypto_sign_BYTES> global;
};

// Splits on "\n" and drops one trailing "\r", so CRLF files parse alike. A final newline adds no
// empty line: "a\n" gives one entry, "a\n\n" gives "a" and "". The views point into `texto`, which
// must outlive them.
std::vector<std::string_view> linhas(std::string_view texto) {
    std::vector<std::string_view> saida;
    while (!texto.empty()) {
        auto fim = texto.find('\n');
        auto linha = texto.substr(0, fim);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        saida.push_back(linha);
        if (fim == std::string_view::npos) break;
        texto.remove_prefix(fim + 1);
    }
    return saida;
}

// The first line that is neither empty nor an untrusted comment decides the result; lines after it
// are not looked at.
std::optional<ChavePublica> ler_chave(std::string_view texto) {
    // Either the bare base64 line or a whole .pub file.
    for (auto linha : linhas(texto)) {
        if (linha.starts_with(PREFIXO_NAO_CONFIAVEL) || linha.empty()) continue;
        auto bytes = base64_decodificar(linha);
        // Layout: 2 bytes of algorithm, 8 of key id, 32 of key, 42 in all. The exact size is what
        // keeps the copies below within bounds.
        if (!bytes || bytes->size() != 2 + TAM_ID + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
        if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
        ChavePublica chave;
        std::memcpy(chave.id.data(), bytes->data() + 2, TAM_ID);
        std::memcpy(chave.chave.data(), bytes->data() + 2 + TAM_ID, chave.chave.size());
        return chave;
    }
    return std::nullopt;
}

std::optional<Assinatura> ler_assinatura(std::string_view texto) {
    auto ls = linhas(texto);
    if (ls.size() < 4 || !ls[0].starts_with(PREFIXO_NAO_CONFIAVEL) || !ls[2].starts_with(PREFIXO_CONFIAVEL))
        return std::nullopt;
    // Blank lines after the fourth are tolerated; other trailing content rejects the file.
    for (std::size_t i = 4; i < ls.size(); ++i)
        if (!ls[i].empty()) return std::nullopt;

    auto sig = base64_decodificar(ls[1]);
    auto global = base64_decodificar(ls[3]);
    // 2 + 8 + 64 = 74 bytes: algorithm, key id, signature. The global signature has no header,
    // just its 64 bytes.
    if (!sig || sig->size() != 2 + TAM_ID + crypto_sign_BYTES) return std::nullopt;
    if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;

    Assinatura a;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        a.prehash = true;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        a.prehash = false;
    } else {
        return std::nullopt;
    }
    std::memcpy(a.id.data(), sig->data() + 2, TAM_ID);
    std::memcpy(a.assinatura.data(), sig->data() + 2 + TAM_ID, a.assinatura.size());
    // Kept without its prefix, since the global signature covers just the text after it.
    a.comentario = std::string(ls[2].substr(PREFIXO_CONFIAVEL.size()));
    std::memcpy(a.global.data(), global->data(), a.global.size());
    return a;
}

}  // namespace

// The platform's strict reader; nothing, as every use of libsodium here,
// when libsodium cannot start.
std::optional<std::string> base64_decodificar(std::string_view texto) {
    if (!plataforma::sodium_pronto()) return std::nullopt;
    return plataforma::base64_decodificar(texto);
}

std::string base64_codificar(std::string_view bytes) { return plataforma::base64_codificar(bytes); }

bool verificar_assinatura(std::string_view mensagem, std::string_view assinatura, std::string_view chave_publica) {
    if (!plataforma::sodium_pronto()) return false;
    auto chave = ler_chave(chave_publica);
    auto sig = ler_assinatura(assinatura);
    // The id only pairs a signature with its key and gives an early exit; the proof is in the two
    // checks below.
    if (!chave || !sig || chave->id != sig->id) return false;

    std::array<unsigned char, crypto_generichash_BYTES_MAX> resumo;
    const unsigned char* dados = reinterpret_cast<const unsigned char*>(mensagem.data());
    std::size_t tamanho = mensagem.size();
    // The "ED" form signs the 64-byte unkeyed BLAKE2b hash of the message, the "Ed" form the
    // message itself.
    if (sig->prehash) {
        crypto_generichash(resumo.data(), resumo.size(), dados, tamanho, nullptr, 0);
        dados = resumo.data();
        tamanho = resumo.size();
    }
    if (crypto_sign_verify_detached(sig->assinatura.data(), dados, tamanho, chave->chave.data()) != 0) return false;

    // Rebuilds the bytes the global signature was made over: the 64 raw signature bytes, then the
    // comment. Without this check the comment could be altered while the message still verified.
    std::string global(reinterpret_cast<const char*>(sig->assinatura.data()), sig->assinatura.size());
    global += sig->comentario;
    return crypto_sign_verify_detached(sig->global.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                       global.size(), chave->chave.data()) == 0;
}

}  // namespace agente
