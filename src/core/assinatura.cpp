#include "core/assinatura.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

bool iniciar_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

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

std::optional<ChavePublica> ler_chave(std::string_view texto) {
    // Either the bare base64 line or a whole .pub file.
    for (auto linha : linhas(texto)) {
        if (linha.starts_with(PREFIXO_NAO_CONFIAVEL) || linha.empty()) continue;
        auto bytes = base64_decodificar(linha);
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
    for (std::size_t i = 4; i < ls.size(); ++i)
        if (!ls[i].empty()) return std::nullopt;

    auto sig = base64_decodificar(ls[1]);
    auto global = base64_decodificar(ls[3]);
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
    a.comentario = std::string(ls[2].substr(PREFIXO_CONFIAVEL.size()));
    std::memcpy(a.global.data(), global->data(), a.global.size());
    return a;
}

}  // namespace

std::optional<std::string> base64_decodificar(std::string_view texto) {
    if (!iniciar_sodium()) return std::nullopt;
    std::string saida(texto.size() / 4 * 3 + 3, '\0');
    std::size_t tamanho = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(saida.data()), saida.size(), texto.data(), texto.size(),
                          nullptr, &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (fim != texto.data() + texto.size()) return std::nullopt;
    saida.resize(tamanho);
    return saida;
}

std::string base64_codificar(std::string_view bytes) {
    iniciar_sodium();
    std::string saida(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(saida.data(), saida.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    saida.resize(std::strlen(saida.c_str()));
    return saida;
}

bool verificar_assinatura(std::string_view mensagem, std::string_view assinatura, std::string_view chave_publica) {
    if (!iniciar_sodium()) return false;
    auto chave = ler_chave(chave_publica);
    auto sig = ler_assinatura(assinatura);
    if (!chave || !sig || chave->id != sig->id) return false;

    std::array<unsigned char, crypto_generichash_BYTES_MAX> resumo;
    const unsigned char* dados = reinterpret_cast<const unsigned char*>(mensagem.data());
    std::size_t tamanho = mensagem.size();
    if (sig->prehash) {
        crypto_generichash(resumo.data(), resumo.size(), dados, tamanho, nullptr, 0);
        dados = resumo.data();
        tamanho = resumo.size();
    }
    if (crypto_sign_verify_detached(sig->assinatura.data(), dados, tamanho, chave->chave.data()) != 0) return false;

    std::string global(reinterpret_cast<const char*>(sig->assinatura.data()), sig->assinatura.size());
    global += sig->comentario;
    return crypto_sign_verify_detached(sig->global.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                       global.size(), chave->chave.data()) == 0;
}

}  // namespace agente
