// The log file: lines in order with the platform's line end, the rotation at
// the limit, folders that cannot be written, and writers at once.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio/servidor_teste.h"
#include "arquivo_log.h"
#include "platform/plataforma.h"

namespace fs = std::filesystem;
using agente::gravar_no_arquivo_log;
using agente::LIMITE_ARQUIVO_LOG_BYTES;

namespace {

// Drives gravar_no_arquivo_log on a fresh temporary folder per test or case and judges it only by
// what is left on disk, since the call's outcome is not looked at. Each test builds the text it
// expects on its own and compares it with both log files. The helpers make old content of an exact
// size, tell a missing file from an empty one, and cut text back into lines. The last test runs
// many writers and checks properties that hold for whatever order they got in.
const std::string FIM = agente::plataforma::FIM_DE_LINHA;
constexpr unsigned long long LIMITE = LIMITE_ARQUIVO_LOG_BYTES;

fs::path arquivo_log(const fs::path& pasta) { return pasta / agente::NOME_ARQUIVO_LOG; }
fs::path arquivo_anterior(const fs::path& pasta) { return pasta / agente::NOME_ARQUIVO_LOG_ANTERIOR; }

// The content of a file, or nothing when it is not there.
std::optional<std::string> conteudo(const fs::path& caminho) {
    // Keeps a missing file apart from an empty one. Comparing the result with a plain string also
    // fails when the file is missing, so callers need no separate existence check.
    if (!fs::exists(caminho)) return std::nullopt;
    return teste::ler(caminho);
}

// `bytes` of earlier log lines, numbered so that a part lost or moved shows.
std::string linhas_antigas(unsigned long long bytes) {
    std::string texto;
    // Overshoots by up to one line, and the resize then cuts to the exact size, so the last line
    // may lack its line end. With a one-byte line end each of the first lines takes 20 bytes, so
    // 100 bytes are exactly five lines; 0 bytes give an empty text.
    for (int i = 0; texto.size() < bytes; ++i) texto += "[08:00:00] antiga " + std::to_string(i) + FIM;
    texto.resize(bytes);
    return texto;
}

// Lines split at the platform's line end; the text must end with one.
std::vector<std::string> linhas_de(const std::string& texto) {
    std::vector<std::string> linhas;
    size_t inicio = 0;
    for (size_t fim; (fim = texto.find(FIM, inicio)) != std::string::npos; inicio = fim + FIM.size()) {
        linhas.push_back(texto.substr(inicio, fim - inicio));
    }
    // After the loop inicio stands just past the last line end. For "a\nb" with a one-byte line
    // end it stops at 2 while the size is 3, so the unfinished "b" is reported here and left out
    // of the result. An empty text passes with no lines.
    EXPECT_EQ(inicio, texto.size()) << "texto sem fim de linha no final";
    return linhas;
}

TEST(ArquivoLog, LinhasAcrescentadasEmOrdemComOFimDeLinhaDaPlataforma) {
    teste::PastaTemporaria pasta;
    gravar_no_arquivo_log(pasta.caminho, "[10:00:00] primeira\n");
    gravar_no_arquivo_log(pasta.caminho, "[10:00:01] configuração inválida: ç\n");
    gravar_no_arquivo_log(pasta.caminho, "[10:00:02] sem fim de linha");
    // A newline inside the text must become the platform's line end too, not just the final one.
    gravar_no_arquivo_log(pasta.caminho, "[10:00:03] duas\nlinhas\n");
    EXPECT_EQ(conteudo(arquivo_log(pasta.caminho)),
              "[10:00:00] primeira" + FIM + "[10:00:01] configuração inválida: ç" + FIM +
                  "[10:00:02] sem fim de linha" + FIM + "[10:00:03] duas" + FIM + "linhas" + FIM);
    EXPECT_FALSE(fs::exists(arquivo_anterior(pasta.caminho)));
}

struct CasoRodizio {
    const char* nome;
    std::optional<unsigned long long> antes;  // bytes of agente.log; nothing: no file
    // Content of an agente.log.1 put there beforehand; nothing: no such file.
    std::optional<std::string> anterior_antes;
    size_t tamanho_linha;  // 0: a short line
    // Whether the old agente.log must become agente.log.1 before the line is written.
    bool roda;
};

TEST(ArquivoLog, RodizioNoLimite) {
    const std::string curta = "[12:00:00] nova";
    // Bytes the short line takes on disk, line end included: 15 + 1 = 16 with a one-byte line end.
    // Starting from LIMITE - n, the line ends exactly at the limit and still fits; one byte more
    // must rotate.
    const unsigned long long n = curta.size() + FIM.size();
    const CasoRodizio casos[] = {
        {"sem arquivo: começa um", std::nullopt, std::nullopt, 0, false},
        {"a linha o leva ao limite exato: cabe", LIMITE - n, std::nullopt, 0, false},
        {"a linha o leva um byte além: começa um arquivo novo", LIMITE - n + 1, std::nullopt, 0, true},
        {"o anterior mais velho é substituído", LIMITE, std::string("[07:00:00] velha" + FIM), 0, true},
        {"um arquivo já além do limite também roda", LIMITE + 100, std::nullopt, 0, true},
        {"linha maior que o limite num arquivo vazio: gravada inteira", 0, std::nullopt, LIMITE + 10, false},
        {"linha maior que o limite num arquivo com linhas: roda antes", 100, std::nullopt, LIMITE + 10, true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        teste::PastaTemporaria pasta;
        const std::string antigo = caso.antes ? linhas_antigas(*caso.antes) : "";
        if (caso.antes) teste::escrever(arquivo_log(pasta.caminho), antigo);
        if (caso.anterior_antes) teste::escrever(arquivo_anterior(pasta.caminho), *caso.anterior_antes);
        const std::string linha = caso.tamanho_linha ? std::string(caso.tamanho_linha, 'x') : curta;

        gravar_no_arquivo_log(pasta.caminho, linha + "\n");

        const auto log = conteudo(arquivo_log(pasta.caminho));
        const auto anterior = conteudo(arquivo_anterior(pasta.caminho));
        if (caso.roda) {
            EXPECT_EQ(log, linha + FIM);
            // Exactly the old log: an older agente.log.1 is replaced, not appended to.
            EXPECT_EQ(anterior, antigo);
        } else {
            EXPECT_EQ(log, antigo + linha + FIM);
            // Without a rotation agente.log.1 must not appear, or must keep what it had.
            EXPECT_EQ(anterior, caso.anterior_antes);
        }
    }
}

TEST(ArquivoLog, RodiziosSeguidosGuardamOsDoisArquivosMaisNovos) {
    // 2.5 MiB of numbered lines: two rotations at least, the second of which
    // replaces the first agente.log.1.
    teste::PastaTemporaria pasta;
    std::string atual, anterior;
    int rodizios = 0;
    for (int i = 0; i < 640; ++i) {
        const std::string linha = "[09:00:00] linha " + std::to_string(i) + " " + std::string(4000, 'a' + i % 26);
        gravar_no_arquivo_log(pasta.caminho, linha + "\n");
        const std::string texto = linha + FIM;
        // The test's own model of the rule: rotate before the write, and only when the file has
        // content and the whole line, with its line end, would pass the limit.
        if (!atual.empty() && atual.size() + texto.size() > LIMITE) {
            // Moves the full text to anterior and empties atual; what anterior held is dropped, as
            // the second rotation must do on disk.
            anterior = std::exchange(atual, "");
            ++rodizios;
        }
        atual += texto;
    }
    // With fewer than two rotations the replacing of an existing agente.log.1 would go untested.
    ASSERT_GE(rodizios, 2);
    EXPECT_TRUE(conteudo(arquivo_log(pasta.caminho)) == atual);
    EXPECT_TRUE(conteudo(arquivo_anterior(pasta.caminho)) == anterior);
}

TEST(ArquivoLog, OndeNaoPodeGravarNadaAcontece) {
    struct Caso {
        const char* nome;
        std::function<fs::path(const fs::path& tmp)> preparar;  // gives the folder to write to
        // Gets the temporary root, not the folder that preparar returned.
        std::function<void(const fs::path& tmp)> conferir;
    };
    // Already at the limit, so even the shortest line needs a rotation first.
    const std::string cheio = linhas_antigas(LIMITE);
    const Caso casos[] = {
        {"a pasta não existe: não é criada", [](const fs::path& tmp) { return tmp / "ausente" / "dados"; },
         [](const fs::path& tmp) { EXPECT_FALSE(fs::exists(tmp / "ausente")); }},
        {"a pasta é um arquivo",
         [](const fs::path& tmp) {
             teste::escrever(tmp / "arquivo", "conteúdo");
             return tmp / "arquivo";
         },
         [](const fs::path& tmp) { EXPECT_EQ(conteudo(tmp / "arquivo"), "conteúdo"); }},
        {"agente.log é uma pasta",
         [](const fs::path& tmp) {
             fs::create_directory(arquivo_log(tmp));
             return tmp;
         },
         [](const fs::path& tmp) {
             EXPECT_TRUE(fs::is_directory(arquivo_log(tmp)));
             EXPECT_FALSE(fs::exists(arquivo_anterior(tmp)));
         }},
        {"o arquivo cheio não pode virar agente.log.1: a linha fica de fora e o limite vale",
         [&](const fs::path& tmp) {
             teste::escrever(arquivo_log(tmp), cheio);
             // The entry inside keeps the folder from being empty, so neither a rename over it nor
             // a simple remove can clear the name.
             fs::create_directories(arquivo_anterior(tmp) / "ocupado");
             return tmp;
         },
         [&](const fs::path& tmp) {
             EXPECT_TRUE(conteudo(arquivo_log(tmp)) == cheio);
             EXPECT_TRUE(fs::is_directory(arquivo_anterior(tmp) / "ocupado"));
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        teste::PastaTemporaria tmp;
        const fs::path pasta = caso.preparar(tmp.caminho);
        gravar_no_arquivo_log(pasta, "[11:00:00] perdida\n");
        caso.conferir(tmp.caminho);
    }
}

// A line of writer `escritor`, number `numero`, of a length shared by all.
std::string linha_do_escritor(int escritor, int numero) {
    std::string linha = "[13:00:00] escritor " + std::to_string(escritor) + " linha " + std::to_string(numero) + " ";
    // Pads with the writer's own letter ('c' for writer 2), so bytes mixed in from another writer
    // show up. The equal length is what lets one tamanho_linha serve for every line.
    linha.resize(3000, static_cast<char>('a' + escritor));
    return linha;
}

TEST(ArquivoLog, EscritoresAoMesmoTempoDeixamSoLinhasInteiras) {
    // 3.4 MiB from 8 writers at once: several rotations raced for. Each file
    // holds whole lines only, each writer's in its order (agente.log.1 before
    // agente.log), none past the limit; agente.log.1 is a full file, never
    // one that a second writer renamed over it just after a first one had
    // started it.
    constexpr int ESCRITORES = 8;
    constexpr int LINHAS = 150;
    teste::PastaTemporaria pasta;
    std::vector<std::thread> escritores;
    for (int e = 0; e < ESCRITORES; ++e) {
        // The writer number is copied because e changes as the loop goes on; the rest may be
        // captured by reference since the threads are joined before it goes away.
        escritores.emplace_back([&, e] {
            for (int i = 0; i < LINHAS; ++i) gravar_no_arquivo_log(pasta.caminho, linha_do_escritor(e, i) + "\n");
        });
    }
    for (auto& t : escritores) t.join();

    const std::string anterior = teste::ler(arquivo_anterior(pasta.caminho));
    const std::string log = teste::ler(arquivo_log(pasta.caminho));
    const unsigned long long tamanho_linha = linha_do_escritor(0, 0).size() + FIM.size();
    // A file is rotated only when the next line does not fit, so it must lack less than one line
    // to the limit. A smaller agente.log.1 means a barely started file was renamed.
    EXPECT_GT(anterior.size(), LIMITE - tamanho_linha);
    EXPECT_LE(anterior.size(), LIMITE);
    EXPECT_LE(log.size(), LIMITE);

    std::map<int, int> ultima;  // writer -> its last line seen
    // Older file first, with ultima carried over into the second, so the order is checked across
    // the rotation too.
    for (const std::string* texto : {&anterior, &log}) {
        for (const std::string& linha : linhas_de(*texto)) {
            int e = -1, i = -1;
            ASSERT_EQ(std::sscanf(linha.c_str(), "[13:00:00] escritor %d linha %d ", &e, &i), 2) << linha;
            ASSERT_TRUE(e >= 0 && e < ESCRITORES && i >= 0 && i < LINHAS) << linha;
            // sscanf looks only at the head of the line; rebuilding the line and comparing it all
            // also checks the padding and the length.
            ASSERT_EQ(linha, linha_do_escritor(e, i));
            // Numbers need only grow, not follow on, because earlier lines may have gone with a
            // replaced agente.log.1. Without the count check, ultima[e] would start at 0 and a
            // writer's first line, number 0, would fail.
            if (ultima.count(e)) {
                ASSERT_GT(i, ultima[e]) << linha;
            }
            ultima[e] = i;
        }
    }
}

}  // namespace
