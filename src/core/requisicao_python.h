#pragma once
// The agent's own HTTP client as the core sees it: the function _requisitar
// that a cycle hands the core beside cfg and _log.

#include <pybind11/pybind11.h>

#include "settings/config.h"

namespace agente::python {

// NOME_REQUISITAR(metodo, url, corpo=None, cabecalhos=None, timeout=30)
// through net::enviar: the agent's proxy and its credentials, its roots, its
// redirects, content codings and time-outs. The agent's token goes along
// only to the origin of the server that `cfg` names. Answers an object with
// status, url (the last one), cabecalhos (pairs, names in lower case), corpo
// (bytes) and texto (the body decoded by its charset); any status is an
// answer. A failure on the way raises OSError with the agent's line; an
// interruption raises KeyboardInterrupt. Takes the GIL; lets it go while
// the request is under way. Called with the GIL held.
inline constexpr const char* NOME_REQUISITAR = "_requisitar";
pybind11::object criar_requisitar(const Configuracao& cfg);

}  // namespace agente::python
