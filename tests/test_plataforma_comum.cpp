// The portable pieces of the platform layer: libsodium's base64, shared by
// the token protection and the signature's texts, and the exit status of a
// process that a signal ends.

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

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
