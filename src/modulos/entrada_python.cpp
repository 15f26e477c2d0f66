// The entry point of the interpreter module (core/python.h): the executable
// finds it by name after loading the module.

#include "core/python.h"
#include "platform/plataforma.h"

AGENTE_ENTRADA_DE_MODULO const void* agente_modulo_python() { return agente::python::interface(); }
