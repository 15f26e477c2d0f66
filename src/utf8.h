#pragma once
// UTF-8, the one encoding of the agent's texts: strict decoding (config.ini),
// decoding with replacement (response bodies) and encoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace agente::utf8 {

inline constexpr const char* SUBSTITUTO = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `bytes` (no
// overlong forms, no surrogates, nothing past U+10FFFF), or, negated, the
// length of its longest ill-formed prefix (at least 1), which a replacing
// decoder turns into one U+FFFD, as Python's errors="replace" does.
int sequencia(std::string_view bytes);

// The code points of `bytes`, or nothing when it is not strict UTF-8; then
// `erro_em` gives the offset of the first bad byte.
std::optional<std::u32string> decodificar(std::string_view bytes, std::size_t& erro_em);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string com_substituicao(std::string_view bytes);

std::string codificar(std::u32string_view texto);

// Whitespace as Python counts it (str.isspace, and \s of its regular
// expressions), the reference for the texts the core and config.ini share.
bool espaco(char32_t c);

}  // namespace agente::utf8
