// Lowering by the generated tables (minusculas_tabela.cpp).

#include "settings/minusculas.h"

#include <algorithm>

#include "settings/minusculas_tabela.h"

namespace agente {

namespace t = minusculas_tabela;

namespace {

constexpr char32_t SIGMA = 0x3A3;
constexpr char32_t SIGMA_FINAL = 0x3C2;
constexpr char32_t SIGMA_MEDIAL = 0x3C3;

// Binary search: upper_bound finds the first range starting after `c`, so only the one before it
// can hold `c`. CLASSES must be sorted by `inicio`, without overlaps.
int classe(char32_t c) {
    const t::FaixaClasse* fim = t::CLASSES + t::N_CLASSES;
    const t::FaixaClasse* f =
        std::upper_bound(t::CLASSES, fim, c, [](char32_t v, const t::FaixaClasse& x) { return v < x.inicio; });
    if (f == t::CLASSES) return 0;
    --f;
    return c <= f->fim ? f->classe : 0;
}

bool ignoravel(char32_t c) { return classe(c) == 2; }
bool com_caixa(char32_t c) { return classe(c) == 1; }

// A cased letter before it (skipping case-ignorable ones) and none after it.
bool sigma_final(std::u32string_view s, size_t i) {
    // Both scans read the original text. With cased letters around it, the sigma in "ΑΣΑ" is
    // medial and the one in "ΑΣ" final; a lone "Σ" has no letter before it and stays medial.
    size_t j = i;
    while (j > 0 && ignoravel(s[j - 1])) --j;
    if (j == 0 || !com_caixa(s[j - 1])) return false;
    j = i + 1;
    while (j < s.size() && ignoravel(s[j])) ++j;
    return j == s.size() || !com_caixa(s[j]);
}

void acrescentar_minuscula(std::u32string& r, char32_t c) {
    // Multi-character mappings are tried first and win over a shift; a code point in neither table
    // is appended unchanged.
    const t::Especial* fim_e = t::ESPECIAIS + t::N_ESPECIAIS;
    const t::Especial* e = std::find_if(t::ESPECIAIS, fim_e, [c](const t::Especial& x) { return x.ponto == c; });
    if (e != fim_e) {
        r.append(e->alvo, e->tamanho);
        return;
    }
    const t::Deslocamento* fim = t::DESLOCAMENTOS + t::N_DESLOCAMENTOS;
    const t::Deslocamento* d =
        std::upper_bound(t::DESLOCAMENTOS, fim, c, [](char32_t v, const t::Deslocamento& x) { return v < x.inicio; });
    if (d != t::DESLOCAMENTOS) {
        --d;
        // For example, `inicio` 0x100, `passo` 2 and `comprimento` 3 cover 0x100, 0x102 and 0x104:
        // 0x103 leaves a remainder, and 0x106 gives index 3, past the end.
        const char32_t distancia = c - d->inicio;
        if (distancia % d->passo == 0 && distancia / d->passo < d->comprimento) {
            // Widened to signed 64 bits so that a negative `delta` subtracts properly.
            r += static_cast<char32_t>(static_cast<std::int64_t>(c) + d->delta);
            return;
        }
    }
    r += c;
}

}  // namespace

std::u32string minusculas_unicode(std::u32string_view texto) {
    std::u32string r;
    r.reserve(texto.size());
    for (size_t i = 0; i < texto.size(); ++i) {
        const char32_t c = texto[i];
        // ASCII skips the table searches.
        if (c < 0x80) {
            r += (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
        } else if (c == SIGMA) {
            r += sigma_final(texto, i) ? SIGMA_FINAL : SIGMA_MEDIAL;
        } else {
            acrescentar_minuscula(r, c);
        }
    }
    return r;
}

}  // namespace agente
