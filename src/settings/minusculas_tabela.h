#pragma once
// Tables of the key lower case (minusculas.h), generated from Debian's
// Python by tools/gerar_minusculas.py into minusculas_tabela.cpp.

#include <cstddef>
#include <cstdint>

namespace agente::minusculas_tabela {

// `comprimento` code points from `inicio`, `passo` apart (1 or 2), each
// lowering to itself plus `delta`.
struct Deslocamento {
    std::uint32_t inicio;
    std::uint16_t comprimento;
    std::uint8_t passo;
    std::int32_t delta;
};

// A code point that lowers to more than one.
struct Especial {
    char32_t ponto;
    char32_t alvo[3];
    std::uint8_t tamanho;
};

// Around a capital sigma: 1, cased; 2, skipped (case-ignorable); code
// points in no range are neither.
struct FaixaClasse {
    std::uint32_t inicio;
    std::uint32_t fim;  // inclusive
    std::uint8_t classe;
};

extern const char* const VERSAO_UNICODE;
extern const Deslocamento DESLOCAMENTOS[];
extern const std::size_t N_DESLOCAMENTOS;
extern const Especial ESPECIAIS[];
extern const std::size_t N_ESPECIAIS;
extern const FaixaClasse CLASSES[];
extern const std::size_t N_CLASSES;

}  // namespace agente::minusculas_tabela
