// Linux side of the platform layer: token protection.

#include "platform/plataforma.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <vector>

#include "platform/base64.h"
#include "platform/comum_linux.h"

namespace agente::plataforma {

using posix::falha_sistema;

// secretbox under a key derived from this machine's id: every account can
// read /etc/machine-id, and every machine has its own. This is the
// counterpart of the machine-scope data protection of Windows.

namespace {

constexpr std::string_view FAMILIA_PROTEGIDO = "lorva-protegido:";
constexpr std::string_view PREFIXO_PROTEGIDO = "lorva-protegido:1:";
constexpr std::string_view CONTEXTO_CHAVE = "lorva-agente/token/v1\n";
// A machine id is 33 bytes; anything much larger is not one.
constexpr std::size_t LIMITE_ID_DA_MAQUINA = 4096;

std::optional<std::string> id_da_maquina() {
    for (const char* caminho : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto lido = ler_arquivo_inteiro(caminho, LIMITE_ID_DA_MAQUINA);
        if (!lido) continue;
        std::string id = std::move(*lido);
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
        if (!id.empty()) return id;
    }
    return std::nullopt;
}

using Chave = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::optional<Chave> chave_da_maquina() {
    if (!sodium_pronto()) return std::nullopt;
    auto id = id_da_maquina();
    if (!id) return std::nullopt;
    std::string material(CONTEXTO_CHAVE);
    material += *id;
    Chave chave{};
    crypto_generichash(chave.data(), chave.size(), reinterpret_cast<const unsigned char*>(material.data()),
                       material.size(), nullptr, 0);
    sodium_memzero(material.data(), material.size());
    return chave;
}

}  // namespace

Resultado<std::string> proteger(std::string_view texto) {
    auto chave = chave_da_maquina();
    if (!chave) return falha_sistema("não foi possível proteger o token: identificação da máquina indisponível");

    std::vector<unsigned char> caixa(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + texto.size());
    unsigned char* nonce = caixa.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(caixa.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), nonce, chave->data());
    sodium_memzero(chave->data(), chave->size());

    return std::string(PREFIXO_PROTEGIDO) +
           base64_codificar(std::string_view(reinterpret_cast<const char*>(caixa.data()), caixa.size()));
}

// Every value of the "lorva-protegido:" family counts as protected (the
// Windows form among them), so that a token protected elsewhere is never
// taken for a plain one; only this form unprotects here.
bool esta_protegido(std::string_view valor) { return valor.starts_with(FAMILIA_PROTEGIDO); }

std::optional<std::string> desproteger(std::string_view valor) {
    if (!valor.starts_with(PREFIXO_PROTEGIDO)) return std::nullopt;
    if (!sodium_pronto()) return std::nullopt;
    valor.remove_prefix(PREFIXO_PROTEGIDO.size());

    const auto lida = base64_decodificar(valor);
    if (!lida || lida->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    const auto* caixa = reinterpret_cast<const unsigned char*>(lida->data());
    const size_t tamanho = lida->size();

    auto chave = chave_da_maquina();
    if (!chave) return std::nullopt;
    std::string texto(tamanho - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int rc =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(texto.data()), caixa + crypto_secretbox_NONCEBYTES,
                                   tamanho - crypto_secretbox_NONCEBYTES, caixa, chave->data());
    sodium_memzero(chave->data(), chave->size());
    if (rc != 0) return std::nullopt;
    return texto;
}

}  // namespace agente::plataforma
