#pragma once
// The main of a test binary whose tests run cores: the embedded interpreter,
// linked in instead of its module, is started once, on the main thread,
// before any test.

#include <gtest/gtest.h>

#include <cstdio>

#include "core/interpretador.h"
#include "core/python.h"

namespace teste {

inline int rodar_testes_com_interpretador(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    agente::usar_interpretador(agente::python::interface());
    auto pronto = agente::preparar_interpretador();
    if (!pronto) {
        std::fprintf(stderr, "%s\n", pronto.falha().mensagem.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}

}  // namespace teste
