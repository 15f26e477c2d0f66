#include "core/python.h"

#include <pybind11/embed.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/nucleo.h"
#include "core/requisicao_python.h"
#include "platform/plataforma.h"

namespace py = pybind11;

namespace agente::python {

namespace {

// The main thread's GIL while the tray's event loop runs without it. Through
// pybind11, so that its per-thread bookkeeping stays consistent with the
// worker's gil_scoped_acquire. Heap-held: never released at static
// destruction, when another thread may hold the GIL.
py::gil_scoped_release* g_liberado = nullptr;

// From the signal handler (async-signal-safe only): asks the interpreter to
// raise KeyboardInterrupt in a running core.
void interromper(int) { PyErr_SetInterruptEx(SIGINT); }

// The last core compiled. The same verified text compiles to the same code
// object, and compiling a large core costs far more than the rest of a cycle;
// each run still gets a fresh namespace and runs the top-level code anew.
// Guarded by the GIL. Never destroyed: the interpreter is never finalised.
struct UltimoCompilado {
    std::string texto;
    py::object codigo;
};
UltimoCompilado* g_compilado = new UltimoCompilado;

py::object compilar(const py::module_& builtins, const std::string& codigo) {
    if (!g_compilado->codigo || g_compilado->texto != codigo) {
        py::object novo = builtins.attr("compile")(py::str(codigo), "agente_core", "exec");
        g_compilado->texto = codigo;
        g_compilado->codigo = std::move(novo);
    }
    return g_compilado->codigo;
}

// str() of a Python object as UTF-8; what cannot be encoded (a lone
// surrogate, say) is replaced rather than failing on our side.
std::string texto_de(const py::handle& objeto) {
    py::object bytes = py::str(objeto).attr("encode")("utf-8", "replace");
    return bytes.cast<std::string>();
}

// The text of a failure as the interpreter renders it; the type's name when
// that text is empty, so an error never reads as success.
std::string mensagem_de(const py::error_already_set& e) {
    std::string texto;
    try {
        texto = texto_de(e.value());
    } catch (...) {
    }
    if (texto.empty()) {
        try {
            texto = texto_de(e.type().attr("__name__"));
        } catch (...) {
            texto = "erro desconhecido";
        }
    }
    return texto;
}

// The exit status a SystemExit asks for, as the interpreter itself would
// apply it: no code 0, a whole number that number, anything else printed to
// standard error and 1.
int status_de_saida(const py::error_already_set& e) {
    py::object codigo = e.value().attr("code");
    if (codigo.is_none()) return 0;
    if (py::isinstance<py::int_>(codigo)) {  // bool included, as the interpreter does
        try {
            return codigo.cast<int>();
        } catch (...) {
            return 1;
        }
    }
    try {
        py::module_::import("sys").attr("stderr").attr("write")(py::str(codigo) + py::str("\n"));
    } catch (...) {
    }
    return 1;
}

py::object criar_cfg(const Configuracao& cfg) {
    py::module_ configparser = py::module_::import("configparser");
    py::object parser = configparser.attr("ConfigParser")(py::arg("interpolation") = py::none());
    py::dict dados;
    py::dict padrao;
    for (const auto& [chave, valor] : cfg.padrao()) padrao[py::str(chave)] = py::str(valor);
    if (!cfg.padrao().empty()) dados["DEFAULT"] = padrao;
    for (const auto& [secao, chaves] : cfg.secoes()) {
        py::dict d;
        for (const auto& [chave, valor] : chaves) d[py::str(chave)] = py::str(valor);
        dados[py::str(secao)] = d;
    }
    parser.attr("read_dict")(dados);
    return parser;
}

// What the loops need of the core's result, read while the GIL is held.
ResultadoCiclo ler_resultado(const py::object& resultado) {
    ResultadoCiclo r;
    py::module_ abc = py::module_::import("collections.abc");
    if (!py::isinstance(resultado, abc.attr("Mapping"))) return r;
    r.mapeamento = true;
    py::object obter = resultado.attr("get");

    py::object erro = obter("erro");
    if (py::bool_(erro)) r.erro = texto_de(erro);
    r.enviados = texto_de(obter("enviados", 0));

    py::object intervalo = obter("intervalo_min");
    if (py::bool_(intervalo)) {
        try {
            r.intervalo_min = Resultado<long>(py::int_(intervalo).cast<long>());
        } catch (const py::error_already_set& e) {
            r.intervalo_min = Resultado<long>(Falha{Etapa::Python, mensagem_de(e)});
        } catch (const py::cast_error&) {
            r.intervalo_min = Resultado<long>(Falha{Etapa::Python, "intervalo_min fora do intervalo"});
        }
    }
    return r;
}

ResultadoCiclo falha_do_nucleo(const std::string& mensagem, const FuncaoLog& _log) {
    _log("Erro ao executar o núcleo: " + mensagem);
    ResultadoCiclo r;
    r.mapeamento = true;
    r.erro = mensagem;
    return r;
}

// The most a ._pth file may hold; a real one is a few lines.
constexpr std::size_t LIMITE_PTH_BYTES = 64 * 1024;

// The ._pth file beside the interpreter's library ("python311._pth" for
// python311.dll), read as CPython reads it when it looks for one itself: each
// line a folder of sys.path, relative to the file's own folder; "#" starts a
// remark; "import site" lets site run, and sys.path is nothing but those
// folders. CPython looks for it only when no home is set, and the agent sets
// one: it is applied here instead.
struct Pth {
    std::vector<std::filesystem::path> caminhos;
    bool importar_site = false;
};

std::optional<Pth> ler_pth(const std::filesystem::path& casa) {
    const std::string nome = "python" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + "._pth";
    auto texto = plataforma::ler_arquivo_inteiro(casa / nome, LIMITE_PTH_BYTES);
    if (!texto) return std::nullopt;
    if (texto->starts_with("\xEF\xBB\xBF")) texto->erase(0, 3);
    Pth pth;
    std::size_t inicio = 0;
    while (inicio <= texto->size()) {
        std::size_t fim = texto->find('\n', inicio);
        if (fim == std::string::npos) fim = texto->size();
        std::string linha = texto->substr(inicio, fim - inicio);
        inicio = fim + 1;
        linha = linha.substr(0, linha.find('#'));
        const auto primeiro = linha.find_first_not_of(" \t\r\f\v");
        if (primeiro == std::string::npos) continue;
        linha = linha.substr(primeiro, linha.find_last_not_of(" \t\r\f\v") - primeiro + 1);
        if (linha == "import site") {
            pth.importar_site = true;
        } else if (!linha.starts_with("import ")) {
            // As the interpreter makes them: absolute and normal ("." is the
            // folder itself, with no separator after it).
            std::filesystem::path caminho = (casa / plataforma::caminho_de_utf8(linha)).lexically_normal();
            if (!caminho.has_filename() && caminho.has_relative_path()) caminho = caminho.parent_path();
            pth.caminhos.push_back(caminho);
        }
    }
    return pth;
}

ResultadoVazio aplicar_pth(PyConfig& config, const Pth& pth) {
    config.site_import = pth.importar_site ? 1 : 0;
    config.safe_path = 1;
    config.module_search_paths_set = 1;
    for (const auto& caminho : pth.caminhos) {
        PyStatus status = PyWideStringList_Append(&config.module_search_paths, caminho.wstring().c_str());
        if (PyStatus_Exception(status))
            return Falha{Etapa::Python, "não foi possível iniciar o Python: ._pth inválido"};
    }
    return Nada{};
}

// The interpreter's settings. Where the agent carries a Python runtime of
// its own, the interpreter is isolated: its home is that runtime's folder,
// and PYTHONHOME, PYTHONPATH and the user's site folder never reach it; a
// ._pth file there says what sys.path is.
ResultadoVazio configurar(PyConfig& config, const std::optional<std::filesystem::path>& casa) {
    if (casa) {
        PyConfig_InitIsolatedConfig(&config);
        PyStatus status = PyConfig_SetString(&config, &config.home, casa->wstring().c_str());
        if (PyStatus_Exception(status)) {
            PyConfig_Clear(&config);
            return Falha{Etapa::Python, "não foi possível iniciar o Python: pasta do interpretador inválida"};
        }
        if (auto pth = ler_pth(*casa)) {
            if (auto aplicado = aplicar_pth(config, *pth); !aplicado) {
                PyConfig_Clear(&config);
                return aplicado.falha();
            }
        }
    } else {
        PyConfig_InitPythonConfig(&config);
    }
    // sys.executable is the agent's own interpreter, never the first python3
    // on PATH that the interpreter would otherwise take (a core may start it,
    // and platform.architecture() runs `file` on it).
    if (const auto executavel = plataforma::executavel_do_python(); !executavel.empty()) {
        PyStatus status = PyConfig_SetString(&config, &config.executable, executavel.wstring().c_str());
        if (PyStatus_Exception(status)) {
            PyConfig_Clear(&config);
            return Falha{Etapa::Python, "não foi possível iniciar o Python: executável inválido"};
        }
    }
    // The agent's handlers stay: a signal while the interpreter starts is the
    // agent's (preparar_em gives SIGINT its KeyboardInterrupt and ignores
    // what the interpreter's own start would ignore).
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    // No bytecode caches written beside the modules: on Windows they are in
    // the program's folder, which belongs to its installation.
    config.write_bytecode = 0;
    // Unbuffered, so the core's own prints keep their place among our lines;
    // in UTF-8, as those lines are, whatever the system's code page.
    config.buffered_stdio = 0;
    if (PyStatus status = PyConfig_SetString(&config, &config.stdio_encoding, L"utf-8"); PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        return Falha{Etapa::Python, "não foi possível iniciar o Python: codificação da saída"};
    }
    return Nada{};
}

// The pre-start that the interpreter's start would derive from its settings
// (Py_InitializeFromConfig): the same kind, and the four values it takes over.
ResultadoVazio pre_iniciar() {
    PyConfig config;
    if (auto configurado = configurar(config, plataforma::pasta_do_python_embutido()); !configurado) return configurado;
    PyPreConfig pre;
    if (config.isolated > 0) {
        PyPreConfig_InitIsolatedConfig(&pre);
    } else {
        PyPreConfig_InitPythonConfig(&pre);
    }
    for (auto [valor, destino] :
         {std::pair{config.parse_argv, &pre.parse_argv}, std::pair{config.isolated, &pre.isolated},
          std::pair{config.use_environment, &pre.use_environment}, std::pair{config.dev_mode, &pre.dev_mode}}) {
        if (valor != -1) *destino = valor;
    }
    PyConfig_Clear(&config);
    PyStatus status = Py_PreInitialize(&pre);
    if (PyStatus_Exception(status)) {
        const char* motivo = PyStatus_IsError(status) && status.err_msg ? status.err_msg : "Failed to init CPython";
        return Falha{Etapa::Python, std::string("não foi possível iniciar o Python: ") + motivo};
    }
    return Nada{};
}

ResultadoVazio preparar() { return preparar_em(plataforma::pasta_do_python_embutido()); }

void liberar_gil() {
    if (!g_liberado) g_liberado = new py::gil_scoped_release;
}

void retomar_gil() {
    delete g_liberado;
    g_liberado = nullptr;
}

void esvaziar_saidas() {
    py::gil_scoped_acquire gil;
    try {
        py::module_ sys = py::module_::import("sys");
        sys.attr("stdout").attr("flush")();
        sys.attr("stderr").attr("flush")();
    } catch (...) {
    }
}

ResultadoCiclo executar(const std::string& codigo, const Configuracao& cfg, const FuncaoLog& _log) {
    py::gil_scoped_acquire gil;
    try {
        py::module_ builtins = py::module_::import("builtins");
        py::object compilado = compilar(builtins, codigo);
        py::dict ns;
        ns["__builtins__"] = builtins;
        ns[NOME_REQUISITAR] = criar_requisitar(cfg);
        builtins.attr("exec")(compilado, ns);
        py::object run_cycle = ns.attr("__getitem__")("run_cycle");

        // The core may keep the log function and call it later, from its own
        // threads: the callable owns a copy.
        FuncaoLog copia = _log;
        py::cpp_function log_py([copia](py::object linha) { copia(texto_de(linha)); });

        py::object resultado = run_cycle(criar_cfg(cfg), log_py);
        return ler_resultado(resultado);
    } catch (py::error_already_set& e) {
        ResultadoCiclo r;
        if (int sinal = plataforma::sinal_recebido(); sinal != 0) {
            r.saida = plataforma::status_de_sinal(sinal);
            return r;
        }
        if (e.matches(PyExc_SystemExit)) {
            r.saida = status_de_saida(e);
            return r;
        }
        return falha_do_nucleo(mensagem_de(e), _log);
    } catch (const std::exception& e) {
        // pybind11's own conversions fail with C++ exceptions; still a
        // failure of this core, never of the agent.
        return falha_do_nucleo(e.what(), _log);
    }
}

}  // namespace

ResultadoVazio preparar_em(const std::optional<std::filesystem::path>& casa) {
    PyConfig config;
    if (auto configurado = configurar(config, casa); !configurado) return configurado;
    try {
        // Not the program's folder nor the working folder on sys.path: the
        // core must not pick up modules lying next to the agent.
        py::initialize_interpreter(&config, 0, nullptr, false);
        // pybind11's internals belong to the main thread: created lazily by a
        // worker's first gil_scoped_acquire, they would record that worker's
        // temporary thread state as its own and free it twice.
        py::detail::get_internals();
        // Where there is no interpreter program, nothing: the interpreter's
        // start would name the agent's own executable.
        py::module_ sys = py::module_::import("sys");
        py::str executavel(plataforma::utf8_de_caminho(plataforma::executavel_do_python()));
        sys.attr("executable") = executavel;
        sys.attr("_base_executable") = executavel;
    } catch (const std::exception& e) {
        return Falha{Etapa::Python, std::string("não foi possível iniciar o Python: ") + e.what()};
    }
    try {
        py::module_::import("pysnmp.hlapi");
    } catch (const py::error_already_set& e) {
        return Falha{Etapa::Python, "não foi possível carregar pysnmp.hlapi: " + mensagem_de(e)};
    }
    try {
        // KeyboardInterrupt for SIGINT even when the agent was started with
        // SIGINT ignored (as a background job): our own handler below decides
        // when it is raised.
        py::module_ sinal = py::module_::import("signal");
        sinal.attr("signal")(sinal.attr("SIGINT"), sinal.attr("default_int_handler"));
        // What the interpreter's own start ignores where the system has it:
        // writing to a closed pipe or past the file size limit fails instead
        // of ending the process.
        for (const char* nome : {"SIGPIPE", "SIGXFSZ"}) {
            if (py::hasattr(sinal, nome)) sinal.attr("signal")(sinal.attr(nome), sinal.attr("SIG_IGN"));
        }
    } catch (const py::error_already_set& e) {
        return Falha{Etapa::Python, "não foi possível preparar o tratamento de sinais: " + mensagem_de(e)};
    }
    return Nada{};
}

const Interface* interface() {
    static const Interface tabela{&pre_iniciar,     &preparar,    &liberar_gil, &retomar_gil,
                                  &esvaziar_saidas, &interromper, &executar};
    return &tabela;
}

}  // namespace agente::python
