#include "core/requisicao_python.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/nucleo.h"
#include "net/http.h"

namespace py = pybind11;

namespace agente::python {

namespace {

// The time-out of the core's requests when it gives none, the longest of the
// agent's own calls.
constexpr long TIMEOUT_PADRAO_S = 30;

std::string bytes_de(const py::handle& valor) {
    if (py::isinstance<py::str>(valor)) return py::str(valor).attr("encode")("utf-8").cast<std::string>();
    return py::bytes(py::reinterpret_borrow<py::object>(valor)).cast<std::string>();
}

[[noreturn]] void levantar_oserror(const std::string& mensagem) {
    PyErr_SetString(PyExc_OSError, mensagem.c_str());
    throw py::error_already_set();
}

py::object resposta_para_python(const net::Resposta& r) {
    py::list cabecalhos;
    for (const auto& [nome, valor] : r.cabecalhos) cabecalhos.append(py::make_tuple(py::str(nome), py::str(valor)));
    const std::string utf8 = r.texto();
    py::object texto = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
    if (!texto) throw py::error_already_set();
    return py::module_::import("types").attr("SimpleNamespace")(
        py::arg("status") = r.status, py::arg("url") = r.url_final, py::arg("cabecalhos") = cabecalhos,
        py::arg("corpo") = py::bytes(r.corpo), py::arg("texto") = texto);
}

// One request. `servidor` and `token` are the configured server's URL and
// token, or None.
py::object requisitar(py::object servidor, py::object token, const std::string& metodo, const std::string& url,
                      py::object corpo, py::object cabecalhos, double timeout) {
    net::Requisicao req;
    req.metodo = metodo;
    req.url = url;
    // Whole seconds, at least one, as the client counts them.
    req.timeout_s = timeout < 1 ? 1 : static_cast<long>(std::ceil(timeout));
    if (!corpo.is_none()) req.corpo = bytes_de(corpo);
    if (!cabecalhos.is_none()) {
        for (auto par : cabecalhos.attr("items")()) {
            auto t = py::reinterpret_borrow<py::tuple>(par);
            req.cabecalhos.emplace_back(py::str(t[0]).cast<std::string>(), py::str(t[1]).cast<std::string>());
        }
    }
    if (!servidor.is_none() && net::mesma_origem(servidor.cast<std::string>(), url))
        req.token = token.cast<std::string>();
    std::optional<Resultado<net::Resposta>> resultado;
    {
        py::gil_scoped_release sem_gil;
        resultado = net::enviar(req);
    }
    // Ctrl-C or SIGTERM: KeyboardInterrupt, as anywhere else in the core.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!*resultado) levantar_oserror(resultado->falha().mensagem);
    return resposta_para_python(resultado->valor());
}

// Each cycle's _requisitar is a Python closure over the cycle's server and
// token around one function of ours made once: the core's namespace and its
// functions hold each other until the interpreter's collector runs, and a
// function of ours made per cycle would be memory of ours left to it.
// Never destroyed: the interpreter is never finalised. Made with the GIL.
const char* const FABRICA = R"(
def fabrica(base, servidor, token, padrao):
    def _requisitar(metodo, url, corpo=None, cabecalhos=None, timeout=padrao):
        return base(servidor, token, metodo, url, corpo, cabecalhos, timeout)
    return _requisitar
)";

py::object& fabrica() {
    static py::object* f = [] {
        py::module_ builtins = py::module_::import("builtins");
        py::dict ns;
        ns["__builtins__"] = builtins;
        builtins.attr("exec")(builtins.attr("compile")(FABRICA, "agente_requisitar", "exec"), ns);
        return new py::object(ns["fabrica"]);
    }();
    return *f;
}

// requisitar as the interpreter calls it, with the seven arguments in order.
// A function of the interpreter's own kind over a fixed table, not a
// pybind11 function, whose record would be memory of ours that only the
// interpreter's objects point at.
PyObject* requisitar_py(PyObject*, PyObject* argumentos) {
    try {
        auto a = py::reinterpret_borrow<py::tuple>(argumentos);
        if (a.size() != 7) throw py::type_error("_requisitar: argumentos inválidos");
        return requisitar(a[0], a[1], a[2].cast<std::string>(), a[3].cast<std::string>(), a[4], a[5],
                          a[6].cast<double>())
            .release()
            .ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyMethodDef DEFINICAO_BASE{"_requisitar_base", &requisitar_py, METH_VARARGS, nullptr};

py::object& base() {
    static py::object* f = [] {
        PyObject* funcao = PyCFunction_New(&DEFINICAO_BASE, nullptr);
        if (!funcao) throw py::error_already_set();
        return new py::object(py::reinterpret_steal<py::object>(funcao));
    }();
    return *f;
}

}  // namespace

py::object criar_requisitar(const Configuracao& cfg) {
    // The server and its token as the download of the core takes them;
    // without them the core's requests carry no token.
    py::object servidor = py::none(), token = py::none();
    if (auto s = servidor_da_config(cfg)) {
        servidor = py::str(s.valor().url);
        token = py::str(s.valor().token);
    }
    return fabrica()(base(), servidor, token, TIMEOUT_PADRAO_S);
}

}  // namespace agente::python
