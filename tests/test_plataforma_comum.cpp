// The portable pieces of the platform layer: libsodium's base64, shared by
// the token protection and the signature's texts, the exit status of a
// process that a signal ends, and the lock held for the life of the process.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "apoio/servidor_teste.h"
#include "core/assinatura.h"
#include "platform/base64.h"
#include "platform/plataforma.h"

namespace plat = agente::plataforma;

namespace {

TEST(Base64, CodificaComoORfc4648) {
    const std::pair<std::string, std::string> casos[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xef", 2), "/+8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [bytes, texto] : casos) {
        EXPECT_EQ(plat::base64_codificar(bytes), texto);
        EXPECT_EQ(plat::base64_decodificar(texto), bytes) << texto;
    }
    std::string todos;
    for (int i = 0; i < 256; ++i) todos += static_cast<char>(i);
    for (size_t n = 0; n <= todos.size(); n += 37) {
        EXPECT_EQ(plat::base64_decodificar(plat::base64_codificar(todos.substr(0, n))), todos.substr(0, n)) << n;
    }
}

// One strict reader for the token protection and the signature's texts
// (which also asks for libsodium's start-up).
TEST(Base64, LeituraEstrita) {
    ASSERT_TRUE(plat::sodium_pronto());
    const std::pair<const char*, std::optional<std::string>> casos[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QQ", std::nullopt},        // padding missing
        {"QQ=", std::nullopt},       // padding short
        {"QQ===", std::nullopt},     // padding long
        {"QR==", std::nullopt},      // bits left over: not canonical
        {"QUJD=", std::nullopt},     // padding where none belongs
        {"QQ==QQ==", std::nullopt},  // data after the padding
        {"QUJD\n", std::nullopt},
        {"QUJD\r\n", std::nullopt},
        {" QUJD", std::nullopt},
        {"QU JD", std::nullopt},
        {"-_8=", std::nullopt},  // the URL-safe alphabet
        {"não é base64!", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) {
        EXPECT_EQ(plat::base64_decodificar(texto), esperado) << texto;
        EXPECT_EQ(agente::base64_decodificar(texto), esperado) << texto;
    }
}

TEST(Sinais, StatusDeSaidaComoNosShells) {
    static_assert(plat::status_de_sinal(SIGINT) == 130);
    static_assert(plat::status_de_sinal(SIGTERM) == 143);
}

}  // namespace

// --- The lock held for the life of the process ------------------------------------

namespace {

enum class Esperado { Obtida, Ocupada, Indisponivel };

Esperado desfecho(const agente::Resultado<std::optional<plat::TravaDeArquivo>>& tentativa) {
    if (!tentativa) return Esperado::Indisponivel;
    return tentativa.valor() ? Esperado::Obtida : Esperado::Ocupada;
}

}  // namespace

TEST(TravaDeArquivo, UmDonoPorVezAteFechar) {
    teste::PastaTemporaria pasta;
    const auto caminho = pasta.caminho / "coletor.lock";
    auto primeira = plat::travar_arquivo(caminho);
    ASSERT_EQ(desfecho(primeira), Esperado::Obtida) << (primeira ? "" : primeira.falha().mensagem);
    // Another open of the file, in this process too, finds it held.
    EXPECT_EQ(desfecho(plat::travar_arquivo(caminho)), Esperado::Ocupada);
    plat::TravaDeArquivo movida = std::move(*primeira.valor());
    EXPECT_TRUE(movida.ativa());
    EXPECT_EQ(desfecho(plat::travar_arquivo(caminho)), Esperado::Ocupada);
    movida = plat::TravaDeArquivo{};
    auto depois = plat::travar_arquivo(caminho);
    EXPECT_EQ(desfecho(depois), Esperado::Obtida);
    // Nothing is written into the file.
    EXPECT_EQ(std::filesystem::file_size(caminho), 0u);
}

// What another account may have put at the lock's path.
TEST(TravaDeArquivo, LugaresHostis) {
    namespace fs = std::filesystem;
    struct Caso {
        const char* nome;
        void (*preparar)(const fs::path&);
        Esperado esperado;
    };
    const Caso casos[] = {
        {"pasta", [](const fs::path& p) { fs::create_directory(p); }, Esperado::Indisponivel},
        // Read is all the lock needs.
        {"arquivo_somente_leitura",
         [](const fs::path& p) {
             teste::escrever(p, "");
             fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         Esperado::Obtida},
        {"arquivo_com_conteudo", [](const fs::path& p) { teste::escrever(p, "qualquer coisa"); }, Esperado::Obtida},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        teste::PastaTemporaria pasta;
        const auto caminho = pasta.caminho / "coletor.lock";
        caso.preparar(caminho);
        auto tentativa = plat::travar_arquivo(caminho);
        EXPECT_EQ(desfecho(tentativa), caso.esperado);
        if (!tentativa) EXPECT_NE(tentativa.falha().mensagem.find("coletor.lock"), std::string::npos);
        std::error_code ec;
        fs::permissions(caminho, fs::perms::owner_write, fs::perm_options::add, ec);
    }
}
