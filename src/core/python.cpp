#include "core/python.h"

#include <pybind11/embed.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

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

ResultadoVazio preparar() {
    PyConfig config;
    // Where the agent carries a Python runtime of its own, the interpreter
    // is isolated: its home is that runtime's folder, and PYTHONHOME,
    // PYTHONPATH and the user's site folder never reach it.
    auto casa = plataforma::pasta_do_python_embutido();
    if (casa) {
        PyConfig_InitIsolatedConfig(&config);
        PyStatus status = PyConfig_SetString(&config, &config.home, casa->wstring().c_str());
        if (PyStatus_Exception(status)) {
            PyConfig_Clear(&config);
            return Falha{Etapa::Python, "não foi possível iniciar o Python: pasta do interpretador inválida"};
        }
    } else {
        PyConfig_InitPythonConfig(&config);
    }
    config.install_signal_handlers = 1;
    config.parse_argv = 0;
    // Unbuffered, so the core's own prints keep their place among our lines.
    config.buffered_stdio = 0;
    try {
        // Not the program's folder nor the working folder on sys.path: the
        // core must not pick up modules lying next to the agent.
        py::initialize_interpreter(&config, 0, nullptr, false);
        // pybind11's internals belong to the main thread: created lazily by a
        // worker's first gil_scoped_acquire, they would record that worker's
        // temporary thread state as its own and free it twice.
        py::detail::get_internals();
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
    } catch (const py::error_already_set& e) {
        return Falha{Etapa::Python, "não foi possível preparar o tratamento de sinais: " + mensagem_de(e)};
    }
    return Nada{};
}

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

const Interface* interface() {
    static const Interface tabela{&preparar, &liberar_gil, &retomar_gil, &esvaziar_saidas, &interromper, &executar};
    return &tabela;
}

}  // namespace agente::python
