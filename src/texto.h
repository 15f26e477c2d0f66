#pragma once
// Small ASCII text helpers shared by the layers.

#include <algorithm>
#include <string>
#include <string_view>

namespace agente {

inline constexpr std::string_view ESPACOS_ASCII = " \t\n\r\f\v";

// `s` without the characters of `fora` at either end.
inline std::string aparar_ascii(std::string_view s, std::string_view fora = ESPACOS_ASCII) {
    auto inicio = s.find_first_not_of(fora);
    if (inicio == std::string_view::npos) return "";
    auto fim = s.find_last_not_of(fora);
    return std::string(s.substr(inicio, fim - inicio + 1));
}

// ASCII letters in lower case; other bytes unchanged.
inline std::string minusculas_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return s;
}

}  // namespace agente
