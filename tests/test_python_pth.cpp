// The interpreter of a Python runtime carried by the agent (on Windows, the
// one beside the executable) started against a test folder: with a ._pth file
// beside the library, sys.path is exactly what it lists and site runs only
// after "import site"; without one, the isolated configuration stays (no
// PYTHONPATH, none of the listed folders). Each case starts its interpreter
// in a process of its own: one interpreter per process.

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apoio/servidor_teste.h"
#include "core/python.h"

namespace fs = std::filesystem;
namespace py = pybind11;

namespace {

// What the child saw, one item a line: the start's outcome, whether site
// was imported, whether the package found only through the ._pth imports,
// then sys.path.
std::vector<std::string> iniciar_em_outro_processo(const fs::path& casa) {
    int canal[2];
    if (::pipe(canal) != 0) return {"pipe"};
    const pid_t filho = ::fork();
    if (filho == 0) {
        ::close(canal[0]);
        ::setenv("PYTHONPATH", (casa / "pacotes").c_str(), 1);
        auto iniciado = agente::python::preparar_em(casa);
        std::string saida = iniciado ? "iniciado\n" : "falha: " + iniciado.falha().mensagem + "\n";
        try {
            py::module_ sys = py::module_::import("sys");
            saida += sys.attr("modules").attr("__contains__")("site").cast<bool>() ? "site\n" : "sem site\n";
            try {
                py::module_::import("so_pelo_pth");
                saida += "achado\n";
            } catch (const py::error_already_set&) {
                saida += "não achado\n";
            }
            for (auto item : sys.attr("path")) saida += py::str(item).cast<std::string>() + "\n";
        } catch (const std::exception& e) {
            saida += std::string("python: ") + e.what() + "\n";
        }
        (void)!::write(canal[1], saida.data(), saida.size());
        ::_exit(0);
    }
    ::close(canal[1]);
    std::string lido;
    char bloco[4096];
    for (ssize_t n; (n = ::read(canal[0], bloco, sizeof bloco)) > 0;) lido.append(bloco, static_cast<size_t>(n));
    ::close(canal[0]);
    int status = 0;
    ::waitpid(filho, &status, 0);
    std::vector<std::string> linhas;
    for (std::size_t i = 0, fim; (fim = lido.find('\n', i)) != std::string::npos; i = fim + 1)
        linhas.push_back(lido.substr(i, fim - i));
    return linhas;
}

std::string pth_nome() {
    return "python" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + "._pth";
}

TEST(PythonEmbutido, PthDizOQueESysPath) {
    const std::string versao = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    const std::vector<std::string> sistema = {"/usr/lib/python" + versao, "/usr/lib/python" + versao + "/lib-dynload",
                                              "/usr/lib/python3/dist-packages"};
    std::string listadas;
    for (const auto& p : sistema) listadas += p + "\n";
    struct Caso {
        const char* nome;
        std::optional<std::string> pth;  // nothing: no ._pth file
        bool site;
    };
    const Caso casos[] = {
        {"sem import site", "# pacotes da versão\r\npacotes\n\n  " + listadas + ".\nimport outra_coisa\n", false},
        {"com import site", "\xEF\xBB\xBFpacotes # o pacote\n" + listadas + ".\nimport site\n", true},
        {"sem ._pth", std::nullopt, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path casa = teste::pasta_temporaria();
        fs::create_directories(casa / "pacotes");
        teste::escrever(casa / "pacotes" / "so_pelo_pth.py", "");
        if (c.pth) teste::escrever(casa / pth_nome(), *c.pth);
        // Without a ._pth, the interpreter looks for its library under its
        // home: it finds the system's there.
        fs::create_directories(casa / "lib");
        fs::create_directory_symlink("/usr/lib/python" + versao, casa / "lib" / ("python" + versao));

        const auto linhas = iniciar_em_outro_processo(casa);
        ASSERT_GE(linhas.size(), 3u) << ::testing::PrintToString(linhas);
        const std::vector<std::string> caminhos(linhas.begin() + 3, linhas.end());
        if (c.pth) {
            EXPECT_EQ(linhas[0], "iniciado");
            EXPECT_EQ(linhas[1], c.site ? "site" : "sem site");
            EXPECT_EQ(linhas[2], "achado");
            std::vector<std::string> esperados = {(casa / "pacotes").string()};
            esperados.insert(esperados.end(), sistema.begin(), sistema.end());
            esperados.push_back(casa.string());  // the "." line: the folder itself
            EXPECT_EQ(caminhos, esperados);
        } else {
            // The isolated start: its own home's library only, so no
            // pysnmp, nothing of PYTHONPATH or of the ._pth's folders.
            EXPECT_TRUE(linhas[0].starts_with("falha: não foi possível carregar pysnmp.hlapi")) << linhas[0];
            EXPECT_EQ(linhas[2], "não achado");
            for (const auto& p : caminhos) {
                EXPECT_TRUE(p.starts_with(casa.string())) << p;
                EXPECT_NE(p, (casa / "pacotes").string());
            }
        }
    }
}

}  // namespace
