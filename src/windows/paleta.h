#pragma once
// The colours of the tray icon and the settings window, and the status
// colours of the settings window's status line.

namespace agente::paleta {

inline constexpr const char* FUNDO = "#0c1124";
inline constexpr const char* AZUL = "#22d3ee";
inline constexpr const char* TEXTO = "#e2e8f0";
inline constexpr const char* TEXTO_DIM = "#94a3b8";
inline constexpr const char* FUNDO_ENTRADA = "#0b1020";
inline constexpr const char* REGUA = "#1e293b";

inline constexpr const char* AMBAR = "#fbbf24";     // working, or a hint
inline constexpr const char* VERDE = "#34d399";     // success
inline constexpr const char* VERMELHO = "#f87171";  // failure
inline constexpr const char* CINZA = TEXTO_DIM;     // neutral

}  // namespace agente::paleta
