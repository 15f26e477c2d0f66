// The key lower case of config.ini against Python's str.lower().

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "settings/minusculas.h"
#include "settings/minusculas_tabela.h"
#include "utf8.h"

namespace fs = std::filesystem;
using agente::minusculas_unicode;

namespace {

std::string baixo(const std::string& texto) {
    size_t erro = 0;
    auto largo = agente::utf8::decodificar(texto, erro);
    return largo ? agente::utf8::codificar(minusculas_unicode(*largo)) : "(não é UTF-8)";
}

TEST(MinusculasUnicode, CasosConhecidos) {
    struct Caso {
        const char* entrada;
        const char* esperado;
    };
    const Caso casos[] = {
        {"Intervalo_MIN", "intervalo_min"},
        {"AÇÃO", "ação"},
        {"\u0130", "i\u0307"},  // İ: two code points
        {"\u0130X", "i\u0307x"},
        {"\u1E9E", "\u00DF"},          // capital sharp s
        {"\u2126", "\u03C9"},          // ohm sign
        {"\u212A", "k"},               // kelvin sign
        {"\U00010400", "\U00010428"},  // Deseret, outside the BMP
        {"\u01C5", "\u01C6"},          // title case digraph
        {"ΟΔΟΣ", "οδος"},              // final sigma at the end
        {"ΟΔΟΣ ΑΒ", "οδος αβ"},        // and before a space
        {"Σ", "σ"},                    // alone: not final
        {"ΑΣΑ", "ασα"},                // inside a word
        {"Α\u0301Σ", "α\u0301ς"},      // a combining accent is skipped
        {"ΑΣ\u0301", "ας\u0301"},
        {"ΑΣ'Α", "ασ'α"},  // an apostrophe is skipped too
        {"ΣΣ", "σς"},
        {"1Σ", "1σ"},
        {"ǅ\u0300", "ǆ\u0300"},
        {"", ""},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& c : casos) EXPECT_EQ(baixo(c.entrada), c.esperado) << c.entrada;
}

// Every code point, alone and beside a capital sigma (before it, after it,
// after a letter), lowered here and by Debian's Python, line by line.
TEST(MinusculasUnicode, IgualAoPythonEmTodoPontoDeCodigo) {
#ifdef _WIN32
    GTEST_SKIP() << "Python is run on the build machine only";
#else
    const std::u32string sigma = U"\u03A3";
    std::u32string entrada;
    std::vector<char32_t> pontos;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || c == U'\n') continue;
        pontos.push_back(c);
        entrada += c;
        entrada += U'\n';
        entrada += U'A';
        entrada += c;
        entrada += sigma + U'\n';
        entrada += c;
        entrada += sigma + U'\n';
        entrada += U'A' + sigma;
        entrada += c;
        entrada += U'\n';
    }
    const fs::path pasta = fs::temp_directory_path() / ("teste-minusculas-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    struct Remover {
        fs::path p;
        ~Remover() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remover{pasta};
    {
        std::ofstream f(pasta / "entrada.txt", std::ios::binary);
        f << agente::utf8::codificar(entrada);
    }
    const std::string comando = std::string(AGENTE_PYTHON) +
                                " -c 'import sys; d = open(sys.argv[1], encoding=\"utf-8\", newline=\"\").read();"
                                " open(sys.argv[2], \"w\", encoding=\"utf-8\", newline=\"\").write(d.lower())' " +
                                (pasta / "entrada.txt").string() + " " + (pasta / "saida.txt").string();
    ASSERT_EQ(std::system(comando.c_str()), 0);
    std::ifstream f(pasta / "saida.txt", std::ios::binary);
    std::stringstream python;
    python << f.rdbuf();

    std::istringstream deles(python.str());
    std::istringstream nossas(agente::utf8::codificar(minusculas_unicode(entrada)));
    std::string linha_python, linha_nossa;
    size_t diferentes = 0;
    for (size_t i = 0; std::getline(nossas, linha_nossa); ++i) {
        ASSERT_TRUE(std::getline(deles, linha_python)) << "a saída do Python acabou na linha " << i;
        if (linha_nossa != linha_python && ++diferentes <= 20) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(pontos[i / 4]) << " (sonda " << i % 4
                          << "): nosso " << linha_nossa << ", Python " << linha_python;
        }
    }
    EXPECT_EQ(diferentes, 0u);
    EXPECT_FALSE(std::getline(deles, linha_python)) << "o Python deu mais linhas";
#endif
}

}  // namespace
