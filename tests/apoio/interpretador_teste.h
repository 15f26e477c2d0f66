#pragma once
// The main of a test binary whose tests run cores: the embedded interpreter
// is started once, on the main thread, before any test.

#include <gtest/gtest.h>

#include <cstdio>

#include "core/interpretador.h"

namespace teste {

inline int rodar_testes_com_interpretador(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto pronto = agente::preparar_interpretador();
    if (!pronto) {
        std::fprintf(stderr, "%s\n", pronto.falha().mensagem.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}

}  // namespace teste
