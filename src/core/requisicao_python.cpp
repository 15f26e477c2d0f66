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

}  // namespace

py::object criar_requisitar(const Configuracao& cfg) {
    // The server and its token as the download of the core takes them;
    // without them the core's requests carry no token.
    std::optional<Servidor> servidor;
    if (auto s = servidor_da_config(cfg)) servidor = s.valor();
    return py::cpp_function(
        [servidor](const std::string& metodo, const std::string& url, py::object corpo, py::object cabecalhos,
                   double timeout) {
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
            if (servidor && net::mesma_origem(servidor->url, url)) req.token = servidor->token;
            std::optional<Resultado<net::Resposta>> resultado;
            {
                py::gil_scoped_release sem_gil;
                resultado = net::enviar(req);
            }
            // Ctrl-C or SIGTERM: KeyboardInterrupt, as anywhere else in the core.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!*resultado) levantar_oserror(resultado->falha().mensagem);
            return resposta_para_python(resultado->valor());
        },
        py::arg("metodo"), py::arg("url"), py::arg("corpo") = py::none(), py::arg("cabecalhos") = py::none(),
        py::arg("timeout") = TIMEOUT_PADRAO_S);
}

}  // namespace agente::python
